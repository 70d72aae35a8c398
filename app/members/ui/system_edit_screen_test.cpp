/*
 * Drives the system profile editor through its real page, widgets and stores, with PluralKit, the
 * upload broker, preferences and secure storage replaced by in-process fakes. The fixture loads
 * two systems, builds a container whose overrides point at the fixture's own members, and shows a
 * window that widgets use to find that container. A test arranges the stored node, opens a page,
 * acts on it by clicks, typing or a coroutine run to its end, and then compares the form, the
 * store and the fake server. The editor reads its system once, so a change to the stored node has
 * to come before the page is opened. Work that finishes on the event loop or a worker is awaited
 * by polling a condition, not by a fixed delay.
 */
#include "members/ui/system_edit_screen.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <map>

#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_image_hosts.h"
#include "core/testing/fake_pluralkit_server.h"
#include "core/ui/container_lookup.h"
#include "core/ui/screen_registry.h"
#include "graph/json_value.h"
#include "history/history_test_support.h"
#include "images/image_store_providers.h"
#include "images/image_upload_config.h"
#include "images/png_writer.h"
#include "images/rgba_image.h"
#include "images/ui/pending_upload_row.h"
#include "images/ui/picture_action_sheet.h"
#include "images/ui/picture_slot_field.h"
#include "keys/keys_providers.h"
#include "members/member_images.h"
#include "members/system_node_provider.h"
#include "members/system_profile_service.h"
#include "members/ui/member_edit_screen.h"
#include "members/ui/member_field_editors.h"
#include "members/ui/system_grouping_section.h"
#include "members/ui/system_profile_editor_sections.h"
#include "members/ui/system_profile_header.h"
#include "members/ui/system_removal_dialog.h"
#include "members/ui/tag_import_settings_section.h"
#include "members/ui/visible_tags_slider.h"
#include "online/online_account_systems.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_system_link.h"
#include "pluralkit/pk_tokens.h"
#include "pluralkit/ui/pk_system_privacy_panel.h"
#include "richtext/ui/rich_text_view.h"
#include "systems/member_service.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "testing/word_translator.h"
#include "widgets/editor_app_bar.h"
#include "widgets/look.h"
#include "widgets/share_dialog_hooks.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"

namespace tambrel::members::ui {
namespace {

using graph::testing::J;
using Screen = SystemEditScreen;
using systems::StoreRef;
using systems::WillowAddress;

// The token the fixture gives both to the fake server and to the service. The bad-input test also
// searches the status sentence for it, so it has to be a text that would not turn up in an
// ordinary message.
constexpr const char* kToken = "pk-secret-token";

// Waits for an outcome (pictures are read and written on workers), at most ten seconds.
bool spinUntil(const std::function<bool()>& done) {
    // The condition is tested before events are processed, so one that already holds returns
    // without running the event loop. A test that needs pending events delivered first has to
    // drain them itself.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        if (done()) return true;
        // Handles pending events for up to 10 ms and comes back at once when there are none, so
        // the loop polls rather than sleeps. Coroutines and worker results that post to this
        // thread get their turn here.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // One last look after the deadline: an outcome that arrived during the final round of events
    // still counts.
    return done();
}

// Finds the removal question by object name among the top-level windows. Visibility is part of the
// test because a dialog that was closed can still exist for a while, and callers read null as "no
// question is open".
QDialog* openDialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QStringLiteral("removeSystemDialog") && w->isVisible()) {
            return qobject_cast<QDialog*>(w);
        }
    }
    return nullptr;
}

// Two systems (the edited one linked to PluralKit on the fake server), a profile service that
// talks to it, and the editor page shown in a window over the container.
class SystemEditorTest : public history::testing::HistoryFixture {
protected:
    // Builds the world in dependency order: the base fixture, then the preferences, the container
    // that points at them, the systems, and last the window. The bad-input test calls TearDown and
    // SetUp again on the same object, so this must also work a second time; members it does not
    // assign, such as the flags and the picture folder, carry over.
    void SetUp() override {
        HistoryFixture::SetUp();
        prefs.open();
        SystemProfileCallbacks callbacks;
        // A client is made per call, with the token it was asked for, so a test can change what
        // the server accepts after the container exists. The last argument is a coroutine that
        // ends at once, so whatever the client awaits through it takes no time.
        callbacks.pkClientFor =
            [this](const std::string& token) -> std::unique_ptr<PkSystemClient> {
            return std::make_unique<pluralkit::PkApiSystemClient>(
                std::make_unique<pluralkit::PkApiClient>(
                    token, std::make_unique<PlatformHttpClient>(), server.baseUrl(),
                    [](int64_t) -> QCoro::Task<void> { co_return; }));
        };
        callbacks.deleteSystemFiles =
            [this](std::optional<WillowAddress> gone) -> QCoro::Task<void> {
            // Throws before anything is recorded, so a refused removal leaves deletedFiles empty.
            // The flag is read when the removal runs, which lets a test set it after SetUp.
            if (refuseFileDeletes) throw IoError(QStringLiteral("the folder is read-only"));
            deletedFiles.push_back(gone);
            co_return;
        };
        // Several overrides hold plain pointers to fixture members (clock, preferences, secure
        // storage), and the picker captures the fixture itself. The container must therefore be
        // gone before those members are, which TearDown sees to.
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root() + "/identities.json"))),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            images::imageStoreRegistryProvider.overrideWithValue(images),
            images::uploadSecureStorageProvider.overrideWithValue(&secure),
            imageFilePickerProvider.overrideWithValue(
                ImageFilePicker([this](QWidget*) -> QCoro::Task<std::optional<QString>> {
                    // A copy: returning the member itself would move it out.
                    std::optional<QString> path = pickedFile;
                    co_return path;
                })),
            systemProfileServiceFactoryOverride(callbacks)});
        (void)container->read(history::historyApplierBootstrapProvider);
        // Taken by reference: the assignments below have to change the callbacks of the service
        // the container uses, and a copy would leave that service untouched.
        auto& pk = container->notifier(systems::syncNotifierProvider).memberService()->callbacks();
        // The condition groups as (of == b && !secondHasToken) ? none : token. Address a, or no
        // address at all, gets the token; b gets none until secondHasToken is set. The flag is
        // read at each call, so flipping it later takes effect on the next lookup.
        pk.pkTokenFor = [this](const std::optional<WillowAddress>& of) {
            // The second system has no PluralKit token until a test gives it one.
            return of == b && !secondHasToken ? std::nullopt : std::optional<std::string>(kToken);
        };
        pk.pkBackgroundSyncEnabled = [] { return true; };
        pk.pkWriteBackEnabled = [] { return true; };
        // Ties the token to PluralKit system "abcde". The same id stands in the node of the first
        // system below, and the two must agree for a save or a check to reach that system.
        server.setToken(kToken, "abcde");
        server.addSystem(J(R"({"id":"abcde","name":"Meadow on PK"})"));
        // The node has a tag and a PluralKit id but no "username", while the registry entry is
        // named "Meadow". Tests use the difference: the name field opens empty, yet the delete
        // question and the suggested group name say "Meadow".
        storeA = load(a, systems::testing::storeWith(R"({"tag":"🌿","pkSystemId":"abcde"})"),
                      systems::SystemRegistryEntry{.name = "Meadow"});
        load(b, systems::testing::storeWith(R"({"username":"Other"})"),
             systems::SystemRegistryEntry{.name = "Other"});
        // Makes the first system the active one. The visible-tags slider writes to the active
        // profile, and the delete test expects the second system to take over from it.
        registry().setActive(a);
        window = std::make_unique<QWidget>();
        window->resize(800, 900);
        // Has to happen before a page is made: the page and the other widgets placed in this
        // window reach the container through it. The window is also shown here, because
        // isVisible() on a child is false while an ancestor is hidden.
        tambrel::ui::setContainerOf(window.get(), container.get());
        window->show();
    }
    void TearDown() override {
        // Goes first because the window owns the page and its editor, which use the container. The
        // page pointer is then just cleared, since deleting it again would free it twice. The
        // archive work is awaited while the container still exists, and the base fixture is taken
        // down last.
        window.reset();
        page = nullptr;
        tambrel::testing::runTask(stack()->archiveSettled());
        container.reset();
        tambrel::testing::drainEvents();
        prefs.flush();
        HistoryFixture::TearDown();
    }
    Screen* open(std::optional<WillowAddress> address) {
        // Deletes the page of an earlier call, so pointers to its screen, fields and panels are
        // invalid afterwards; tests that reopen look their widgets up again. On the first call the
        // pointer is null, and deleting null does nothing.
        delete page;
        page = new SystemEditPage(address, window.get());
        page->resize(800, 900);
        // The window is already visible, so show() delivers the show event during the call. The
        // page makes its editor on that event, which is why screen() can be read on the next line.
        page->show();
        return page->screen();
    }
    QLineEdit* field(Screen* s, const char* name) { return s->findChild<QLineEdit*>(name); }
    // Reads the node from the store at each call and returns the properties by value. A result is
    // a snapshot, so checks after a save call this again.
    Json systemProps() { return firstSystemNode(*storeA)->properties.json(); }
    // Replaces the node's whole data instead of merging into it. A test that still needs the tag
    // or the PluralKit id has to list them again, and an editor that is already open does not
    // notice the change.
    void setSystemProps(const char* json) {
        storeA->upsertNode(firstSystemNode(*storeA)->withData(J(json)));
    }
    // Runs the save to its end, including the PluralKit part that shows in the status sentence.
    // False means the local profile was not written; trouble on the PluralKit side still gives
    // true.
    bool save(Screen* s) { return tambrel::testing::runTask(s->requestSave()); }

    tambrel::testing::MemoryPreferences prefs;
    MemorySecureStorage secure;
    testing::FakePluralKitServer server;
    std::vector<std::optional<WillowAddress>> deletedFiles;
    bool refuseFileDeletes = false;
    bool secondHasToken = false;
    // Declared before the picture registry on purpose: members are initialised in the order they
    // are declared, and the registry's initialiser asks this folder for its path.
    QTemporaryDir imageDir;
    std::shared_ptr<images::ImageAssetStoreRegistry> images =
        std::make_shared<images::ImageAssetStoreRegistry>(imageDir.path());
    // What the fake file picker answers, read at the moment of picking. A test can therefore
    // change it between two picks on the same open editor.
    std::optional<QString> pickedFile;
    WillowAddress a = history::testing::address(0x10);
    WillowAddress b = history::testing::address(0x20);
    StoreRef storeA;
    std::unique_ptr<QWidget> window;
    // Not owned here: the window is its Qt parent and deletes it, unless open() replaces it first.
    SystemEditPage* page = nullptr;
};

