// The share dialog, the public links page and the link viewer, driven through their widgets.

#include "sharing/ui/public_link_screens.h"

#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async/shared_result.h"
#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/state/state_container.h"
#include "core/testing/fake_sharing_server.h"
#include "core/ui/container_lookup.h"
#include "core/ui/screen_registry.h"
#include "keys/byte_text.h"
#include "keys/willow_keystore.h"
#include "online/gate_client.h"
#include "online/online_account_systems.h"
#include "sharing/public_link_viewer_model.h"
#include "sharing/public_share_links.h"
#include "sharing/ui/public_link_viewer_page.h"
#include "sharing/ui/public_links_page.h"
#include "sharing/ui/share_dialog.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"
#include "widgets/share_dialog_hooks.h"
#include "widgets/snack_bar.h"

namespace tambrel::sharing::ui {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::FakeHttpAnswer;
using tambrel::testing::runTask;

// Runs the event loop for up to 2000 rounds with a 5 ms wait in each, so a condition that stays
// false costs at least ten seconds. It is tested once more at the end, so work finished in the
// last round still counts.
bool spinUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000 && !condition(); ++i) {
        drainEvents();
        QTest::qWait(5);
    }
    return condition();
}

// The address keeps its default value; a test that cares about the system sets it on the result.
// Passing nullopt stands for a profile without a description, for which the dialog builds no
// description box.
ShareSubject subject(std::optional<std::string> description) {
    ShareSubject s;
    s.kind = "member";
    s.name = "Ash";
    s.pronouns = "they/them";
    s.description = std::move(description);
    return s;
}

// A create action the test finishes: it waits for the gate, then answers the link or fails.
struct ScriptedCreate {
    // Shared ownership lets a waiting request keep its gate after finish() has put a new one here.
    std::shared_ptr<SharedResult<bool>> gate = std::make_shared<SharedResult<bool>>();
    // Requests in the order they arrived, kept so a test can check which options the dialog sent.
    std::vector<ShareRequest> requests;
    // Read only after the gate opens, so a test may set or clear it up to its call of finish().
    std::optional<std::string> failure;

    // The returned action captures this object by pointer, so it must stay alive until the last
    // request has run to its end, even if the dialog is deleted earlier.
    ShareDialog::CreateAction action() {
        return [this](ShareRequest request) -> QCoro::Task<std::string> {
            // Recorded before the wait, so a test can inspect the request while the dialog is
            // still creating.
            requests.push_back(request);
            // Held while the request waits: a later one gets a gate of its own.
            const std::shared_ptr<SharedResult<bool>> held = gate;
            co_await *held;
            if (failure) throw StateError(QString::fromStdString(*failure));
            co_return "https://tambrel.app/s/p1#k=key&t=tok&e=end";
        };
    }
    // Lets the waiting request go on. The old gate is resolved before it is replaced: the other
    // way round would open the new gate, leave the waiting request stuck and let the next one
    // through at once.
    void finish() {
        gate->resolve(true);
        gate = std::make_shared<SharedResult<bool>>();
    }
};

