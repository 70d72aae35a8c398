/*
 * Checks the widgets that report on an import or a service sync by feeding them states and
 * comparing what they show. The fixture builds a state container over test doubles for the
 * preferences and the clock. The status line tests publish a state through a notifier, drain the
 * event queue and read the text, button and icon back from the widget. Their tables run on one
 * widget from first row to last, so a row also shows that the previous state left nothing behind.
 * The remaining tests cover the sentence for a failed action, the dialog of skipped records, and
 * the summary of the last file import with its stored JSON form.
 */
#include "import/ui/import_status_lines.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <stdexcept>

#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/state/state_container.h"
#include "import/file_import_failure.h"
#include "import/integration_token_check.h"
#include "import/portable_system_import.h"
#include "import/ui/import_skips_dialog.h"
#include "import/ui/integration_pieces.h"
#include "import/ui/last_import_summary.h"
#include "import/ui/sync_failed_sentence.h"
#include "members/system_profile_service.h"
#include "pluralkit/pk_sync_failed_state.h"
#include "services/service_sync_support.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "testing/word_translator.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::importing::ui {
namespace {

using systems::SyncJobKind;
using systems::SyncJobSource;
using systems::SyncJobState;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

// GoogleTest builds a new fixture object for each TEST_F, so preferences, container and window
// start afresh and no published state crosses from one test to the next.
class StatusLinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store is opened before the override below takes its pointer.
        prefs.open();
        // Both overrides carry plain pointers to things the fixture holds, so prefs and clock have
        // to outlive the container. The cast hands the provider a Clock* where &clock alone would
        // be a FakeClock*.
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock))});
        // Tests create their lines with plain new and this window as parent. Qt deletes children
        // with their parent, so no test deletes a line itself.
        window = std::make_unique<QWidget>();
        window->resize(420, 120);
    }
    ImportNotifier& imports() { return container->notifier(importNotifierProvider); }
    // The line's mark: a drawn icon in the state's colour, or none at all.
    enum class Mark { None, Failed, Done };
    // ASSERT_NE returns from the function it stands in, so this helper must return void, and a
    // missing icon ends the helper but not the calling test.
    static void expectMark(const QWidget* line, const char* name, Mark mark) {
        // The label is found by its object name, not through an accessor. Renaming the object in
        // the widget still compiles and fails here at run time.
        auto* icon = line->findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(icon, nullptr);
        // isVisible() is true only when the ancestors are shown as well, so the window must be on
        // show before this helper is called.
        EXPECT_EQ(icon->isVisible(), mark != Mark::None);
        // Without a mark it is enough that the label is hidden; a pixmap left in it from an
        // earlier state does not matter.
        if (mark == Mark::None) return;
        // The mark has to be a picture. A label that used a text character as its symbol would
        // fail here.
        EXPECT_TRUE(icon->text().isEmpty());
        const shell::ThemeLook& look = widgets::currentThemeLook();
        // The expected picture is drawn by the same function, with the theme's colour, size 18 and
        // the label's own device pixel ratio. Taking the ratio from the label keeps the two images
        // the same size on a scaled display.
        const QImage expected =
            mark == Mark::Failed
                ? widgets::iconPixmap(widgets::IconKind::ErrorOutline,
                                      widgets::toQColor(look.danger), 18, icon->devicePixelRatioF())
                      .toImage()
                : widgets::iconPixmap(widgets::IconKind::Check, widgets::toQColor(look.live), 18,
                                      icon->devicePixelRatioF())
                      .toImage();
        // QImage compares contents, so a wrong symbol and a wrong colour both fail.
        EXPECT_EQ(icon->pixmap().toImage(), expected);
    }
    systems::SyncNotifier& sync() { return container->notifier(systems::syncNotifierProvider); }

    // Members are destroyed in reverse order: first the window with the lines that refer to the
    // container, then the container, then the clock and the preferences its overrides point to.
    // Reordering these declarations would leave pointers to destroyed objects during teardown.
    tambrel::testing::MemoryPreferences prefs;
    tambrel::testing::FakeClock clock;
    std::unique_ptr<state::Container> container;
    std::unique_ptr<QWidget> window;
};