// Follows one editor from load to save: what an absent name looks like, when the form counts as
// changed, and what reaches the store and PluralKit.
TEST_F(SystemEditorTest, LoadsOnceWithoutInventingANameAndSavesChangedFields) {
    Screen* s = open(a);
    ASSERT_TRUE(s && s->isLoaded());
    QLineEdit* name = field(s, "systemNameField");
    EXPECT_EQ(name->text(), QString());  // no "username": empty, with the hint only
    EXPECT_EQ(name->placeholderText(), QStringLiteral("System"));
    EXPECT_EQ(field(s, "systemTagField")->text(), QStringLiteral("🌿"));
    EXPECT_FALSE(s->hasUnsavedChanges());

    QTest::keyClicks(name, "x");
    EXPECT_TRUE(s->hasUnsavedChanges());
    EXPECT_TRUE(s->bar()->saveButton()->isVisibleTo(s));
    // Typing "x" and deleting it again leaves no unsaved change. Being changed is a comparison
    // with the loaded text, not a flag that stays set after the first key.
    QTest::keyClick(name, Qt::Key_Backspace);
    EXPECT_FALSE(s->hasUnsavedChanges());

    // A change underneath the open editor does not reach it.
    storeA->upsertNode(firstSystemNode(*storeA)->withData(J(R"({"tag":"elsewhere"})")));
    EXPECT_EQ(field(s, "systemTagField")->text(), QStringLiteral("🌿"));
    // Gives the node its tag and PluralKit id back, so the save below starts from the same profile
    // the editor was loaded from.
    storeA->upsertNode(
        firstSystemNode(*storeA)->withData(J(R"({"tag":"🌿","pkSystemId":"abcde"})")));

    QTest::keyClicks(field(s, "systemPronounsField"), " they/them ");
    ASSERT_TRUE(save(s));
    // The spaces typed around the pronouns are dropped: " they/them " is stored and sent to
    // PluralKit as "they/them", and the form counts as saved afterwards.
    EXPECT_EQ(systemProps()["pronouns"], "they/them");
    EXPECT_FALSE(graph::findKey(systemProps(), "username"));  // the hint was never saved
    EXPECT_FALSE(s->hasUnsavedChanges());
    EXPECT_FALSE(s->statusLine()->isVisible());
    EXPECT_EQ(server.system("abcde")["pronouns"], "they/them");
}

// The named text fields that took a new style once styled already (the costly case: a field
// not yet styled takes its first style when it is first shown or measured), and how often.
class RestyledFields : public QObject {
public:
    // Installed on the application, so it sees the events of objects throughout the program and
    // has to narrow them down: a style change, on a named line edit, that is already polished.
    // Returning false passes the event on, so counting does not alter what the widgets do.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::StyleChange && !watched->objectName().isEmpty() &&
            qobject_cast<QLineEdit*>(watched) != nullptr &&
            static_cast<QWidget*>(watched)->testAttribute(Qt::WA_WState_Polished)) {
            ++restyled[watched->objectName()];
        }
        return false;
    }
    std::map<QString, int> restyled;
};

// Under a styled window the editor is built in its place: opening it restyles none of its
// finished fields (a built editor moved under the page was restyled and laid out again widget by
// widget, a frame and more), and the fields are there as before.
TEST_F(SystemEditorTest, OpeningTheEditorRestylesNoFinishedField) {
    window->setStyleSheet(QStringLiteral("QLineEdit { padding: 2px; }"));
    RestyledFields counter;
    // The filter is in place for the open() call alone, so the counts belong to building and
    // showing the editor and not to the checks after it.
    qApp->installEventFilter(&counter);
    Screen* s = open(a);
    qApp->removeEventFilter(&counter);
    ASSERT_TRUE(s && s->isLoaded());
    for (const char* name : {"systemNameField", "systemTagField", "systemPronounsField"}) {
        ASSERT_NE(field(s, name), nullptr) << name;
        EXPECT_TRUE(field(s, name)->isVisibleTo(s)) << name;
        // A field that was not restyled has no entry in the map; indexing it creates one with the
        // value 0, which is what is expected here.
        EXPECT_EQ(counter.restyled[QString::fromLatin1(name)], 0) << name;
    }
    EXPECT_EQ(field(s, "systemTagField")->text(), QStringLiteral("🌿"));
    // The screen's direct parent is the guard widget, which shows it was built where it stays
    // rather than moved there later.
    EXPECT_EQ(s->parentWidget(), page->findChild<QWidget*>(QStringLiteral("unsavedEditsGuard")));
}

// Three ways for PluralKit to turn a save down, each with the same rule: the description reaches
// the store, save() returns true, the form counts as saved, and one sentence gives the reason.
TEST_F(SystemEditorTest, BadInputKeepsTheLocalSaveAndSaysPluralKitWasNotUpdated) {
    struct Case {
        const char* name;
        const char* pkId;      // typed into the id field
        const char* refuse;    // a field PluralKit refuses, or ""
        const char* token;     // the token PluralKit accepts
        // The typed id is kept even when it does not parse, but in lower case: "NOT-AN-ID" is
        // stored as "not-an-id".
        const char* storedId;  // what the node holds afterwards
        const char* said;      // the whole line, never PluralKit's status line
    };
    const Case cases[] = {
        {"id that does not parse", "NOT-AN-ID", "", kToken, "not-an-id",
         "Saved on this device. PluralKit was not updated: the PluralKit system ID is not a 5-6 "
         "char short ID or a UUID."},
        {"field PluralKit refuses", "abcde", "description", kToken, "abcde",
         "Saved on this device. PluralKit was not updated: it refused the change - check the "
         "profile's values and save again."},
        {"PluralKit refuses the token", "abcde", "", "another-token", "abcde",
         "Saved on this device. PluralKit was not updated: it refused the token - check the token "
         "in the PluralKit settings."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing addresses tells the first round apart, which uses the SetUp the test framework
        // already ran. Later rounds rebuild the container and the stores, so one case's save
        // cannot be mistaken for the next one's.
        if (&c != cases) {
            TearDown();
            SetUp();
        }
        // An empty string starts with the terminating zero, so the first character alone says
        // whether there is a field to refuse. The field goes by PluralKit's name, "description",
        // while the local node keeps the same text under "desc".
        if (*c.refuse) server.refuseField(c.refuse);
        // Changes what the server accepts, not what the app sends. In the third case the two
        // differ, so PluralKit refuses the token while the app still believes it has one.
        server.setToken(c.token, "abcde");
        Screen* s = open(a);
        field(s, "systemPkIdField")->setText(c.pkId);
        s->findChild<QPlainTextEdit*>("systemDescriptionField")->setPlainText("Hello");
        ASSERT_TRUE(save(s));
        EXPECT_EQ(systemProps()["desc"], "Hello");
        EXPECT_EQ(systemProps()["pkSystemId"], c.storedId);
        ASSERT_TRUE(s->statusLine()->isVisible());
        EXPECT_TRUE(s->statusLine()->text().contains(QStringLiteral("PluralKit was not updated")))
            << s->statusLine()->text().toStdString();
        EXPECT_FALSE(s->statusLine()->text().contains(QString::fromLatin1(kToken)));
        EXPECT_EQ(s->statusLine()->text(), QString::fromUtf8(c.said));
        EXPECT_FALSE(s->hasUnsavedChanges());
    }
}

TEST_F(SystemEditorTest, VerifyTakesPluralKitsIdAndNamesTheSystem) {
    Screen* s = open(a);
    QLineEdit* id = field(s, "systemPkIdField");
    // Seven characters are neither a short id of 5 or 6 nor a UUID, so the warning shows and the
    // check cannot be started. The next value, " ABCDE ", passes because surrounding spaces and
    // capitals do not count against an id.
    id->setText("ABCDEFG");
    EXPECT_TRUE(s->findChild<QLabel*>("systemPkInvalid")->isVisibleTo(s));
    EXPECT_FALSE(s->findChild<QPushButton*>("systemPkVerify")->isEnabled());
    id->setText(" ABCDE ");
    EXPECT_FALSE(s->findChild<QLabel*>("systemPkInvalid")->isVisibleTo(s));
    tambrel::testing::runTask(s->verifyPkId());
    // The check writes the id back in its plain form: " ABCDE " in the field becomes "abcde".
    EXPECT_EQ(id->text(), QStringLiteral("abcde"));
    EXPECT_EQ(s->verifyLine()->text(), QStringLiteral("Linked to \"Meadow on PK\""));
    QTest::mouseClick(s->findChild<QPushButton*>("systemPkUnlink"), Qt::LeftButton);
    EXPECT_EQ(id->text(), QString());
}

// Each outcome of a check is worded through the translation, PluralKit's own name set in as sent.
TEST_F(SystemEditorTest, VerifySpeaksTheAppsLanguage) {
    // Maps the English source sentences to replacements and is kept until the end of the test. The
    // keys must equal the editor's texts to the letter, so rewording one there means changing it
    // here. The name is filled in for %1 after translation and thus stays as PluralKit sent it.
    const tambrel::testing::WordTranslator words({
        {"Linked to \"%1\"", QStringLiteral("Verknüpft mit »%1«")},
        {"No PK system found for that ID", QStringLiteral("Kein PK-System")},
        {"PluralKit is having trouble right now, so the ID was not checked - try again in a few "
         "minutes.",
         QStringLiteral("PluralKit hat Probleme")},
        {"Network error during verify", QStringLiteral("Netzwerkfehler")},
        {"No PluralKit token is set for this system, so the ID was not checked - save to keep it "
         "as typed.",
         QStringLiteral("Kein Token")},
    });
    struct Case {
        const char* name;
        bool secondSystem;  // the system without a token
        const char* id;
        std::function<void()> arrange;
        QString shown;
    };
    const std::vector<Case> cases{
        {"found", false, "abcde", [] {}, QStringLiteral("Verknüpft mit »Meadow on PK«")},
        {"unknown id", false, "zzzzz", [] {}, QStringLiteral("Kein PK-System")},
        {"server trouble", false, "abcde",
         [this] { server.queueAnswer(503, R"({"message":"down","code":0})"); },
         QStringLiteral("PluralKit hat Probleme")},
        {"unreachable", false, "abcde", [this] { server.setUnreachable(true); },
         QStringLiteral("Netzwerkfehler")},
        {"no token", true, "abcde", [] {}, QStringLiteral("Kein Token")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server belongs to the fixture and outlives a round, so being unreachable is switched
        // off before each case arranges its own condition. Each case then opens a new editor,
        // which starts without the previous sentence.
        server.setUnreachable(false);
        c.arrange();
        Screen* s = open(c.secondSystem ? b : a);
        field(s, "systemPkIdField")->setText(QString::fromLatin1(c.id));
        tambrel::testing::runTask(s->verifyPkId());
        EXPECT_EQ(s->verifyLine()->text(), c.shown);
    }
}

// The id field: a "Copy" button at its end while it holds an id, its border in the error colour
// while the id does not parse; VERIFY carries the check icon.
TEST_F(SystemEditorTest, TheIdFieldCopiesAndMarksAnIdThatDoesNotParse) {
    Screen* s = open(a);
    QLineEdit* id = field(s, "systemPkIdField");
    id->setText(QString());
    auto* copy = id->findChild<QAction*>(QStringLiteral("systemPkCopy"));
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->isVisible());
    EXPECT_FALSE(s->findChild<QPushButton*>("systemPkVerify")->icon().isNull());
    id->setText(QStringLiteral("ABCDEFG"));
    // The copy action depends on there being text, not on the text being valid: "ABCDEFG" can be
    // copied although it does not parse.
    EXPECT_TRUE(copy->isVisible());
    EXPECT_TRUE(id->property("pkIdInvalid").toBool());
    EXPECT_TRUE(id->styleSheet().contains(QStringLiteral("border")));
    id->setText(QStringLiteral(" abcde "));
    EXPECT_FALSE(id->property("pkIdInvalid").toBool());
    // A valid id takes the whole style sheet off the field instead of setting a neutral border, so
    // the field goes back to the look of its surroundings.
    EXPECT_TRUE(id->styleSheet().isEmpty());
    // The clipboard gets the id without its spaces: " abcde " is copied as "abcde". The
    // confirmation appears in the same line that otherwise tells the outcome of a check.
    copy->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("abcde"));
    EXPECT_EQ(s->verifyLine()->text(), QStringLiteral("Copied"));
}

