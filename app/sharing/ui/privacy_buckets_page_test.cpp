/*
 * Drives the privacy buckets page inside a window with clicks, keys and scrolling, then checks
 * both the widgets and what was written to the graph store. Three fixtures build on one another:
 * the first has three members and no friends service, the second adds a service so that pushes
 * succeed, and the third adds two thousand members to exercise rows made on demand. Loading and
 * saving finish through the event loop, so tests spin until a widget shows the outcome before
 * checking it. Widgets are found by object name, so renaming one in the page breaks the lookups
 * here.
 */
#include "sharing/ui/privacy_buckets_page.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <map>

#include "core/secure_storage/memory_secure_storage.h"
#include "graph/graph_test_util.h"
#include "keys/willow_keystore.h"
#include "members/ui/members_ui_test_support.h"
#include "widgets/snack_bar.h"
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
        storeA->upsertNode(
            graph::testing::node("m3", graph::NodeType::Member, R"({"name":"Cedar"})"));
        notifier().bumpGraphVersion();
    }
    void TearDown() override {
        // The window is the page's parent, so the pointer is only dropped here and not deleted.
        page = nullptr;
        MembersUiFixture::TearDown();
    }
    // The controller over this fixture's system; without a service (as before a sync server is
    // set) every push fails.
    std::vector<state::Override> extraOverrides() override {
        friends = std::make_shared<FriendsPrefsStore>(*prefs);
        FriendsController::Parts parts;
        // The lambdas read the fixture's fields at the time of the call. That is what lets a
        // derived fixture put a service in place after this controller has been created. The store
        // lookup ignores its address and answers with system A's store.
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
        // The picker must be tested for null before its rows are looked up, because
        // pickerShowsRows() goes straight through the pointer.
        ASSERT_TRUE(spinUntil([&] { return page->picker() != nullptr && pickerShowsRows(); }));
    }
    bool pickerShowsRows() {
        // Row widgets exist only in or near the view, so this needs a member near the top. Ash
        // sorts first, or just after Alder, in the lists used here, and being unarchived it stays
        // ahead of the archived members at the end.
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
    // One category switch stands for the whole page: it being enabled is taken to mean that no
    // save is running.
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
    // These are the categories of a bucket that has no node in the store yet: three are on and
    // "space" is off, so the click below turns on the fourth.
    for (const Expected& e : {Expected{"profile", true}, Expected{"front", true},
                              Expected{"member", true}, Expected{"space", false}}) {
        EXPECT_EQ(categorySwitch(e.category)->isChecked(), e.on) << e.category;
    }
    EXPECT_FALSE(stored("friends").has_value());  // nothing is written before a change

    // No friends service here: the bucket is saved, the push fails, and the page says why.
    categorySwitch("space")->click();
    QLabel* error = label(page, "privacyBucketsError");
    // Both conditions are needed: the page being idle marks the end of the save, and the visible
    // label marks that its failure has been reported.
    ASSERT_TRUE(spinUntil([&] { return pageIdle() && !error->isHidden(); }));
    EXPECT_EQ(error->text(),
              QStringLiteral("Friends need an active system and a configured sync server."));
    ASSERT_TRUE(stored("friends").has_value());
    EXPECT_EQ(stored("friends")->categories,
              (std::set<PrivacyBucket>{PrivacyBucket::profile, PrivacyBucket::front,
                                       PrivacyBucket::member, PrivacyBucket::space}));
    // The bucket was written before the push failed, so the switch keeps its new position. When
    // the write itself is refused, as for a read-only system, the switch goes back instead.
    EXPECT_TRUE(categorySwitch("space")->isChecked());
    EXPECT_TRUE(page->findChildren<QDialog*>().isEmpty());
}