// Visibility of the line itself is part of this test, because an idle import hides the whole
// widget and does not merely empty its text.
TEST_F(StatusLinesTest, TheImportLineFollowsEveryStateAndTakesNoRoomWhileIdle) {
    auto* line = new ImportStatusLine(*container, window.get());
    window->show();
    drainEvents();
    // The window is already shown, so the line can only be invisible because it hid itself for the
    // idle state.
    EXPECT_FALSE(line->isVisible());

    struct Case {
        ImportState state;
        QString text;
        bool retry;
        Mark mark;
    };
    // A progress of {0, 0} gives the step's text alone, while {25, 60} adds " 25 / 60". The
    // failure has to stay the last row, because the click after the loop needs its visible Retry
    // button.
    const std::vector<Case> cases = {
        {ImportReading{}, QStringLiteral("Reading the spread…"), false, Mark::None},
        {ImportProgress{0, 0}, QStringLiteral("Dealing the deck…"), false, Mark::None},
        {ImportProgress{25, 60}, QStringLiteral("Dealing the deck… 25 / 60"), false, Mark::None},
        {AvatarBackfillProgress{2, 9}, QStringLiteral("Fetching faces… 2 / 9"), false, Mark::None},
        {ImportApplying{}, QStringLiteral("Shuffling into the deck…"), false, Mark::None},
        {ImportDone{}, QStringLiteral("Import complete!"), false, Mark::Done},
        {FileImportFailed{"Invalid JSON - unexpected end"},
         QStringLiteral("Invalid JSON - unexpected end"), true, Mark::Failed},
    };
    for (const Case& c : cases) {
        imports().set(c.state);
        // Pending events are run before the widget is read, so that an update still waiting in the
        // queue is not mistaken for a wrong text.
        drainEvents();
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_TRUE(line->isVisible());
        EXPECT_EQ(line->text(), c.text);
        EXPECT_EQ(line->retryButton()->isVisible(), c.retry);
        expectMark(line, "importStatusIcon", c.mark);
    }

    // "Retry" clears the failure: the import is idle and the line gone.
    QTest::mouseClick(line->retryButton(), Qt::LeftButton);
    drainEvents();
    // The state is read from the container, so hiding the line on the click would not be enough;
    // the notifier must really be back at idle.
    EXPECT_EQ(container->read(importNotifierProvider), ImportState(ImportIdle{}));
    EXPECT_FALSE(line->isVisible());
}