TEST_F(SystemEditorTest, AVerifyWithoutATokenSaysTheIdIsNotSavedYetAndASaveKeepsIt) {
    Screen* s = open(b);  // the system without a PluralKit token
    QLineEdit* id = field(s, "systemPkIdField");
    id->setText(QStringLiteral("ABCDE"));
    tambrel::testing::runTask(s->verifyPkId());
    EXPECT_EQ(s->verifyLine()->text().toStdString(),
              "No PluralKit token is set for this system, so the ID was not checked - save to "
              "keep it as typed.");
    // The comparison is case-sensitive and looks for "saved". The sentence may say "save to keep
    // it", but it must not claim that something has been stored already.
    EXPECT_FALSE(s->verifyLine()->text().contains(QStringLiteral("saved")));
    // Without a token there is no answer from PluralKit to take an id from, so the field keeps its
    // capitals. The save further down then stores it as "abcde".
    EXPECT_EQ(id->text(), QStringLiteral("ABCDE"));
    // The check stored nothing, so leaving now would lose the id: the editor still has it.
    EXPECT_TRUE(s->hasUnsavedChanges());
    ASSERT_TRUE(save(s));
    EXPECT_FALSE(s->hasUnsavedChanges()) << "closing after the save asks nothing";
    EXPECT_EQ(firstSystemNode(*registry().storeFor(b))->properties.json()["pkSystemId"], "abcde");
}

TEST_F(SystemEditorTest, TheSwatchPicksTheAccentColorIntoTheField) {
    Screen* s = open(a);
    field(s, "systemColorField")->setText("#112233");
    // The click has to return while the picker is still open. The test continues on the same
    // thread and finds the picker by its object name once the event loop has shown it.
    QTest::mouseClick(s->findChild<QToolButton*>("systemColorSwatch"), Qt::LeftButton);
    QWidget* picker = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QStringLiteral("colorPickerDialog") && w->isVisible())
                picker = w;
        }
        return picker != nullptr;
    }));
    EXPECT_EQ(picker->findChild<QLabel*>("colorPickerTitle")->text(),
              QStringLiteral("System accent"));
    auto* hex = picker->findChild<QLineEdit*>("colorHexField");
    hex->selectAll();
    QTest::keyClicks(hex, "#AABBCC");
    QTest::mouseClick(picker->findChild<QPushButton*>("chooseButton"), Qt::LeftButton);
    // The chosen colour comes back through the event loop, so the test waits for the field to
    // leave its starting value. "#AABBCC" typed in the picker arrives as "#aabbcc".
    ASSERT_TRUE(spinUntil([&] { return field(s, "systemColorField")->text() != "#112233"; }));
    EXPECT_EQ(field(s, "systemColorField")->text(), QStringLiteral("#aabbcc"));
    EXPECT_TRUE(s->hasUnsavedChanges());
}

TEST_F(SystemEditorTest, TheDeleteControlAsksThenRemovesTheSystemAndLeaves) {
    Screen* s = open(a);
    QTest::mouseClick(s->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([] { return openDialog() != nullptr; }));
    EXPECT_EQ(openDialog()->findChild<QLabel*>("removeSystemTitle")->text(),
              QStringLiteral("Delete this system?"));
    // The question uses the registry name, because this system's node has no "username" of its
    // own.
    EXPECT_EQ(openDialog()->findChild<QLabel*>("removeSystemText")->text(),
              QStringLiteral("Removes \"Meadow\" from this device. Its data is gone for good if "
                             "not backed up."));
    // The question is open; nothing is being deleted yet.
    EXPECT_EQ(s->deleteButton()->text(), QStringLiteral("Delete system"));
    QTest::mouseClick(openDialog()->findChild<QPushButton*>("removeSystemCancel"), Qt::LeftButton);
    // Waits for both: the dialog disappears first, and the button is enabled again once the
    // waiting coroutine has continued. Clicking before that would hit a disabled button and open
    // nothing.
    ASSERT_TRUE(
        spinUntil([&] { return openDialog() == nullptr && s->deleteButton()->isEnabled(); }));
    EXPECT_TRUE(registry().entryFor(a));

    QTest::mouseClick(s->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([] { return openDialog() != nullptr; }));
    EXPECT_FALSE(s->deleteButton()->isEnabled());  // a second tap does nothing
    QTest::mouseClick(openDialog()->findChild<QPushButton*>("removeSystemConfirm"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !registry().entryFor(a).has_value(); }));
    EXPECT_EQ(registry().activeAddress(), b);
    // Awaited separately from the registry entry, because the removal of the files can finish
    // after the entry is gone.
    ASSERT_TRUE(spinUntil([&] { return deletedFiles.size() == 1; }));
    EXPECT_EQ(deletedFiles[0], a);
}

// A removal that fails still closes the page, and the window says it did not go through.
TEST_F(SystemEditorTest, AFailedDeleteClosesThePageAndSaysSo) {
    // The host has to stand in the window before the removal fails, so that there is somewhere to
    // show the message. It hangs on the window and not on the page, so it remains when the page
    // closes.
    widgets::SnackBarHost snacks(window.get(), clock);
    refuseFileDeletes = true;
    Screen* s = open(a);
    QTest::mouseClick(s->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([] { return openDialog() != nullptr; }));
    QTest::mouseClick(openDialog()->findChild<QPushButton*>("removeSystemConfirm"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return snacks.current() != nullptr; }));
    // Only the beginning is compared; the rest of the message carries the reason of the failure.
    EXPECT_TRUE(snacks.current()->definition().text.startsWith(
        QStringLiteral("Couldn't delete this system \u2014 ")))
        << snacks.current()->definition().text.toStdString();
    EXPECT_TRUE(deletedFiles.empty());
}