TEST_F(PrivacyBucketsPageTest, ANewBucketNeedsANameAndBecomesTheEditedOne) {
    openPage();
    // The dialog is looked up right after the click returns, so the page has to open it without
    // blocking until it is closed.
    auto newDialog = [&] {
        button(page, "newPrivacyBucket")->click();
        QDialog* dialog = page->findChild<QDialog*>(QStringLiteral("newPrivacyBucketDialog"));
        EXPECT_NE(dialog, nullptr);
        return dialog;
    };
    QDialog* dialog = newDialog();
    button(dialog, "newPrivacyBucketDialogCancel")->click();
    // The cancelled dialog must be gone before the next one opens: both carry the same object
    // name, and the lookup in newDialog could otherwise return the old one.
    ASSERT_TRUE(spinUntil([&] { return page->findChildren<QDialog*>().isEmpty(); }));

    dialog = newDialog();
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("newPrivacyBucketDialogField"));
    EXPECT_EQ(name->maxLength(), 80);
    QTest::keyClicks(name, QStringLiteral("   "));
    button(dialog, "newPrivacyBucketDialogConfirm")->click();
    EXPECT_TRUE(dialog->isVisible());  // blanks create nothing, and say so
    EXPECT_TRUE(
        dialog->findChild<QLabel*>(QStringLiteral("newPrivacyBucketDialogProblem"))->isVisible());
    // The spaces around the name are trimmed before it is stored, so "  Close friends " becomes
    // "Close friends". Return in the field confirms the dialog just as the button does.
    name->setText(QStringLiteral("  Close friends "));
    QTest::keyClick(name, Qt::Key_Return);
    // The selected id starts as "friends" and changes once the new bucket is saved. No friends
    // service exists in this fixture, so the new bucket becomes the chosen one even though its
    // push fails.
    ASSERT_TRUE(spinUntil([&] { return page->selectedId() != "friends" && pageIdle(); }));

    const std::optional<PrivacyAudience> created = stored(page->selectedId());
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->name, "Close friends");
    EXPECT_EQ(created->categories,
              (std::set<PrivacyBucket>{PrivacyBucket::profile, PrivacyBucket::front,
                                       PrivacyBucket::member}));
    auto* choice = page->findChild<QComboBox*>(QStringLiteral("privacyBucketChoice"));
    // The new entry in the choice and the new picker are waited for separately, as neither is
    // assumed to be there as soon as the page is idle.
    ASSERT_TRUE(spinUntil([&] { return choice->count() == 2; }));
    EXPECT_EQ(choice->currentText(), QStringLiteral("Close friends"));
    ASSERT_TRUE(spinUntil([&] { return page->picker()->audienceId() == created->id; }));
    EXPECT_EQ(label(page->picker(), "pickerHeading")->text(),
              QStringLiteral("Members in Close friends"));
}

// Pushes succeed: a service exists, and there are no friends to serve.
class PrivacyBucketsPickerTest : public PrivacyBucketsPageTest {
protected:
    // The base SetUp has to run first: the service shares the preferences store held in `friends`,
    // which is filled in by extraOverrides().
    void SetUp() override {
        PrivacyBucketsPageTest::SetUp();
        FriendsService::Parts serviceParts;
        serviceParts.keystore = std::make_shared<keys::WillowKeystore>(secure);
        serviceParts.store = friends;
        serviceParts.serverUrl = "ws://127.0.0.1:9/unused";
        // With no friends there is nobody to open a session for, so a call here means that the
        // push did more than expected. The lambda is no coroutine, so the exception leaves the
        // call itself and not a task awaited later.
        serviceParts.openSession =
            [](willow::WillowAddress,
               std::string) -> QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> {
            throw IoError("no session is expected");
        };
        service = std::make_shared<FriendsService>(std::move(serviceParts));
    }

    MemorySecureStorage secure;
};

