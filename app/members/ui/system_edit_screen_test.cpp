#include "members/ui/system_edit_screen.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/testing/fake_pluralkit_server.h"
#include "core/ui/container_lookup.h"
#include "graph/json_value.h"
#include "history/history_test_support.h"
#include "members/system_node_provider.h"
#include "members/system_profile_service.h"
#include "members/ui/system_removal_dialog.h"
#include "systems/member_service.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/editor_app_bar.h"

namespace tambrel::members::ui {
namespace {

using graph::testing::J;
using Screen = SystemEditScreen;
using systems::StoreRef;
using systems::WillowAddress;

constexpr const char* kToken = "pk-secret-token";

bool spinUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return done();
}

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
    void SetUp() override {
        HistoryFixture::SetUp();
        prefs.open();
        SystemProfileCallbacks callbacks;
        callbacks.pkClientFor =
            [this](const std::string& token) -> std::unique_ptr<PkSystemClient> {
            return std::make_unique<HttpPkSystemClient>(
                token, server.baseUrl(), "Tambrel/test", std::make_unique<PlatformHttpClient>(),
                [](int64_t) -> QCoro::Task<void> { co_return; });
        };
        callbacks.deleteSystemFiles =
            [this](std::optional<WillowAddress> gone) -> QCoro::Task<void> {
            deletedFiles.push_back(gone);
            co_return;
        };
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root() + "/identities.json"))),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systemProfileServiceFactoryOverride(callbacks)});
        (void)container->read(history::historyApplierBootstrapProvider);
        auto& pk = container->notifier(systems::syncNotifierProvider).memberService()->callbacks();
        pk.pkTokenFor = [](const std::optional<WillowAddress>&) {
            return std::optional<std::string>(kToken);
        };
        pk.pkBackgroundSyncEnabled = [] { return true; };
        pk.pkWriteBackEnabled = [] { return true; };
        server.setToken(kToken, "abcde");
        server.addSystem(J(R"({"id":"abcde","name":"Meadow on PK"})"));
        storeA = load(a, systems::testing::storeWith(R"({"tag":"🌿","pkSystemId":"abcde"})"),
                      systems::SystemRegistryEntry{.name = "Meadow"});
        load(b, systems::testing::storeWith(R"({"username":"Other"})"),
             systems::SystemRegistryEntry{.name = "Other"});
        registry().setActive(a);
        window = std::make_unique<QWidget>();
        window->resize(800, 900);
        tambrel::ui::setContainerOf(window.get(), container.get());
        window->show();
    }
    void TearDown() override {
        window.reset();
        tambrel::testing::runTask(stack()->archiveSettled());
        container.reset();
        tambrel::testing::drainEvents();
        prefs.flush();
        HistoryFixture::TearDown();
    }
    Screen* open(std::optional<WillowAddress> address) {
        page = new SystemEditPage(address, window.get());
        page->resize(800, 900);
        page->show();
        return page->screen();
    }
    QLineEdit* field(Screen* s, const char* name) { return s->findChild<QLineEdit*>(name); }
    Json systemProps() { return firstSystemNode(*storeA)->properties.json(); }
    bool save(Screen* s) { return tambrel::testing::runTask(s->requestSave()); }

    tambrel::testing::MemoryPreferences prefs;
    testing::FakePluralKitServer server;
    std::vector<std::optional<WillowAddress>> deletedFiles;
    WillowAddress a = history::testing::address(0x10);
    WillowAddress b = history::testing::address(0x20);
    StoreRef storeA;
    std::unique_ptr<QWidget> window;
    SystemEditPage* page = nullptr;
};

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
    QTest::keyClick(name, Qt::Key_Backspace);
    EXPECT_FALSE(s->hasUnsavedChanges());

    // A change underneath the open editor does not reach it.
    storeA->upsertNode(firstSystemNode(*storeA)->withData(J(R"({"tag":"elsewhere"})")));
    EXPECT_EQ(field(s, "systemTagField")->text(), QStringLiteral("🌿"));
    storeA->upsertNode(
        firstSystemNode(*storeA)->withData(J(R"({"tag":"🌿","pkSystemId":"abcde"})")));

    QTest::keyClicks(field(s, "systemPronounsField"), " they/them ");
    ASSERT_TRUE(save(s));
    EXPECT_EQ(systemProps()["pronouns"], "they/them");
    EXPECT_FALSE(graph::findKey(systemProps(), "username"));  // the hint was never saved
    EXPECT_FALSE(s->hasUnsavedChanges());
    EXPECT_FALSE(s->statusLine()->isVisible());
    EXPECT_EQ(server.system("abcde")["pronouns"], "they/them");
}