// Stored pictures that cannot be read are not passed off as none: the editor says so.
TEST_F(SystemEditorTest, StoredPicturesThatCannotBeReadSaySo) {
    widgets::SnackBarHost snacks(window.get(), clock);
    const images::ImageStorePtr pictures = container->read(images::viewImageStoreProvider);
    ASSERT_NE(pictures, nullptr);
    // The index has to be damaged before the store first reads it. A store that had already loaded
    // would have no cause to look at the file again.
    ASSERT_FALSE(pictures->isLoaded());
    const QString index = pictures->paths().index;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(index).absolutePath()));
    QFile broken(index);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{not an index");
    // Closing writes out what QFile still buffers; without it the editor could find an empty or
    // incomplete index.
    broken.close();
    Screen* s = open(a);
    ASSERT_TRUE(s);
    ASSERT_TRUE(spinUntil([&] { return snacks.current() != nullptr; }));
    EXPECT_EQ(snacks.current()->definition().text,
              QStringLiteral("The stored pictures could not be read, so they are not shown. "
                             "Nothing was changed."));
}

TEST_F(SystemEditorTest, ASystemThatMayNotBeEditedShowsOnlyTheNotice) {
    // The false argument makes this an address that may not be edited. Stored data alone does not
    // decide it: the system loads normally and has a name, yet no form is built for it.
    const WillowAddress communal = history::testing::address(0x40, false);
    load(communal, systems::testing::storeWith(R"({"username":"Shared"})"));
    Screen* s = open(communal);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->findChild<QLabel*>("systemReadOnlyNotice"));
    EXPECT_FALSE(s->findChild<QLineEdit*>("systemNameField"));
    EXPECT_FALSE(s->bar()->saveButton()->isVisibleTo(s));
    EXPECT_FALSE(s->hasUnsavedChanges());
}

TEST_F(SystemEditorTest, CustomFieldValuesSaveAndComeBackWhenReopened) {
    // The definition of a custom field is a node of its own, while the value stands in the system
    // node under "customFields", keyed by the definition's id. The editor's widget name ends in
    // the same id, "cf1".
    storeA->upsertNode(graph::testing::node("cf1", graph::NodeType::CustomField,
                                            R"({"label":"Motto","order":0,"symbol":"★"})"));
    setSystemProps(R"({"tag":"🌿","pkSystemId":"abcde","customFields":{"cf1":"Old"}})");
    Screen* s = open(a);
    auto* motto = s->findChild<QPlainTextEdit*>("systemCustomField_cf1");
    ASSERT_TRUE(motto);
    EXPECT_EQ(motto->accessibleName(), QStringLiteral("★ Motto"));
    EXPECT_EQ(motto->toPlainText(), QStringLiteral("Old"));
    EXPECT_FALSE(s->hasUnsavedChanges());
    motto->selectAll();
    QTest::keyClicks(motto, "Be kind");
    EXPECT_TRUE(s->hasUnsavedChanges());
    ASSERT_TRUE(save(s));
    EXPECT_EQ(systemProps()["customFields"]["cf1"], "Be kind");
    EXPECT_FALSE(s->hasUnsavedChanges());
    // The save is recorded as a step that can be undone, and the newest label names what changed.
    EXPECT_EQ(history::testing::labelsOf(stack()->undoView()).back(), "set system custom field");

    s = open(a);
    EXPECT_EQ(s->customFieldText("cf1"), QStringLiteral("Be kind"));
}

TEST_F(SystemEditorTest, PrivacyChoicesAreChangesUntilSavedAndReachPluralKit) {
    Screen* s = open(a);
    pluralkit::ui::PkSystemPrivacyPanel* panel = s->privacyPanel();
    ASSERT_TRUE(panel && panel->isVisibleTo(s));  // a token and an id
    EXPECT_EQ(panel->summary()->text(), QStringLiteral("all defaults"));
    QTest::mouseClick(panel->header(), Qt::LeftButton);
    ASSERT_TRUE(panel->isExpanded());
    // The segments are numbered the same way for each field: 0 leaves the default, 1 is public and
    // 2 is private. Here name_privacy becomes "private", which the stored map below confirms.
    panel->segment("name_privacy", 2)->click();
    EXPECT_TRUE(s->hasUnsavedChanges());
    EXPECT_EQ(panel->summary()->text(), QStringLiteral("1 field overridden"));
    panel->segment("front_privacy", 1)->click();
    EXPECT_EQ(panel->summary()->text(), QStringLiteral("2 fields overridden"));
    // Going back to segment 0 removes the field's entry rather than storing a default. After both
    // fields are reset the map equals the loaded one, so nothing is left to save.
    panel->segment("front_privacy", 0)->click();
    panel->segment("name_privacy", 0)->click();
    EXPECT_FALSE(s->hasUnsavedChanges());  // back to the loaded map
    EXPECT_EQ(panel->summary()->text(), QStringLiteral("all defaults"));

    panel->segment("name_privacy", 2)->click();
    panel->segment("banner_privacy", 1)->click();
    ASSERT_TRUE(save(s));
    EXPECT_EQ(systemProps()["pkSystemPrivacy"],
              J(R"({"name_privacy":"private","banner_privacy":"public"})"));
    EXPECT_EQ(server.system("abcde")["privacy"]["name_privacy"], "private");
    EXPECT_FALSE(s->hasUnsavedChanges());

    s = open(a);
    EXPECT_TRUE(s->privacyPanel()->segment("name_privacy", 2)->isChecked());
    EXPECT_TRUE(s->privacyPanel()->segment("banner_privacy", 1)->isChecked());
    EXPECT_TRUE(s->privacyPanel()->segment("avatar_privacy", 0)->isChecked());
    // The same entries in another order are no change.
    setSystemProps(R"({"pkSystemId":"abcde",
                       "pkSystemPrivacy":{"banner_privacy":"public","name_privacy":"private"}})");
    s = open(a);
    s->privacyPanel()->segment("name_privacy", 0)->click();
    s->privacyPanel()->segment("name_privacy", 2)->click();
    EXPECT_FALSE(s->hasUnsavedChanges());

    // Without a token and an id there is no panel; typing an id brings it.
    s = open(b);
    // Asking for the panel creates it even for this system, but the block around it is hidden
    // while there is neither a token nor an id. Hence the test checks visibility and not
    // existence.
    EXPECT_FALSE(s->privacyPanel()->isVisibleTo(s));
    field(s, "systemPkIdField")->setText("abcde");
    EXPECT_TRUE(s->privacyPanel()->isVisibleTo(s));
}

// The privacy panel is made when its block is first shown: a system without a token or an id
// has none until an id is typed, and the panel then shows and changes the screen's choices.
TEST_F(SystemEditorTest, ThePrivacyPanelIsMadeWhenAnIdBringsIt) {
    Screen* s = open(b);
    ASSERT_TRUE(s && s->isLoaded());
    // Searches the widget tree instead of calling privacyPanel(), because that call would create
    // the panel whose absence is being checked.
    EXPECT_EQ(s->findChild<pluralkit::ui::PkSystemPrivacyPanel*>(), nullptr);
    field(s, "systemPkIdField")->setText("abcde");
    auto* panel = s->findChild<pluralkit::ui::PkSystemPrivacyPanel*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(s->privacyPanel(), panel);
    EXPECT_TRUE(panel->isVisibleTo(s));
    EXPECT_EQ(panel->parentWidget()->layout()->indexOf(panel), 0);  // above its conflict card
    EXPECT_EQ(panel->summary()->text(), QStringLiteral("all defaults"));
    // Clearing the id hides the panel but keeps it. Typing the id again shows the same one, so the
    // search below still finds exactly one.
    field(s, "systemPkIdField")->clear();
    EXPECT_FALSE(panel->isVisibleTo(s));
    field(s, "systemPkIdField")->setText("abcde");
    EXPECT_EQ(s->findChildren<pluralkit::ui::PkSystemPrivacyPanel*>().size(), 1);
    QTest::mouseClick(panel->header(), Qt::LeftButton);
    panel->segment("name_privacy", 2)->click();
    ASSERT_EQ(s->privacy().size(), 1u);
    EXPECT_EQ(s->privacy().front().first, "name_privacy");
    EXPECT_EQ(s->privacy().front().second, "private");
    EXPECT_TRUE(s->hasUnsavedChanges());
}

// The token map is read in the background and changes when a token is set or removed in the
// PluralKit settings: the editor's PluralKit sections follow it while it is open.
TEST_F(SystemEditorTest, PluralKitSectionsFollowTheTokenWhileTheEditorIsOpen) {
    Screen* s = open(b);
    // Created before the token changes, so that one pointer can be watched for the rest of the
    // test while its block is shown and hidden.
    pluralkit::ui::PkSystemPrivacyPanel* panel = s->privacyPanel();
    ASSERT_FALSE(panel->isVisibleTo(s));

    // The flag comes before the bump: raising the version makes the editor ask for the token
    // again, and the answer has to be the new one by then.
    secondHasToken = true;
    container->notifier(pluralkit::pkTokenMapVersionProvider).bump();
    EXPECT_TRUE(tambrel::testing::waitUntil([&] { return panel->isVisibleTo(s); }));

    secondHasToken = false;
    container->notifier(pluralkit::pkTokenMapVersionProvider).bump();
    EXPECT_TRUE(tambrel::testing::waitUntil([&] { return !panel->isVisibleTo(s); }));
    // Gaining or losing a token changes which sections are shown, not the profile, so it must not
    // trigger the unsaved-edits question.
    EXPECT_FALSE(s->hasUnsavedChanges());
}