TEST_F(PrivacyBucketsPickerTest, SelectionsAreSavedIntoEachMembersOwnList) {
    widgets::SnackBarHost snacks(window.get(), clock);
    storeA->upsertNode(audienceNode({"privacy_close", "Close", {PrivacyBucket::member}, {}}));
    notifier().bumpGraphVersion();
    openPage();
    auto* choice = page->findChild<QComboBox*>(QStringLiteral("privacyBucketChoice"));
    ASSERT_TRUE(spinUntil([&] { return choice->count() == 2; }));
    choice->setCurrentIndex(1);
    // QComboBox sends activated only when a person picks an entry, not for setCurrentIndex, so the
    // test sends the signal itself.
    emit choice->activated(1);
    ASSERT_TRUE(spinUntil(
        [&] { return page->picker()->audienceId() == "privacy_close" && pickerShowsRows(); }));
    // The pointer is taken only after the switch of buckets, because choosing another bucket
    // replaces the picker and its widgets.
    AudienceMemberPicker* picker = page->picker();
    // Ash is friend-visible, but that counts for the "friends" bucket alone, so this one starts
    // empty.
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
    EXPECT_TRUE(label(picker, "pickerError")->isHidden())
        << label(picker, "pickerError")->text().toStdString();
    ASSERT_NE(snacks.current(), nullptr);
    EXPECT_EQ(snacks.current()->definition().text, QStringLiteral("Saved who is in Close."));
    // m1 was in "friends" only by being friend-visible: both ids are now stored explicitly.
    const graph::Member m1 = graph::memberFromNode(*storeA->nodeById("m1"));
    EXPECT_EQ(m1.privacyBucketIds, (std::vector<std::string>{"friends", "privacy_close"}));
    EXPECT_TRUE(m1.friendVisible);
    // Cedar was ticked and cleared again before the save, so its membership did not change and no
    // list is written on it. An absent list differs from an empty one, which would override
    // friend-visible.
    EXPECT_FALSE(graph::memberFromNode(*storeA->nodeById("m3")).privacyBucketIds.has_value());
}

// What a bucket's picker starts with: the buckets stored on each member, else "friends" for a
// friend-visible one.
TEST_F(PrivacyBucketsPickerTest, ThePickerStartsWithTheMembersOfTheBucket) {
    struct Case {
        const char* id;
        const char* props;
        bool inFriends;
        bool inClose;
    };
    const Case cases[] = {
        {"v1", R"({"name":"Visible","friendVisible":true})", true, false},
        {"v2", R"({"name":"Hidden"})", false, false},
        {"v3", R"({"name":"Listed","privacyBucketIds":["privacy_close"]})", false, true},
        {"v4", R"({"name":"Both","privacyBucketIds":["friends","privacy_close"]})", true, true},
        // A stored list wins over friend-visible, also when it is empty.
        {"v5", R"({"name":"Emptied","friendVisible":true,"privacyBucketIds":[]})", false, false},
        {"v6", R"({"name":"Moved","friendVisible":true,"privacyBucketIds":["privacy_close"]})",
         false, true},
    };
    for (const Case& c : cases) {
        storeA->upsertNode(graph::testing::node(c.id, graph::NodeType::Member, c.props));
    }
    storeA->upsertNode(audienceNode({"privacy_close", "Close", {PrivacyBucket::member}, {}}));
    notifier().bumpGraphVersion();
    openPage();
    auto* choice = page->findChild<QComboBox*>(QStringLiteral("privacyBucketChoice"));
    ASSERT_TRUE(spinUntil([&] { return choice->count() == 2; }));
    // Index 0 is "friends" and index 1 the stored bucket. Each pass waits for the picker of that
    // bucket, since the one before it would answer with the other bucket's selection.
    for (const int bucket : {0, 1}) {
        choice->setCurrentIndex(bucket);
        emit choice->activated(bucket);
        const std::string id = bucket == 0 ? "friends" : "privacy_close";
        ASSERT_TRUE(
            spinUntil([&] { return page->picker()->audienceId() == id && pickerShowsRows(); }));
        // The selection is compared, not the rows, so the check does not depend on which members
        // are in view. For v6 the stored list names only the other bucket: it is absent in the
        // first pass although friend-visible, and present in the second.
        for (const Case& c : cases) {
            EXPECT_EQ(page->picker()->selection().contains(c.id),
                      bucket == 0 ? c.inFriends : c.inClose)
                << c.id << " in " << id;
        }
    }
}