// Takes one dialog from Idle through Creating and Created and back to Idle, checking at each stage
// which controls are visible, enabled or still hold the user's choice.
TEST(ShareDialogTest, OptionsCreatingAndTheLinkShownOnce) {
    ScriptedCreate create;
    auto* dialog = new ShareDialog(subject("About Ash"), create.action());
    dialog->show();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Share Ash"));
    ASSERT_NE(dialog->descriptionBox(), nullptr);
    EXPECT_TRUE(dialog->picturesBox()->isChecked());
    EXPECT_FALSE(dialog->descriptionBox()->isChecked());
    EXPECT_EQ(dialog->expiryChoice()->currentText(), QStringLiteral("1 day"));
    EXPECT_FALSE(dialog->descriptionText()->isVisible());
    dialog->descriptionBox()->click();
    EXPECT_TRUE(dialog->descriptionText()->isVisible());
    // The third expiry choice is seven days, which the request must carry as 7 * 24 * 3600 *
    // 1,000,000 = 604,800,000,000 microseconds.
    dialog->expiryChoice()->setCurrentIndex(2);
    dialog->picturesBox()->click();

    EXPECT_EQ(dialog->primaryButton()->text(), QStringLiteral("Create public link"));
    QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
    // The gate is still closed, so the dialog must stay in this phase until finish(). That makes
    // the checks on the locked controls independent of timing.
    EXPECT_EQ(dialog->phase(), ShareDialogPhase::Creating);
    EXPECT_EQ(dialog->primaryButton()->text(), QStringLiteral("Creating…"));
    for (QWidget* control : {static_cast<QWidget*>(dialog->primaryButton()),
                             static_cast<QWidget*>(dialog->closeButton()),
                             static_cast<QWidget*>(dialog->picturesBox()),
                             static_cast<QWidget*>(dialog->expiryChoice()),
                             static_cast<QWidget*>(dialog->descriptionBox())}) {
        // The object name is printed on failure, since the loop otherwise hides which control was
        // left enabled.
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    }
    // The request is already recorded here without running the event loop, because the action runs
    // up to its first wait during the click.
    ASSERT_EQ(create.requests.size(), 1u);
    EXPECT_TRUE(create.requests[0].includeDescription);
    EXPECT_FALSE(create.requests[0].includePictures);
    EXPECT_EQ(create.requests[0].lifetimeMicros, int64_t{7} * 24 * 3600 * 1'000'000);

    create.finish();
    ASSERT_TRUE(spinUntil([&] { return dialog->phase() == ShareDialogPhase::Created; }));
    EXPECT_EQ(dialog->linkText()->toPlainText(),
              QStringLiteral("https://tambrel.app/s/p1#k=key&t=tok&e=end"));
    EXPECT_TRUE(dialog->linkText()->isVisible());
    // Once the link is there, the option controls make way for it; their values are kept and
    // checked again further down.
    EXPECT_FALSE(dialog->descriptionText()->isVisible());
    EXPECT_FALSE(dialog->picturesBox()->isVisible());
    QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), dialog->linkText()->toPlainText());

    // Another link keeps the options, and the old link is gone from the dialog.
    EXPECT_EQ(dialog->primaryButton()->text(), QStringLiteral("Create another link"));
    // In the Created phase this button only goes back to the options. A further click is needed to
    // send a request.
    QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->phase(), ShareDialogPhase::Idle);
    EXPECT_TRUE(dialog->linkText()->toPlainText().isEmpty());
    EXPECT_EQ(dialog->expiryChoice()->currentIndex(), 2);
    EXPECT_FALSE(dialog->picturesBox()->isChecked());
    EXPECT_TRUE(dialog->descriptionBox()->isChecked());
    EXPECT_FALSE(dialog->copyButton()->isVisible());
    dialog->close();
    drainEvents();
}