// A definition another device wrote in a form this one cannot read costs only the custom
// fields: the editor opens, says so, and saves the rest.
TEST_F(SystemEditorTest, UnreadableCustomFieldDefinitionsLeaveTheRestOfTheProfileEditable) {
    // The "order" here is a word where a number belongs, which makes the definition unreadable.
    // The value widget is absent and a notice takes its place, while the other fields work as
    // usual.
    storeA->upsertNode(graph::testing::node("cf1", graph::NodeType::CustomField,
                                            R"({"label":"Motto","order":"first"})"));
    Screen* s = open(a);
    ASSERT_TRUE(s && s->isLoaded());
    EXPECT_FALSE(s->findChild<QPlainTextEdit*>("systemCustomField_cf1"));
    auto* notice = s->findChild<QLabel*>("systemCustomFieldsUnreadable");
    ASSERT_TRUE(notice && notice->isVisibleTo(s));
    EXPECT_EQ(notice->text(),
              QStringLiteral("The custom fields could not be read, so they are not shown here. "
                             "Your other changes still save."));

    field(s, "systemPronounsField")->setText("they/them");
    ASSERT_TRUE(save(s));
    EXPECT_EQ(systemProps()["pronouns"], "they/them");
}

// Needs no fixture, since it turns a JSON value into text without touching a container. Null, an
// empty string and an empty object read "(empty)", but an empty list reads "(none)". A map is
// written pair by pair: a with "b" and c with 1 gives "a=b, c=1".
TEST(PkSystemConflictText, WritesEachKindOfValueAsTheEditorShowsIt) {
    struct Case {
        const char* json;
        const char* shown;
    };
    const Case cases[] = {
        {"null", "(empty)"},
        {R"("")", "(empty)"},
        {R"("Meadow")", "Meadow"},
        {"true", "true"},
        {"[]", "(none)"},
        {R"(["a","b"])", "a, b"},
        {"{}", "(empty)"},
        {R"({"a":"b","c":1})", "a=b, c=1"},
        {"5", "5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pluralkit::ui::pkSystemConflictText(J(c.json)), QString::fromUtf8(c.shown))
            << c.json;
    }
}

TEST_F(SystemEditorTest, PluralKitValuesStandUnderTheirFieldsUntilKeptOrTaken) {
    // Each entry of "pkFieldConflicts" is PluralKit's value under the local field name. An empty
    // string is a value as well: the entry for "pronouns" gets a card reading "(empty)", while
    // "username", which has no entry, gets no card.
    setSystemProps(R"({"tag":"🌿","pkSystemId":"abcde","pronouns":"she/her",
                       "pkFieldConflicts":{"tag":"PK tag","pronouns":"",
                                           "pkSystemPrivacy":{"name_privacy":"public"}}})");
    Screen* s = open(a);
    ASSERT_TRUE(s->conflictCard("tag"));
    EXPECT_FALSE(s->conflictCard("username"));
    EXPECT_EQ(s->conflictCard("tag")->findChild<QLabel*>("pkSystemConflictValue")->text(),
              QStringLiteral("PK tag"));
    EXPECT_EQ(s->conflictCard("pronouns")->findChild<QLabel*>("pkSystemConflictValue")->text(),
              QStringLiteral("(empty)"));

    QTest::mouseClick(s->conflictCard("tag")->takeButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return field(s, "systemTagField")->text() == "PK tag"; }));
    EXPECT_EQ(systemProps()["tag"], "PK tag");
    // The card goes away separately from the change of the field. Waiting for it means the first
    // answer is finished before the next card is clicked.
    ASSERT_TRUE(spinUntil([&] { return s->conflictCard("tag") == nullptr; }));

    // Keeping leaves the stored pronouns alone and records the PluralKit value that was turned
    // down, here an empty string, under "dismissedConflicts".
    QTest::mouseClick(s->conflictCard("pronouns")->keepButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return s->conflictCard("pronouns") == nullptr; }));
    EXPECT_EQ(systemProps()["pronouns"], "she/her");
    EXPECT_EQ(field(s, "systemPronounsField")->text(), QStringLiteral("she/her"));
    EXPECT_EQ(systemProps()["dismissedConflicts"]["pronouns"]["PluralKit"], "");

    ASSERT_TRUE(s->conflictCard("pkSystemPrivacy"));
    QTest::mouseClick(s->conflictCard("pkSystemPrivacy")->takeButton(), Qt::LeftButton);
    // Taking the privacy value replaces the editor's map, and the panel follows it: the single
    // entry is "public", which is segment 1.
    ASSERT_TRUE(spinUntil([&] { return s->privacy().size() == 1; }));
    EXPECT_TRUE(s->privacyPanel()->segment("name_privacy", 1)->isChecked());
    ASSERT_TRUE(spinUntil([&] { return s->conflictCard("pkSystemPrivacy") == nullptr; }));
    EXPECT_FALSE(graph::findKey(systemProps(), "pkFieldConflicts"));  // the last one went
}

TEST_F(SystemEditorTest, ARefusedPictureLinkBlocksTheSaveWithItsSentence) {
    Screen* s = open(a);
    field(s, "systemAvatarUrlField")->setText("https://cdn.discordapp.com/a.png");
    EXPECT_TRUE(s->imageLinkRefusal().contains(QStringLiteral("Discord")));
    // A refused link stops the whole save before anything is written, unlike trouble with
    // PluralKit. That is why the result is false and the form still counts as changed.
    EXPECT_FALSE(save(s));
    EXPECT_FALSE(graph::findKey(systemProps(), "avatarUrl"));
    EXPECT_TRUE(s->hasUnsavedChanges());
    field(s, "systemAvatarUrlField")->setText("https://example.org/a.png");
    EXPECT_TRUE(s->imageLinkRefusal().isEmpty());
    ASSERT_TRUE(save(s));
    EXPECT_EQ(systemProps()["avatarUrl"], "https://example.org/a.png");

    // A refused link that was already stored does not block other changes.
    setSystemProps(R"({"bannerUrl":"https://media.discordapp.net/b.png"})");
    s = open(a);
    QTest::keyClicks(field(s, "systemTagField"), "x");
    EXPECT_TRUE(s->imageLinkRefusal().isEmpty());
    ASSERT_TRUE(save(s));
    EXPECT_EQ(systemProps()["tag"], "x");
}

TEST_F(SystemEditorTest, APickedPictureIsStoredForTheSystemAtOnce) {
    const QString file = imageDir.filePath(QStringLiteral("picked.png"));
    {
        // The inner block ends the life of the file object, which closes the file and writes it
        // out before the picker hands its path to the import.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        const std::string png = images::encodePng(images::RgbaImage::blank(6, 6));
        out.write(png.data(), qint64(png.size()));
    }
    Screen* s = open(a);
    EXPECT_EQ(s->imageOwnerKey(), "sys");  // the system node's id
    images::ui::PictureSlotField* avatar = s->imageSlot(images::ImageRole::Avatar);
    ASSERT_TRUE(avatar && !avatar->hasPrimary());
    EXPECT_FALSE(s->artSection(images::ImageRole::Avatar)->hasArt());

    pickedFile = imageDir.filePath(QStringLiteral("missing.png"));
    avatar->pickButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !s->isImageBusy(); }));
    EXPECT_FALSE(avatar->hasPrimary());  // an unreadable file stores nothing

    pickedFile = file;
    avatar->pickButton()->click();
    // Stored pictures show while the import still records its sync wish: done when idle again.
    ASSERT_TRUE(spinUntil([&] { return avatar->hasPrimary() && !s->isImageBusy(); }));
    const images::ImageStorePtr pictures = container->read(images::viewImageStoreProvider);
    // Asks the store itself rather than the slot, to show that the picture was kept under the
    // system's owner key and not just displayed.
    const auto stored = memberImageOf(tambrel::testing::runTask(pictures->load()), "sys",
                                      images::ImageRole::Avatar);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->ownerType, "system");
    EXPECT_FALSE(s->hasUnsavedChanges());  // stored at once, nothing to save
    // The section and the header follow once the screen has read the stored pictures back.
    EXPECT_TRUE(spinUntil([&] { return s->artSection(images::ImageRole::Avatar)->hasArt(); }));

    // Removing goes through the options of the slot. The test waits for the slot to empty and then
    // checks that the store has let go of the picture too.
    images::ui::PictureActionSheet* options = avatar->openOptions();
    ASSERT_NE(options, nullptr);
    options->entry("Remove this image")->click();
    ASSERT_TRUE(spinUntil([&] { return !avatar->hasPrimary(); }));
    EXPECT_FALSE(memberImageOf(tambrel::testing::runTask(pictures->load()), "sys",
                               images::ImageRole::Avatar));
}