// The list comes again with a new member and an edited one: the rows still shown keep their
// widgets and show the new records.
TEST_F(PrivacyBucketsPickerTest, RowsShowTheNewRecordsWhenTheListChanges) {
    openPage();
    auto* row = page->picker()->findChild<QWidget*>(QStringLiteral("memberRow:m3"));
    ASSERT_NE(row, nullptr);
    storeA->upsertNode(graph::testing::node("m0", graph::NodeType::Member, R"({"name":"Alder"})"));
    storeA->upsertNode(graph::testing::node("m3", graph::NodeType::Member,
                                            R"({"name":"Cypress","archived":true})"));
    notifier().bumpGraphVersion();
    notifier().flushNow();
    QWidget* added = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        added = page->picker()->findChild<QWidget*>(QStringLiteral("memberRow:m0"));
        return added != nullptr && added->isVisible();
    }));
    // Cedar was second, ahead of the archived Birch. As the archived Cypress it comes last of
    // four, so the same widget has to move from index 1 to index 3 and take on the new name,
    // switch label and archived line.
    EXPECT_EQ(page->picker()->findChild<QWidget*>(QStringLiteral("memberRow:m3")), row);
    EXPECT_EQ(label(row, "memberName")->text(), QStringLiteral("Cypress"));
    EXPECT_FALSE(label(row, "memberArchived")->isHidden());
    auto* toggle = row->findChild<widgets::SwitchToggle*>(QStringLiteral("memberToggle:m3"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("Share Cypress in this bucket"));
    // Alder, Ash, then the archived Birch and Cypress, one under another.
    std::vector<int> tops;
    for (const char* id : {"m0", "m1", "m2", "m3"}) {
        auto* shown =
            page->picker()->findChild<QWidget*>(QStringLiteral("memberRow:") + QLatin1String(id));
        ASSERT_NE(shown, nullptr) << id;
        EXPECT_TRUE(shown->isVisible()) << id;
        // The distance between two tops must exceed the height of a name label, which fails if
        // rows are stacked on one another or left at their old places.
        if (!tops.empty()) {
            EXPECT_GT(shown->y(), tops.back() + label(row, "memberName")->height()) << id;
        }
        tops.push_back(shown->y());
    }
}

// A system of 2,003 members: the three above and "Member 0001" … "Member 2000", every hundredth
// archived.
class PrivacyBucketsLargeListTest : public PrivacyBucketsPickerTest {
protected:
    static constexpr int kMembers = 2000;