// The user's word is stored as "Alters" and shows up as "alters" in the middle of the sentence,
// which checks both the lookup and the lower-casing.
TEST_F(StatusLinesTest, TheSyncLineNamesTheStepInTheUsersWords) {
    Terminology words;
    words.memberPlural = "Alters";
    // The word is saved before the line is built. Saving is asserted, since without it the rows
    // that expect "alters" would fail for an unrelated reason.
    ASSERT_TRUE(runTask(container->notifier(terminologyProvider).saveTerminology(words)));
    auto* line = new ServiceSyncStatusLine(*container, window.get());
    window->show();
    drainEvents();

    // Builds a state from the fields the rows vary. Leaving out done and total keeps them empty,
    // which is different from passing 0.
    const auto state = [](SyncJobKind kind, std::string message = {},
                          std::optional<int64_t> done = std::nullopt,
                          std::optional<int64_t> total = std::nullopt) {
        SyncJobState s;
        s.kind = kind;
        s.message = std::move(message);
        s.done = done;
        s.total = total;
        return s;
    };
    // This shares its kind with the plain SyncApplying row below. Only the switch count of 40
    // tells them apart: with it the line names the front history, without it the line is empty.
    // The number itself is not shown.
    SyncJobState frontHistory = state(SyncJobKind::SyncApplying);
    frontHistory.switchCount = 40;
    struct Case {
        SyncJobState state;
        QString text;
        bool dismiss;
        Mark mark;
    };
    // With no message the progress text falls back to the member word, and a message replaces it.
    // Counts of 3 and 10 append " 3 / 10". The failure stays last because the click after the loop
    // needs the Dismiss button.
    const std::vector<Case> cases = {
        {state(SyncJobKind::SyncIdle), QString(), false, Mark::None},
        {state(SyncJobKind::SyncStarted), QStringLiteral("Authenticating…"), false, Mark::None},
        {state(SyncJobKind::SyncImportProgress), QStringLiteral("Fetching alters…"), false,
         Mark::None},
        {state(SyncJobKind::SyncImportProgress, {}, 3, 10),
         QStringLiteral("Fetching alters… 3 / 10"), false, Mark::None},
        // A total of 0 is no count.
        {state(SyncJobKind::SyncImportProgress, "Reading Octocon file…", 0, 0),
         QStringLiteral("Reading Octocon file…"), false, Mark::None},
        {frontHistory, QStringLiteral("Fetching front history…"), false, Mark::None},
        {state(SyncJobKind::SyncApplying), QString(), false, Mark::None},
        {state(SyncJobKind::SyncCompleted), QStringLiteral("Sync complete!"), false, Mark::Done},
        {state(SyncJobKind::SyncFailed, "The file is not a Tupperbox export."),
         QStringLiteral("The file is not a Tupperbox export."), true, Mark::Failed},
    };
    for (const Case& c : cases) {
        sync().publishJobState(c.state);
        drainEvents();
        // Several rows share a kind, so the trace narrows a failure down to the kind and the
        // compared texts identify the row.
        SCOPED_TRACE(int(c.state.kind));
        // Only the text is checked, not the line's visibility, because this line keeps its place
        // when it has nothing to say.
        EXPECT_EQ(line->text(), c.text);
        EXPECT_EQ(line->dismissButton()->isVisible(), c.dismiss);
        expectMark(line, "serviceSyncStatusIcon", c.mark);
    }

    // The click acts on the failure left by the last row.
    QTest::mouseClick(line->dismissButton(), Qt::LeftButton);
    drainEvents();
    // Kind and source are read from the container, so the click must have changed the shared job
    // state and not just this widget.
    EXPECT_EQ(container->read(systems::syncNotifierProvider).kind, SyncJobKind::SyncIdle);
    EXPECT_EQ(container->read(systems::syncNotifierProvider).source, SyncJobSource::Other);
    EXPECT_TRUE(line->text().isEmpty());
}

// A PluralKit failure is worded through the translation where the line shows it; words of
// PluralKit's own are set in as sent.
TEST_F(StatusLinesTest, ThePluralKitFailureSpeaksTheAppsLanguage) {
    // The keys are the English source sentences and must match them character for character, or
    // the English text comes through and the row fails. A "%1" stays in key and value and is
    // filled afterwards: "Name too long" gives "PluralKit-Fehler: Name too long".
    const tambrel::testing::WordTranslator words({
        {"PluralKit sync is paused after repeated failures - try again later.",
         QStringLiteral("PluralKit pausiert")},
        {"PluralKit error - %1", QStringLiteral("PluralKit-Fehler: %1")},
        {"Sync had no changes!", QStringLiteral("Keine Änderungen")},
    });
    auto* line = new ServiceSyncStatusLine(*container, window.get());
    window->show();
    drainEvents();
    using pluralkit::SyncFailure;
    using pluralkit::SyncFailureKind;
    // The rows need no columns for button and mark, because each of them is a failure with Dismiss
    // and the failure icon.
    struct Case {
        SyncJobState state;
        QString text;
    };
    // The states are built by pkSyncFailedState, from a sync failure or from the result of a front
    // sync. The second row has the source Other and is still worded as a PluralKit error. A sync
    // without changes also arrives as a failed state, so it shows the failure mark.
    const std::vector<Case> cases = {
        {pluralkit::pkSyncFailedState(SyncJobSource::PluralKit,
                                      SyncFailure{SyncFailureKind::paused, {}}),
         QStringLiteral("PluralKit pausiert")},
        {pluralkit::pkSyncFailedState(SyncJobSource::Other,
                                      SyncFailure{SyncFailureKind::pluralKitSaid, "Name too long"}),
         QStringLiteral("PluralKit-Fehler: Name too long")},
        {pluralkit::pkSyncFailedState(
             SyncJobSource::PluralKit,
             pluralkit::PkFrontSyncNowResult{pluralkit::PkFrontSyncNowOutcome::noChanges, {}}),
         QStringLiteral("Keine Änderungen")},
    };
    for (const Case& c : cases) {
        // The trace prints the message carried in the state, while the line is compared with the
        // translated text.
        SCOPED_TRACE(c.state.message);
        sync().publishJobState(c.state);
        drainEvents();
        EXPECT_EQ(line->text(), c.text);
        EXPECT_TRUE(line->dismissButton()->isVisible());
        expectMark(line, "serviceSyncStatusIcon", Mark::Failed);
    }
}

