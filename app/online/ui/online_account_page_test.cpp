/*
 * Shows the page in a window over the fixture's container and checks what appears, when the
 * progress bar stays away, and how systems leave the account's list. Each test attaches the
 * container to the window, shows the page, then changes providers or clicks and polls with
 * qWaitFor, since bindings and detached tasks may finish only as the event loop runs. Expectations
 * are read from the widgets and, for the removal, from the provider too.
 */
#include "online/ui/online_account_page.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "core/ui/container_lookup.h"
#include "core/ui/screen_registry.h"
#include "online/online_account_systems.h"
#include "online/ui/online_systems_list.h"
#include "recovery/ui/recovery_keys_card.h"
#include "recovery/ui/restore_method_sheets.h"
#include "recovery/ui/testing/recovery_ui_fixture.h"
#include "systems/system_session.h"
#include "testing/run_task.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/settings_header.h"
#include "widgets/settings_link_tile.h"

namespace tambrel::online::ui {
namespace {

class OnlineAccountPageTest : public recovery::ui::testing::RecoveryUiFixture {};

// Counts only headers not hidden within the page, so those in a hidden block, and old ones waiting
// for deletion, are left out. The order is that of the widget tree, and the comparisons depend on
// it.
std::vector<QString> headers(const QWidget& page) {
    std::vector<QString> out;
    for (auto* h : page.findChildren<widgets::SettingsHeader*>()) {
        if (h->isVisibleTo(&page)) out.push_back(h->text());
    }
    return out;
}

TEST_F(OnlineAccountPageTest, ShowsTheOpenSystemsRecoveryKeysAndWhatYouGet) {
    tambrel::ui::ScreenRegistry screens;
    addOnlineScreens(screens);
    ASSERT_NE(screens.find("/settings/online"), nullptr);
    ASSERT_NE(screens.find("/online/setup"), nullptr);

    QWidget window;
    // Must come before show(): the page binds in its show event and would find no container
    // otherwise.
    tambrel::ui::setContainerOf(&window, container.get());
    window.resize(900, 700);
    // The window owns the page and, as a local, is destroyed at the end of the test, before the
    // fixture's container is torn down.
    auto* page = new OnlineAccountPage(&window);
    // The window has no layout, so the page has to be sized by hand.
    page->resize(window.size());
    window.show();
    EXPECT_EQ(page->title()->text(), QStringLiteral("TAMBREL ONLINE"));
    // No open system: only what the backup gives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !headers(*page).empty(); }));
    EXPECT_EQ(headers(*page),
              (std::vector<QString>{QStringLiteral("GET IN"), QStringLiteral("WHAT YOU GET")}));
    EXPECT_TRUE(page->signInTile()->isVisibleTo(page));
    EXPECT_FALSE(page->backUpTile()->isVisibleTo(page));
    EXPECT_EQ(page->findChild<recovery::ui::RecoveryKeysCard*>(), nullptr);

    // Stored before the system is opened, so that the card has one row to show.
    add(credential("pw", "login.password", "sky@example.org"));
    auto registry = container->read(systems::systemRegistryProvider);
    registry->markActive(address);
    // Invalidated after markActive(), so that the new reading sees the open system and drives the
    // page's rebuild.
    container->invalidate(systems::activeAddressProvider);
    recovery::ui::RecoveryKeysCard* card = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Looked up again at each poll because rebuild() creates the card only once an address is
        // there. The row count is part of the condition, as the rows may arrive after the card.
        card = page->findChild<recovery::ui::RecoveryKeysCard*>();
        return card && card->isVisibleTo(page) && card->rows().size() == 1;
    }));
    EXPECT_EQ(headers(*page),
              (std::vector<QString>{QStringLiteral("GET IN"), QStringLiteral("RECOVERY KEYS"),
                                    QStringLiteral("WHAT YOU GET")}));
    EXPECT_TRUE(page->backUpTile()->isVisibleTo(page));
    EXPECT_EQ(card->addButton()->text(), QStringLiteral("ADD ANOTHER KEY"));
}