    void SetUp() override {
        PrivacyBucketsPickerTest::SetUp();
        names = {{"m1", "Ash"}, {"m2", "Birch"}, {"m3", "Cedar"}};
        archived = {"m2"};
        for (int i = 1; i <= kMembers; ++i) {
            const std::string id = "member_" + std::to_string(i);
            // The number is padded to four digits so that plain string comparison gives the
            // natural order used below: "Member 0002" sorts before "Member 0010", while "Member
            // 10" would sort before "Member 2". The ids are not padded, so "Member 0007" is
            // member_7.
            const std::string name =
                QStringLiteral("Member %1").arg(i, 4, 10, QLatin1Char('0')).toStdString();
            const bool isArchived = i % 100 == 0;
            storeA->upsertNode(graph::testing::node(id, graph::NodeType::Member,
                                                    std::string(R"({"name":")") + name +
                                                        R"(","archived":)" +
                                                        (isArchived ? "true" : "false") + "}"));
            names[id] = name;
            if (isArchived) archived.insert(id);
        }
        notifier().bumpGraphVersion();
        // The members' order: names in natural order, the archived ones last.
        for (bool last : {false, true}) {
            std::vector<std::string> part;
            for (const auto& [id, name] : names) {
                if (archived.contains(id) == last) part.push_back(id);
            }
            std::sort(part.begin(), part.end(), [&](const std::string& x, const std::string& y) {
                return names[x] < names[y];
            });
            order.insert(order.end(), part.begin(), part.end());
        }
    }

    void openLarge() {
        openPage();
        // openPage() returns as soon as the first row exists, which can be before the layout has
        // settled. Scrolling needs the full list placed inside the column and a scroll bar with a
        // range, or a walk down the list would stop short at an outdated maximum.
        ASSERT_TRUE(spinUntil([&] {
            AudienceMemberRows* list = rows();
            QWidget* column = area()->widget();
            return list->count() == static_cast<int>(order.size()) && list->height() > 0 &&
                   list->mapTo(column, QPoint(0, list->height())).y() <= column->height() &&
                   bar()->maximum() > 0;
        }));
    }
    AudienceMemberRows* rows() { return page->picker()->rows(); }
    QScrollArea* area() { return page->findChild<QScrollArea*>(); }
    QScrollBar* bar() { return area()->verticalScrollBar(); }
    static std::string idOf(const QWidget* row) {
        return row->objectName().mid(QStringLiteral("memberRow:").size()).toStdString();
    }
    // The rows the page shows now, top to bottom.
    std::vector<QWidget*> rowsInView() {
        const QRect port = area()->viewport()->rect();
        std::vector<QWidget*> out;
        // Made rows may also lie hidden or just outside the view, so visibility and an overlap
        // with the viewport are both tested. A row cut off at the edge counts as shown. Child
        // order says nothing about position once widgets are reused, hence the sort by y.
        for (QWidget* row : rows()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!row->isVisible() || !row->objectName().startsWith(QStringLiteral("memberRow:"))) {
                continue;
            }
            const QRect at(row->mapTo(area()->viewport(), QPoint(0, 0)), row->size());
            if (at.intersects(port)) out.push_back(row);
        }
        std::sort(out.begin(), out.end(),
                  [](const QWidget* x, const QWidget* y) { return x->y() < y->y(); });
        return out;
    }
    // Scrolls down from the top until the member's row shows; null when it never does.
    QWidget* scrollToRow(const std::string& id) {
        // Steps of half a viewport overlap, so no row is skipped between two stops. With a height
        // of 400 and a maximum of 900 the stops are 0, 200, 400, 600, 800 and 900. Rows are read
        // straight after setValue, so they must be made during the scroll itself. The returned
        // widget may be given to another member by the next scroll.
        for (int value = 0;; value += area()->viewport()->height() / 2) {
            bar()->setValue(std::min(value, bar()->maximum()));
            for (QWidget* row : rowsInView()) {
                if (idOf(row) == id) return row;
            }
            if (value >= bar()->maximum()) return nullptr;
        }
    }
    widgets::SwitchToggle* toggleOf(QWidget* row) {
        // The switch is looked up under the id its row carries, so a reused row that renamed
        // itself but not its switch yields null.
        return row->findChild<widgets::SwitchToggle*>(QStringLiteral("memberToggle:") +
                                                      QString::fromStdString(idOf(row)));
    }
    void focusWindow() {
        window->activateWindow();
        // Qt reports a focus widget only while one of the application's windows is active, and
        // press() sends its keys to that widget.
        ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == window.get(); }));
    }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
    }
    std::string focusedToggle() {
        const QWidget* focus = QApplication::focusWidget();
        if (focus == nullptr || !focus->objectName().startsWith(QStringLiteral("memberToggle:"))) {
            // An empty id matches no member, so a comparison fails cleanly when the focus is
            // elsewhere or nowhere.
            return {};
        }
        return focus->objectName().mid(QStringLiteral("memberToggle:").size()).toStdString();
    }
    bool focusInView() {
        const QWidget* focus = QApplication::focusWidget();
        const QRect at(focus->mapTo(area()->viewport(), QPoint(0, 0)), focus->size());
        // The switch has to lie wholly inside the viewport, which is stricter than the overlap
        // that rowsInView() accepts.
        return area()->viewport()->rect().contains(at);
    }

    std::map<std::string, std::string> names;
    std::set<std::string> archived;
    std::vector<std::string> order;
};