// Covers a failed attempt, a second one that succeeds, and a dialog deleted in the middle of a
// third. The same button drives all of them.
TEST(ShareDialogTest, FailureIsShownAndTheUserCanTryAgain) {
    ScriptedCreate create;
    create.failure = "Make this system active before creating its public link.";
    // QPointer turns null when the dialog is deleted, which the last check relies on.
    QPointer<ShareDialog> dialog = new ShareDialog(subject(std::nullopt), create.action());
    dialog->show();
    // No description: no box, and none is ever sent.
    EXPECT_EQ(dialog->descriptionBox(), nullptr);
    QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
    create.finish();
    ASSERT_TRUE(spinUntil([&] { return dialog->phase() == ShareDialogPhase::Failed; }));
    // The dialog shows the StateError in full: its "Bad state: " prefix followed by the text set
    // in create.failure.
    EXPECT_EQ(
        dialog->errorText()->text(),
        QStringLiteral("Bad state: Make this system active before creating its public link."));
    EXPECT_TRUE(dialog->errorText()->isVisible());
    EXPECT_TRUE(dialog->primaryButton()->isEnabled());
    EXPECT_FALSE(create.requests[0].includeDescription);
    // With the failure cleared before the retry, the next request answers with the link.
    create.failure.reset();
    QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
    // The old message must go as soon as the new attempt starts, not when it ends; the gate is
    // still closed at this point.
    EXPECT_FALSE(dialog->errorText()->isVisible());
    create.finish();
    ASSERT_TRUE(spinUntil([&] { return dialog->phase() == ShareDialogPhase::Created; }));

    // A dialog closed while it creates drops the result.
    QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
    // The first click only leaves Created for Idle; this second one starts the request that is to
    // be cut off.
    QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
    ASSERT_EQ(dialog->phase(), ShareDialogPhase::Creating);
    // Deleted while its request waits on the gate. Opening the gate afterwards resumes the action,
    // and its result must not reach the freed dialog.
    delete dialog.data();
    create.finish();
    drainEvents();
    EXPECT_TRUE(dialog.isNull());
}

// A failure on the way to the service is told in words; its status, body and address stay in
// the log.
TEST(ShareDialogTest, AFailureOnTheWayIsToldInWords) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        const char* sentence;
        const char* raw;  // what the failure carries that the dialog must not show
    };
    // Each row throws a different kind of error whose text contains the raw fragment. For the
    // first, the text holds "(503)", so a dialog that simply printed the error would fail the
    // check for "503".
    const Case cases[] = {
        {"service down",
         [] {
             throw online::OnlineServiceUnavailable(
                 "the Online service is unavailable right now (503)");
         },
         "Tambrel Online isn't answering right now", "503"},
        {"service refuses",
         [] { throw online::OnlineServiceError("challenge failed (403): forbidden"); },
         "Tambrel Online turned the request down", "403"},
        {"no answer in time",
         [] { throw TimeoutError("GET http://127.0.0.1:9/v1/challenge: timed out"); },
         "took too long to answer", "http://"},
        {"not one of ours", [] { throw std::runtime_error("basic_string::_M_create"); },
         "Something went wrong while creating the link", "basic_string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::function<void()> fail = c.fail;
        // The dialog has no parent, so the test owns it and deletes it at the end of each round.
        QPointer<ShareDialog> dialog = new ShareDialog(
            subject(std::nullopt), [fail](ShareRequest) -> QCoro::Task<std::string> {
                // Thrown inside the coroutine, so the error travels through the awaited task as a
                // real failure of the service would.
                fail();
                // Reached only if fail() returns; its presence is what makes this lambda a
                // coroutine.
                co_return std::string();
            });
        dialog->show();
        QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return dialog->phase() == ShareDialogPhase::Failed; }));
        const QString shown = dialog->errorText()->text();
        EXPECT_TRUE(shown.contains(QString::fromUtf8(c.sentence))) << shown.toStdString();
        // Besides the sentence for its cause, each failure must assure the user that no link came
        // into being.
        EXPECT_TRUE(shown.contains(QStringLiteral("Nothing was shared"))) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QString::fromUtf8(c.raw))) << shown.toStdString();
        EXPECT_TRUE(dialog->primaryButton()->isEnabled());
        delete dialog.data();
    }
}

// ---- The links page ------------------------------------------------------------------------

