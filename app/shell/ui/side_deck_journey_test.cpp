// The side deck in the running window: its tab on the deck's routes, a card sent to it from the
// card's menu, the panel that opens, and the paste key that copies the card back as one
// undoable step.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <algorithm>
#include <functional>
#include <memory>

#include "core/secure_storage/memory_secure_storage.h"
#include "core/state/state_container.h"
#include "deck/deck_keys.h"
#include "deck/side_deck_store.h"
#include "deck/ui/card_menu.h"
#include "deck/ui/member_card.h"
#include "deck/ui/multi_panel_home.h"
#include "deck/ui/side_deck_fan.h"
#include "deck/ui/side_deck_panel.h"
#include "graph/in_memory_graph_store.h"
#include "history/history_providers.h"
#include "history/history_stack.h"
#include "keys/willow_keystore.h"
#include "members/ui/member_edit_screen.h"
#include "onboarding/onboarding_flow.h"
#include "onboarding/screen_offers.h"
#include "onboarding/ui/about_credits_page.h"
#include "onboarding/ui/onboarding_pages.h"
#include "shell/import_result.h"
#include "shell/router.h"
#include "shell/shell_hooks.h"
#include "shell/ui/application.h"
#include "shell/ui/root_view.h"
#include "shell/ui/router_view.h"
#include "shell/ui/side_deck_dock.h"
#include "shell/ui/testing/journey_waits.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"
#include "testing/temp_home.h"
#include "widgets/editor_save_button.h"
#include "widgets/snack_bar.h"

namespace tambrel::shell {
namespace {

using journey::waitForPage;
using journey::waitForShown;

constexpr int kWaitSteps = 3000;

bool waitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < kWaitSteps; ++i) {
        if (condition()) return true;
        QTest::qWait(10);
    }
    return false;
}

TEST(SideDeckRoutes, TheDockBelongsToTheDeckAndTheMemberEditor) {
    struct Case {
        const char* path;
        bool dock;
    };
    const Case cases[] = {{"/", true},
                          {"/deck", true},
                          {"/member/new", true},
                          {"/member/m1/edit", true},
                          {"/member/m1", false},
                          {"/member//edit", false},
                          {"/member/a/b/edit", false},
                          {"/settings", false},
                          {"/deck/x", false}};
    for (const auto& c : cases) EXPECT_EQ(ui::isSideDeckRoute(c.path), c.dock) << c.path;
}

class SideDeckJourney : public testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        m_bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    void TearDown() override {
        app.reset();
        window.reset();
        if (!m_bus.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus);
        TempHome::TearDown();
    }

    ui::RootView* start() {
        ShellHooks hooks;
        MemorySecureStorage* keyring = &m_keyring;
        hooks.setBootStep(BootStep::RestorePerfHud,
                          [keyring](BootContext& ctx) -> QCoro::Task<void> {
                              ctx.keystore = std::make_shared<keys::WillowKeystore>(*keyring);
                              co_return;
                          });
        window = std::make_unique<QMainWindow>();
        window->resize(900, 900);
        app = startApplication(*window, {}, hooks);
        window->show();
        ui::RootView* root = nullptr;
        waitUntil([&] { return (root = qobject_cast<ui::RootView*>(window->centralWidget())); });
        return root;
    }

    // The credits, a fresh system, then home.
    deck::ui::MultiPanelHome* freshHome(ui::RootView& root) {
        auto* credits = waitForPage<onboarding::ui::AboutCreditsPage>(root, "/credits");
        if (!credits) return nullptr;
        QTest::mouseClick(credits->continueButton(), Qt::LeftButton);
        auto* page =
            waitForPage<onboarding::ui::OnboardingSystemsPage>(root, "/onboarding/systems");
        if (!page) return nullptr;
        auto* card = page->startFreshCard();
        auto* surface = card->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        if (!waitUntil([&] { return surface->isVisible() && !surface->rect().isEmpty(); })) {
            return nullptr;
        }
        QTest::mouseClick(surface, Qt::LeftButton);
        if (!waitUntil([&] { return card->openSheet() != nullptr; })) return nullptr;
        QTest::keyClicks(card->openSheet()->nameField(), QStringLiteral("Ferry Crew"));
        QTest::mouseClick(card->openSheet()->createButton(), Qt::LeftButton);
        if (!waitUntil([&] { return page->flow()->hasChoice(onboarding::choice::kFresh); })) {
            return nullptr;
        }
        QTest::mouseClick(page->doneButton(), Qt::LeftButton);
        return waitForPage<deck::ui::MultiPanelHome>(root, "/");
    }

    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<Application> app;