// The other integrations' failures are worded through the translation too: a service's refusal,
// a file the import refuses, a profile push PluralKit did not take. A format error's own sentence
// about the file is set in as it stands.
TEST_F(StatusLinesTest, EveryIntegrationsFailureSpeaksTheAppsLanguage) {
    // The general refusal sentence speaks of a token and takes the service's name, while Florality
    // has a sentence of its own about an API key. The translations differ from one another, so a
    // row that picked the wrong sentence cannot pass.
    const tambrel::testing::WordTranslator words({
        {"%1 refused the token, so nothing was imported - check the token and try again.",
         QStringLiteral("%1 hat den Schlüssel abgelehnt")},
        {"Florality refused the API key, so nothing was imported - check the key and try again.",
         QStringLiteral("Florality hat den API-Schlüssel abgelehnt")},
        {"A sync of this system is already running.", QStringLiteral("Läuft schon")},
        {"This file is not a Florality export Tambrel can read, so nothing was imported - export "
         "it again in Florality (Settings → Data → Export) and pick the new file.",
         QStringLiteral("Kein Florality-Export")},
        {"That file holds no readable system.", QStringLiteral("Kein System in der Datei")},
        {"That file holds more than one system. Open it in the portable reader and import one at "
         "a time.",
         QStringLiteral("Mehrere Systeme in der Datei")},
        {"This system is read-only.", QStringLiteral("Nur lesbar")},
        {"Saved on this device. PluralKit was not updated: it refused the change - check the "
         "profile's values and save again.",
         QStringLiteral("Profil hier gespeichert, PluralKit lehnte ab")},
        {"Connection failed - check your network and try again.",
         QStringLiteral("Verbindung fehlgeschlagen")},
    });
    auto* line = new ServiceSyncStatusLine(*container, window.get());
    window->show();
    drainEvents();
    using services::PulledService;
    using services::ServiceFailure;
    using services::ServicePullFailure;
    using services::ServicePullFailureKind;
    // The failure argument matters to the rows of kind Service. The rows for a running pull and
    // for a file that is no export leave it at its default and are told apart by kind alone.
    const auto pull = [](PulledService service, ServicePullFailureKind kind,
                         ServiceFailure failure = ServiceFailure::Refused) {
        return services::servicePullFailedState(ServicePullFailure{service, kind, failure, {}});
    };
    // The detail is used by the unreadable file row, where it is the sentence shown. The other
    // file rows pass only a kind.
    const auto file = [](FileImportFailureKind kind, std::string detail = {}) {
        return fileImportFailedState(FileImportFailure{kind, std::move(detail), {}});
    };
    // The English message with "error 400" must not reach the line. The text comes from the
    // attached reason, which is what makes it translatable.
    const SyncJobState pushed = systems::syncFailedWith(
        SyncJobSource::PluralKit, "the system profile was not updated: PluralKit error 400",
        members::PkProfilePushFailure::refused);
    // The kind Other says nothing by itself; the sentence comes from the connection failure nested
    // inside, although the service here is Florality.
    const SyncJobState offline = services::servicePullFailedState(
        ServicePullFailure{PulledService::Florality,
                           ServicePullFailureKind::Other,
                           {},
                           pluralkit::SyncFailure{pluralkit::SyncFailureKind::connection, {}}});
    struct Case {
        SyncJobState state;
        QString text;
    };
    // One reason, TokenRefused, gives two sentences depending on the service: SimplyPlural is set
    // into the general one, Florality gets the one about its key. "This file is cut short." has no
    // entry in the translator and has to appear unchanged.
    const std::vector<Case> cases = {
        {pull(PulledService::SimplyPlural, ServicePullFailureKind::Service,
              ServiceFailure::TokenRefused),
         QStringLiteral("SimplyPlural hat den Schlüssel abgelehnt")},
        {pull(PulledService::Florality, ServicePullFailureKind::Service,
              ServiceFailure::TokenRefused),
         QStringLiteral("Florality hat den API-Schlüssel abgelehnt")},
        {pull(PulledService::SimplyPlural, ServicePullFailureKind::PullRunning),
         QStringLiteral("Läuft schon")},
        {pull(PulledService::Florality, ServicePullFailureKind::NotAnExport),
         QStringLiteral("Kein Florality-Export")},
        {offline, QStringLiteral("Verbindung fehlgeschlagen")},
        {file(FileImportFailureKind::NoReadableSystem), QStringLiteral("Kein System in der Datei")},
        {file(FileImportFailureKind::SeveralSystems),
         QStringLiteral("Mehrere Systeme in der Datei")},
        {file(FileImportFailureKind::ReadOnlySystem), QStringLiteral("Nur lesbar")},
        {file(FileImportFailureKind::FileUnreadable, "This file is cut short."),
         QStringLiteral("This file is cut short.")},
        {pushed, QStringLiteral("Profil hier gespeichert, PluralKit lehnte ab")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state.message);
        sync().publishJobState(c.state);
        drainEvents();
        EXPECT_EQ(line->text(), c.text);
        EXPECT_TRUE(line->dismissButton()->isVisible());
        expectMark(line, "serviceSyncStatusIcon", Mark::Failed);
    }
}