class PublicLinksPageTest : public ::testing::Test {
protected:
    // Preferences live in a memory file system and the time comes from the fake clock, so a test
    // controls both the stored records and what counts as expired. No keystore is installed here,
    // because one test needs the page to fail without it.
    void SetUp() override {
        prefs = runTask(PreferenceStore::open(QStringLiteral("/p/preferences.json"), &files));
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock))});
    }
    // The page goes first, since it works on the container and the preferences. The flush then
    // runs while the file system behind the store still exists.
    void TearDown() override {
        page.reset();
        (void)runTask(prefs->flush());
    }
    // Installs a keystore into the container and mints an address in it. Records need that address
    // as their owner, so call this before building them.
    void installKeystore() {
        keystore = keys::WillowKeystore::install(*container, secure);
        address = runTask(keystore->mintOwnedAddress());
    }
    // Writes the records as one JSON array in a string preference, in the form the page loads. A
    // failed ASSERT here leaves only this helper, and the test itself goes on.
    void storeRecords(const std::vector<PublicShareRecord>& records) {
        Json array = Json::array();
        for (const auto& record : records) array.push_back(record.toJson());
        ASSERT_TRUE(runTask(prefs->setString(std::string(kPublicShareRecordsKey), array.dump())));
    }
    // Builds a new page each time, replacing the last one, and returns once loading has ended,
    // whether in Ready or in LoadFailed. It uses EXPECT because a gtest ASSERT cannot be used in a
    // function that returns a value.
    PublicLinksPage& openPage() {
        page = std::make_unique<PublicLinksPage>();
        page->resize(700, 800);
        page->show();
        page->open(*container);
        EXPECT_TRUE(spinUntil([&] { return page->state() != PublicLinksState::Loading; }));
        return *page;
    }
    // Looks the buttons up afresh on each call. Tests should not keep the pointers over a state
    // change, as the page may replace its rows.
    QList<QPushButton*> revokeButtons() const {
        return page->findChildren<QPushButton*>(QStringLiteral("publicLinkRevoke"));
    }
    // Gives an empty string when there is no error label, so a missing label and a blank one look
    // the same to the caller.
    QString errorText() const {
        auto* label = page->findChild<QLabel*>(QStringLiteral("publicLinksError"));
        return label ? label->text() : QString();
    }

    // Taken as milliseconds since 1970 this is 2026-01-02 03:04:05.006 UTC, so a link that lasts
    // one more hour ends at 04:04:05.006.
    tambrel::testing::FakeClock clock{1'767'323'045'006};
    tambrel::testing::MemoryFileSystem files;
    std::unique_ptr<PreferenceStore> prefs;
    MemorySecureStorage secure;
    // Declared after the clock and the preferences it holds plain pointers to, so it is destroyed
    // before them.
    std::unique_ptr<state::Container> container;
    std::shared_ptr<keys::WillowKeystore> keystore;
    willow::WillowAddress address{};
    std::unique_ptr<PublicLinksPage> page;
};

// Calls the same hook twice with the same subject, before and after its system joins the account
// list, which shows that the list is read on each call and not once at registration.
TEST_F(PublicLinksPageTest, SharingASystemOffTheOnlineAccountSaysWhyAndOpensNoDialog) {
    tambrel::ui::ScreenRegistry screens;
    addPublicLinkScreens(screens);
    const auto open = widgets::shareDialogHooks(screens).openShareDialog;
    ASSERT_TRUE(open);
    auto window = std::make_unique<QWidget>();
    window->resize(600, 800);
    // The hook finds its container through the widget it is given; without this the account check
    // would be skipped and a dialog would open.
    tambrel::ui::setContainerOf(window.get(), container.get());
    // Gives the refusal a place to appear, and lets the test read the message back.
    widgets::SnackBarHost snacks(window.get(), clock);
    window->show();
    ShareSubject shared = subject(std::nullopt);
    // One non-zero byte gives the subject a namespace of its own, which the account list does not
    // hold yet.
    shared.address.namespaceId[0] = 0x51;

    open(window.get(), shared);
    EXPECT_EQ(window->findChild<ShareDialog*>(), nullptr);
    ASSERT_NE(snacks.current(), nullptr);
    EXPECT_EQ(snacks.current()->definition().text,
              QStringLiteral("Public links require Tambrel Online."));
    EXPECT_TRUE(snacks.current()->definition().failure);

    // Adds the same hex form of the namespace that the hook compares with.
    runTask(container->notifier(online::onlineAccountSystemsProvider)
                .add(shared.address.namespace_hex()));
    open(window.get(), shared);
    // The dialog is a child of the window, so it is found here and deleted along with the window
    // at the end of the test.
    EXPECT_NE(window->findChild<ShareDialog*>(), nullptr);
}