// The progress bar tells a transfer under way: while "Sign in or restore a system" only waits
// for the chooser's answer, nothing is in progress and no bar runs.
TEST_F(OnlineAccountPageTest, NoProgressBarRunsWhileTheChooserIsOpen) {
    QWidget window;
    tambrel::ui::setContainerOf(&window, container.get());
    window.resize(900, 700);
    auto* page = new OnlineAccountPage(&window);
    page->resize(window.size());
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !headers(*page).empty(); }));
    // The click starts a detached task, so the sheet has to be waited for.
    QTest::mouseClick(page->signInTile()->tapSurface(), Qt::LeftButton);
    recovery::ui::RestoreChooserSheet* chooser = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        chooser = window.findChild<recovery::ui::RestoreChooserSheet*>();
        return chooser != nullptr && chooser->isVisible();
    }));
    // Busy and progress are separate states: the action has begun, but showWorking(true) is
    // reached only after an answer.
    EXPECT_TRUE(page->busy());
    EXPECT_FALSE(page->progressShown());
    EXPECT_FALSE(page->progressLabel()->isVisibleTo(page));
    // Dismissing the sheet lets the waiting action end without a transfer, which clears busy.
    chooser->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->busy(); }));
    EXPECT_FALSE(page->progressShown());
}

// The systems on the account show under "YOUR SYSTEMS"; those not on this device can be taken
// off the list, after a question.
TEST_F(OnlineAccountPageTest, ListsTheAccountsSystemsAndForgetsThoseNotHere) {
    const std::string here = address.namespace_hex();
    // Two distinct made-up ids, neither equal to the open system's, stand for systems that are not
    // on this device.
    const std::string away1(64, 'a');
    const std::string away2(64, 'b');
    auto& onAccount = container->notifier(onlineAccountSystemsProvider);
    for (const std::string& id : {here, away1, away2}) {
        // Each add runs to its end before the next, so the provider holds all three ids before the
        // page is built.
        tambrel::testing::runTask(onAccount.add(id));
    }
    // The open system is the current one: it is never offered for removal.
    container->read(systems::systemRegistryProvider)->markActive(address);
    container->invalidate(systems::activeAddressProvider);
    QWidget window;
    tambrel::ui::setContainerOf(&window, container.get());
    window.resize(900, 900);
    auto* page = new OnlineAccountPage(&window);
    page->resize(window.size());
    window.show();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page->systemsList() != nullptr && page->systemsList()->isVisibleTo(page); }));
    EXPECT_EQ(
        headers(*page),
        (std::vector<QString>{QStringLiteral("GET IN"), QStringLiteral("YOUR SYSTEMS"),
                              QStringLiteral("RECOVERY KEYS"), QStringLiteral("WHAT YOU GET")}));
    // Three systems are listed and the open one has no button, which leaves two.
    ASSERT_EQ(page->systemsList()->removeButtons().size(), 2u);
    QPushButton* removeAll = page->systemsList()->removeAllButton();
    ASSERT_NE(removeAll, nullptr);
    // Passes both absent ids to removeOnlineSystems(), which asks once for the two together.
    removeAll->click();
    QDialog* question = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        question = window.findChild<QDialog*>(QStringLiteral("removeOnlineSystemsQuestion"));
        return question != nullptr && question->isVisible();
    }));
    // Until this click the provider still holds three ids; the removal starts only on a confirmed
    // answer.
    question->findChild<QPushButton*>(QStringLiteral("deleteButton"))->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return container->read(onlineAccountSystemsProvider).size() == 1; }));
    // The count alone would also fit a wrong removal; this shows that the open system is the one
    // left.
    EXPECT_EQ(container->read(onlineAccountSystemsProvider), std::vector<std::string>{here});
    // The removal makes the page build a new list, so systemsList() is read afresh at each poll.
    // The earlier removeAll pointer belongs to the old list and must not be used from here on.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return page->systemsList() != nullptr && page->systemsList()->removeButtons().empty();
    }));
}

}  // namespace
}  // namespace tambrel::online::ui