// The art sections make their picture slots when first expanded. A save before that writes the
// links as they were loaded and leaves every stored picture; each section, once expanded, holds
// its slot in its place, showing its stored picture and link.
TEST_F(SystemEditorTest, ASaveWithTheArtSectionsClosedKeepsEveryPicture) {
    const auto pngOf = [](int width, int height) {
        return images::encodePng(images::RgbaImage::blank(width, height));
    };
    // The pictures are put straight into the store the editor will read, so the test can begin
    // with pictures without a slot having been involved.
    const images::ImageStorePtr pictures = container->read(images::viewImageStoreProvider);
    struct Case {
        images::ImageRole role;
        const char* key;
        const char* link;
        int place;  // the slot's row in its section
    } cases[] = {
        {images::ImageRole::Avatar, "avatarUrl", "https://example.org/a.png", 2},
        {images::ImageRole::Banner, "bannerUrl", "https://example.org/b.png", 2},
        {images::ImageRole::Card, "cardArtUrl", "https://example.org/c.png", 0},
    };
    for (const Case& c : cases) {
        images::ImageAsset asset;
        asset.id = "sys_" + std::string(images::nameOf(c.role));
        asset.ownerType = "system";
        // Has to equal the id of the system node, which the editor uses as the owner key. With
        // another value the picture would exist but belong to no slot of this system.
        asset.ownerId = "sys";
        asset.role = c.role;
        asset.format = images::ImageFormat::Png;
        asset.createdAt = images::ImageDateTime::fromParts(2024, 1, 1);
        asset.isPrimary = true;
        (void)tambrel::testing::runTask(pictures->putAsset(asset, pngOf(16, 9)));
    }
    setSystemProps(R"({"tag":"🌿","pkSystemId":"abcde","avatarUrl":"https://example.org/a.png",
                      "bannerUrl":"https://example.org/b.png",
                      "cardArtUrl":"https://example.org/c.png"})");
    Screen* s = open(a);
    ASSERT_TRUE(s && s->isLoaded());
    for (const Case& c : cases) {
        // madeSlot() just looks, whereas imageSlot() would create the slot and so spoil what is
        // being checked.
        EXPECT_EQ(s->madeSlot(c.role), nullptr) << c.key;
        EXPECT_FALSE(s->artSection(c.role)->isExpanded()) << c.key;
    }
    // The header and the sections' marks follow the stored pictures without any slot.
    EXPECT_TRUE(spinUntil([&] { return s->header()->banner()->hasPicture(); }));
    // Checked without a further wait: once the banner shows its picture, the avatar and the marks
    // of the sections must already be up to date.
    EXPECT_TRUE(s->header()->avatarButton()->hasPicture());
    for (const Case& c : cases) EXPECT_TRUE(s->artSection(c.role)->hasArt()) << c.key;

    QTest::keyClicks(field(s, "systemPronounsField"), "we");
    ASSERT_TRUE(save(s));
    EXPECT_EQ(systemProps()["pronouns"], "we");
    const auto stored = tambrel::testing::runTask(pictures->load());
    // The save happened while no slot existed. Links and pictures must both have survived it, so a
    // slot that was not made must not be taken for an emptied one.
    for (const Case& c : cases) {
        EXPECT_EQ(systemProps()[c.key], c.link) << c.key;
        EXPECT_TRUE(memberImageOf(stored, "sys", c.role)) << c.key;
    }
    EXPECT_FALSE(s->hasUnsavedChanges());

    for (const Case& c : cases) {
        ArtSection* section = s->artSection(c.role);
        QTest::mouseClick(section->header(), Qt::LeftButton);
        ASSERT_TRUE(section->isExpanded()) << c.key;
        images::ui::PictureSlotField* slot = s->madeSlot(c.role);
        ASSERT_NE(slot, nullptr) << c.key;
        // Inserting the slot late must not put it at the end: it belongs at row 2 for the avatar
        // and the banner and at row 0 for the card art.
        EXPECT_EQ(section->content()->indexOf(slot), c.place) << c.key;
        EXPECT_TRUE(slot->isVisibleTo(s)) << c.key;
        EXPECT_TRUE(slot->pickButton()->isEnabled()) << c.key;
        EXPECT_EQ(slot->options().url, std::optional<std::string>(c.link)) << c.key;
        EXPECT_TRUE(spinUntil([&] { return slot->hasPrimary(); })) << c.key;
        EXPECT_EQ(s->imageSlot(c.role), slot) << c.key;  // made once
        // Closed and opened again, the section keeps the same slot.
        QTest::mouseClick(section->header(), Qt::LeftButton);
        QTest::mouseClick(section->header(), Qt::LeftButton);
        EXPECT_EQ(s->madeSlot(c.role), slot) << c.key;
        // The section still holds three rows after being closed and opened again. A second slot
        // would make it four.
        EXPECT_EQ(section->content()->count(), 3) << c.key;
    }
    EXPECT_FALSE(s->hasUnsavedChanges());
}

// With publishing on, a picked picture's public copy goes to the upload broker and its link into
// the profile at once. Links too long for PluralKit are refused for the avatar and the banner
// (the card art keeps its link); a publication that fails stays on the picture with Retry.
TEST_F(SystemEditorTest, APublishedPictureWritesItsLinkIntoTheProfileAtOnce) {
    testing::FakeUploadBroker broker;
    // The prefix alone has 17 + 230 + 1 = 248 characters. The picture's id and the four characters
    // of ".png" are added to it, which takes the link past what PluralKit keeps.
    const std::string longCdn = "https://cdn.test/" + std::string(230, 'c') + "/";
    (void)tambrel::testing::runTask(prefs->setString("upload_config.endpoint", broker.url()));
    (void)tambrel::testing::runTask(prefs->setBool("image_import.publish_public", true));
    // The sign-in goes into secure storage, while the endpoint and the publishing switch are
    // ordinary preferences. It has to match what the broker accepts; further down the broker is
    // given a different one to force a refusal.
    tambrel::testing::runTask(secure.write("upload_config.auth_token", "broker-token"));
    const QString file = imageDir.filePath(QStringLiteral("picked.png"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        const std::string png = images::encodePng(images::RgbaImage::blank(6, 6));
        out.write(png.data(), qint64(png.size()));
    }
    pickedFile = file;
    Screen* s = open(a);
    const images::ImageStorePtr pictures = container->read(images::viewImageStoreProvider);
    // Picks for the role and waits until a new picture of it has an upload outcome.
    const auto pick = [&](images::ImageRole role) {
        const auto storedNow = [&] {
            return memberImageOf(tambrel::testing::runTask(pictures->load()), "sys", role);
        };
        // Remembers the picture held before the pick. An earlier picture of the same role may
        // already have a link or an error, so without comparing ids the wait would end at once on
        // the old one.
        const auto before = storedNow();
        s->imageSlot(role)->pickButton()->click();
        EXPECT_TRUE(spinUntil([&] {
            const auto now = storedNow();
            // Done when the editor is idle and a picture with another id has either a public link
            // or an upload error. If the role had no picture before, the first one to appear will
            // do.
            return !s->isImageBusy() && now && (!before || now->id != before->id) &&
                   (now->remoteUrl || now->lastUploadError);
        }));
        return storedNow();
    };

    struct Case {
        const char* name;
        images::ImageRole role;
        const char* field;
        const char* key;
        std::string cdn;
        bool taken;
    } cases[] = {
        {"avatar", images::ImageRole::Avatar, "systemAvatarUrlField", "avatarUrl",
         "https://cdn.test/", true},
        {"long banner link", images::ImageRole::Banner, "systemBannerUrlField", "bannerUrl",
         longCdn, false},
        {"long card art link", images::ImageRole::Card, "systemCardArtUrlField", "cardArtUrl",
         longCdn, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)tambrel::testing::runTask(prefs->setString("upload_config.cdn_base", c.cdn));
        const auto stored = pick(c.role);
        ASSERT_TRUE(stored);
        // The expected link is the prefix, which already ends in a slash, followed by the
        // picture's id and ".png".
        const std::string link = c.cdn + stored->id + ".png";
        EXPECT_EQ(stored->remoteUrl, link);
        // For the long banner link the field and the stored property are both empty, although the
        // picture keeps its public link in remoteUrl. The card art, just as long, is written in
        // full because it is not sent to PluralKit's limit.
        const std::string shown = c.taken ? link : std::string();
        EXPECT_EQ(field(s, c.field)->text().toStdString(), shown);
        EXPECT_EQ(systemProps()[c.key], shown);
        EXPECT_FALSE(s->hasUnsavedChanges());
    }

    // The broker refuses: the picture is kept, says why, and publishes on Retry.
    broker.setToken("other");
    (void)tambrel::testing::runTask(
        prefs->setString("upload_config.cdn_base", "https://cdn.test/"));
    pickedFile = imageDir.filePath(QStringLiteral("second.png"));
    {
        // Another size than the first file, 7 by 7 instead of 6 by 6, so the second pick brings in
        // a picture with different content.
        QFile out(*pickedFile);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        const std::string png = images::encodePng(images::RgbaImage::blank(7, 7));
        out.write(png.data(), qint64(png.size()));
    }
    const std::string before = systemProps()["avatarUrl"].get<std::string>();
    const auto refused = pick(images::ImageRole::Avatar);
    ASSERT_TRUE(refused);
    const std::string signInRefused =
        "the image host did not accept this device's sign-in. The picture is kept on this "
        "device; sign in to the image host again, then retry.";
    EXPECT_EQ(refused->lastUploadError, signInRefused);
    // A refused upload leaves the link of the earlier picture in the profile; it is not emptied
    // just because the new picture has none.
    EXPECT_EQ(systemProps()["avatarUrl"], before);
    images::ui::PendingUploadRow* row = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        // Slots can hold such rows without showing them, so the row is found by being unhidden and
        // by its whole message.
        for (auto* r : s->findChildren<images::ui::PendingUploadRow*>()) {
            if (!r->isHidden() && r->message()->text() == QStringLiteral("Upload pending, ") +
                                                              QString::fromStdString(signInRefused))
                row = r;
        }
        return row != nullptr;
    }));
    broker.setToken("broker-token");
    row->retryButton()->click();
    ASSERT_TRUE(spinUntil([&] { return row->isHidden(); }));
    // The link after Retry contains the id of the refused picture: the picture already stored is
    // published, and no second one is imported.
    EXPECT_EQ(
        memberImageOf(tambrel::testing::runTask(pictures->load()), "sys", images::ImageRole::Avatar)
            ->remoteUrl,
        "https://cdn.test/" + refused->id + ".png");
}