// Opens the page three times: without a keystore, with a stored value of the wrong shape, and with
// nothing stored. The first two must fail with a text, the last is a normal empty list.
TEST_F(PublicLinksPageTest, OpeningFailuresShowTheirText) {
    EXPECT_EQ(openPage().state(), PublicLinksState::LoadFailed);
    EXPECT_EQ(errorText(), QStringLiteral("WillowKeystoreException: WillowKeystore.install(...) "
                                          "must be called before use"));
    installKeystore();
    // Valid JSON, but a string where the page expects an array, so parsing succeeds and reading
    // the records fails.
    ASSERT_TRUE(runTask(prefs->setString(std::string(kPublicShareRecordsKey), "\"text\"")));
    EXPECT_EQ(openPage().state(), PublicLinksState::LoadFailed);
    EXPECT_FALSE(errorText().isEmpty());
    // A missing key means no links were made, which must not be treated as an error.
    ASSERT_TRUE(runTask(prefs->remove(std::string(kPublicShareRecordsKey))));
    EXPECT_EQ(openPage().state(), PublicLinksState::Ready);
    EXPECT_TRUE(revokeButtons().empty());
    auto* empty = page->findChild<QLabel*>(QStringLiteral("publicLinksEmpty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), QStringLiteral("No public links. Share a saved member or system "
                                            "profile to create one."));
}

// Revokes the same expired record twice. The first attempt is refused by the server, the second
// accepted, so the record must survive the one and disappear after the other.
TEST_F(PublicLinksPageTest, RevokingKeepsTheListOnFailureAndClearsTheMessageOnSuccess) {
    installKeystore();
    tambrel::testing::FakeSharingServer sharing;
    const std::string endpoint = sharing.projectionBaseUrl();
    const int64_t now = clock.nowMicros();
    // One record ended a microsecond ago and the other ends in 3,600,000,000 microseconds, one
    // hour from now, which gives one row of each kind of subtitle.
    storeRecords({{"proj-a", address.key(), endpoint, "Expired one", now - 1},
                  {"proj-b", address.key(), endpoint, "Live one", now + 3'600'000'000}});
    openPage();
    ASSERT_EQ(revokeButtons().size(), 2u);
    const auto subtitles = page->findChildren<QLabel*>(QStringLiteral("publicLinkExpiry"));
    ASSERT_EQ(subtitles.size(), 2u);
    EXPECT_EQ(subtitles[0]->text(), QStringLiteral("Expired"));
    EXPECT_TRUE(subtitles[1]->text().startsWith(QStringLiteral("Expires ")));
    // Only the prefix and the length are compared, so another hour of the same width, as a
    // different time zone would give, passes too.
    EXPECT_EQ(subtitles[1]->text().size(),
              QStringLiteral("Expires 2026-01-02 04:04:05.006").size());

    // The server forgot the expired link: the revoke fails and the record stays.
    QTest::mouseClick(revokeButtons()[0], Qt::LeftButton);
    EXPECT_EQ(page->state(), PublicLinksState::Revoking);
    EXPECT_EQ(revokeButtons()[0]->text(), QStringLiteral("Revoking…"));
    EXPECT_FALSE(revokeButtons()[0]->isEnabled());
    // Only the row being revoked is locked; the other link can still be chosen.
    EXPECT_TRUE(revokeButtons()[1]->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return page->state() == PublicLinksState::RevokeFailed; }));
    EXPECT_EQ(errorText(), QStringLiteral("Could not revoke this link: The sharing server didn't "
                                          "confirm the revoke (404). Try again in a moment."));
    // Dropping the record after a failed revoke would leave the user no way to try again from this
    // page.
    EXPECT_EQ(page->records().size(), 2u);

    // The next revoke succeeds: the message goes with the record.
    sharing.queueAnswer(FakeHttpAnswer{204, {}, ""});
    // Index 0 is still the expired record, because the failed attempt kept the list and its order.
    QTest::mouseClick(revokeButtons()[0], Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return page->state() == PublicLinksState::Ready; }));
    EXPECT_TRUE(errorText().isEmpty());
    ASSERT_EQ(page->records().size(), 1u);
    // The remaining name proves that the revoked record was removed and not its neighbour.
    EXPECT_EQ(page->records()[0].name, "Live one");
    EXPECT_EQ(revokeButtons().size(), 1u);
}

