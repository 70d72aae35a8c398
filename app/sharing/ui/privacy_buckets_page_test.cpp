#include "sharing/ui/privacy_buckets_page.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/secure_storage/memory_secure_storage.h"
#include "graph/graph_test_util.h"
#include "keys/willow_keystore.h"
#include "members/ui/members_ui_test_support.h"
#include "sharing/friends_controller.h"
#include "widgets/switch_toggle.h"

namespace tambrel::sharing::ui {
namespace {

using members::ui::testing::spinUntil;

// The page in a window over the members fixture: system A active with three members.
class PrivacyBucketsPageTest : public members::ui::testing::MembersUiFixture {
protected:
    void SetUp() override {
        MembersUiFixture::SetUp();
        storeA->upsertNode(graph::testing::node("m1", graph::NodeType::Member,
                                                R"({"name":"Ash","friendVisible":true})"));
        storeA->upsertNode(graph::testing::node("m2", graph::NodeType::Member,
                                                R"({"name":"Birch","archived":true})"));
        storeA->upsertNode(graph::testing::node("m3", graph::NodeType::Member,
                                                R"({"name":"Cedar"})"));
        notifier().bumpGraphVersion();
    }
    void TearDown() override {
        page = nullptr;
        MembersUiFixture::TearDown();
    }
    // The controller over this fixture's system; without a service (as before a sync server is
    // set) every push fails.
    std::vector<state::Override> extraOverrides() override {
        friends = std::make_shared<FriendsPrefsStore>(*prefs);
        FriendsController::Parts parts;
        parts.service = [this] { return service; };
        parts.activeAddress = [this] { return std::optional<willow::WillowAddress>(a); };
        parts.storeFor = [this](const willow::WillowAddress&) { return storeA; };
        parts.friendsStore = [this] { return friends; };
        return {friendsControllerProvider.overrideWithValue(
            FriendsController::create(std::move(parts)))};
    }

    void openPage() {
        page = new PrivacyBucketsPage(window.get());
        window->setLayout(new QVBoxLayout());
        window->layout()->addWidget(page);
        page->show();
        ASSERT_TRUE(spinUntil([&] { return page->picker() != nullptr && pickerShowsRows(); }));
    }
    bool pickerShowsRows() {
        return page->picker()->findChild<QWidget*>(QStringLiteral("memberRow:m1")) != nullptr;
    }
    widgets::SwitchToggle* categorySwitch(const char* name) {
        return page->findChild<widgets::SwitchToggle*>(QStringLiteral("categorySwitch:") +
                                                       QLatin1String(name));
    }
    QLabel* label(QWidget* in, const char* name) {
        return in->findChild<QLabel*>(QLatin1String(name));
    }
    QPushButton* button(QWidget* in, const char* name) {
        return in->findChild<QPushButton*>(QLatin1String(name));
    }
    std::optional<PrivacyAudience> stored(const std::string& id) {
        const auto node = storeA->nodeById(id);
        if (!node) return std::nullopt;
        return audienceFromNode(*node);
    }
    bool pageIdle() { return categorySwitch("profile")->isEnabled(); }

    PrivacyBucketsPage* page = nullptr;
    std::shared_ptr<FriendsPrefsStore> friends;
    std::shared_ptr<FriendsService> service;
};

TEST_F(PrivacyBucketsPageTest, TheDefaultBucketIsSavedWhenToggledAndAFailedPushIsShown) {
    openPage();
    auto* choice = page->findChild<QComboBox*>(QStringLiteral("privacyBucketChoice"));
    ASSERT_EQ(choice->count(), 1);
    EXPECT_EQ(choice->itemText(0), QStringLiteral("Friends"));
    struct Expected {
        const char* category;
        bool on;
    };
    for (const Expected& e : {Expected{"profile", true}, Expected{"front", true},
                              Expected{"member", true}, Expected{"space", false}}) {
        EXPECT_EQ(categorySwitch(e.category)->isChecked(), e.on) << e.category;
    }
    EXPECT_FALSE(stored("friends").has_value());  // nothing is written before a change

    // No friends service here: the bucket is saved, the push fails, and the page says why.
    categorySwitch("space")->click();
    QLabel* error = label(page, "privacyBucketsError");
    ASSERT_TRUE(spinUntil([&] { return pageIdle() && !error->isHidden(); }));
    EXPECT_EQ(error->text(),
              QStringLiteral("Friends need an active system and a configured sync server."));
    ASSERT_TRUE(stored("friends").has_value());
    EXPECT_EQ(stored("friends")->categories,
              (std::set<PrivacyBucket>{PrivacyBucket::profile, PrivacyBucket::front,
                                       PrivacyBucket::member, PrivacyBucket::space}));
    EXPECT_TRUE(categorySwitch("space")->isChecked());
    EXPECT_TRUE(page->findChildren<QDialog*>().isEmpty());
}

TEST_F(PrivacyBucketsPageTest, ANewBucketNeedsANameAndBecomesTheEditedOne) {
    openPage();
    auto newDialog = [&] {
        button(page, "newPrivacyBucket")->click();
        QDialog* dialog = page->findChild<QDialog*>(QStringLiteral("newPrivacyBucketDialog"));
        EXPECT_NE(dialog, nullptr);
        return dialog;
    };
    QDialog* dialog = newDialog();
    button(dialog, "cancelButton")->click();
    ASSERT_TRUE(spinUntil([&] { return page->findChildren<QDialog*>().isEmpty(); }));

    dialog = newDialog();
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("privacyBucketName"));
    EXPECT_EQ(name->maxLength(), 80);
    QTest::keyClicks(name, QStringLiteral("   "));
    button(dialog, "createButton")->click();
    EXPECT_TRUE(dialog->isVisible());  // blanks create nothing
    name->setText(QStringLiteral("  Close friends "));
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return page->selectedId() != "friends" && pageIdle(); }));

    const std::optional<PrivacyAudience> created = stored(page->selectedId());
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->name, "Close friends");
    EXPECT_EQ(created->categories,
              (std::set<PrivacyBucket>{PrivacyBucket::profile, PrivacyBucket::front,
                                       PrivacyBucket::member}));
    auto* choice = page->findChild<QComboBox*>(QStringLiteral("privacyBucketChoice"));
    ASSERT_TRUE(spinUntil([&] { return choice->count() == 2; }));
    EXPECT_EQ(choice->currentText(), QStringLiteral("Close friends"));
    ASSERT_TRUE(spinUntil([&] { return page->picker()->audienceId() == created->id; }));
    EXPECT_EQ(label(page->picker(), "pickerHeading")->text(),
              QStringLiteral("Members in Close friends"));
}