private:
    MemorySecureStorage m_keyring;
    QByteArray m_bus;
};

TEST_F(SideDeckJourney, ACardSentFromItsMenuIsStagedThenPastedWithTheKeyAndUndone) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    auto* home = freshHome(*root);
    ASSERT_NE(home, nullptr);
    state::Container& container = *root->services()->container;

    // The tab sits at the bottom right of home.
    ui::SideDeckDock* dock = root->sideDeckDock();
    ASSERT_NE(dock, nullptr);
    ASSERT_TRUE(waitUntil([&] { return dock->isShowing() && dock->fan()->header(); }));
    EXPECT_EQ(dock->fan()->label(), "Side deck, empty");
    EXPECT_GT(dock->geometry().left(), root->width() / 2);
    EXPECT_EQ(dock->geometry().bottom(), root->height() - 1);
    EXPECT_FALSE(dock->geometry().intersects(
        root->findChild<QWidget*>(QStringLiteral("syncStatusButton"))->geometry()));

    // A member of the new system.
    auto* add = waitForShown<QPushButton>(home, "deckAddMember");
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return root->router().location() == "/member/new"; }));
    // The member editor has the dock too.
    EXPECT_TRUE(waitUntil([&] { return dock->isShowing(); }));
    auto* field = waitForShown<QLineEdit>(root->routerView().currentPage(), "nameField");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("Rowan"));
    auto* screen = root->routerView().currentPage()->findChild<members::ui::MemberEditScreen*>();
    ASSERT_NE(screen, nullptr);
    widgets::EditorSaveButton* save = screen->saveButton();
    ASSERT_TRUE(waitUntil([&] { return save->isVisible(); }));
    QTest::mouseClick(save, Qt::LeftButton, {}, save->rect().center());
    ASSERT_NE(waitForPage<deck::ui::MultiPanelHome>(*root, "/"), nullptr);
    deck::ui::MemberCardView* card = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (auto* c : home->findChildren<deck::ui::MemberCardView*>()) {
            if (c->isVisible() && c->member().name == "Rowan") card = c;
        }
        return card != nullptr;
    }));

    const std::string rowanId = card->member().id;
    // Only the tab has shown so far: the panel is built when the tray first opens.
    EXPECT_EQ(dock->panel(), nullptr);

    // "Send to side deck" from the card's menu stages it and opens the panel.
    QTest::mouseClick(card, Qt::RightButton, {}, card->rect().center());
    QAction* send = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* menu = qobject_cast<deck::ui::CardMenu*>(w);
            if (!menu || !menu->isVisible()) continue;
            for (QAction* a : menu->entryActions()) {
                if (a->text() == "Send to side deck") send = a;
            }
        }
        return send != nullptr;
    }));
    send->trigger();
    ASSERT_TRUE(waitUntil([&] { return container.read(deck::sideDeckProvider).size() == 1; }));
    ASSERT_TRUE(waitUntil([&] {
        return dock->panel() && dock->panel()->isVisible() && dock->panel()->rows().size() == 1;
    }));
    EXPECT_EQ(dock->panel()->rows()[0]->item().title(), "Rowan");
    // The dock takes the window's width once the opened panel's layout has run.
    EXPECT_TRUE(waitUntil([&] { return dock->geometry().width() == root->width(); }))
        << dock->geometry().width() << " of " << root->width();
    EXPECT_FALSE(dock->geometry().intersects(
        root->findChild<QWidget*>(QStringLiteral("syncStatusButton"))->geometry()));

    // Collapsed, the fan holds the card.
    QTest::mouseClick(dock->panel()->collapseButton(), Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&] { return dock->fan()->isVisible() && dock->fan()->cards().size() == 1; }));

    // Ctrl+V pastes a copy into the open system; Ctrl+Z takes it back.
    const auto rowans = [&] {
        int count = 0;
        const auto store = container.read(systems::activeStoreProvider);
        for (const auto& n : store->nodesOfType(graph::NodeType::Member)) {
            if (n.properties.json().value("name", "") == "Rowan") ++count;
        }
        return count;
    };
    const auto snack = [&] {
        widgets::AppSnackBar* bar = root->snackBars().current();
        return bar ? bar->definition().text : QString();
    };
    // A chord pressed with the keyboard focus outside any text field.
    const auto press = [&](Qt::Key key) {
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
        QTest::keyClick(window.get(), key, Qt::ControlModifier);
    };
    press(Qt::Key_V);
    ASSERT_TRUE(waitUntil([&] { return rowans() == 2; }));
    // The key press says what it did.
    EXPECT_TRUE(waitUntil([&] { return snack().startsWith(QStringLiteral("Cloned into ")); }))
        << "said: " << snack().toStdString();
    // Once the paste's step is recorded (its saves have ended).
    ASSERT_TRUE(waitUntil([&] {
        const auto stack = container.read(history::historyStackProvider);
        const auto undo = stack ? stack->undoView() : std::vector<history::HistoryEntryPtr>{};
        return !undo.empty() && undo.back()->label() == "copy member";
    }));
    press(Qt::Key_Z);
    const bool undone = waitUntil([&] { return snack() == "Undid: copy member"; });
    EXPECT_TRUE(undone) << "said: " << snack().toStdString();
    EXPECT_TRUE(waitUntil([&] { return rowans() == 1; }));

    // The card the deck's keyboard walk rests on is cut onto the side deck with Ctrl+X.
    container.notifier(deck::sideDeckProvider).clear();
    container.notifier(deck::sideDeckFocusedMemberProvider).set(rowanId);
    press(Qt::Key_X);
    ASSERT_TRUE(waitUntil([&] { return container.read(deck::sideDeckProvider).size() == 1; }));
    EXPECT_EQ(container.read(deck::sideDeckProvider)[0].op, deck::SideDeckOp::Cut);
    EXPECT_TRUE(waitUntil([&] { return dock->panel()->isVisible(); }));

    // A dialog over the screen hides the dock until it closes; so does a full-screen canvas.
    {
        QDialog dialog(window.get());
        dialog.show();
        EXPECT_TRUE(waitUntil([&] { return !dock->isShowing(); }));
        dialog.close();
        EXPECT_TRUE(waitUntil([&] { return dock->isShowing(); }));
    }
    container.notifier(onboarding::immersiveCanvasProvider).increment();
    EXPECT_TRUE(waitUntil([&] { return !dock->isShowing(); }));
    container.notifier(onboarding::immersiveCanvasProvider).decrement();
    EXPECT_TRUE(waitUntil([&] { return dock->isShowing(); }));

    // Off the deck's routes the dock is gone.
    root->router().go("/settings");
    EXPECT_TRUE(waitUntil([&] { return !dock->isShowing(); }));
}