TEST_F(SystemEditorTest, BadInputKeepsTheLocalSaveAndSaysPluralKitWasNotUpdated) {
    struct Case {
        const char* name;
        const char* pkId;      // typed into the id field
        const char* refuse;    // a field PluralKit refuses, or ""
        const char* token;     // the token PluralKit accepts
        const char* storedId;  // what the node holds afterwards
    };
    const Case cases[] = {
        {"id that does not parse", "NOT-AN-ID", "", kToken, "not-an-id"},
        {"field PluralKit refuses", "abcde", "description", kToken, "abcde"},
        {"PluralKit refuses the token", "abcde", "", "another-token", "abcde"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != cases) {
            TearDown();
            SetUp();
        }
        if (*c.refuse) server.refuseField(c.refuse);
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
        EXPECT_FALSE(s->hasUnsavedChanges());
    }
}

TEST_F(SystemEditorTest, VerifyTakesPluralKitsIdAndNamesTheSystem) {
    Screen* s = open(a);
    QLineEdit* id = field(s, "systemPkIdField");
    id->setText("ABCDEFG");
    EXPECT_TRUE(s->findChild<QLabel*>("systemPkInvalid")->isVisibleTo(s));
    EXPECT_FALSE(s->findChild<QPushButton*>("systemPkVerify")->isEnabled());
    id->setText(" ABCDE ");
    EXPECT_FALSE(s->findChild<QLabel*>("systemPkInvalid")->isVisibleTo(s));
    tambrel::testing::runTask(s->verifyPkId());
    EXPECT_EQ(id->text(), QStringLiteral("abcde"));
    EXPECT_EQ(s->verifyLine()->text(), QStringLiteral("Linked to \"Meadow on PK\""));
    QTest::mouseClick(s->findChild<QPushButton*>("systemPkUnlink"), Qt::LeftButton);
    EXPECT_EQ(id->text(), QString());
}

TEST_F(SystemEditorTest, TheSwatchPicksTheAccentColorIntoTheField) {
    Screen* s = open(a);
    field(s, "systemColorField")->setText("#112233");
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
    ASSERT_TRUE(spinUntil([&] { return field(s, "systemColorField")->text() != "#112233"; }));
    EXPECT_EQ(field(s, "systemColorField")->text(), QStringLiteral("#aabbcc"));
    EXPECT_TRUE(s->hasUnsavedChanges());
}

TEST_F(SystemEditorTest, TheDeleteControlAsksThenRemovesTheSystemAndLeaves) {
    Screen* s = open(a);
    QTest::mouseClick(s->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([] { return openDialog() != nullptr; }));
    EXPECT_TRUE(openDialog()->findChild<QLabel*>("removeSystemTitle")->text() ==
                QStringLiteral("Remove Meadow?"));
    QTest::mouseClick(openDialog()->findChild<QPushButton*>("removeSystemCancel"), Qt::LeftButton);
    ASSERT_TRUE(
        spinUntil([&] { return openDialog() == nullptr && s->deleteButton()->isEnabled(); }));
    EXPECT_TRUE(registry().entryFor(a));

    QTest::mouseClick(s->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([] { return openDialog() != nullptr; }));
    EXPECT_FALSE(s->deleteButton()->isEnabled());  // a second tap does nothing
    QTest::mouseClick(openDialog()->findChild<QPushButton*>("removeSystemConfirm"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !registry().entryFor(a).has_value(); }));
    EXPECT_EQ(registry().activeAddress(), b);
    ASSERT_TRUE(spinUntil([&] { return deletedFiles.size() == 1; }));
    EXPECT_EQ(deletedFiles[0], a);
}

TEST_F(SystemEditorTest, ASystemThatMayNotBeEditedShowsOnlyTheNotice) {
    const WillowAddress communal = history::testing::address(0x40, false);
    load(communal, systems::testing::storeWith(R"({"username":"Shared"})"));
    Screen* s = open(communal);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->findChild<QLabel*>("systemReadOnlyNotice"));
    EXPECT_FALSE(s->findChild<QLineEdit*>("systemNameField"));
    EXPECT_FALSE(s->bar()->saveButton()->isVisibleTo(s));
    EXPECT_FALSE(s->hasUnsavedChanges());
}

}  // namespace
}  // namespace tambrel::members::ui