TEST_F(SystemEditorTest, TheSeedOfAGeneratedSystemShowsWithItsCode) {
    Screen* s = open(a);
    EXPECT_FALSE(s->findChild<QLabel*>("systemSeedPhrase"));  // not generated: no seed
    // The two parts of a seed come from different places: the phrase from the registry entry and
    // the full code from the system node. Both are set before reopening, because an open editor
    // does not read them again.
    registry().putEntry(registry().entryFor(a)->copyWith({.cutePhrase = "amber fox mild rain"}));
    setSystemProps(R"({"seedFullCode":"ABCDE-FGHIJ-KLMNO"})");
    s = open(a);
    ASSERT_TRUE(s->findChild<QLabel*>("systemSeedPhrase"));
    EXPECT_EQ(s->findChild<QLabel*>("systemSeedPhrase")->text(),
              QStringLiteral("amber fox mild rain"));
    EXPECT_EQ(s->findChild<QLabel*>("systemSeedCode")->text(), QStringLiteral("ABCDE-FGHIJ-KLMNO"));
    // The copy button takes the full code, not the phrase shown with it.
    s->findChild<QToolButton*>("systemSeedCopy")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ABCDE-FGHIJ-KLMNO"));
}

// The members settings' slider over the active system's profile: a drag only shows, a release or
// a key step stores the whole number.
TEST_F(SystemEditorTest, VisibleTagsSliderStoresTheReleasedNumberOnTheActiveProfile) {
    // Placed directly in the window, without an editor page. It finds the container through the
    // window and works on the active system.
    auto* slider = new VisibleTagsSlider(window.get());
    slider->resize(600, 120);
    slider->show();
    tambrel::testing::drainEvents();
    EXPECT_EQ(slider->valueLabel()->text(), QStringLiteral("Primary only"));  // none stored
    EXPECT_EQ(slider->slider()->value(), 1);
    QSlider* thumb = slider->slider();
    // Marks the handle as held, which turns the following change into a drag. The title already
    // says 7 tags, but the profile gets the number only when the handle is let go.
    thumb->setSliderDown(true);
    thumb->setSliderPosition(7);
    tambrel::testing::drainEvents();
    EXPECT_EQ(slider->title()->text(), QStringLiteral("Visible Tags Per Member Card (7 tags)"));
    EXPECT_FALSE(systemProps().contains("tagDisplayLimit")) << "dragging stores nothing";
    thumb->setSliderDown(false);
    tambrel::testing::drainEvents();
    EXPECT_EQ(systemProps()["tagDisplayLimit"], 7);
    thumb->setFocus();
    // One key step takes the value from 7 to 6 and stores it at once, as there is no release to
    // wait for.
    QTest::keyClick(thumb, Qt::Key_Left);
    tambrel::testing::drainEvents();
    EXPECT_EQ(systemProps()["tagDisplayLimit"], 6);
    EXPECT_EQ(slider->valueLabel()->text(), QStringLiteral("6 tags"));
}

// A members setting the disk would not take says so in the window, beside the control that
// was moved: the visible-tags slider over a profile that cannot be saved, and a tag switch over
// preferences that refuse the write.
TEST_F(SystemEditorTest, MembersSettingsThatCannotBeStoredSaySo) {
    struct Case {
        const char* control;
        std::function<void()> refuse;
        std::function<void(QWidget*)> change;
        const char* sentence;
    };
    const Case cases[] = {
        {"visible tags", [&] { files.failNext = true; },
         [](QWidget* parent) {
             auto* slider = new VisibleTagsSlider(parent);
             slider->show();
             tambrel::testing::drainEvents();
             slider->slider()->setSliderDown(true);
             slider->slider()->setSliderPosition(5);
             slider->slider()->setSliderDown(false);
         },
         "Couldn't save the number of visible tags, so it applies only until Tambrel closes. "
         "Move the slider again to retry."},
        {"tag switch", [&] { prefs.refuseWrites(); },
         [](QWidget* parent) {
             auto* section = new TagImportSettingsSection(parent);
             section->show();
             tambrel::testing::drainEvents();
             QTest::mouseClick(section->toggle(1), Qt::LeftButton);
         },
         "Couldn't save this tag setting, so it applies only until Tambrel closes. Switch it "
         "again to retry."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        // Each case gets its own parent and its own snack bar host, both gone at the end of the
        // round. A message left from the first case therefore cannot satisfy the wait of the
        // second.
        auto settings = std::make_unique<QWidget>(window.get());
        settings->resize(600, 400);
        settings->show();
        widgets::SnackBarHost snacks(settings.get(), clock);
        // Refusal is set up before the control is made and moved, so the write that the change
        // causes is the one that fails.
        c.refuse();
        c.change(settings.get());
        ASSERT_TRUE(spinUntil([&] { return snacks.current() != nullptr; }));
        EXPECT_EQ(snacks.current()->definition().text, QString::fromUtf8(c.sentence));
        // Lets preference writes through again, so that a refusal does not reach the next round or
        // the flush in TearDown.
        prefs.refuseWrites(false);
    }
    EXPECT_EQ(systemProps()["tagDisplayLimit"], 5);  // in force until the app closes
}

TEST_F(SystemEditorTest, TheHeaderFollowsTheTypedNameAndPronounsAndPicksPictures) {
    Screen* s = open(a);
    SystemProfileHeader* header = s->header();
    ASSERT_NE(header, nullptr);
    // Nothing typed: neither line stands in the header.
    EXPECT_FALSE(header->nameLabel()->isVisibleTo(s));
    EXPECT_FALSE(header->pronounsLabel()->isVisibleTo(s));
    EXPECT_EQ(header->avatarButton()->accessibleName(),
              QStringLiteral("Change system profile image"));
    EXPECT_EQ(header->bannerButton()->accessibleName(),
              QStringLiteral("Change system banner image"));

    QTest::keyClicks(field(s, "systemNameField"), "  Meadow ");
    QTest::keyClicks(field(s, "systemPronounsField"), "we/us");
    // An accent that reads well on the look's background.
    const bool dark = widgets::currentThemeLook().isDark();
    // The expected style follows from the hex digits: #99ccff is 153, 204, 255 and #003366 is 0,
    // 51, 102. Which one is typed depends on the current look, since a light accent reads on a
    // dark background and a dark one on a light background.
    QTest::keyClicks(field(s, "systemColorField"), dark ? "#99ccff" : "#003366");
    EXPECT_TRUE(header->nameLabel()->isVisibleTo(s));
    EXPECT_EQ(header->nameLabel()->text(), QStringLiteral("Meadow"));
    EXPECT_TRUE(header->nameLabel()->styleSheet().contains(
        dark ? QStringLiteral("rgba(153, 204, 255") : QStringLiteral("rgba(0, 51, 102")))
        << header->nameLabel()->styleSheet().toStdString();
    // An accent that would not read on the background gives way to the text colour.
    const shell::Argb background = widgets::currentThemeLook().background;
    // Uses the background colour itself as the accent, the extreme case in which the name would
    // vanish entirely.
    s->setText(Screen::Color, QString::fromStdString(shell::colorToHex(background)));
    EXPECT_TRUE(header->nameLabel()->styleSheet().contains(
        widgets::cssColor(widgets::currentThemeLook().textPrimary)));
    EXPECT_EQ(header->pronounsLabel()->text(), QStringLiteral("we/us"));
    field(s, "systemPronounsField")->clear();
    EXPECT_FALSE(header->pronounsLabel()->isVisibleTo(s));

    // Pressing the banner stores the picked file as the banner, not the avatar.
    const QString file = imageDir.filePath(QStringLiteral("banner.png"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        const std::string png = images::encodePng(images::RgbaImage::blank(16, 9));
        out.write(png.data(), qint64(png.size()));
    }
    pickedFile = file;
    QTest::mouseClick(header->bannerButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return header->banner()->hasPicture(); }));
    EXPECT_FALSE(header->avatarButton()->hasPicture());
    const auto assets =
        tambrel::testing::runTask(container->read(images::viewImageStoreProvider)->load());
    EXPECT_TRUE(memberImageOf(assets, "sys", images::ImageRole::Banner));
    EXPECT_FALSE(memberImageOf(assets, "sys", images::ImageRole::Avatar));
    // The pick came from the header, with the banner section never expanded, and the banner's slot
    // must still show the stored picture.
    EXPECT_TRUE(s->imageSlot(images::ImageRole::Banner)->hasPrimary());
}