// A large system's member view is read again on a worker after a registry change: the dock
// counts the systems as loaded meanwhile and stays on screen.
TEST_F(SideDeckJourney, TheDockStaysWhileALargeSystemIsReadAgain) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(freshHome(*root), nullptr);
    state::Container& container = *root->services()->container;
    ui::SideDeckDock* dock = root->sideDeckDock();
    ASSERT_TRUE(waitUntil([&] { return dock->isShowing(); }));

    const auto store = container.read(systems::activeStoreProvider);
    ASSERT_TRUE(store);
    for (int i = 0; i < 2100; ++i) {
        store->upsertNode(graph::GraphNode("m_many_" + std::to_string(i), graph::NodeType::Member,
                                           Json{{"name", "Many " + std::to_string(i)}}));
    }
    container.notifier(systems::graphVersionProvider).bump();
    QTest::qWait(50);

    struct HideCounter : QObject {
        int hides = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Hide) ++hides;
            return false;
        }
    } counter;
    dock->installEventFilter(&counter);
    container.invalidate(importResultProvider);
    ASSERT_TRUE(waitUntil([&] {
        const auto view = container.read(importResultProvider);
        return view.hasData() && view.value() && view.value()->members.size() >= 2100;
    }));
    EXPECT_EQ(counter.hides, 0);
    EXPECT_TRUE(dock->isShowing());
    dock->removeEventFilter(&counter);
}