// ---- The viewer ----------------------------------------------------------------------------

class PublicLinkViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
            publicLinkTrustedHostsProvider.overrideWithValue(std::set<std::string>{"127.0.0.1"})});
    }
    // Builds arguments that pass the link check: the fixture's key, a 43-character token and the
    // endpoint. The token can be replaced, and one of 42 characters is enough to make the link
    // malformed.
    PublicLinkArgs link(const std::string& endpoint,
                        const std::string& token = std::string(43, 'T')) {
        PublicLinkArgs args;
        args.id = "p1";
        args.parameters = {{"k", keys::base64UrlEncode(key)}, {"t", token}, {"e", endpoint}};
        return args;
    }
    PublicLinkViewerPage& open(PublicLinkArgs args) {
        page = std::make_unique<PublicLinkViewerPage>(std::move(args));
        page->resize(700, 800);
        // Bound before it is shown, so showEvent finds a container already set and does not look
        // for one in the widget tree.
        page->bind(*container);
        page->show();
        drainEvents();
        return *page;
    }
    // Produces the body a server would send: a snapshot of the given kind that lasts one hour from
    // the fake time, encrypted with the key that link() puts in the address. A different key in
    // either place would make each open fail.
    QByteArray sealed(const std::string& kind, std::optional<SharedImage> portrait = {}) {
        const std::string json = PublicProfileSnapshot::build(kind, "Grove", "we/us", "Our place",
                                                              std::move(portrait), {})
                                     .toJsonText(clock.nowMicros() + 3'600'000'000);
        const base::Bytes bytes = sealSnapshot(json, key, {});
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    }
    QString labelText(const char* name) const {
        auto* label = page->findChild<QLabel*>(QString::fromUtf8(name));
        return label ? label->text() : QString();
    }

    // One key for both link() and sealed(), made of 32 equal bytes so that results repeat.
    const base::Bytes key = base::Bytes(32, 0x21);
    tambrel::testing::FakeClock clock{1'767'323'045'006};
    std::unique_ptr<state::Container> container;
    std::unique_ptr<PublicLinkViewerPage> page;
};