// Pushes succeed: a service exists, and there are no friends to serve.
class PrivacyBucketsPickerTest : public PrivacyBucketsPageTest {
protected:
    void SetUp() override {
        PrivacyBucketsPageTest::SetUp();
        FriendsService::Parts serviceParts;
        serviceParts.keystore = std::make_shared<keys::WillowKeystore>(secure);
        serviceParts.store = friends;
        serviceParts.serverUrl = "ws://127.0.0.1:9/unused";
        serviceParts.openSession = [](willow::WillowAddress, std::string)
            -> QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> {
            throw IoError("no session is expected");
        };
        service = std::make_shared<FriendsService>(std::move(serviceParts));
    }

    MemorySecureStorage secure;
};

TEST_F(PrivacyBucketsPickerTest, SelectionsAreSavedIntoEachMembersOwnList) {
    storeA->upsertNode(audienceNode({"privacy_close", "Close", {PrivacyBucket::member}, {}}));
    notifier().bumpGraphVersion();
    openPage();
    auto* choice = page->findChild<QComboBox*>(QStringLiteral("privacyBucketChoice"));
    ASSERT_TRUE(spinUntil([&] { return choice->count() == 2; }));
    choice->setCurrentIndex(1);
    emit choice->activated(1);
    ASSERT_TRUE(spinUntil([&] {
        return page->picker()->audienceId() == "privacy_close" && pickerShowsRows();
    }));
    AudienceMemberPicker* picker = page->picker();
    EXPECT_TRUE(picker->selection().empty());

    // "Select shown" passes over the archived member.
    button(picker, "selectShown")->click();
    EXPECT_EQ(picker->selection(), (std::set<std::string>{"m1", "m3"}));
    EXPECT_EQ(label(picker, "selectedCount")->text(), QStringLiteral("2 selected"));
    // A search that hides m1: "Clear shown" keeps it, and the count still holds it.
    QTest::keyClicks(picker->findChild<QLineEdit*>(QStringLiteral("findMembers")),
                     QStringLiteral("ced"));
    button(picker, "clearShown")->click();
    EXPECT_EQ(picker->selection(), std::set<std::string>{"m1"});
    EXPECT_EQ(label(picker, "selectedCount")->text(), QStringLiteral("1 selected"));

    QPushButton* save = button(picker, "saveMemberSelection");
    save->click();
    ASSERT_TRUE(spinUntil([&] { return save->isEnabled(); }));
    EXPECT_TRUE(label(picker, "pickerError")->isHidden()) << label(picker, "pickerError")->text().toStdString();
    // m1 was in "friends" only by being friend-visible: both ids are now stored explicitly.
    const graph::Member m1 = graph::memberFromNode(*storeA->nodeById("m1"));
    EXPECT_EQ(m1.privacyBucketIds, (std::vector<std::string>{"friends", "privacy_close"}));
    EXPECT_TRUE(m1.friendVisible);
    EXPECT_FALSE(graph::memberFromNode(*storeA->nodeById("m3")).privacyBucketIds.has_value());
}

TEST_F(PrivacyBucketsPageTest, AReadOnlySystemIsNotWrittenAndTheSwitchGoesBack) {
    load(b, systems::testing::storeWith(R"({"username":"Theirs"})"),
         systems::SystemRegistryEntry{.kind = graph::SystemKind::RemoteSocial});
    state::Container panel(*container,
                           {systems::viewAddressProvider.overrideWithValue(systems::SystemId{b})});
    tambrel::ui::setContainerOf(window.get(), &panel);
    page = new PrivacyBucketsPage(window.get());
    window->setLayout(new QVBoxLayout());
    window->layout()->addWidget(page);
    page->show();
    ASSERT_TRUE(spinUntil([&] { return categorySwitch("space")->isVisible(); }));
    categorySwitch("space")->click();
    QLabel* error = label(page, "privacyBucketsError");
    ASSERT_TRUE(spinUntil([&] { return pageIdle() && !error->isHidden(); }));
    EXPECT_EQ(error->text(), QStringLiteral("Open an editable system of your own."));
    EXPECT_FALSE(categorySwitch("space")->isChecked());
    delete page;
    page = nullptr;
    tambrel::ui::setContainerOf(window.get(), container.get());
}

}  // namespace
}  // namespace tambrel::sharing::ui