TEST_F(PrivacyBucketsLargeListTest, EveryMemberIsReachedByScrollingInOrderWithItsOwnRow) {
    openLarge();
    // A screenful and its surroundings stay far below 100 widgets, while the list holds 2,003
    // members. The same bound is checked at each stop below, so rows left behind must be reused or
    // removed.
    EXPECT_LT(rows()->madeRows(), 100);
    std::vector<std::string> seen;
    std::set<std::string> seenIds;
    for (int value = 0;; value += area()->viewport()->height() / 2) {
        bar()->setValue(std::min(value, bar()->maximum()));
        const std::vector<QWidget*> shown = rowsInView();
        ASSERT_FALSE(shown.empty()) << "at " << bar()->value();
        for (size_t i = 0; i < shown.size(); ++i) {
            QWidget* row = shown[i];
            const std::string id = idOf(row);
            const QString name = QString::fromStdString(names.at(id));
            ASSERT_EQ(label(row, "memberName")->text(), name) << id;
            EXPECT_EQ(!label(row, "memberArchived")->isHidden(), archived.contains(id)) << id;
            widgets::SwitchToggle* toggle = toggleOf(row);
            ASSERT_NE(toggle, nullptr) << id;
            EXPECT_EQ(toggle->accessibleName(),
                      QStringLiteral("Share %1 in this bucket").arg(name));
            EXPECT_EQ(toggle->isChecked(), page->picker()->selection().contains(id)) << id;
            if (i > 0) {
                EXPECT_GT(row->y(), shown[i - 1]->geometry().bottom()) << id;
            }
            // Overlapping stops show many rows twice, so an id is noted on its first sight only.
            // Equality with the expected order at the end then proves that no member was missed,
            // added or out of place.
            if (seenIds.insert(id).second) seen.push_back(id);
        }
        EXPECT_LT(rows()->madeRows(), 100) << "at " << bar()->value();
        if (value >= bar()->maximum()) break;
    }
    EXPECT_EQ(seen, order);
}

TEST_F(PrivacyBucketsLargeListTest, TicksStayThroughScrollingAndSearchAndAreSaved) {
    openLarge();
    // 1500 is a multiple of 100, so this member is archived and sits near the end of the list. Its
    // own switch can still be ticked, although "Select shown" passes over archived members.
    const std::string far = "member_1500";
    QWidget* row = scrollToRow(far);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(toggleOf(row), Qt::LeftButton);
    EXPECT_TRUE(page->picker()->selection().contains(far));

    auto* search = page->picker()->findChild<QLineEdit*>(QStringLiteral("findMembers"));
    QTest::keyClicks(search, QStringLiteral("member 0007"));
    ASSERT_EQ(rows()->count(), 1);
    // The count follows the typing at once, but the row widget may take a turn of the event loop
    // to appear, so it is waited for.
    ASSERT_TRUE(spinUntil([&] { return (row = scrollToRow("member_7")) != nullptr; }));
    EXPECT_FALSE(toggleOf(row)->isChecked());
    QTest::mouseClick(toggleOf(row), Qt::LeftButton);
    search->clear();
    ASSERT_EQ(rows()->count(), static_cast<int>(order.size()));

    for (const std::string& id : {far, std::string("member_7")}) {
        // Going to the end and then searching from the top gives the row widgets to other members
        // in between, so the tick must come from the selection and not from what a widget
        // remembered.
        bar()->setValue(bar()->maximum());
        row = scrollToRow(id);
        ASSERT_NE(row, nullptr) << id;
        EXPECT_TRUE(toggleOf(row)->isChecked()) << id;
    }
    row = scrollToRow("member_1501");
    ASSERT_NE(row, nullptr);
    // A member nobody ticked must not show a tick left over in a reused row.
    EXPECT_FALSE(toggleOf(row)->isChecked());
    // Ash was in "friends" by being friend-visible.
    EXPECT_EQ(label(page->picker(), "selectedCount")->text(), QStringLiteral("3 selected"));

    QPushButton* save = button(page->picker(), "saveMemberSelection");
    save->click();
    ASSERT_TRUE(spinUntil([&] { return save->isEnabled(); }));
    EXPECT_TRUE(label(page->picker(), "pickerError")->isHidden())
        << label(page->picker(), "pickerError")->text().toStdString();
    for (const std::string& id : {far, std::string("member_7")}) {
        // Neither member had a stored list before, so saving gives them one with just this bucket.
        EXPECT_EQ(graph::memberFromNode(*storeA->nodeById(id)).privacyBucketIds,
                  std::vector<std::string>{"friends"})
            << id;
    }
    EXPECT_FALSE(
        graph::memberFromNode(*storeA->nodeById("member_1501")).privacyBucketIds.has_value());
}