// What a person reads or presses on the page, as far as it shows, in the window's coordinates:
// texts, controls and the little leaf pieces such as a colour swatch.
std::vector<std::pair<QString, QRect>> shownContent(QWidget* page, QWidget* window) {
    std::vector<std::pair<QString, QRect>> out;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        const auto* label = qobject_cast<QLabel*>(w);
        const bool leaf = std::none_of(w->children().begin(), w->children().end(),
                                       [](const QObject* c) { return c->isWidgetType(); });
        const bool content = (label != nullptr && !label->text().isEmpty()) ||
                             qobject_cast<QAbstractButton*>(w) != nullptr ||
                             qobject_cast<QLineEdit*>(w) != nullptr ||
                             (leaf && w->focusPolicy() != Qt::NoFocus);
        if (!content) continue;
        // Cut by every widget it lies in (a scrolled form shows only its viewport's part).
        QRect shown(w->mapTo(window, QPoint(0, 0)), w->size());
        for (QWidget* up = w->parentWidget(); up != nullptr && up != window;
             up = up->parentWidget()) {
            shown &= QRect(up->mapTo(window, QPoint(0, 0)), up->size());
        }
        if (shown.isEmpty()) continue;
        out.emplace_back(w->objectName() + QLatin1Char(' ') + w->metaObject()->className(), shown);
    }
    return out;
}

// At 900x600 the corner's pieces (the side deck's tab and the sync button) lie over none of the
// page's texts and controls and touch none of them, on the deck and in the member editor; a
// message at the bottom leaves the deck's container bar in view.
TEST_F(SideDeckJourney, TheCornerPiecesAndMessagesLeaveThePageInViewAt900x600) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    window->resize(900, 600);
    ASSERT_NE(freshHome(*root), nullptr);
    ui::SideDeckDock* dock = root->sideDeckDock();
    QWidget* sync = window->findChild<QWidget*>(QStringLiteral("syncStatusButton"));
    ASSERT_NE(sync, nullptr);
    const auto corner = [&] {
        std::vector<std::pair<QString, QRect>> pieces;
        for (QWidget* w : {static_cast<QWidget*>(dock), sync}) {
            if (w->isVisible()) {
                pieces.emplace_back(
                    w->objectName(),
                    QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()).adjusted(-2, -2, 2, 2));
            }
        }
        return pieces;
    };
    const auto expectClear = [&](const char* where) {
        QWidget* page = root->routerView().currentPage();
        ASSERT_NE(page, nullptr);
        for (const auto& [pieceName, piece] : corner()) {
            for (const auto& [name, at] : shownContent(page, window.get())) {
                EXPECT_FALSE(piece.intersects(at))
                    << where << ": " << pieceName.toStdString() << " on " << name.toStdString()
                    << " at " << at.x() << "," << at.y() << " " << at.width() << "x" << at.height()
                    << " piece " << piece.x() << "," << piece.y();
            }
        }
    };
    ASSERT_TRUE(waitUntil([&] { return dock->isShowing(); }));
    QTest::qWait(50);
    expectClear("deck");

    QWidget* bar = window->findChild<QWidget*>(QStringLiteral("tableToolbar"));
    ASSERT_NE(bar, nullptr);
    widgets::showAppSnackBar(root, QStringLiteral("Nothing was synced: cloud sync is off."));
    widgets::AppSnackBar* message = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        message = window->findChild<widgets::AppSnackBar*>();
        return message != nullptr && message->isVisible();
    }));
    QTest::qWait(20);
    EXPECT_FALSE(QRect(message->mapTo(window.get(), QPoint(0, 0)), message->size())
                     .intersects(QRect(bar->mapTo(window.get(), QPoint(0, 0)), bar->size())));

    root->router().push("/member/new");
    auto* editor = waitForPage<members::ui::MemberEditPage>(*root, "/member/new");
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        const auto fields = editor->findChildren<QLineEdit*>();
        return dock->isShowing() && std::any_of(fields.begin(), fields.end(),
                                                [](QLineEdit* f) { return f->isVisible(); });
    }));
    QTest::qWait(50);
    expectClear("member editor");
}

}  // namespace
}  // namespace tambrel::shell