// Opens a system and a member profile in turn, and checks that the server hears nothing until the
// button is pressed.
TEST_F(PublicLinkViewerTest, OpensOnlyWhenAskedAndShowsTheFrozenProfile) {
    tambrel::testing::FakeOnlineServer server;
    for (const char* kind : {"system", "member"}) {
        SCOPED_TRACE(kind);
        server.queueHttpAnswer(FakeHttpAnswer{200, {}, sealed(kind)});
        // The server counts requests over the whole test, so each round compares with the number
        // it started from.
        const size_t before = server.httpRequests().size();
        open(link(server.httpUrl("/projection")));
        EXPECT_EQ(page->hostNotice(), nullptr);  // the fake's host is on the allow-list
        EXPECT_EQ(page->openButton()->text(), QStringLiteral("Open shared profile"));
        // Building, binding and showing the page must not contact the server, which would tell it
        // that someone received the link.
        EXPECT_EQ(server.httpRequests().size(), before);
        QTest::mouseClick(page->openButton(), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return page->snapshot().has_value(); }));
        EXPECT_FALSE(page->isBusy());
        EXPECT_EQ(page->snapshot()->at("name"), "Grove");
        EXPECT_EQ(labelText("publicLinkDescription"), QStringLiteral("Our place"));
        const QString until = labelText("publicLinkUntil");
        // A member has the read-only note joined to the expiry line, while a system shows that
        // note on a line of its own.
        EXPECT_TRUE(
            until.startsWith(std::string(kind) == "member"
                                 ? QStringLiteral("Shared profile · Read-only · Available until ")
                                 : QStringLiteral("Available until ")))
            << until.toStdString();
        // The sealed snapshot carries no banner picture, so the plain strip must stand in for it.
        EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("publicLinkBannerPlain")), nullptr);
    }
}

// Every failure is one sentence and leaves the page usable; a link refused before its server
// is asked says so instead of calling it expired.
TEST_F(PublicLinkViewerTest, EveryFailureShowsOneSentenceAndThePageStaysUsable) {
    tambrel::testing::FakeOnlineServer server;
    const QString unavailable = QStringLiteral(
        "This link could not be opened. It may have expired or been revoked. Check the complete "
        "link and try again.");
    const QString malformed = QStringLiteral(
        "This link is incomplete or is not a Tambrel share link, so nothing was fetched. Check "
        "that you copied the whole link and try again.");
    const QString privateHost = QStringLiteral(
        "This link points to an address on a private network, so nothing was fetched. Check the "
        "complete link, or ask for a new one.");
    struct Case {
        const char* name;
        PublicLinkArgs args;
        // Also sets the expected number of requests: one with an answer, zero without.
        std::optional<FakeHttpAnswer> answer;  // none: no request may be sent
        QString sentence;
    };
    // The first three links are refused on the page itself. The last two reach the server and
    // share one sentence, since a 404 and a body of 40 bytes that cannot be decrypted both mean
    // the profile is not available.
    const std::vector<Case> cases = {
        {"short token", link(server.httpUrl("/projection"), std::string(42, 'T')), std::nullopt,
         malformed},
        {"made up", PublicLinkArgs{"abc", {{"k", "nothing"}}}, std::nullopt, malformed},
        {"private host", link("https://192.168.1.9/projection"), std::nullopt, privateHost},
        {"revoked", link(server.httpUrl("/projection")), FakeHttpAnswer{404, {}, "{}"},
         unavailable},
        {"damaged", link(server.httpUrl("/projection")),
         FakeHttpAnswer{200, {}, QByteArray(40, 'x')}, unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Queued only when a request is expected, so that no unused answer is left over for the
        // next case.
        if (c.answer) server.queueHttpAnswer(*c.answer);
        const size_t before = server.httpRequests().size();
        open(c.args);
        QTest::mouseClick(page->openButton(), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return page->errorText() != nullptr; }));
        EXPECT_EQ(page->errorText()->text(), c.sentence);
        EXPECT_FALSE(page->snapshot().has_value());
        // The button must be usable again, or a passing network fault would force the user to
        // reopen the link.
        EXPECT_TRUE(page->openButton()->isEnabled());
        EXPECT_EQ(server.httpRequests().size(), before + (c.answer ? 1 : 0));
    }
}

// The button is not pressed here, so the host is named while the user can still decide against
// contacting it.
TEST_F(PublicLinkViewerTest, AServerOffTheAllowListIsNamedBeforeOpening) {
    open(link("https://share.example.org/projection"));
    ASSERT_NE(page->hostNotice(), nullptr);
    EXPECT_TRUE(page->hostNotice()->text().contains(QStringLiteral("share.example.org")));
}

}  // namespace
}  // namespace tambrel::sharing::ui