TEST_F(PrivacyBucketsLargeListTest, TabStepsThroughEverySwitchInOrderAndLeavesAtTheEnds) {
    openLarge();
    focusWindow();
    QPushButton* save = button(page->picker(), "saveMemberSelection");
    // The save button comes directly before the list in the tab order: one Tab from it lands on
    // the first member, and one Shift+Tab from the first member returns to it.
    save->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() == save; }));

    // Further than a screenful: the rows past it are made as Tab reaches them.
    constexpr int kSteps = 60;
    for (int i = 0; i < kSteps; ++i) {
        press(Qt::Key_Tab);
        ASSERT_EQ(focusedToggle(), order[static_cast<size_t>(i)]) << "after Tab " << i + 1;
        EXPECT_TRUE(focusInView()) << "after Tab " << i + 1;
    }
    press(Qt::Key_Space);
    // The sixtieth switch, order[59], is Member 0058, as Ash and Cedar come before the numbered
    // ones. It started unticked, so Space ticks it.
    EXPECT_TRUE(page->picker()->selection().contains(order[kSteps - 1]));
    bar()->setValue(0);  // the focused row outlives scrolling away from it
    press(Qt::Key_Tab);
    EXPECT_EQ(focusedToggle(), order[kSteps]);
    EXPECT_TRUE(focusInView());
    for (int i = kSteps - 1; i >= 0; --i) {
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_EQ(focusedToggle(), order[static_cast<size_t>(i)]) << "back to " << i;
        EXPECT_TRUE(focusInView()) << "back to " << i;
    }
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), save);

    // The last of a search's members hands the focus on past the list.
    QTest::keyClicks(page->picker()->findChild<QLineEdit*>(QStringLiteral("findMembers")),
                     QStringLiteral("member 199"));
    // Names hold four digits, so "member 199" matches Member 1990 to Member 1999 and not Member
    // 0199. Ten Tabs from the save button thus end on member_1999.
    ASSERT_EQ(rows()->count(), 10);
    save->setFocus(Qt::OtherFocusReason);
    for (int i = 0; i < 10; ++i) press(Qt::Key_Tab);
    EXPECT_EQ(focusedToggle(), "member_1999");
    press(Qt::Key_Tab);
    const QWidget* after = QApplication::focusWidget();
    ASSERT_NE(after, nullptr);
    // The focus may rest neither on a row nor on the widget that holds the rows, which can take
    // the focus itself.
    EXPECT_NE(after, rows());
    EXPECT_FALSE(rows()->isAncestorOf(after)) << after->objectName().toStdString();
}

TEST_F(PrivacyBucketsPageTest, AReadOnlySystemIsNotWrittenAndTheSwitchGoesBack) {
    load(b, systems::testing::storeWith(R"({"username":"Theirs"})"),
         systems::SystemRegistryEntry{.kind = graph::SystemKind::RemoteSocial});
    // The nested container changes only which system is viewed. It has to be set on the window
    // before the page is made and shown, so that the page binds to it.
    state::Container panel(*container,
                           {systems::viewAddressProvider.overrideWithValue(systems::SystemId{b})});
    tambrel::ui::setContainerOf(window.get(), &panel);
    page = new PrivacyBucketsPage(window.get());
    window->setLayout(new QVBoxLayout());
    window->layout()->addWidget(page);
    page->show();
    // openPage() does not fit here: it waits for the row of m1, a member of system A, while this
    // page views system b.
    ASSERT_TRUE(spinUntil([&] { return categorySwitch("space")->isVisible(); }));
    categorySwitch("space")->click();
    QLabel* error = label(page, "privacyBucketsError");
    ASSERT_TRUE(spinUntil([&] { return pageIdle() && !error->isHidden(); }));
    EXPECT_EQ(error->text(), QStringLiteral("Open an editable system of your own."));
    // The write was refused, so the switch shows the stored state again and not the position it
    // was clicked to.
    EXPECT_FALSE(categorySwitch("space")->isChecked());
    // The page is bound to `panel`, a local of this test, so it is deleted while that container
    // still exists. The window then gets the fixture's container back before `panel` is destroyed.
    delete page;
    page = nullptr;
    tambrel::ui::setContainerOf(window.get(), container.get());
}

}  // namespace
}  // namespace tambrel::sharing::ui