// The steps the imports report are worded in the app's language on the status line and on a
// section's progress line; a label of no known step stands as sent.
TEST_F(StatusLinesTest, ProgressLabelsSpeakTheAppsLanguage) {
    // Only two of the three labels used below have an entry.
    const tambrel::testing::WordTranslator words({
        {"Importing members…", QStringLiteral("Mitglieder werden importiert…")},
        {"Loading member details…", QStringLiteral("Details werden geladen…")},
    });
    auto* line = new ServiceSyncStatusLine(*container, window.get());
    // Both widgets watch the same container, so one published state reaches the status line and
    // the section's progress line, and a row checks the two together.
    auto* progress = new SyncProgressLine(*container, IntegrationSource::Florality, window.get());
    window->show();
    drainEvents();
    struct Case {
        std::string label;
        QString text;
    };
    const std::vector<Case> cases = {
        {"Importing members…", QStringLiteral("Mitglieder werden importiert…")},
        {"Loading member details…", QStringLiteral("Details werden geladen…")},
        {"Counting sheep…", QStringLiteral("Counting sheep…")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new state for each row leaves the source and the other fields at their defaults.
        SyncJobState state;
        state.kind = SyncJobKind::SyncImportProgress;
        state.message = c.label;
        state.done = 2;
        state.total = 5;
        sync().publishJobState(state);
        drainEvents();
        // The two lines join label and count differently, with one space here and two in the
        // section's line. The texts are compared exactly, so changing either gap fails the test.
        EXPECT_EQ(line->text(), c.text + QStringLiteral(" 2 / 5"));
        EXPECT_EQ(progress->text(), c.text + QStringLiteral("  2 / 5"));
    }
}

// A file the import could not take is worded in the app's language, the reader's own words on
// the line under it; an error's own reason stands as it was given.
TEST_F(StatusLinesTest, AFileImportFailureSpeaksTheAppsLanguage) {
    // The last two sentences are chosen by the failure's reason alone; the rows that use them
    // carry quite different messages.
    const tambrel::testing::WordTranslator words({
        {"The file is empty.", QStringLiteral("Die Datei ist leer.")},
        {"This file is not an export Tambrel can read: it is not text.",
         QStringLiteral("Keine lesbare Exportdatei: kein Text.")},
        {"The import stopped on a problem Tambrel did not expect, so nothing was imported - try "
         "again, and send a report if it keeps happening.",
         QStringLiteral("Unerwartetes Problem.")},
        {"A file on this device could not be read or written, so nothing was imported - check "
         "that there is free space and try again.",
         QStringLiteral("Dateiproblem.")},
    });
    auto* line = new ImportStatusLine(*container, window.get());
    window->show();
    drainEvents();
    using Why = FileImportFailed::Why;
    // A failure is written as message, detail and reason, in that order.
    struct Case {
        FileImportFailed failed;
        QString text;
    };
    // The reason picks the sentence, so "unexpected" and "file trouble" are never shown. A detail
    // follows on a line of its own: the row for a file that is not text ends in "\nInvalid UTF-8
    // at byte 3". The last row gives no reason, and there the message itself is the text.
    const Case cases[] = {
        {{"The file is empty.", {}, Why::Empty}, QStringLiteral("Die Datei ist leer.")},
        {{"This file is not an export Tambrel can read: it is not text.", "Invalid UTF-8 at byte 3",
          Why::NotText},
         QStringLiteral("Keine lesbare Exportdatei: kein Text.\nInvalid UTF-8 at byte 3")},
        {{"unexpected", {}, Why::Unexpected}, QStringLiteral("Unerwartetes Problem.")},
        {{"file trouble", {}, Why::FileTrouble}, QStringLiteral("Dateiproblem.")},
        {{"That system is already on this device."},
         QStringLiteral("That system is already on this device.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failed.message);
        imports().set(c.failed);
        drainEvents();
        EXPECT_EQ(line->text(), c.text);
        EXPECT_TRUE(line->retryButton()->isVisible());
    }
}

// A section's own failure that left no job state is worded in the app's language; another
// library's text never reaches the screen.
TEST(ActionFailedSentenceTest, ASectionsFailureSpeaksTheAppsLanguageAndNeverAnErrorsText) {
    // A plain TEST is enough, because actionFailedSentence takes the error directly and needs
    // neither container nor window.
    const tambrel::testing::WordTranslator words({
        {"No token stored. Connect %1 again with its token, then sync.",
         QStringLiteral("Kein Token für %1.")},
        {"%1 is not available in this build yet.", QStringLiteral("%1 fehlt hier.")},
        {"This system is read-only.", QStringLiteral("Nur lesbar.")},
        {"The sync stopped on a problem Tambrel did not expect - try again, and send a report "
         "if it keeps happening.",
         QStringLiteral("Unerwartet.")},
    });
    struct Case {
        const char* what;
        std::exception_ptr error;
        QString text;
    };
    // make_exception_ptr keeps the type of the error, and that type decides the sentence. The
    // names passed to the first two errors fill "%1". The runtime_error is of no type the
    // sentences know, so its text is dropped for the general one.
    const Case cases[] = {
        {"no stored token", std::make_exception_ptr(IntegrationTokenMissingError("Florality")),
         QStringLiteral("Kein Token für Florality.")},
        {"no client", std::make_exception_ptr(IntegrationClientMissingError("SimplyPlural")),
         QStringLiteral("SimplyPlural fehlt hier.")},
        {"a read-only system", std::make_exception_ptr(SystemNotImportableError(kReadOnlySystem)),
         QStringLiteral("Nur lesbar.")},
        {"another library's error",
         std::make_exception_ptr(std::runtime_error("basic_string::_M_create")),
         QStringLiteral("Unerwartet.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(actionFailedSentence(c.error), c.text);
    }
}

TEST(ImportSkipsDialogTest, CountsEachSectionAndListsEveryRecordLeftOut) {
    // An entry gives the section, the position in it, the record's id, the reason and a detail.
    // The two "members" entries are kept apart on purpose, so that counting has to gather them.
    const ImportSkips skipped = {
        {"members", 2, "", SkipReason::MissingId, ""},
        {"frontHistory", 3, "row_9", SkipReason::UnknownMember, "m7"},
        {"members", 5, "m_5", SkipReason::NotARecord, ""},
    };
    // Sections come in the order they first appear, not by name: "members" leads with 2, then
    // "frontHistory" with 1.
    EXPECT_EQ(countSkipsBySection(skipped),
              (std::vector<SectionSkipCount>{{"members", 2}, {"frontHistory", 1}}));
    // The dialog is neither shown nor run. Its texts are complete once the constructor returns.
    ImportSkipsDialog dialog(skipped);
    EXPECT_TRUE(dialog.summary()->text().contains(QStringLiteral("3 records were left out")));
    EXPECT_TRUE(dialog.summary()->text().contains(QStringLiteral("Members: 2 left out")));
    EXPECT_TRUE(dialog.summary()->text().contains(QStringLiteral("Front history: 1 left out")));
    // This has to stop the test on a mismatch, because item(1) gives a null pointer when the list
    // is too short and the next check would dereference it.
    ASSERT_EQ(dialog.records()->count(), 3);
    // Row 1 is the second entry as it was passed in: position 3 becomes "#3", the id "row_9" goes
    // in brackets, and the detail "m7" names the member that was not found.
    EXPECT_EQ(dialog.records()->item(1)->text(),
              QStringLiteral("Front history #3 (row_9): names no member m7"));
}

// A record that arrived without a part of it says which part it lost: a link to a record the
// file does not hold, or one of its values.
TEST(ImportSkipsDialogTest, ARecordThatLostAPartSaysWhichKindOfPart) {
    // The sixth field names the lost part. Where it is set, the record counts as arrived and not
    // as left out. Unknown field and unreadable record stand for a lost value, unknown member and
    // unknown node for a lost link.
    const struct {
        const char* name;
        ImportSkip skip;
        const char* summary;
    } cases[] = {
        {"a value of a field the file does not define",
         {"members", 1, "ash", SkipReason::UnknownField, "fGone", "value of field fGone"},
         "Members: 1 arrived without one of its values"},
        {"a value it cannot read",
         {"members", 1, "ash", SkipReason::UnreadableRecord, "", "value of field f2"},
         "Members: 1 arrived without one of its values"},
        {"a link to a member nobody has",
         {"groups", 1, "g1", SkipReason::UnknownMember, "ghost", "membership of ghost"},
         "Groups: 1 arrived without a link to a record the file does not hold"},
        {"a link to a record nobody has",
         {"chatMessages", 2, "c2", SkipReason::UnknownNode, "x", "reply to x"},
         "Chat messages: 1 arrived without a link to a record the file does not hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With a single skip in the dialog, the sentence found in the summary can only come from
        // that one.
        ImportSkipsDialog dialog(ImportSkips{c.skip});
        EXPECT_TRUE(dialog.summary()->text().contains(QString::fromUtf8(c.summary)))
            << dialog.summary()->text().toStdString();
        // The summary has to commit to one kind of part; a phrase covering both would fail here.
        EXPECT_FALSE(dialog.summary()->text().contains(QStringLiteral("link or value")));
    }
    // Lists of any other name read in words.
    EXPECT_EQ(plainSectionName("journalPosts"), QStringLiteral("Journal posts"));
    // Underscores are read as spaces and only the first word keeps a capital. The next check is an
    // exception to plain splitting, which would give "Front statuses".
    EXPECT_EQ(plainSectionName("custom_fields"), QStringLiteral("Custom fields"));
    EXPECT_EQ(plainSectionName("frontStatuses"), QStringLiteral("Custom fronts"));
}

// The systems settings keep how the last file import went after its dialog is closed: each
// outcome in one sentence, and the list of records again.
TEST_F(StatusLinesTest, TheLastImportStaysToldWithItsListAfterItsDialogIsClosed) {
    // The summary lives on the stack although it has a parent. It is destroyed when the test body
    // ends, before the fixture's window, and a QObject takes itself off its parent's list, so it
    // is not deleted twice.
    LastImportSummary summary(*container, window.get());
    window->show();
    // Nothing has been recorded yet, so the summary stays hidden.
    EXPECT_FALSE(summary.isVisibleTo(window.get()));

    // One record for each way of counting: the first is left out, the second arrives without its
    // membership, the third arrives under another name. That makes the "1, 1, 1" in the first
    // sentence below.
    const ImportSkips listed = {
        {"members", 2, "", SkipReason::MissingId, ""},
        {"groups", 1, "g1", SkipReason::UnknownMember, "ghost", "membership of ghost"},
        {"members", 4, "myriad", SkipReason::Unnamed, "Unnamed (myriad)"},
    };
    using Outcome = LastFileImport::Outcome;
    // The list column follows the skips: only the first row has any, so only there is the button
    // for the list offered.
    const struct {
        LastFileImport last;
        const char* text;
        bool list;
    } cases[] = {
        {{"lantern.json", Outcome::NewSystem, "", listed},
         "“lantern.json” became a system of its own: 1 record was left out, 1 arrived without "
         "a part of it, 1 arrived changed.",
         true},
        {{"pk.json", Outcome::Merged, "", {}},
         "“pk.json” was merged into a system already on this device, with every record it "
         "holds.",
         false},
        {{"broken.json", Outcome::Failed, "The file is empty.", {}},
         "“broken.json” was not imported, and nothing changed: The file is empty.",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        (void)runTask(container->notifier(lastFileImportProvider).set(c.last));
        drainEvents();
        EXPECT_TRUE(summary.isVisibleTo(window.get()));
        // The expected texts hold curly quotes, so the bytes must be read as UTF-8.
        EXPECT_EQ(summary.text()->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(summary.showListButton()->isVisibleTo(window.get()), c.list);
    }

    (void)runTask(container->notifier(lastFileImportProvider).set(cases[0].last));
    // The loop ended on the failure, which has no list. The first outcome was therefore set again
    // above, and draining here lets the button return before it is clicked.
    drainEvents();
    QTest::mouseClick(summary.showListButton(), Qt::LeftButton);
    drainEvents();
    // The test goes on while the dialog is open, so the button must open it without blocking. A
    // dialog run with its own event loop would hold up the click until it was closed.
    auto* dialog = window->findChild<ImportSkipsDialog*>();
    ASSERT_NE(dialog, nullptr);
    // The three skips are split over two lists: the record left out is in one, and the two that
    // arrived incomplete or renamed are in the other.
    EXPECT_EQ(dialog->records()->count(), 1);
    EXPECT_EQ(dialog->changedRecords()->count(), 2);
    dialog->close();
}

// How the last import went is stored with the system as JSON text and read back as it was; a
// stored value of another shape shows nothing, and an entry of a reason this build does not know
// is passed over.
TEST_F(StatusLinesTest, TheLastImportIsReadBackFromItsStoredForm) {
    // The third skip is a setting and not a record: position 0, no id, and a detail in brackets.
    // It checks that such sparse entries survive storage too.
    const LastFileImport last{
        "lantern.json",
        LastFileImport::Outcome::Merged,
        "",
        {{"members", 2, "", SkipReason::MissingId, ""},
         {"groups", 1, "g1", SkipReason::UnknownMember, "ghost", "membership of ghost"},
         {"config", 0, "", SkipReason::NotImported, "(timezone)"}}};
    // The value goes through real text, dumped and parsed again, so a field lost on either side
    // shows up as a difference.
    EXPECT_EQ(parseLastFileImport(parseJson(lastFileImportJson(last).dump())), last);

    // The first row counts "2 records" because the setting that was not imported is added to the
    // member without an id. An unknown reason costs just its own entry, leaving 1 of 2, whereas an
    // unknown outcome or broken JSON leaves nothing to show.
    const struct {
        const char* name;
        std::string stored;
        const char* text;  // none: nothing shown
    } cases[] = {
        {"as this build writes it", lastFileImportJson(last).dump(),
         "“lantern.json” was merged into a system already on this device: 2 records were left "
         "out, 1 arrived without a part of it."},
        {"a reason of a newer build",
         R"({"file": "a.json", "outcome": "newSystem", "skipped": [{"section": "members",
             "reason": "somethingNew"}, {"section": "members", "position": 3, "reason":
             "missingId"}]})",
         "“a.json” became a system of its own: 1 record was left out."},
        {"a failure", R"({"file": "b.json", "outcome": "failed", "failure": "The file is empty."})",
         "“b.json” was not imported, and nothing changed: The file is empty."},
        {"an outcome this build does not know", R"({"file": "c.json", "outcome": "later"})",
         nullptr},
        {"not JSON", "{", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is written straight under the key the provider reads, which lets a row hold
        // values that this build's own writer would not produce.
        ASSERT_TRUE(runTask(prefs.get()->setString("last_file_import_local", c.stored)));
        // The provider would otherwise keep the value from the previous row; invalidating makes it
        // read the store again.
        container->invalidate(lastFileImportProvider);
        // A new summary is built for each row and destroyed at the end of the pass, so the window
        // does not collect old ones.
        LastImportSummary summary(*container, window.get());
        window->show();
        drainEvents();
        // A null text stands for a summary that stays hidden, so the text is compared only in the
        // other rows.
        EXPECT_EQ(summary.isVisibleTo(window.get()), c.text != nullptr);
        if (c.text != nullptr) {
            EXPECT_EQ(summary.text()->text(), QString::fromUtf8(c.text));
        }
    }
}

}  // namespace
}  // namespace tambrel::importing::ui