TEST_F(SystemEditorTest, TheDescriptionModesSwitchBetweenEditingAndTheRendering) {
    using Mode = richtext::ui::MarkdownEditorMode;
    Screen* s = open(a);
    // The mode buttons are named by position: 0 shows source and rendering side by side, 1 the
    // source alone and 2 the preview alone. The editor opens in the first.
    auto* rich = s->findChild<QToolButton*>("systemDescriptionMode0");
    auto* preview = s->findChild<QToolButton*>("systemDescriptionMode2");
    auto* text = s->findChild<QPlainTextEdit*>("systemDescriptionField");
    auto* rendered = s->findChild<richtext::ui::RichTextView*>("systemDescriptionPreview");
    auto* none = s->findChild<QLabel*>("systemDescriptionEmpty");
    ASSERT_TRUE(rich && preview && text && rendered && none);
    EXPECT_EQ(s->descriptionMode(), Mode::Split);
    EXPECT_TRUE(rich->isChecked());
    EXPECT_TRUE(text->isVisibleTo(s));
    EXPECT_TRUE(none->isVisibleTo(s));  // the empty description beside its source

    QTest::mouseClick(preview, Qt::LeftButton);
    EXPECT_EQ(s->descriptionMode(), Mode::Preview);
    EXPECT_TRUE(preview->isChecked());
    EXPECT_FALSE(rich->isChecked());
    EXPECT_FALSE(text->isVisibleTo(s));
    // An empty description has no rendering to show; the label with its sentence stands in the
    // place of the rendered view.
    EXPECT_FALSE(rendered->isVisibleTo(s));
    EXPECT_TRUE(none->isVisibleTo(s));
    EXPECT_EQ(none->text(), QStringLiteral("Nothing to preview"));

    // A description set while previewing (a value taken from PluralKit) shows rendered at once,
    // in the device's flavour.
    s->setText(Screen::Description, QStringLiteral("**bold** words <b>raw</b>"));
    tambrel::testing::drainEvents();
    EXPECT_TRUE(rendered->isVisibleTo(s));
    EXPECT_FALSE(none->isVisibleTo(s));
    EXPECT_EQ(rendered->flavor(), MarkdownFlavor::SimplyPlural);
    // In this flavour the asterisks become formatting and disappear from the plain text, while the
    // HTML tags stay as literal characters.
    EXPECT_EQ(rendered->document()->toPlainText(), QStringLiteral("bold words <b>raw</b>"));
    EXPECT_TRUE(s->hasUnsavedChanges());
    EXPECT_TRUE(tambrel::testing::runTask(
        container->notifier(markdownFlavorProvider).set(MarkdownFlavor::Mfm)));
    tambrel::testing::drainEvents();
    // The flavour is a preference of the app, and the open view follows a change of it without the
    // editor being reopened.
    EXPECT_EQ(rendered->flavor(), MarkdownFlavor::Mfm);
    QTest::mouseClick(s->findChild<QToolButton*>("systemDescriptionMode1"), Qt::LeftButton);
    EXPECT_EQ(s->descriptionMode(), Mode::Source);
    EXPECT_TRUE(text->isVisibleTo(s));
    EXPECT_FALSE(rendered->isVisibleTo(s));
    EXPECT_EQ(text->toPlainText(), QStringLiteral("**bold** words <b>raw</b>"));
    // The toolbar edits the description like typing does, and a saved system can embed.
    text->setFocus();
    text->selectAll();
    s->descriptionEditor()->toolbar()->button(QStringLiteral("Heading"))->click();
    EXPECT_EQ(s->text(Screen::Description), QStringLiteral("## "));
    EXPECT_NE(s->findChild<QToolButton*>("embedImageButton"), nullptr);
}

TEST_F(SystemEditorTest, TheShareButtonSaysWhyItCannotShareYet) {
    Screen* s = open(a);
    QPushButton* share = s->shareButton();
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(share->text(), QStringLiteral("Share saved system profile"));
    EXPECT_TRUE(share->isVisibleTo(s));
    EXPECT_FALSE(share->isEnabled());
    EXPECT_EQ(share->toolTip(), QStringLiteral("Public links require Tambrel Online."));
    ASSERT_NE(s->shareUnavailable(), nullptr);
    EXPECT_TRUE(s->shareUnavailable()->isVisibleTo(s));
    // The reason stands both beside the button and in its tooltip, and the two must be the same
    // sentence.
    EXPECT_EQ(s->shareUnavailable()->text(), share->toolTip());
}

TEST_F(SystemEditorTest, WithTheShareHookTheButtonSharesTheSavedProfile) {
    tambrel::ui::ScreenRegistry screens;
    std::vector<sharing::ShareSubject> opened;
    // Replaces the share dialog with a recorder, so the test can look at what would have been
    // shared. The hook is set and the window marked before the page is opened.
    widgets::shareDialogHooks(screens).openShareDialog = [&opened](QWidget*,
                                                                   sharing::ShareSubject subject) {
        opened.push_back(std::move(subject));
    };
    tambrel::ui::markScreensHost(window.get(), &screens);
    setSystemProps(R"({"username":"Grove","pronouns":"we/us","desc":"Saved words"})");
    Screen* s = open(a);
    ASSERT_TRUE(spinUntil([&] { return s->isLoaded(); }));
    QPushButton* share = s->shareButton();
    // Public links are kept by the online account: off it, the share says so.
    EXPECT_FALSE(share->isEnabled());
    EXPECT_TRUE(s->shareUnavailable()->isVisibleTo(s));
    EXPECT_EQ(s->shareUnavailable()->text(),
              QStringLiteral("Public links require Tambrel Online."));
    // Adds the system to the online account while the editor is open. The button has to become
    // usable by itself, without a reopening.
    tambrel::testing::runTask(
        container->notifier(online::onlineAccountSystemsProvider).add(a.namespace_hex()));
    ASSERT_TRUE(spinUntil([&] { return share->isEnabled(); }));
    EXPECT_FALSE(s->shareUnavailable()->isVisibleTo(s));
    // Unsaved edits are not what a link freezes.
    field(s, "systemPronounsField")->setText(QStringLiteral("edited"));
    QTest::mouseClick(share, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].kind, "system");
    EXPECT_EQ(opened[0].address.key(), a.key());
    // The field shows "edited" by now, but the subject carries "we/us", the stored value.
    EXPECT_EQ(opened[0].pronouns, "we/us");
    EXPECT_EQ(opened[0].description, "Saved words");
    EXPECT_FALSE(opened[0].imageOwnerId.empty());
    // The screen registry ends with this test, while the window lives on until TearDown. Taking
    // the mark off keeps the window from pointing at a registry that no longer exists.
    tambrel::ui::markScreensHost(window.get(), nullptr);
}

TEST_F(SystemEditorTest, TheGroupingSectionChoosesAGroupAndUngroups) {
    auto& identities = *container->read(keys::identityRegistryProvider);
    Screen* s = open(a);
    auto* section = s->findChild<SystemGroupingSection*>();
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->statusLabel()->text(),
              QStringLiteral("Not grouped, this system stands alone."));
    EXPECT_EQ(section->button()->text(), QStringLiteral("Choose group"));

    // Walks from the section's button through the group sheet to the name dialog and returns that
    // dialog, or null if a step does not appear in time. Callers have to check the result before
    // using it.
    const auto askName = [&]() -> QDialog* {
        QTest::mouseClick(section->button(), Qt::LeftButton);
        QWidget* sheet = nullptr;
        if (!spinUntil([&] {
                // Cleared at each poll, and only a visible sheet is accepted, because the sheet of
                // an earlier call may still be among the window's children.
                sheet = nullptr;
                for (QWidget* shown : window->findChildren<QWidget*>("systemGroupSheet")) {
                    if (shown->isVisible()) sheet = shown;
                }
                return sheet != nullptr;
            })) {
            return nullptr;
        }
        QTest::mouseClick(sheet->findChild<QPushButton*>("createSystemGroupRow"), Qt::LeftButton);
        QDialog* name = nullptr;
        spinUntil([&] {
            name = nullptr;
            for (QDialog* shown : window->findChildren<QDialog*>("nameGroupDialog")) {
                if (shown->isVisible()) name = shown;
            }
            return name != nullptr;
        });
        return name;
    };
    // A blank name creates nothing.
    QDialog* name = askName();
    ASSERT_NE(name, nullptr);
    name->findChild<QLineEdit*>("nameGroupDialogField")->setText(QStringLiteral("   "));
    QTest::mouseClick(name->findChild<QPushButton*>("nameGroupDialogConfirm"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !name->isVisible(); }));
    // One more round of events gives a group that was created by mistake the chance to appear
    // before the list is checked for being empty.
    QCoreApplication::processEvents();
    EXPECT_TRUE(identities.listIdentities().empty());
    EXPECT_EQ(section->button()->text(), QStringLiteral("Choose group"));

    // "Create new group" names the group after the system and makes it the active identity.
    name = askName();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->findChild<QLineEdit*>("nameGroupDialogField")->text(),
              QStringLiteral("Meadow"));
    QTest::mouseClick(name->findChild<QPushButton*>("nameGroupDialogConfirm"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return identities.listIdentities().size() == 1; }));
    const auto group = identities.listIdentities()[0];
    EXPECT_EQ(group.addresses, std::vector{a});
    EXPECT_EQ(identities.document().activeId, group.id);
    ASSERT_TRUE(spinUntil([&] { return section->button()->text() == QStringLiteral("Ungroup"); }));
    EXPECT_EQ(section->statusLabel()->text(), QStringLiteral("Grouped under \"Meadow\"."));

    // Held by two identities, the first in the document is the one shown and ungrouped.
    identities.createIdentity("Later", {a, b});
    QCoreApplication::processEvents();
    ASSERT_TRUE(spinUntil([&] {
        return section->statusLabel()->text() == QStringLiteral("Grouped under \"Meadow\".");
    }));
    QTest::mouseClick(section->button(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] {
        return section->statusLabel()->text() == QStringLiteral("Grouped under \"Later\".");
    }));
    // Ungrouping takes the system out of the group but leaves the group itself, now without
    // addresses. The section then moves on to "Later", the next group holding the system.
    EXPECT_TRUE(identities.listIdentities()[0].addresses.empty());
    QTest::mouseClick(section->button(), Qt::LeftButton);
    ASSERT_TRUE(
        spinUntil([&] { return section->button()->text() == QStringLiteral("Choose group"); }));
    EXPECT_EQ(identities.listIdentities()[1].addresses, std::vector{b});  // b stays grouped
    // Waits for the writes of the identity registry to finish, so that none is still running when
    // TearDown takes the container and its files away.
    tambrel::testing::runTask(identities.savesSettled());
}

}  // namespace
}  // namespace tambrel::members::ui
