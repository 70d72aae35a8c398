#include "deck/ui/deck_screen.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtCore/QTranslator>
#include <QtCore/QVariantAnimation>
#include <QtGui/QAccessible>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/preferences/preference_providers.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/ui/container_lookup.h"
#include "core/ui/screen_registry.h"
#include "deck/deck_keys.h"
#include "deck/deck_state.h"
#include "deck/deck_zones.h"
#include "deck/front_history_model.h"
#include "deck/front_scopes.h"
#include "deck/side_deck_store.h"
#include "deck/staged_front_test_support.h"
#include "deck/ui/card_controls.h"
#include "deck/ui/card_faces.h"
#include "deck/ui/card_menu.h"
#include "deck/ui/card_more_actions_sheet.h"
#include "deck/ui/card_source_sheet.h"
#include "deck/ui/deck_grid.h"
#include "deck/ui/deck_grid_empty.h"
#include "deck/ui/deck_members_view.h"
#include "deck/ui/deck_screens.h"
#include "deck/ui/deck_search_field.h"
#include "deck/ui/deck_section_title_row.h"
#include "deck/ui/deck_toolbar.h"
#include "deck/ui/deck_view_scope_host.h"
#include "deck/ui/front_confirm_button.h"
#include "deck/ui/front_on_deck_section.h"
#include "deck/ui/front_zone_card.h"
#include "deck/ui/fronters_section_header.h"
#include "deck/ui/fronting_member_strip.h"
#include "deck/ui/home_section_views.h"
#include "deck/ui/member_card.h"
#include "deck/ui/member_card_clone_sheet.h"
#include "deck/ui/multi_panel_home.h"
#include "deck/ui/rarity_distribution.h"
#include "deck/ui/standalone_front_zone.h"
#include "deck/ui/subsystems_strip.h"
#include "fronts/staged_front_changes.h"
#include "fronts/ui/deck_state_views.h"
#include "fronts/ui/timeline_body.h"
#include "keys/keys_providers.h"
#include "keys/test_support.h"
#include "keys/willow_keystore.h"
#include "recovery/ui/recovery_keys_card.h"
#include "recovery/ui/recovery_status.h"
#include "shell/import_result.h"
#include "shell/location.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "table/table_arrangement_storage.h"
#include "table/table_workspace_state.h"
#include "table/ui/home_table.h"
#include "table/ui/table_canvas_frame.h"
#include "table/ui/table_workspace.h"
#include "table/ui/view_filter_host.h"
#include "table/view_filters.h"
#include "tags/ui/promote_tag_sheet.h"
#include "tags/ui/tag_chip_metrics.h"
#include "tags/ui/tag_pool_view.h"
#include "testing/case_name.h"
#include "widgets/card_drag_source.h"
#include "widgets/card_size_stepper.h"
#include "widgets/drop_zone_layer.h"
#include "widgets/drop_zone_layer_host.h"
#include "widgets/english_plurals.h"
#include "widgets/focus_ring.h"
#include "widgets/home_top_bar.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/skeleton_view.h"
#include "widgets/snack_bar.h"

namespace tambrel::deck::ui {
namespace {

using deck::testing::Ids;
using deck::testing::runTask;

// The home screen of the active system in a window, driven through its widgets.
class DeckScreenTest : public deck::testing::StagedFrontFixture {
protected:
    void SetUp() override {
        StagedFrontFixture::SetUp();
        storeA->upsertNode(graph::testing::node("t1", graph::NodeType::Tag,
                                                R"({"label":"Work","color":4294901760})"));
        notifier().flushNow();
        window = std::make_unique<QWidget>();
        tambrel::ui::setContainerOf(window.get(), container.get());
        window->resize(1000, 760);
        new widgets::SnackBarHost(window.get(), clock);
        screen = new DeckScreen(0, window.get());
        screen->resize(1000, 760);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(spinUntil([this] { return search() != nullptr && grid() != nullptr; }));
        ASSERT_TRUE(spinUntil([this] { return grid()->visibleIds().size() == 4; }));
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != window.get()) delete w;
        }
        window.reset();
        deck::testing::drainEvents();
        StagedFrontFixture::TearDown();
    }
    // Runs the event loop until `done` holds, bounded by time: a worker may answer late.
    template <typename F>
    bool spinUntil(F done) {
        return tambrel::testing::waitUntil(done);
    }
    DeckSearchField* search() const { return screen->findChild<DeckSearchField*>(); }
    DeckGrid* grid() const { return screen->findChild<DeckGrid*>(); }
    DeckToolbar* toolbar() const { return screen->findChild<DeckToolbar*>(); }
    // The members view's own container, where its search text and card size live.
    state::Container& view() const {
        return screen->findChild<DeckViewScopeHost*>()->viewContainer();
    }
    std::string query() const { return view().read(deckSearchQueryProvider); }
    MemberCardView* card(QWidget* in, const std::string& id) const {
        return in->findChild<MemberCardView*>(QStringLiteral("deckCard:") +
                                              QString::fromStdString(id));
    }
    template <typename T>
    static T* shownTopLevel() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
        }
        return nullptr;
    }

    std::unique_ptr<QWidget> window;
    DeckScreen* screen = nullptr;
};

TEST_F(DeckScreenTest, TypingInTheSearchFieldFiltersTheDeckAndTheCount) {
    QLineEdit* field = search()->lineEdit();
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Search Members"));
    EXPECT_FALSE(search()->clearButton()->isVisibleTo(search()));
    QTest::keyClicks(field, QStringLiteral("c"));
    EXPECT_EQ(query(), "c");
    ASSERT_TRUE(spinUntil([this] { return grid()->visibleIds() == Ids{"c"}; }));
    EXPECT_EQ(toolbar()->countLabel()->text(), QStringLiteral("1 / 4"));
    EXPECT_TRUE(search()->clearButton()->isVisibleTo(search()));
    // The view keeps its search in its own stored filters; the deck outside it is untouched.
    table::ui::ViewFilterHost* host = nullptr;
    for (QWidget* w = search(); w && !host; w = w->parentWidget()) {
        host = qobject_cast<table::ui::ViewFilterHost*>(w);
    }
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->filters().value(QStringLiteral("query")).toString(), QStringLiteral("c"));
    EXPECT_EQ(container->read(deckSearchQueryProvider), "");

    // A query set elsewhere rewrites the field; the clear button empties both.
    view().notifier(deckSearchQueryProvider).set("d");
    EXPECT_EQ(field->text(), QStringLiteral("d"));
    ASSERT_TRUE(spinUntil([this] { return grid()->visibleIds() == Ids{"d"}; }));
    search()->clearButton()->click();
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(query(), "");
    ASSERT_TRUE(spinUntil([this] { return grid()->visibleIds().size() == 4; }));
    EXPECT_EQ(toolbar()->countLabel()->text(), QStringLiteral("4 members"));
}

// At 900x600 the search field keeps one width while the count beside it changes with every
// letter typed ("4 members", "1 / 4", "0 / 4") and when the search is cleared.
TEST_F(DeckScreenTest, TheSearchFieldKeepsItsWidthWhileTheCountChanges) {
    window->resize(900, 600);
    screen->resize(900, 600);
    ASSERT_TRUE(spinUntil([this] { return search()->width() > 0 && search()->isVisible(); }));
    deck::testing::drainEvents();
    const int width = search()->width();
    QLineEdit* field = search()->lineEdit();
    struct Step {
        const char* typed;  // nullptr: the clear button
        const char* count;
    };
    const Step steps[] = {{"c", "1 / 4"}, {"zzz", "0 / 4"}, {nullptr, "4 members"}};
    for (const Step& step : steps) {
        if (step.typed != nullptr) {
            QTest::keyClicks(field, QString::fromLatin1(step.typed));
        } else {
            search()->clearButton()->click();
        }
        ASSERT_TRUE(spinUntil(
            [&] { return toolbar()->countLabel()->text() == QString::fromLatin1(step.count); }));
        deck::testing::drainEvents();
        EXPECT_EQ(search()->width(), width) << step.count;
    }
}

// Walking the deck with Tab at 900x600, every stop shows where the focus is: the window's ring
// lies around it, inside the window (the table that fills it is ringed inside its edge), unless
// the look's buttons draw their own focus border. The screen itself is no stop, and the search
// field gets its ring as the other stops do.
TEST_F(DeckScreenTest, EveryTabStopOfTheDeckShowsTheFocusRing) {
    window->resize(900, 600);
    screen->resize(900, 600);
    widgets::FocusRing* ring = widgets::FocusRing::installOn(*window);
    deck::testing::drainEvents();
    screen->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(spinUntil([this] { return screen->hasFocus(); }));
    bool searchReached = false;
    std::vector<QWidget*> seen;
    for (int step = 0; step < 60; ++step) {
        QWidget* from = QApplication::focusWidget();
        ASSERT_NE(from, nullptr);
        QTest::keyClick(from, Qt::Key_Tab);
        deck::testing::drainEvents();
        QWidget* stop = QApplication::focusWidget();
        ASSERT_NE(stop, nullptr);
        if (std::find(seen.begin(), seen.end(), stop) != seen.end()) break;
        seen.push_back(stop);
        const std::string name = (stop->objectName() + QLatin1Char(' ') +
                                  QString::fromLatin1(stop->metaObject()->className()))
                                     .toStdString();
        EXPECT_NE(stop, screen) << "the screen is a Tab stop";
        if (stop == search()->lineEdit()) searchReached = true;
        if (stop->property("tbButton").isValid()) continue;  // the look's own focus border
        EXPECT_EQ(ring->target(), stop) << name;
        EXPECT_TRUE(ring->isVisible()) << name;
        if (ring->target() != stop) continue;
        const QRect at(stop->mapTo(window.get(), QPoint(0, 0)), stop->size());
        EXPECT_TRUE(window->rect().contains(ring->ringRect())) << name << " rings outside";
        EXPECT_TRUE(ring->ringRect().intersects(at)) << name;
    }
    EXPECT_TRUE(searchReached);
}

TEST_F(DeckScreenTest, SettingTheSameQueryLeavesTheCaretWhereItWas) {
    QLineEdit* field = search()->lineEdit();
    QTest::keyClicks(field, QStringLiteral("ab"));
    field->setCursorPosition(1);
    view().notifier(deckSearchQueryProvider).set("ab");
    EXPECT_EQ(field->cursorPosition(), 1);
    view().notifier(deckSearchQueryProvider).set("abc");
    EXPECT_EQ(field->cursorPosition(), 3);
}

TEST_F(DeckScreenTest, SwitchingTheActiveSystemEmptiesTheSearch) {
    auto* field = new DeckSearchField(*container, {}, window.get());
    field->show();
    QTest::keyClicks(field->lineEdit(), QStringLiteral("b"));
    EXPECT_EQ(container->read(deckSearchQueryProvider), "b");
    registry().setActive(b);
    deck::testing::drainEvents();
    EXPECT_EQ(container->read(deckSearchQueryProvider), "");
    EXPECT_EQ(field->lineEdit()->text(), QString());
    // Switching back is a change too; the same system again is not.
    QTest::keyClicks(field->lineEdit(), QStringLiteral("c"));
    registry().setActive(b);
    deck::testing::drainEvents();
    EXPECT_EQ(field->lineEdit()->text(), QStringLiteral("c"));
}

TEST_F(DeckScreenTest, DroppingAMemberCardSearchesForItAndOtherCardsAreRefused) {
    widgets::Carried tag{.kind = widgets::CarryKind::Card,
                         .card = widgets::CarriedCard::front(graph::CardKind::Tag, "t1"),
                         .containerId = {},
                         .action = std::nullopt};
    EXPECT_FALSE(search()->dragEnter(tag));
    EXPECT_FALSE(search()->hover().has_value());
    widgets::Carried custom = tag;
    custom.card = widgets::CarriedCard::front(graph::CardKind::CustomFront, "cf1");
    EXPECT_FALSE(search()->dragEnter(custom));
    EXPECT_EQ(query(), "");

    widgets::Carried member{.kind = widgets::CarryKind::Card,
                            .card = widgets::CarriedCard::deckMember("b"),
                            .containerId = {},
                            .action = std::nullopt};
    ASSERT_TRUE(search()->dragEnter(member));
    const QPointF centre = search()->mapToGlobal(search()->rect().center()).toPointF();
    search()->dragMove(member, centre);
    search()->dragDrop(member, centre);
    EXPECT_EQ(query(), "b");
    EXPECT_EQ(search()->lineEdit()->text(), QStringLiteral("b"));
    EXPECT_TRUE(spinUntil([this] { return search()->lineEdit()->hasFocus(); }));
}

TEST_F(DeckScreenTest, EscapeInTheSearchFieldGivesUpTheFocus) {
    search()->lineEdit()->setFocus();
    ASSERT_TRUE(spinUntil([this] { return search()->lineEdit()->hasFocus(); }));
    QTest::keyClick(search()->lineEdit(), Qt::Key_Escape);
    EXPECT_FALSE(search()->lineEdit()->hasFocus());
}

struct ChordCase {
    const char* name;
    CardSize from;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool fromSearchField;
    CardSize expected;
};

const ChordCase kChordCases[] = {
    {"CtrlEqualsEnlarges", CardSize::Portrait, Qt::Key_Equal, Qt::ControlModifier, false,
     CardSize::PortraitLarge},
    {"CtrlShiftEqualsEnlarges", CardSize::Portrait, Qt::Key_Equal,
     Qt::ControlModifier | Qt::ShiftModifier, false, CardSize::PortraitLarge},
    {"CtrlPlusEnlarges", CardSize::Square, Qt::Key_Plus, Qt::ControlModifier, false,
     CardSize::Portrait},
    {"CtrlKeypadMinusShrinks", CardSize::Portrait, Qt::Key_Minus,
     Qt::ControlModifier | Qt::KeypadModifier, false, CardSize::Square},
    {"CtrlMinusFromTheSearchFieldShrinks", CardSize::Portrait, Qt::Key_Minus, Qt::ControlModifier,
     true, CardSize::Square},
    {"LargestStaysLargest", CardSize::Editor, Qt::Key_Equal, Qt::ControlModifier, false,
     CardSize::Editor},
    {"SmallestStaysSmallest", CardSize::Chibi, Qt::Key_Minus, Qt::ControlModifier, false,
     CardSize::Chibi},
    {"AltMinusDoesNothing", CardSize::Portrait, Qt::Key_Minus,
     Qt::ControlModifier | Qt::AltModifier, false, CardSize::Portrait},
};

class DeckScreenChordTest : public DeckScreenTest,
                            public ::testing::WithParamInterface<ChordCase> {};

TEST_P(DeckScreenChordTest, StepsTheCardSizeOfTheDeck) {
    const ChordCase& c = GetParam();
    view().notifier(deckViewCardSizeProvider).set(c.from);
    ASSERT_TRUE(spinUntil([&] { return grid()->cardSize() == c.from; }));
    QWidget* target = c.fromSearchField ? static_cast<QWidget*>(search()->lineEdit()) : screen;
    target->setFocus();
    QTest::keyClick(target, c.key, c.modifiers);
    EXPECT_EQ(view().read(deckViewCardSizeProvider), c.expected);
    EXPECT_TRUE(spinUntil([&] { return grid()->cardSize() == c.expected; }));
}

INSTANTIATE_TEST_SUITE_P(Cases, DeckScreenChordTest, ::testing::ValuesIn(kChordCases),
                         tambrel::testing::ByCaseName());

TEST_F(DeckScreenTest, StagedChangesShowDiscardAndAPulsingConfirm) {
    FrontConfirmButton* confirm = toolbar()->confirmButton();
    EXPECT_FALSE(confirm->isVisibleTo(toolbar()));
    fronts::writeStagedFrontChanges(*container, {{"b", true}});
    ASSERT_TRUE(spinUntil([&] { return confirm->isVisibleTo(toolbar()); }));
    EXPECT_EQ(confirm->accessibleName(), QStringLiteral("Confirm front changes"));
    EXPECT_EQ(confirm->text(), QStringLiteral("CONFIRM"));
    EXPECT_EQ(toolbar()->discardButton()->accessibleName(),
              QStringLiteral("Discard staged front changes"));

    toolbar()->discardButton()->click();
    EXPECT_TRUE(staged().empty());
    EXPECT_TRUE(spinUntil([&] { return !confirm->isVisibleTo(toolbar()); }));
    EXPECT_TRUE(liveIds().empty());

    // Staged again and confirmed: one switch, and the batch is gone.
    fronts::writeStagedFrontChanges(*container, {{"c", true}});
    ASSERT_TRUE(spinUntil([&] { return confirm->isVisibleTo(toolbar()); }));
    confirm->click();
    ASSERT_TRUE(spinUntil([&] { return staged().empty() && !saving(); }));
    EXPECT_EQ(liveIds(), Ids{"c"});
}

// Each card's status row: who fronts (with the live dot), who never did, who fronted last and
// when, and the staged change in place of the dot; the spoken hint names the fronting verb.
TEST_F(DeckScreenTest, TheCardsStatusRowSaysWhoFrontsWhatIsStagedAndWhenTheyLastFronted) {
    const auto row = [&](const char* id) -> fronts::ui::CardFrontStatusRow* {
        MemberCardView* view = card(screen, id);
        return view ? view->frontStatusRow() : nullptr;
    };
    const auto left = [&](const char* id) {
        auto* r = row(id);
        return r ? r->leftPill()->text() : QString();
    };
    frontNow({"a"});
    ASSERT_TRUE(spinUntil([&] { return left("a") == QStringLiteral("FRONTING"); }));
    EXPECT_NE(row("a")->liveMarker(), nullptr);
    EXPECT_EQ(row("a")->leftPill()->pillColor(), fronts::ui::PillColor::Live);
    EXPECT_EQ(left("b"), QStringLiteral("Never"));
    EXPECT_EQ(row("b")->liveMarker(), nullptr);
    EXPECT_EQ(row("b")->stagedPill(), nullptr);
    const auto hint = [&](const char* id) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(card(screen, id));
        return face ? face->text(QAccessible::Help) : QString();
    };
    EXPECT_EQ(hint("a"), QStringLiteral("fronting. Opens details"));
    EXPECT_EQ(hint("b"), QStringLiteral("Opens details"));

    fronts::writeStagedFrontChanges(*container, {{"a", false}, {"b", true}});
    ASSERT_TRUE(spinUntil([&] { return row("b") && row("b")->stagedPill(); }));
    EXPECT_EQ(row("b")->stagedPill()->text(), QStringLiteral("+ FRONT"));
    ASSERT_TRUE(spinUntil([&] { return row("a") && row("a")->stagedPill(); }));
    EXPECT_EQ(row("a")->stagedPill()->text(), QStringLiteral("\u2212 FRONT"));
    EXPECT_EQ(row("a")->liveMarker(), nullptr);
    fronts::writeStagedFrontChanges(*container, {});

    clock.advance(3 * 60'000);
    frontNow({"c"});
    clock.advance(2 * 3'600'000);
    ASSERT_TRUE(spinUntil([&] { return left("c") == QStringLiteral("FRONTING"); }));
    // Shown again later, the row tells the age anew.
    screen->hide();
    screen->show();
    EXPECT_EQ(left("a"), QStringLiteral("Last 2h ago"));
}

// A CONFIRM pressed by mouse or key leaves the focus on the deck, where Ctrl+Z undoes the switch,
// never in the search field (whose Ctrl+Z is its own).
TEST_F(DeckScreenTest, AfterConfirmTheFocusIsOnTheDeckNotInTheSearch) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    FrontConfirmButton* confirm = toolbar()->confirmButton();
    for (const bool byKey : {false, true}) {
        fronts::writeStagedFrontChanges(*container, {{byKey ? "b" : "c", true}});
        ASSERT_TRUE(spinUntil([&] { return confirm->isVisible(); }));
        if (byKey) {
            confirm->setFocus(Qt::TabFocusReason);
            QTest::keyClick(confirm, Qt::Key_Space);
        } else {
            QTest::mouseClick(confirm, Qt::LeftButton);
        }
        ASSERT_TRUE(spinUntil([&] { return staged().empty() && !saving(); })) << byKey;
        ASSERT_TRUE(spinUntil([&] { return !confirm->isVisible(); })) << byKey;
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << byKey;
        EXPECT_TRUE(focus->isAncestorOf(toolbar()))
            << byKey << " " << focus->objectName().toStdString();
        EXPECT_EQ(qobject_cast<QLineEdit*>(focus), nullptr) << byKey;
    }
}

// A switch that cannot be saved while the keyring is locked: every CONFIRM says so, however
// often it is pressed, and the change stays staged; once the keyring is open, CONFIRM saves it.
// (The system's key is not in the locked keyring, so each save stops where a new key would be
// made, which a locked keyring refuses.)
TEST_F(DeckScreenTest, EveryConfirmOnALockedKeyringSaysSoAndKeepsTheChange) {
    MemorySecureStorage storage;
    graph::installWillowKeystore(*container, std::make_shared<keys::WillowKeystore>(storage));
    storage.setLocked(true);
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(screen);
    ASSERT_NE(host, nullptr);
    const auto snackText = [host] {
        return host->current() != nullptr ? host->current()->definition().text : QString();
    };
    const fronts::StagedFrontChanges stagedC{{"c", true}};

    // A double tap on a card stages it.
    MemberCardView* c = card(grid(), "c");
    ASSERT_NE(c, nullptr);
    QTest::mousePress(c, Qt::LeftButton, {}, QPoint(40, 40));
    QTest::mouseRelease(c, Qt::LeftButton, {}, QPoint(40, 40));
    QTest::mouseDClick(c, Qt::LeftButton, {}, QPoint(40, 40));
    QTest::mouseRelease(c, Qt::LeftButton, {}, QPoint(40, 40));
    ASSERT_TRUE(spinUntil([&] { return staged() == stagedC; }));

    FrontConfirmButton* confirm = toolbar()->confirmButton();
    const size_t savesBefore = files.saves.size();
    for (int press = 1; press <= 2; ++press) {
        ASSERT_TRUE(spinUntil([&] {
            return confirm->isVisible() && confirm->isEnabled() && !saving();
        })) << press;
        confirm->click();
        ASSERT_TRUE(spinUntil([&] { return !snackText().isEmpty(); })) << "press " << press;
        EXPECT_TRUE(snackText().startsWith(
            QStringLiteral("Couldn't save the front \u2014 the system keyring is locked")))
            << snackText().toStdString();
        EXPECT_EQ(staged(), stagedC) << press;
        EXPECT_EQ(files.saves.size(), savesBefore) << press;
        host->hideCurrent();
    }

    // The keyring opened, holding the system's key: the switch kept in memory is saved now.
    graph::installWillowKeystore(*container, keystore);
    ASSERT_TRUE(
        spinUntil([&] { return confirm->isVisible() && confirm->isEnabled() && !saving(); }));
    confirm->click();
    ASSERT_TRUE(spinUntil([&] { return staged().empty() && !saving(); }));
    EXPECT_GT(files.saves.size(), savesBefore);
    EXPECT_EQ(liveIds(), Ids{"c"});
    EXPECT_TRUE(snackText().isEmpty()) << snackText().toStdString();
}

// With confirmation off a double tap changes the front at once. While the keyring is locked
// every such tap says it could not save, also the tap that asks again for what the failed one
// already changed in memory (which finds nothing left to change); once the keyring is open the
// same tap saves it.
struct OneTapCase {
    const char* name;
    FrontActionMode mode;
    Ids frontingBefore;
    Ids frontingAfter;
};

const OneTapCase kOneTapCases[] = {
    {"SetAsFront", FrontActionMode::SetAsFront, {}, {"c"}},
    {"RemoveFromFront", FrontActionMode::AddToFront, {"c"}, {}},
};

class DeckScreenOneTapTest : public DeckScreenTest,
                             public ::testing::WithParamInterface<OneTapCase> {};

TEST_P(DeckScreenOneTapTest, EveryTapOnALockedKeyringSaysSoUntilItSaves) {
    const OneTapCase& c = GetParam();
    setConfirmation(false);
    (void)runTask(container->notifier(frontActionModeProvider).set(c.mode));
    if (!c.frontingBefore.empty()) frontNow(c.frontingBefore);
    MemorySecureStorage storage;
    graph::installWillowKeystore(*container, std::make_shared<keys::WillowKeystore>(storage));
    storage.setLocked(true);
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(screen);
    ASSERT_NE(host, nullptr);
    const auto snackText = [host] {
        return host->current() != nullptr ? host->current()->definition().text : QString();
    };
    const auto doubleTap = [this] {
        MemberCardView* tapped = card(grid(), "c");
        ASSERT_NE(tapped, nullptr);
        QTest::mousePress(tapped, Qt::LeftButton, {}, QPoint(40, 40));
        QTest::mouseRelease(tapped, Qt::LeftButton, {}, QPoint(40, 40));
        QTest::mouseDClick(tapped, Qt::LeftButton, {}, QPoint(40, 40));
        QTest::mouseRelease(tapped, Qt::LeftButton, {}, QPoint(40, 40));
    };

    const size_t savesBefore = files.saves.size();
    for (int tap = 1; tap <= 2; ++tap) {
        doubleTap();
        ASSERT_TRUE(spinUntil([&] { return !snackText().isEmpty(); })) << "tap " << tap;
        EXPECT_TRUE(snackText().startsWith(QStringLiteral("Couldn't change the front")))
            << snackText().toStdString();
        EXPECT_TRUE(snackText().contains(QStringLiteral("keyring is locked")))
            << snackText().toStdString();
        EXPECT_TRUE(staged().empty()) << tap;
        EXPECT_EQ(files.saves.size(), savesBefore) << tap;
        host->hideCurrent();
        deck::testing::drainEvents();
    }

    // The keyring opened, holding the system's key: the next tap saves the front kept in memory.
    graph::installWillowKeystore(*container, keystore);
    doubleTap();
    ASSERT_TRUE(spinUntil([&] { return files.saves.size() > savesBefore; }));
    deck::testing::drainEvents();
    EXPECT_EQ(liveIds(), c.frontingAfter);
    EXPECT_EQ(files.saves.back().store, storeA.get());
    EXPECT_TRUE(snackText().isEmpty()) << snackText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, DeckScreenOneTapTest, ::testing::ValuesIn(kOneTapCases),
                         tambrel::testing::ByCaseName());

// An open keyring without the system's key: the CONFIRM's save makes a new key and moves the
// system to a new address, so the home table builds the deck's members view again while the
// CONFIRM is still running. The switch is saved where the system went, and the CONFIRM ends
// without touching the view it came from.
class DeckScreenRekeyTest : public DeckScreenTest {
protected:
    MemorySecureStorage keyring;
};

TEST_F(DeckScreenRekeyTest, AConfirmWhoseSaveMovesTheSystemEndsWhereTheSystemWent) {
    graph::installWillowKeystore(*container, std::make_shared<keys::WillowKeystore>(keyring));
    QPointer<DeckToolbar> before = toolbar();
    ASSERT_FALSE(before.isNull());
    fronts::writeStagedFrontChanges(*container, {{"c", true}});
    FrontConfirmButton* confirm = toolbar()->confirmButton();
    ASSERT_TRUE(
        spinUntil([&] { return confirm->isVisible() && confirm->isEnabled() && !saving(); }));
    confirm->click();
    ASSERT_TRUE(spinUntil([&] {
        return !saving() && registry().activeAddress() && *registry().activeAddress() != a;
    }));
    // The view it came from is off the screen at once and taken down over the turns after.
    EXPECT_TRUE(before.isNull() || !before->isVisible());
    EXPECT_TRUE(spinUntil([&] { return before.isNull(); }));
    deck::testing::drainEvents();
    const systems::StoreRef moved = registry().storeFor(*registry().activeAddress());
    ASSERT_TRUE(moved);
    const auto live = fronts::FrontService::currentLiveEvent(*moved);
    ASSERT_TRUE(live.has_value());
    EXPECT_EQ(live->memberIds, Ids{"c"});
    EXPECT_TRUE(staged().empty());
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(screen);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->current(), nullptr) << host->current()->definition().text.toStdString();
}

// The confirm pill's word fits the room its face draws it into, measured with the face's own
// font, in the toolbar at a wide and a narrow window and in both of its states.
TEST_F(DeckScreenTest, TheConfirmWordFitsItsPillAtEveryWidth) {
    FrontConfirmButton* confirm = toolbar()->confirmButton();
    fronts::writeStagedFrontChanges(*container, {{"b", true}});
    ASSERT_TRUE(spinUntil([&] { return confirm->isVisibleTo(toolbar()); }));
    for (const int width : {1000, 600, 360}) {
        window->resize(width, 760);
        screen->resize(width, 760);
        for (const bool saving : {false, true}) {
            confirm->setState(saving, QStringLiteral("front"));
            ASSERT_TRUE(spinUntil([&] { return !confirm->size().isEmpty(); }));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const int needed =
                QFontMetrics(confirm->labelFont()).horizontalAdvance(confirm->text());
            EXPECT_GE(confirm->labelRect().width(), needed)
                << confirm->text().toStdString() << " at a window " << width << " wide";
            EXPECT_GE(confirm->width(), confirm->minimumSizeHint().width());
        }
    }
}

TEST(FrontConfirmButtonTest, SavingDimsAndDisablesAndUsesTheFrontWord) {
    FrontConfirmButton button;
    button.show();
    EXPECT_TRUE(button.pulsing());
    button.setState(true, QStringLiteral("switch"));
    EXPECT_FALSE(button.isEnabled());
    EXPECT_FALSE(button.pulsing());
    EXPECT_EQ(button.text(), QStringLiteral("SAVING"));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("Saving switch changes"));
    EXPECT_DOUBLE_EQ(button.strength(), 0.4);
    button.setState(false, QStringLiteral("switch"));
    EXPECT_TRUE(button.isEnabled());
    EXPECT_TRUE(button.pulsing());
}

// The face as it is drawn, in opaque ink on a clear image: the mark's size (ink left of the
// label) and the label's strongest ink, idle and saving.
TEST(FrontConfirmButtonTest, TheFaceDrawsItsMarkAndDimsItsLabelWhileSaving) {
    struct Case {
        bool saving;
        double markWidth, markHeight;  // the mark's side plus its stroke; 0: not measured
        int labelAlpha;
    };
    const Case cases[] = {
        {false, 14 + 1.6, 0, 255},
        {true, 12 + 1.5, 12 + 1.5, 153},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.saving ? "saving" : "idle");
        QImage image(120, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        const QRect label(40, 0, 80, 40);
        FrontConfirmButton button;
        {
            QPainter painter(&image);
            paintConfirmFace(painter, QPointF(20, 20), label, button.labelFont(),
                             k.saving ? QStringLiteral("SAVING") : QStringLiteral("CONFIRM"),
                             k.saving, Qt::black);
        }
        QRect mark;
        int labelAlpha = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const int alpha = qAlpha(image.pixel(x, y));
                if (alpha == 0) continue;
                if (x < label.left()) {
                    mark |= QRect(x, y, 1, 1);
                } else {
                    labelAlpha = std::max(labelAlpha, alpha);
                }
            }
        }
        EXPECT_NEAR(mark.width(), k.markWidth, 1.0);
        if (k.markHeight > 0) {
            EXPECT_NEAR(mark.height(), k.markHeight, 1.0);
        }
        EXPECT_NEAR(labelAlpha, k.labelAlpha, 3);
    }
}

TEST(FrontConfirmButtonTest, PulseBreathesBetweenItsBounds) {
    EXPECT_DOUBLE_EQ(confirmPulseStrength(0.0), 0.6);
    EXPECT_DOUBLE_EQ(confirmPulseStrength(0.5), 1.0);
    EXPECT_DOUBLE_EQ(confirmPulseStrength(1.0), 0.6);
    EXPECT_NEAR(confirmPulseStrength(0.25), confirmPulseStrength(0.75), 1e-12);
    EXPECT_LT(confirmPulseStrength(0.1), confirmPulseStrength(0.2));
}

// While saving, the ring turns: the button runs its turn only while shown saving, and a turned
// ring is drawn with its gap elsewhere.
TEST(FrontConfirmButtonTest, TheSavingRingTurnsWhileSaving) {
    QWidget host;
    auto* button = new FrontConfirmButton(&host);
    host.show();
    EXPECT_FALSE(button->spinning());
    button->setState(true, QStringLiteral("front"));
    EXPECT_TRUE(button->spinning());
    EXPECT_FALSE(button->pulsing());
    host.hide();
    EXPECT_FALSE(button->spinning());
    host.show();
    EXPECT_TRUE(button->spinning());
    button->setState(false, QStringLiteral("front"));
    EXPECT_FALSE(button->spinning());
    EXPECT_TRUE(button->pulsing());

    const auto ring = [&](double turn) {
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paintConfirmFace(painter, QPointF(20, 20), QRect(40, 0, 0, 40), button->labelFont(),
                         QString(), true, Qt::black, turn);
        painter.end();
        return image;
    };
    // The gap is the quarter from 9 to 12 o'clock at rest; half a turn takes it to 3 to 6.
    const QPoint upperLeft(16, 16);
    const QPoint lowerRight(24, 24);
    EXPECT_EQ(qAlpha(ring(0).pixel(upperLeft)), 0);
    EXPECT_GT(qAlpha(ring(0).pixel(lowerRight)), 0);
    EXPECT_GT(qAlpha(ring(180).pixel(upperLeft)), 0);
    EXPECT_EQ(qAlpha(ring(180).pixel(lowerRight)), 0);
}

// The front tile's title and count read in the person's language like the other tiles'.
TEST_F(DeckScreenTest, TheFrontTileTranslatesItsGlobalTitleAndCounts) {
    class Shouting final : public QTranslator {
    public:
        QString translate(const char* context, const char* source, const char*,
                          int) const override {
            if (QByteArrayView(context) != "FrontScopes") return {};
            return QString::fromUtf8(source).toUpper();
        }
        bool isEmpty() const override { return false; }
    };
    Shouting shouting;
    ASSERT_TRUE(QCoreApplication::installTranslator(&shouting));
    // Nobody fronts here, so the tile speaks of the global front.
    const FrontScopes apart = frontScopesIn(*container);
    ASSERT_FALSE(apart.sameLocalAndGlobal);
    const Terminology words = container->read(terminologyProvider);
    const QString title = QString::fromStdString(frontTitle(apart, words));
    const QString subtitle = QString::fromStdString(frontSubtitle(apart, words));
    const HomeViewSummary front = homeViewSummaries(*container, 1000)["front"];
    QCoreApplication::removeTranslator(&shouting);
    EXPECT_EQ(title, QStringLiteral("GLOBAL front"));
    EXPECT_EQ(subtitle, QStringLiteral("0 LOCAL · 0 GLOBAL"));
    EXPECT_EQ(front.title, title);
}

TEST_F(DeckScreenTest, SectionViewsAndTileSummariesFollowTheSystem) {
    widgets::EnglishPlurals::install();  // as the application does at start
    auto summaries = homeViewSummaries(*container, 1000);
    EXPECT_EQ(summaries["members"].subtitle, QStringLiteral("4 cards"));
    EXPECT_EQ(summaries["tags"].subtitle, QStringLiteral("1 tag"));
    EXPECT_EQ(summaries["tags"].previewItems, std::vector<QString>{QStringLiteral("Work")});
    EXPECT_EQ(summaries["journals"].subtitle, QStringLiteral("0 entries"));
    EXPECT_EQ(summaries["spaces"].subtitle, QStringLiteral("0 spaces"));
    EXPECT_EQ(summaries["timeline"].title, QStringLiteral("Front timeline"));
    // The tiles' miniatures: the member grid in the roster's colours with the deck's columns,
    // one line per tag, no front row while nobody fronts.
    const table::PreviewSketch& grid = summaries["members"].sketch;
    ASSERT_EQ(grid.memberColors.size(), 4u);
    EXPECT_EQ(grid.columns, cardGridMetrics(container->read(cardSizeProvider), 1000).columns);
    EXPECT_EQ(summaries["tags"].sketch.lineCount, 1);
    EXPECT_TRUE(summaries["front"].sketch.frontColors.empty());
    frontNow({"a"});
    ASSERT_TRUE(spinUntil([&] {
        return homeViewSummaries(*container, 1000)["front"].sketch.frontColors.size() == 1;
    }));

    table::ui::TableWorkspace* workspace = screen->table()->workspace();
    ASSERT_NE(workspace, nullptr);
    workspace->state().openOrFocusContainer("tags", std::nullopt);
    ASSERT_TRUE(spinUntil([this] { return screen->findChild<QWidget*>("homeTagsView"); }));
    auto* tags = screen->findChild<tags::ui::TagPoolView*>("homeTagsView");
    ASSERT_NE(tags, nullptr);
    const auto labels = [tags] {
        QStringList rows;
        for (const auto& row : tags->model()->rows()) rows << QString::fromStdString(row.tag.label);
        return rows;
    };
    ASSERT_TRUE(spinUntil([&] { return labels().size() == 1; }));
    EXPECT_EQ(labels(), QStringList{QStringLiteral("Work")});

    // A new tag reaches the open view and the summaries.
    storeA->upsertNode(graph::testing::node("t2", graph::NodeType::Tag, R"({"label":"Rest"})"));
    notifier().flushNow();
    ASSERT_TRUE(spinUntil([&] { return labels().size() == 2; }));
    EXPECT_EQ(homeViewSummaries(*container, 1000)["tags"].subtitle, QStringLiteral("2 tags"));

    // One of each reads in the singular.
    storeA->upsertNode(graph::testing::node("spc_5", graph::NodeType::Space,
                                            R"({"kind":"journalLike","title":"Day"})"));
    storeA->upsertNode(
        graph::testing::node("spc_6", graph::NodeType::Space, R"({"kind":"chat","title":"Talk"})"));
    notifier().flushNow();
    ASSERT_TRUE(spinUntil([&] {
        auto now = homeViewSummaries(*container, 1000);
        return now["journals"].subtitle == QStringLiteral("1 entry") &&
               now["spaces"].subtitle == QStringLiteral("1 space");
    }));
}

TEST_F(DeckScreenTest, TheJournalsViewCountsAndListsTheEntries) {
    table::ui::TableWorkspace* workspace = screen->table()->workspace();
    ASSERT_NE(workspace, nullptr);
    workspace->state().openOrFocusContainer("journals", std::nullopt);
    ASSERT_TRUE(spinUntil([this] { return screen->findChild<QWidget*>("homeJournalsView"); }));
    auto* journals = screen->findChild<QWidget*>("homeJournalsView");
    EXPECT_TRUE(journals->findChildren<QLabel*>("journalPoolEntryTitle").isEmpty());

    // A journal entry and a legacy one count; a chat space does not.
    storeA->upsertNode(graph::testing::node(
        "spc_1", graph::NodeType::Space,
        R"({"kind":"journalLike","title":"Journal","legacyTitle":"Monday","createdAt":1})"));
    storeA->upsertNode(graph::testing::node("jrn_2", graph::NodeType::JournalEntry,
                                            R"({"title":"Older","createdAt":0})"));
    storeA->upsertNode(
        graph::testing::node("spc_3", graph::NodeType::Space, R"({"kind":"chat","title":"Chat"})"));
    notifier().flushNow();
    ASSERT_TRUE(spinUntil(
        [&] { return journals->findChildren<QLabel*>("journalPoolEntryTitle").size() == 2; }));
    QStringList rows;
    for (auto* row : journals->findChildren<QLabel*>("journalPoolEntryTitle")) {
        rows << row->text();
    }
    EXPECT_EQ(rows.join("|"), QStringLiteral("Monday|Older"));
    ASSERT_TRUE(spinUntil([&] {
        return homeViewSummaries(*container, 1000)["journals"].subtitle ==
               QStringLiteral("2 entries");
    }));

    // "+" opens a new entry and a row opens its entry.
    shell::RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    shell::Router router(facts);
    router.go("/");
    widgets::markRouterHost(window.get(), router);
    auto* add = journals->findChild<QToolButton*>("journalPoolAdd");
    ASSERT_NE(add, nullptr);
    add->click();
    EXPECT_EQ(router.location(), "/journal/new");
    auto* row = journals->findChild<QWidget*>("journalPoolEntry");
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(router.location(), "/journal/spc_1");
}

TEST_F(DeckScreenTest, TheHeadspaceViewOpensTheHeadspaceMap) {
    table::ui::TableWorkspace* workspace = screen->table()->workspace();
    ASSERT_NE(workspace, nullptr);
    workspace->state().openOrFocusContainer("headspace", std::nullopt);
    ASSERT_TRUE(spinUntil([this] { return screen->findChild<QWidget*>("headspaceHomeView"); }));
    auto* open = screen->findChild<QPushButton*>("openHeadspaceButton");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), QStringLiteral("Open headspace"));
    EXPECT_FALSE(open->icon().isNull());
    shell::RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    shell::Router router(facts);
    router.go("/");
    widgets::markRouterHost(window.get(), router);
    open->click();
    EXPECT_EQ(router.location(), "/headspace");
    EXPECT_EQ(router.pages().size(), 2u);
}

// A deck beside the active system's, showing another system, edits the system it shows: the
// route names it, as a member's page from that deck does.
TEST_F(DeckScreenTest, EditSystemFromADeckOfAnotherSystemNamesThatSystem) {
    shell::RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    shell::Router router(facts);
    state::Container panel(*container,
                           {systems::viewAddressProvider.overrideWithValue(graph::SystemId{b})});
    QWidget host;
    tambrel::ui::setContainerOf(&host, &panel);
    widgets::markRouterHost(&host, router);
    host.resize(1000, 760);
    auto* other = new DeckScreen(0, &host);
    other->resize(host.size());
    host.show();
    auto* edit = other->findChild<QToolButton*>(QStringLiteral("editButton"));
    ASSERT_NE(edit, nullptr);
    router.go("/");
    edit->click();
    const std::optional<shell::Location> shown = shell::Location::parse(router.location());
    ASSERT_TRUE(shown.has_value()) << router.location();
    EXPECT_EQ(shown->path, "/system/edit");
    EXPECT_EQ(shown->queryValue("sys"), b.key());

    // The active system's own deck names none.
    auto* own = screen->findChild<QToolButton*>(QStringLiteral("editButton"));
    widgets::markRouterHost(window.get(), router);
    router.go("/");
    own->click();
    EXPECT_EQ(router.location(), "/system/edit");
}

// The top bar's "Edit system" and settings buttons open the profile editor and the settings for
// the user's own system; a generated collection has no profile, so both open the sheet that
// tells where its cards come from, and the router stays where it was.
TEST_F(DeckScreenTest, AGeneratedSystemsEditAndSettingsButtonsOpenItsCardSource) {
    shell::RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    shell::Router router(facts);
    widgets::markRouterHost(window.get(), router);
    auto* edit = screen->findChild<QToolButton*>(QStringLiteral("editButton"));
    auto* settings = screen->findChild<QToolButton*>(QStringLiteral("settingsButton"));
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(settings, nullptr);
    router.go("/");
    edit->click();
    EXPECT_EQ(router.location(), "/system/edit");
    router.go("/");
    settings->click();
    EXPECT_EQ(router.location(), "/settings");
    EXPECT_EQ(shownTopLevel<CardSourceSheet>(), nullptr);

    const struct {
        graph::SystemKind kind;
        graph::SystemMode mode;
        QString source;
    } generated[] = {
        {graph::SystemKind::TouhouGen, graph::SystemMode::Collectathon, QStringLiteral("Vezev")},
        {graph::SystemKind::UserOwned, graph::SystemMode::Collectathon, QStringLiteral("Yours")}};
    for (const auto& g : generated) {
        systems::SystemRegistryEntry entry = *registry().entryFor(a);
        entry.name = "Neon Orchard";
        entry.cutePhrase = "Neon Laser Glimmer Fox";
        entry.memberCount = 4;
        entry.kind = g.kind;
        entry.mode = g.mode;
        registry().putEntryAndNotify(entry);
        for (QToolButton* button : {edit, settings}) {
            router.go("/");
            button->click();
            auto* sheet = shownTopLevel<CardSourceSheet>();
            ASSERT_NE(sheet, nullptr) << button->objectName().toStdString();
            EXPECT_EQ(router.location(), "/");
            EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("cardSourceTitle"))->text(),
                      QStringLiteral("Neon Orchard"));
            EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("cardSourceKind"))->text(),
                      g.source + QStringLiteral(" · 4 cards"));
            EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("systemSeedPhrase"))->text(),
                      QStringLiteral("Neon Laser Glimmer Fox"));
            // It rests on the window's bottom edge.
            EXPECT_EQ(sheet->geometry().bottom(), window->geometry().bottom());
            // Its tile opens the spread of rarities the seed rolled.
            auto* rolls = sheet->findChild<RollDistributionTile*>();
            ASSERT_NE(rolls, nullptr);
            rolls->click();
            DeckInfoSheet* spread = nullptr;
            ASSERT_TRUE(spinUntil([&] {
                spread = shownTopLevel<DeckInfoSheet>();
                return spread && spread->findChild<RarityDistributionView*>();
            }));
            spread->close();
            deck::testing::drainEvents();
            sheet->findChild<QPushButton*>(QStringLiteral("cardSourceClose"))->click();
            deck::testing::drainEvents();
            EXPECT_EQ(shownTopLevel<CardSourceSheet>(), nullptr);
        }
    }
}

TEST_F(DeckScreenTest, ThePortableViewHoldsTheSnapshotsPage) {
    table::ui::TableWorkspace* workspace = screen->table()->workspace();
    ASSERT_NE(workspace, nullptr);
    workspace->state().openOrFocusContainer("portable", std::nullopt);
    ASSERT_TRUE(spinUntil([this] { return screen->findChild<QWidget*>("snapshotsPage"); }));
    auto* snapshotNow = screen->findChild<QPushButton*>("snapshotNowButton");
    ASSERT_NE(snapshotNow, nullptr);
    EXPECT_EQ(snapshotNow->text(), QStringLiteral("Snapshot now"));
    EXPECT_TRUE(snapshotNow->isEnabled());
}

TEST_F(DeckScreenTest, ShiftSlashOpensTheKeyboardHelpAndEscapeClosesIt) {
    screen->setFocus();
    QTest::keyClick(screen, Qt::Key_Slash, Qt::ShiftModifier);
    ASSERT_NE(screen->keyboardHelp(), nullptr);
    QTest::keyClick(screen, Qt::Key_J);  // swallowed while open
    EXPECT_NE(screen->keyboardHelp(), nullptr);
    QTest::keyClick(screen, Qt::Key_Escape);
    EXPECT_EQ(screen->keyboardHelp(), nullptr);
}

// The help names the deck with the user's own word.
TEST_F(DeckScreenTest, TheKeyboardHelpNamesTheDeckWithTheUsersWord) {
    Terminology words = container->read(terminologyProvider);
    words.deckLabel = "Spread";
    ASSERT_TRUE(runTask(container->notifier(terminologyProvider).saveTerminology(words)));
    screen->setFocus();
    QTest::keyClick(screen, Qt::Key_Slash, Qt::ShiftModifier);
    ASSERT_NE(screen->keyboardHelp(), nullptr);
    QStringList titles;
    for (auto* title :
         screen->keyboardHelp()->findChildren<QLabel*>(QStringLiteral("shortcutTableTitle"))) {
        titles << title->text();
    }
    EXPECT_EQ(titles.join(QStringLiteral(" | ")).toStdString(),
              "MOVE AROUND THE SPREAD | ELSEWHERE IN THE APP");
}

// The deck route shows the roster on its own page, which takes the keyboard for the deck's walk.
TEST_F(DeckScreenTest, DeckRouteShowsTheRosterAndWalksWithTheKeyboard) {
    tambrel::ui::ScreenRegistry screens;
    addDeckScreens(screens);
    ASSERT_TRUE(screens.faults().empty());
    shell::RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    shell::Router router(facts);
    widgets::markRouterHost(window.get(), router);
    router.push("/deck");
    const shell::Router::Page& page = router.current();
    ASSERT_EQ(page.match.route->pattern, "/deck");
    const tambrel::ui::ScreenBuilder* builder = screens.find("/deck");
    ASSERT_NE(builder, nullptr);
    screen->hide();
    QWidget* deck = (*builder)(tambrel::ui::ScreenRequest{page.match, router, page.key});
    deck->setParent(window.get());
    deck->resize(window->size());
    deck->show();
    DeckGrid* roster = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        roster = deck->findChild<DeckGrid*>();
        return roster && roster->visibleIds().size() == 4;
    }));
    ASSERT_TRUE(spinUntil([&] { return deck->hasFocus(); }));
    EXPECT_EQ(container->read(deckFocusedIndexProvider), -1);
    QTest::keyClick(deck, Qt::Key_J);
    EXPECT_GE(container->read(deckFocusedIndexProvider), 0);
}

// The deck route over a container whose read of the device's systems is held until `released`,
// then ends in a failure when `fails` is set, else with no system.
class DeckRouteReadTest : public DeckScreenTest {
protected:
    void SetUp() override {
        extraOverrides.push_back(shell::importResultProvider.overrideWith(
            [held = held](state::Ref) -> QCoro::Task<std::optional<shell::MemberView>> {
                while (!held->released) co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                if (held->fails) throw std::runtime_error("graph index: bad magic 0x1f");
                co_return std::nullopt;
            }));
        DeckScreenTest::SetUp();
        screen->hide();
    }
    QWidget* openDeckRoute() {
        tambrel::ui::ScreenRegistry screens;
        addDeckScreens(screens);
        shell::RouteFacts facts;
        facts.systems = true;
        shell::Router router(facts);
        router.push("/deck");
        QWidget* page = (*screens.find("/deck"))(
            tambrel::ui::ScreenRequest{router.current().match, router, router.current().key});
        page->setParent(window.get());
        page->resize(window->size());
        page->show();
        return page;
    }
    struct Held {
        bool released = false;
        bool fails = false;
    };
    std::shared_ptr<Held> held = std::make_shared<Held>();
};

// While the device's systems are read the deck route shows its placeholder cards, then the deck.
TEST_F(DeckRouteReadTest, ItShowsThePlaceholdersUntilTheSystemsAreRead) {
    QWidget* page = openDeckRoute();
    for (int i = 0; i < 20; ++i) deck::testing::drainEvents();
    auto* loading = page->findChild<fronts::ui::DeckLoadingView*>();
    ASSERT_NE(loading, nullptr);
    EXPECT_TRUE(loading->isVisible());
    auto* title = loading->findChild<QLabel*>(QStringLiteral("deckLoadingTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Reading the cards…"));
    auto* cards = loading->findChild<widgets::SkeletonCardGrid*>();
    ASSERT_NE(cards, nullptr);
    EXPECT_EQ(cards->accessibleName(), QStringLiteral("Loading"));
    EXPECT_EQ(page->findChild<DeckGrid*>(), nullptr);

    held->released = true;
    DeckGrid* roster = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        roster = page->findChild<DeckGrid*>();
        return roster && roster->isVisible() && roster->visibleIds().size() == 4;
    }));
    EXPECT_FALSE(loading->isVisible());
}

// A failed read shows the failure in one sentence, not the technical cause.
TEST_F(DeckRouteReadTest, AFailedReadShowsTheFailureNotTheDeck) {
    held->released = true;
    held->fails = true;
    QWidget* page = openDeckRoute();
    fronts::ui::DeckErrorView* failure = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        failure = page->findChild<fronts::ui::DeckErrorView*>();
        return failure && failure->isVisible();
    }));
    auto* title = failure->findChild<QLabel*>(QStringLiteral("deckErrorTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("The reading failed."));
    EXPECT_TRUE(failure->sentence().startsWith(QStringLiteral("Couldn't ")))
        << failure->sentence().toStdString();
    EXPECT_FALSE(failure->sentence().contains(QStringLiteral("magic")));
    EXPECT_NE(failure->findChild<QWidget*>(QStringLiteral("deckErrorIcon")), nullptr);
    EXPECT_EQ(page->findChild<DeckGrid*>(), nullptr);
}

// On the table, the members view's header has a button that opens the deck on its own page;
// that page, being the deck already, has none.
TEST_F(DeckScreenTest, TheTablesDeckOpensItsOwnPageFromAButton) {
    Terminology words = container->read(terminologyProvider);
    words.deckLabel = "Spread";
    ASSERT_TRUE(runTask(container->notifier(terminologyProvider).saveTerminology(words)));
    shell::RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    shell::Router router(facts);
    router.go("/");
    widgets::markRouterHost(window.get(), router);
    QToolButton* open = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        open = screen->findChild<QToolButton*>(QStringLiteral("deckOpenPageButton"));
        return open && open->isVisible() && open->toolTip().contains(QStringLiteral("spread"));
    }));
    EXPECT_EQ(open->toolTip(), QStringLiteral("Open the spread on its own page"));
    QTest::mouseClick(open, Qt::LeftButton);
    EXPECT_EQ(router.location(), "/deck");

    tambrel::ui::ScreenRegistry screens;
    addDeckScreens(screens);
    const shell::Router::Page& page = router.current();
    QWidget* deck =
        (*screens.find("/deck"))(tambrel::ui::ScreenRequest{page.match, router, page.key});
    deck->setParent(window.get());
    deck->resize(window->size());
    screen->hide();
    deck->show();
    ASSERT_TRUE(spinUntil([&] { return deck->findChild<DeckGrid*>() != nullptr; }));
    auto* none = deck->findChild<QToolButton*>(QStringLiteral("deckOpenPageButton"));
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->isVisible());
}

// A panel pinned to another system writes there, whichever system the main panel views.
TEST_F(DeckScreenTest, APinnedPanelsFrontWriteLandsInItsOwnSystem) {
    storeB->upsertNode(graph::testing::node("x", graph::NodeType::Member, R"({"name":"x"})"));
    setConfirmation(false);
    std::vector<state::Container*> panels;
    screen->hide();
    auto* home = new MultiPanelHome(
        [&panels](int, QWidget* parent) -> QWidget* {
            panels.push_back(tambrel::ui::containerOf(parent));
            return new QWidget(parent);
        },
        window.get());
    home->resize(1200, 700);
    home->show();
    home->pinSystemPanel(systems::SystemId{b});
    ASSERT_TRUE(spinUntil([&] { return home->shownPanels().size() == 2; }));
    state::Container* pinned = tambrel::ui::containerOf(home->shownPanels()[1]);
    ASSERT_NE(pinned, nullptr);
    ASSERT_NE(pinned, container.get());

    auto write = fronts::toggleFrontStaged(*pinned, "x", false, FrontActionMode::AddToFront);
    runTask(std::move(write));
    const auto liveB = fronts::FrontService::currentLiveEvent(*storeB);
    ASSERT_TRUE(liveB.has_value());
    EXPECT_EQ(liveB->memberIds, Ids{"x"});
    EXPECT_TRUE(liveIds().empty());
}

// A panel pinned to a generated system shows its deck but takes no front change: a double tap
// on a card, at once or through CONFIRM, ends in a sentence that says so, and its front stays.
TEST_F(DeckScreenTest, APinnedReadOnlyPanelSaysItsFrontDidNotChange) {
    storeB->upsertNode(graph::testing::node("x", graph::NodeType::Member, R"({"name":"Ex"})"));
    systems::SystemRegistryEntry entry = *registry().entryFor(b);
    entry.kind = graph::SystemKind::TouhouGen;
    entry.mode = graph::SystemMode::Collectathon;
    registry().putEntryAndNotify(entry);
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(screen);
    ASSERT_NE(host, nullptr);
    const auto snackText = [host] {
        return host->current() != nullptr ? host->current()->definition().text : QString();
    };
    screen->hide();
    auto* home = new MultiPanelHome(
        [this](int index, QWidget* parent) -> QWidget* {
            if (index == 0) return new QWidget(parent);
            return newDeckMembersView(*tambrel::ui::containerOf(parent), clock, parent);
        },
        window.get());
    home->resize(1200, 700);
    home->show();
    home->pinSystemPanel(systems::SystemId{b});
    ASSERT_TRUE(spinUntil([&] { return home->shownPanels().size() == 2; }));
    QWidget* panel = home->shownPanels()[1];
    MemberCardView* x = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        x = card(panel, "x");
        return x != nullptr && x->isVisible();
    }));

    const struct {
        bool confirming;
        QString action;
    } ways[] = {{false, QStringLiteral("change the front")},
                {true, QStringLiteral("save the front")}};
    for (const auto& way : ways) {
        const bool confirming = way.confirming;
        SCOPED_TRACE(confirming ? "through CONFIRM" : "at once");
        host->hideCurrent();
        setConfirmation(confirming);
        QTest::mousePress(x, Qt::LeftButton, {}, QPoint(40, 40));
        QTest::mouseRelease(x, Qt::LeftButton, {}, QPoint(40, 40));
        QTest::mouseDClick(x, Qt::LeftButton, {}, QPoint(40, 40));
        QTest::mouseRelease(x, Qt::LeftButton, {}, QPoint(40, 40));
        if (confirming) {
            auto* toolbar = panel->findChild<DeckToolbar*>();
            ASSERT_NE(toolbar, nullptr);
            FrontConfirmButton* confirm = toolbar->confirmButton();
            ASSERT_TRUE(spinUntil([&] { return confirm->isVisible() && confirm->isEnabled(); }));
            QTest::mouseClick(confirm, Qt::LeftButton);
        }
        const QString said = QStringLiteral("Couldn't ") + way.action +
                             QStringLiteral(
                                 " \u2014 this system is read-only here, so nothing "
                                 "changed.");
        EXPECT_TRUE(spinUntil([&] { return snackText() == said; })) << snackText().toStdString();
        EXPECT_FALSE(fronts::FrontService::currentLiveEvent(*storeB).has_value());
    }
}

// A front card carried onto the deck of a read-only view stays in front, and so does a custom
// front taken out from its card; the view says so each time.
TEST_F(DeckScreenTest, AFrontCardCarriedOntoAReadOnlyDeckSaysItStays) {
    storeB->upsertNode(graph::testing::node("x", graph::NodeType::Member, R"({"name":"Ex"})"));
    storeB->upsertNode(graph::testing::node("y", graph::NodeType::Member, R"({"name":"Why"})"));
    storeB->upsertNode(graph::testing::node("cf_duo", graph::NodeType::Member,
                                            R"({"name":"Duo","kind":"customFront"})"));
    registry().setActive(b);
    frontNow({"x", "cf_duo"});
    registry().setActive(a);
    settle();
    setConfirmation(false);
    systems::SystemRegistryEntry entry = *registry().entryFor(b);
    entry.kind = graph::SystemKind::PpGen;
    registry().putEntryAndNotify(entry);
    state::Container panel(*container,
                           {systems::viewAddressProvider.overrideWithValue(graph::SystemId{b})});
    screen->hide();
    auto* layer = new widgets::DropZoneLayerHost(window.get());
    layer->resize(1000, 760);
    tambrel::ui::setContainerOf(layer, &panel);
    QWidget* view = newDeckMembersView(panel, clock);
    layer->setContent(view);
    layer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(layer);
    ASSERT_NE(host, nullptr);
    const auto snackText = [host] {
        return host->current() != nullptr ? host->current()->definition().text : QString();
    };
    widgets::CardDragSource* front = nullptr;
    DeckGrid* deck = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        auto* card = view->findChild<QWidget*>(QStringLiteral("frontCard:m:x"));
        front = card ? card->findChild<widgets::CardDragSource*>() : nullptr;
        deck = view->findChild<DeckGrid*>();
        return front && front->isVisible() && deck && deck->targetOf("y") &&
               deck->targetOf("y")->isVisible();
    }));
    QWidget* w = front->child();
    widgets::CardDropTarget* onto = deck->targetOf("y");
    const QPoint inside = w->mapFromGlobal(onto->mapToGlobal(onto->rect().center()));
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(w, QPoint(14, 10));
    QTest::mouseMove(w, inside);
    ASSERT_EQ(layer->layer().label(), std::optional<QString>(QStringLiteral("Unfront")));
    QTest::mouseRelease(w, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(spinUntil([&] {
        return snackText() == QStringLiteral(
                                  "Couldn't change the front \u2014 this system is "
                                  "read-only here, so nothing changed.");
    })) << snackText().toStdString();
    const Ids before{"x", "cf_duo"};
    auto live = fronts::FrontService::currentLiveEvent(*storeB);
    ASSERT_TRUE(live.has_value());
    EXPECT_EQ(live->memberIds, before);

    host->hideCurrent();
    auto* duo = view->findChild<FrontZoneCard*>(QStringLiteral("frontCard:cf:cf_duo"));
    ASSERT_NE(duo, nullptr);
    ASSERT_TRUE(duo->triggerAccessibilityAction(QStringLiteral("Unfront")));
    EXPECT_TRUE(spinUntil([&] {
        return snackText() == QStringLiteral(
                                  "Couldn't change the front \u2014 this system is "
                                  "read-only here, so nothing changed.");
    })) << snackText().toStdString();
    live = fronts::FrontService::currentLiveEvent(*storeB);
    ASSERT_TRUE(live.has_value());
    EXPECT_EQ(live->memberIds, before);
    delete layer;
    deck::testing::drainEvents();
}

// Parking takes cards of the active system; a card of another system shown in a panel says why
// it stays where it is instead of doing nothing.
TEST_F(DeckScreenTest, ParkingACardOfASystemNotActiveSaysWhyNothingChanged) {
    storeB->upsertNode(graph::testing::node("y", graph::NodeType::Member, R"({"name":"Why"})"));
    settle();
    state::Container panel(*container,
                           {systems::viewAddressProvider.overrideWithValue(graph::SystemId{b})});
    screen->hide();
    auto* layer = new widgets::DropZoneLayerHost(window.get());
    layer->resize(1000, 760);
    tambrel::ui::setContainerOf(layer, &panel);
    QWidget* view = newDeckMembersView(panel, clock);
    layer->setContent(view);
    layer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(layer);
    ASSERT_NE(host, nullptr);
    DeckGrid* deck = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        deck = view->findChild<DeckGrid*>();
        return deck && deck->targetOf("y") != nullptr;
    }));
    for (DeckGrid::MenuEntry& entry : deck->menuEntries("y")) {
        if (entry.label == QStringLiteral("Park")) entry.run();
    }
    ASSERT_NE(host->current(), nullptr);
    EXPECT_EQ(host->current()->definition().text,
              QStringLiteral("Couldn't park this card \u2014 only cards of the active system go "
                             "on the side deck, so nothing changed. Switch to its system to park "
                             "it."));
    EXPECT_TRUE(panel.read(sideDeckProvider).empty());
}

// Arranging the cards of a system shown read-only writes nothing into it, and the view says so.
TEST_F(DeckScreenTest, ArrangingAReadOnlyDeckSaysItsOrderStays) {
    for (const char* id : {"x", "y"}) {
        storeB->upsertNode(graph::testing::node(id, graph::NodeType::Member,
                                                std::string(R"({"name":")") + id + "\"}"));
    }
    systems::SystemRegistryEntry entry = *registry().entryFor(b);
    entry.kind = graph::SystemKind::PpGen;
    registry().putEntryAndNotify(entry);
    settle();
    ASSERT_TRUE(runTask(container->notifier(deckOrderLockedProvider).set(false)));
    state::Container panel(*container,
                           {systems::viewAddressProvider.overrideWithValue(graph::SystemId{b})});
    screen->hide();
    auto* layer = new widgets::DropZoneLayerHost(window.get());
    layer->resize(1000, 760);
    tambrel::ui::setContainerOf(layer, &panel);
    QWidget* view = newDeckMembersView(panel, clock);
    layer->setContent(view);
    layer->show();
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(layer);
    ASSERT_NE(host, nullptr);
    DeckGrid* deck = nullptr;
    ASSERT_TRUE(tambrel::testing::waitUntil([&] {
        deck = view->findChild<DeckGrid*>();
        return deck && deck->visibleIds().size() == 2;
    }));
    const std::vector<std::string> before = deck->visibleIds();
    for (DeckGrid::MenuEntry& item : deck->menuEntries(before.front())) {
        if (item.label == QStringLiteral("Arrange later")) item.run();
    }
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return host->current() != nullptr; }));
    EXPECT_EQ(host->current()->definition().text,
              QStringLiteral("Couldn't arrange the cards \u2014 this system is read-only here, so "
                             "nothing changed."));
    for (const char* id : {"x", "y"}) {
        EXPECT_FALSE(storeB->nodeById(id)->properties.json().contains("deckRank")) << id;
    }
    EXPECT_EQ(deck->visibleIds(), before);
    delete layer;
    deck::testing::drainEvents();
}

// Arranging two fronting cards puts the front in the deck's new order as well.
TEST_F(DeckScreenTest, ArrangingCoFrontersReordersTheFront) {
    setConfirmation(false);
    ASSERT_TRUE(runTask(container->notifier(deckOrderLockedProvider).set(false)));
    frontNow({"a", "b"});
    DeckGrid* deck = grid();
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return deck->visibleIds().size() == 4; }));
    // The front reads a, b; the deck now puts b before a.
    std::vector<std::string> order{"b", "a"};
    for (const std::string& id : deck->visibleIds()) {
        if (id != "a" && id != "b") order.push_back(id);
    }
    runTask(deck->applyDeckOrder("b", order));
    ASSERT_TRUE(tambrel::testing::waitUntil([&] {
        notifier().flushNow();
        return liveIds() == Ids{"b", "a"};
    })) << ::testing::PrintToString(liveIds());
}

// Switching to another system and back, the deck keeps its front row with its fronter's card
// while a member of the system shown fronts.
TEST_F(DeckScreenTest, TheFrontOnTheDeckStaysAcrossASwitchOfSystems) {
    storeB->upsertNode(graph::testing::node("x", graph::NodeType::Member, R"({"name":"Ex"})"));
    frontNow({"a"});
    const auto frontCardShown = [this](const std::string& id) {
        for (auto* section : screen->findChildren<FrontOnDeckSection*>()) {
            if (!section->isVisible()) continue;
            auto* front = section->findChild<QWidget*>(QStringLiteral("frontCard:m:") +
                                                       QString::fromStdString(id));
            if (front != nullptr && front->isVisible()) return true;
        }
        return false;
    };
    ASSERT_TRUE(spinUntil([&] { return frontCardShown("a"); }));
    registry().setActive(b);
    deck::testing::drainEvents();
    frontNow({"x"});
    EXPECT_TRUE(spinUntil([&] { return frontCardShown("x"); }));
    registry().setActive(a);
    deck::testing::drainEvents();
    settle();
    EXPECT_TRUE(spinUntil([&] { return frontCardShown("a"); }));
}

// The tags and journals containers carry their home sections' icons: a price tag, an open book.
TEST_F(DeckScreenTest, TheTagsAndJournalsContainersShowTheirSectionsIcons) {
    auto* table = screen->findChild<table::ui::HomeTable*>();
    ASSERT_NE(table, nullptr);
    const auto iconOfFrame = [&](const QString& title) -> std::optional<QImage> {
        for (auto* frame : table->workspace()->findChildren<table::ui::TableCanvasFrame*>()) {
            if (frame->entry().title == title) return frame->entry().icon.pixmap(48).toImage();
        }
        return std::nullopt;
    };
    ASSERT_TRUE(spinUntil([&] { return iconOfFrame(QStringLiteral("Tags")).has_value(); }));
    const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
    const struct {
        QString title;
        widgets::IconKind kind;
    } cases[] = {{QStringLiteral("Tags"), widgets::IconKind::PriceTag},
                 {QStringLiteral("Journals"), widgets::IconKind::Book}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        const std::optional<QImage> shown = iconOfFrame(c.title);
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(*shown, widgets::icon(c.kind, accent, 48).pixmap(48).toImage());
    }
}

// A switch of the viewed system makes the home table's workspace and its containers anew: their
// icons are the ones drawn before, not drawn again with each switch.
TEST_F(DeckScreenTest, ASwitchOfSystemsKeepsTheContainersIconsDrawnBefore) {
    auto* table = screen->findChild<table::ui::HomeTable*>();
    ASSERT_NE(table, nullptr);
    // The icons the canvas's frames show, one for each kind of container.
    const auto iconKeys = [&] {
        std::set<qint64> keys;
        for (auto* frame : table->workspace()->findChildren<table::ui::TableCanvasFrame*>()) {
            keys.insert(frame->entry().icon.cacheKey());
        }
        return keys;
    };
    ASSERT_TRUE(spinUntil([&] { return iconKeys().size() > 1; }));
    const std::set<qint64> before = iconKeys();
    registry().setActive(b);
    deck::testing::drainEvents();
    ASSERT_TRUE(spinUntil([&] { return iconKeys().size() == before.size(); }));
    EXPECT_EQ(iconKeys(), before);
    registry().setActive(a);
    deck::testing::drainEvents();
    ASSERT_TRUE(spinUntil([&] { return iconKeys().size() == before.size(); }));
    EXPECT_EQ(iconKeys(), before);
}

// The front zone on the deck keeps its level under "zone_collapse_front-on-deck": super-collapsed
// it shows its header alone, and it grows and shrinks to each level over 240 ms.
TEST_F(DeckScreenTest, TheFrontZoneOnTheDeckFollowsItsStoredLevel) {
    FrontOnDeckSection* section = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (auto* s : screen->findChildren<FrontOnDeckSection*>()) {
            if (s->isVisible()) section = s;
        }
        return section != nullptr;
    }));
    EXPECT_TRUE(section->body()->isVisible());
    auto& zone = container->notifier(zoneCollapseProvider(kFrontOnDeckZone));
    runTask(zone.set(ZoneCollapseLevel::SuperCollapsed));
    ASSERT_TRUE(spinUntil([&] { return !section->body()->isVisible(); }));
    EXPECT_TRUE(section->header()->isVisible());
    EXPECT_EQ(prefs->getString("zone_collapse_front-on-deck"), "superCollapsed");
    EXPECT_EQ(section->sizeMove()->duration(), 240);
    EXPECT_EQ(section->sizeMove()->state(), QAbstractAnimation::Running);
    const QEasingCurve curve = section->sizeMove()->easingCurve();
    EXPECT_EQ(curve.type(), QEasingCurve::BezierSpline);
    EXPECT_NEAR(curve.valueForProgress(0.5), 0.895, 0.02);

    // Collapsed shows the front as expanded does.
    runTask(zone.set(ZoneCollapseLevel::Collapsed));
    ASSERT_TRUE(spinUntil([&] { return section->body()->isVisible(); }));
}

// The front on the deck steps aside while a front container is in view beside it (not while it
// waits on another slide), and holding its header switches it off for good.
TEST_F(DeckScreenTest, FrontOnTheDeckGivesWayToTheFrontViewAndHidesWhenHeld) {
    // The section of the members view on screen (the table may build a container's view anew
    // when its layout changes).
    const auto shown = [this]() -> FrontOnDeckSection* {
        for (auto* section : screen->findChildren<FrontOnDeckSection*>()) {
            if (section->parentWidget()->isVisible()) return section;
        }
        return nullptr;
    };
    ASSERT_TRUE(spinUntil([&] { return shown() != nullptr; }));
    table::TableWorkspaceState& table = screen->table()->workspace()->state();
    const auto frontOpen = [&] {
        for (const auto& entry : table.arrangement().entries()) {
            if (entry.source == "front" && !entry.collapsed) return true;
        }
        return false;
    };
    ASSERT_FALSE(frontOpen());
    EXPECT_TRUE(shown()->isVisible());
    EXPECT_EQ(shown()->header()->text(), QStringLiteral("FRONT"));

    // A tap flips the layout, in memory only.
    const bool horizontal = container->read(deckFrontHorizontalProvider);
    shown()->header()->click();
    EXPECT_NE(container->read(deckFrontHorizontalProvider), horizontal);

    table.openOrFocusContainer("front", std::nullopt);
    ASSERT_TRUE(spinUntil(frontOpen));
    // On the slide canvas the front container is a slide of its own, out of view.
    table.openOrFocusContainer("members", std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return shown() != nullptr; }));
    EXPECT_TRUE(shown()->isVisible());
    // Scrolled, every open container is in view.
    ASSERT_TRUE(runTask(container->notifier(tableLayoutModeProvider).set(TableLayoutMode::Scroll)));
    EXPECT_TRUE(spinUntil([&] { return shown() && !shown()->isVisible(); }));

    shown()->setFrontShownElsewhere(false);
    EXPECT_TRUE(shown()->isVisible());
    shown()->hold();
    ASSERT_TRUE(spinUntil([&] { return !container->read(deckFrontViewEnabledProvider); }));
    EXPECT_TRUE(spinUntil([&] { return shown() && !shown()->isVisible(); }));
}

// The front on the deck is the front rows inside the deck's own frame: the deck shows one
// system chip, one front header with one card size control, and one scroll area, never a
// second of each from the front view inside it.
TEST_F(DeckScreenTest, TheFrontOnTheDeckAddsNoSecondChromeOfItsOwn) {
    frontNow({"a"});
    FrontOnDeckSection* section = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (auto* s : screen->findChildren<FrontOnDeckSection*>()) {
            if (s->isVisible()) section = s;
        }
        return section != nullptr;
    }));
    QWidget* deck = section->parentWidget();
    ASSERT_NE(deck, nullptr);
    const auto shown = [](const auto& widgets) {
        int n = 0;
        for (const QWidget* w : widgets) n += w->isVisible() ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(spinUntil([&] { return !section->findChildren<MemberCardView*>().isEmpty(); }));
    EXPECT_EQ(shown(deck->findChildren<SubsystemsStrip*>()), 1);
    EXPECT_EQ(shown(section->findChildren<SubsystemsStrip*>()), 0);
    EXPECT_EQ(shown(section->findChildren<widgets::CardSizeStepper*>()), 1);
    EXPECT_TRUE(section->findChildren<QScrollArea*>().isEmpty());
    int frontTitles = 0;
    for (const QLabel* label : section->findChildren<QLabel*>()) {
        if (label->isVisible() &&
            label->text().compare(QStringLiteral("FRONT"), Qt::CaseInsensitive) == 0) {
            ++frontTitles;
        }
    }
    EXPECT_EQ(frontTitles, 0) << "the section's header button is its only title";
    EXPECT_EQ(section->header()->text(), QStringLiteral("FRONT"));
}

TEST_F(DeckScreenTest, ScopeChipNamesTheSubsystemPulsesAndClearsTheScope) {
    QPushButton* chip = toolbar()->scopeChip();
    EXPECT_FALSE(chip->isVisibleTo(toolbar()));
    view().notifier(fronts::subsystemScopeProvider).set(std::string("t1"));
    ASSERT_TRUE(spinUntil([&] { return chip->isVisibleTo(toolbar()); }));
    EXPECT_EQ(chip->text(), QStringLiteral("in: Work"));
    EXPECT_EQ(chip->accessibleName(), QStringLiteral("Clear scope filter: Work"));
    EXPECT_TRUE(toolbar()->scopeChipPulsing());

    // With animations off the chip stands still at its end state.
    widgets::lookNotifier().setReducedMotion(true);
    view().notifier(deckSearchQueryProvider).set("a");
    ASSERT_TRUE(spinUntil([&] { return !toolbar()->scopeChipPulsing(); }));
    widgets::lookNotifier().setReducedMotion(false);

    chip->click();
    EXPECT_EQ(view().read(fronts::subsystemScopeProvider), std::nullopt);
    EXPECT_TRUE(spinUntil([&] { return !chip->isVisibleTo(toolbar()); }));
}

// A subsystem with none of the deck's members: the count says how many of how many show, and
// the empty deck says nothing matches rather than asking for a first member.
TEST_F(DeckScreenTest, AScopeThatHidesEveryMemberCountsAndSaysSoWithoutAskingForAFirstOne) {
    const auto empty = [this]() -> EmptyDeckDropTarget* {
        for (auto* target : screen->findChildren<EmptyDeckDropTarget*>()) {
            if (target->isVisible()) return target;
        }
        return nullptr;
    };
    EXPECT_EQ(toolbar()->countLabel()->text(), QStringLiteral("4 members"));
    view().notifier(fronts::subsystemScopeProvider).set(std::string("t1"));
    ASSERT_TRUE(spinUntil([&] { return empty() != nullptr; }));
    EXPECT_EQ(toolbar()->countLabel()->text(), QStringLiteral("0 / 4"));
    EXPECT_EQ(empty()->headline()->text(), QStringLiteral("No matches"));
    EXPECT_FALSE(empty()->line()->isVisible());

    toolbar()->scopeChip()->click();
    ASSERT_TRUE(spinUntil([&] { return grid()->visibleIds().size() == 4; }));
    EXPECT_EQ(toolbar()->countLabel()->text(), QStringLiteral("4 members"));
}

// The archive of a system whose members are all on the deck is empty, but asks for no first
// member: it says what the archive holds and offers nothing to add there.
TEST_F(DeckScreenTest, AnEmptyArchiveSaysWhatItHoldsWithoutAskingForAFirstMember) {
    const auto empty = [this]() -> EmptyDeckDropTarget* {
        for (auto* target : screen->findChildren<EmptyDeckDropTarget*>()) {
            if (target->isVisible()) return target;
        }
        return nullptr;
    };
    ASSERT_TRUE(spinUntil([&] { return grid()->visibleIds().size() == 4; }));
    view().notifier(deckArchModeProvider).set(DeckArchMode::Arch);
    ASSERT_TRUE(spinUntil([&] { return empty() != nullptr; }));
    EXPECT_EQ(empty()->headline()->text(), QStringLiteral("No archived members"));
    EXPECT_EQ(empty()->line()->text(),
              QStringLiteral("A member archived from its card's menu waits here until it is "
                             "brought back."));
    EXPECT_FALSE(empty()->newButton()->isVisible());
    view().notifier(deckArchModeProvider).set(DeckArchMode::Deck);
    ASSERT_TRUE(spinUntil([&] { return grid()->visibleIds().size() == 4; }));
}

TEST_F(DeckScreenTest, TimelineButtonShowsOnlyWhileNobodyFrontsAndOpensTheTimeline) {
    // The button of the members view on screen (the table may build a view anew).
    const auto onScreen = [this]() -> QToolButton* {
        for (auto* candidate : screen->findChildren<QToolButton*>("deckTimelineButton")) {
            if (candidate->parentWidget()->isVisible()) return candidate;
        }
        return nullptr;
    };
    ASSERT_TRUE(spinUntil([&] { return onScreen() != nullptr; }));
    EXPECT_TRUE(onScreen()->isVisible());
    onScreen()->click();
    table::TableWorkspaceState& table = screen->table()->workspace()->state();
    EXPECT_TRUE(spinUntil([&] {
        for (const auto& entry : table.arrangement().entries()) {
            if (entry.source == "timeline" && !entry.collapsed) return true;
        }
        return false;
    }));

    frontNow({"a"});
    EXPECT_TRUE(spinUntil([&] { return onScreen() && !onScreen()->isVisible(); }));
}

TEST_F(DeckScreenTest, TheTimelineContainerShowsTheFrontTimeline) {
    QToolButton* button = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (auto* candidate : screen->findChildren<QToolButton*>("deckTimelineButton")) {
            if (candidate->parentWidget()->isVisible()) button = candidate;
        }
        return button != nullptr;
    }));
    button->click();
    fronts::ui::TimelineBody* body = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        body = screen->findChild<fronts::ui::TimelineBody*>();
        return body != nullptr;
    }));
    // Its controls work on the shared window.
    auto* zoomIn = body->findChild<QToolButton*>(QStringLiteral("timelineZoomIn"));
    ASSERT_NE(zoomIn, nullptr);
    zoomIn->click();
    EXPECT_EQ(container->read(deck::historyRangeProvider).bucket, deck::ZoomBucket::Day);
}

}  // namespace
}  // namespace tambrel::deck::ui

namespace tambrel::deck::ui {
namespace {

// The card's more-actions control opens the more sheet; its clone row leaves the clone sheet as
// the one sheet open. With no other system on the device the control opens nothing.
TEST_F(DeckScreenTest, ACardsMoreActionsOpenTheMoreSheetWhileAnotherSystemExists) {
    const std::string id = grid()->visibleIds().front();
    MemberCardView* view = card(screen, id);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->triggerAccessibilityAction(QStringLiteral("More actions")));
    MemberMoreSheet* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (sheet = shownTopLevel<MemberMoreSheet>()) != nullptr; }));
    ASSERT_NE(sheet->cloneRow(), nullptr);
    QTest::mouseClick(sheet->cloneRow(), Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] {
        return shownTopLevel<CloneMemberSheet>() != nullptr &&
               shownTopLevel<MemberMoreSheet>() == nullptr;
    }));
    shownTopLevel<CloneMemberSheet>()->close();

    registry().remove(b);
    deck::testing::drainEvents();
    ASSERT_TRUE(card(screen, id)->triggerAccessibilityAction(QStringLiteral("More actions")));
    deck::testing::drainEvents();
    EXPECT_EQ(shownTopLevel<MemberMoreSheet>(), nullptr);
}

// A long press on a deck card opens its menu where the pointer pressed, inside the window,
// with room for its icons.
TEST_F(DeckScreenTest, ALongPressOpensTheCardMenuAtThePressPoint) {
    MemberCardView* view = card(screen, grid()->visibleIds().front());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(spinUntil([&] { return view->isVisible() && view->width() > 40; }));
    const QPoint at(view->width() / 2, view->height() / 3);
    const QPoint global = view->mapToGlobal(at);
    QTest::mousePress(view, Qt::LeftButton, {}, at);
    CardMenu* menu = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (menu = shownTopLevel<CardMenu>()) != nullptr; }, 5000));
    const QRect shown = menu->geometry();
    EXPECT_LE((shown.topLeft() - global).manhattanLength(), 2)
        << "menu at " << shown.x() << "," << shown.y() << ", pressed at " << global.x() << ","
        << global.y();
    const QRect inside(window->mapToGlobal(QPoint(0, 0)), window->size());
    EXPECT_TRUE(inside.contains(shown));
    // Each entry is 40 high and stands clear of the rounded outline, so its icon is whole.
    for (QAction* action : menu->entryActions()) {
        const QRect entry = menu->actionGeometry(action);
        EXPECT_GE(entry.height(), 40) << action->text().toStdString();
        EXPECT_GE(entry.left(), 6) << action->text().toStdString();
        EXPECT_LE(entry.right(), menu->width() - 7) << action->text().toStdString();
    }
    // One press opens one menu: no second popup stands behind it, and Escape closes it.
    EXPECT_EQ(QApplication::activePopupWidget(), menu);
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([] { return QApplication::activePopupWidget() == nullptr; }));
    QTest::mouseRelease(view, Qt::LeftButton, {}, at);
}

// A right click opens the card's one styled menu: the member's actions, then the grid's arrange
// and park entries; in the archive view it offers deleting too.
TEST_F(DeckScreenTest, ARightClickOpensTheSameCardMenuWithTheGridsEntries) {
    struct Case {
        const char* name;
        bool archiveView;
        bool offersDelete;
    };
    const Case cases[] = {{"deck", false, false}, {"archive", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.archiveView) {
            storeA->upsertNode(graph::testing::node("z", graph::NodeType::Member,
                                                    R"({"name":"Zed","archived":true})"));
            notifier().flushNow();
            auto* toggle =
                screen->findChild<DeckSectionTitleRow*>(QStringLiteral("deckArchToggle"));
            ASSERT_NE(toggle, nullptr);
            QTest::mouseClick(toggle, Qt::LeftButton);
            ASSERT_TRUE(
                spinUntil([&] { return grid()->visibleIds() == std::vector<std::string>{"z"}; }));
        }
        MemberCardView* view = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            view = card(screen, grid()->visibleIds().front());
            return view != nullptr && view->isVisible() && view->width() > 40;
        }));
        const QPoint at(view->width() / 2, view->height() / 2);
        QTest::mousePress(view, Qt::RightButton, {}, at);
        CardMenu* menu = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (menu = shownTopLevel<CardMenu>()) != nullptr; }));
        QStringList labels;
        for (QAction* action : menu->entryActions()) labels << action->text();
        EXPECT_TRUE(labels.contains(QStringLiteral("Park"))) << labels.join("|").toStdString();
        EXPECT_TRUE(labels.contains(QStringLiteral("Archive member")) ||
                    labels.contains(QStringLiteral("Unarchive member")))
            << labels.join("|").toStdString();
        EXPECT_EQ(labels.contains(QStringLiteral("Delete permanently")), c.offersDelete)
            << labels.join("|").toStdString();
        EXPECT_EQ(menu->objectName(), QStringLiteral("cardMenu"));  // the styled card menu
        EXPECT_EQ(QApplication::activePopupWidget(), menu);         // and only that one
        QTest::keyClick(menu, Qt::Key_Escape);
        ASSERT_TRUE(spinUntil([] { return QApplication::activePopupWidget() == nullptr; }));
        QTest::mouseRelease(view, Qt::RightButton, {}, at);
    }
}

// The deck page at 900 × 600 with a member fronting: the page's own front zone names the
// fronters once (the members view leaves out its front row), and the first row of cards starts
// inside the window.
TEST_F(DeckScreenTest, TheDeckPageShowsTheFrontOnceAndItsCardsInAShortWindow) {
    frontNow({"a"});
    tambrel::ui::ScreenRegistry screens;
    addDeckScreens(screens);
    shell::RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    shell::Router router(facts);
    widgets::markRouterHost(window.get(), router);
    router.push("/deck");
    const shell::Router::Page& page = router.current();
    screen->hide();
    window->resize(900, 600);
    QWidget* deck =
        (*screens.find("/deck"))(tambrel::ui::ScreenRequest{page.match, router, page.key});
    deck->setParent(window.get());
    deck->resize(window->size());
    deck->show();
    DeckGrid* roster = nullptr;
    MemberCardView* first = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        roster = deck->findChild<DeckGrid*>();
        first =
            roster && !roster->visibleIds().empty() ? card(deck, roster->visibleIds()[0]) : nullptr;
        return first != nullptr && first->isVisible();
    }));
    auto* zone = deck->findChild<StandaloneFrontZone*>();
    ASSERT_NE(zone, nullptr);
    EXPECT_TRUE(zone->isVisible());
    auto* frontRow = deck->findChild<FrontOnDeckSection*>();
    ASSERT_NE(frontRow, nullptr);
    EXPECT_FALSE(frontRow->isVisible());
    const int cardTop = first->mapTo(deck, QPoint(0, 0)).y();
    EXPECT_LT(cardTop + 40, deck->height()) << "the first card starts at " << cardTop;
    delete deck;
}

// A deck card shows its member's tags up to the viewed system's limit (one while the system has
// no profile), and follows the limit as it changes.
TEST_F(DeckScreenTest, DeckCardsShowTheMembersTagsUpToTheSystemsLimit) {
    storeA->upsertNode(graph::testing::node("t2", graph::NodeType::Tag, R"({"label":"Rest"})"));
    for (const char* tag : {"t1", "t2"}) {
        storeA->upsertEdge(graph::testing::edge(std::string("edge_tag_a_") + tag, "a", tag,
                                                graph::EdgeType::TaggedWith));
    }
    notifier().flushNow();
    // What the face of a's card is given (its tags and limit) and how many tags it shows; the
    // face itself shows fewer where the card has no room for more.
    struct Seen {
        size_t tags = 0;
        int limit = -1;
        size_t shown = 0;
        bool operator==(const Seen&) const = default;
    };
    const auto seen = [&] {
        MemberCardView* view = card(screen, "a");
        if (view == nullptr || view->face() == nullptr) return Seen{};
        return Seen{view->face()->inputs().tags.size(), view->face()->inputs().tagDisplayLimit,
                    view->face()->shownTagLabels().size()};
    };
    ASSERT_TRUE(spinUntil([&] { return seen() == Seen{2, 1, 1}; })) << seen().tags;
    storeA->upsertNode(
        graph::testing::node("sys", graph::NodeType::System, R"({"tagDisplayLimit":2})"));
    notifier().flushNow();
    ASSERT_TRUE(spinUntil([&] { return seen().limit == 2; }));
    EXPECT_EQ(seen().tags, 2u);
    storeA->upsertNode(
        graph::testing::node("sys", graph::NodeType::System, R"({"tagDisplayLimit":0})"));
    notifier().flushNow();
    ASSERT_TRUE(spinUntil([&] { return seen() == Seen{2, 0, 0}; }));
}

// The arrow keys walk the deck with a card drawn as chosen: the highlighted card is the walked
// one, Tab onto a card chooses it too, and Enter opens the card that shows as chosen.
TEST_F(DeckScreenTest, TheWalkedCardIsTheHighlightedOneAndEnterOpensIt) {
    tambrel::ui::ScreenRegistry screens;
    addDeckScreens(screens);
    shell::RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    shell::Router router(facts);
    widgets::markRouterHost(window.get(), router);
    router.push("/deck");
    const shell::Router::Page& page = router.current();
    screen->hide();
    QWidget* deck =
        (*screens.find("/deck"))(tambrel::ui::ScreenRequest{page.match, router, page.key});
    deck->setParent(window.get());
    deck->resize(window->size());
    deck->show();
    window->activateWindow();
    DeckGrid* roster = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        roster = deck->findChild<DeckGrid*>();
        return roster != nullptr && roster->visibleIds().size() == 4 &&
               card(deck, roster->visibleIds()[1]) != nullptr;
    }));
    const auto highlighted = [&] {
        std::vector<std::string> ids;
        for (const std::string& id : roster->visibleIds()) {
            if (MemberCardView* v = card(deck, id); v != nullptr && v->highlighted()) {
                ids.push_back(id);
            }
        }
        return ids;
    };
    EXPECT_TRUE(highlighted().empty());
    deck->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    ASSERT_TRUE(spinUntil([&] { return highlighted().size() == 1; }));
    EXPECT_EQ(highlighted(), std::vector<std::string>{roster->visibleIds()[0]});
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    ASSERT_TRUE(spinUntil(
        [&] { return highlighted() == std::vector<std::string>{roster->visibleIds()[1]}; }));
    const std::string chosen = roster->visibleIds()[1];

    // Tab onto another card: that card is the chosen one, and the walk goes on from it.
    MemberCardView* third = card(deck, roster->visibleIds()[2]);
    ASSERT_NE(third, nullptr);
    third->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spinUntil(
        [&] { return highlighted() == std::vector<std::string>{roster->visibleIds()[2]}; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    ASSERT_TRUE(spinUntil([&] { return highlighted() == std::vector<std::string>{chosen}; }));
    // The keyboard focus went along: the ring and the highlight are on one card.
    EXPECT_EQ(QApplication::focusWidget(), card(deck, chosen));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_NE(router.location().find("/member/" + chosen), std::string::npos) << router.location();
    delete deck;
}

// The details setting gives every card but chibi ones a more button in its top right corner.
TEST_F(DeckScreenTest, TheDetailsSettingGivesCardsAMoreButton) {
    EXPECT_EQ(screen->findChild<CardMoreButton*>(QStringLiteral("deckCardMore")), nullptr);
    runTask(container->notifier(cardDetailsMenuProvider).set(true));
    screen->hide();
    auto* withDetails = new DeckScreen(0, window.get());
    withDetails->resize(window->size());
    withDetails->show();
    DeckGrid* roster = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        roster = withDetails->findChild<DeckGrid*>();
        return roster && roster->visibleIds().size() == 4;
    }));
    // The cards are built once the grid has its place in the view.
    MemberCardView* view = nullptr;
    ASSERT_TRUE(
        spinUntil([&] { return (view = card(withDetails, roster->visibleIds().front())); }));
    auto* more = view->findChild<CardMoreButton*>(QStringLiteral("deckCardMore"));
    ASSERT_NE(more, nullptr);
    ASSERT_TRUE(spinUntil([&] { return more->isVisible() && view->width() > 0; }));
    EXPECT_EQ(more->geometry().topRight(), QPoint(view->width() - 1 - 2, 2));
    QTest::mouseClick(more, Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return shownTopLevel<MemberMoreSheet>() != nullptr; }));
}

}  // namespace
}  // namespace tambrel::deck::ui

namespace tambrel::deck::ui {
namespace {

// While the scope's member set is still read, blank cards stand in for the deck; once it is
// there the deck is back.
TEST_F(DeckScreenTest, APendingScopeShowsBlankCardsInsteadOfTheDeck) {
    using MemberSet = state::AsyncValue<std::set<std::string>>;
    for (const bool pending : {true, false}) {
        state::Container scoped(
            *container,
            {deckScopeFilterProvider.overrideWithValue(pending ? ScopeFilter(MemberSet::loading())
                                                               : ScopeFilter(std::nullopt))});
        QWidget host;
        tambrel::ui::setContainerOf(&host, &scoped);
        host.resize(800, 600);
        QWidget* members = newDeckMembersView(scoped, clock, &host);
        members->resize(host.size());
        host.show();
        deck::testing::drainEvents();
        QWidget* loading = members->findChild<QWidget*>(QStringLiteral("deckLoading"));
        auto* cards = members->findChild<DeckGrid*>();
        ASSERT_NE(loading, nullptr);
        ASSERT_NE(cards, nullptr);
        EXPECT_EQ(loading->isVisibleTo(members), pending);
        EXPECT_EQ(cards->isVisibleTo(members), !pending);
        if (pending) {
            EXPECT_EQ(loading->accessibleName(), QStringLiteral("Loading"));
        }
        tambrel::ui::setContainerOf(&host, nullptr);
    }
}

}  // namespace
}  // namespace tambrel::deck::ui

namespace tambrel::deck::ui {
namespace {

// The deck route's front zone: absent while nobody fronts; a fronter brings the header and the
// fronters row; the header closes and opens the row; the live status shows as a chip that opens
// the status editor.
TEST_F(DeckScreenTest, TheDeckRoutesFrontZoneFollowsTheFrontersAndItsHeader) {
    tambrel::ui::ScreenRegistry screens;
    addDeckScreens(screens);
    shell::RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    shell::Router router(facts);
    widgets::markRouterHost(window.get(), router);
    router.push("/deck");
    const shell::Router::Page& page = router.current();
    screen->hide();
    QWidget* deck =
        (*screens.find("/deck"))(tambrel::ui::ScreenRequest{page.match, router, page.key});
    deck->setParent(window.get());
    deck->resize(window->size());
    deck->show();
    StandaloneFrontZone* zone = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (zone = deck->findChild<StandaloneFrontZone*>()); }));
    deck::testing::drainEvents();
    EXPECT_FALSE(zone->isVisibleTo(deck));

    storeA->upsertEdge(
        graph::testing::edge("edge_tag_a_t1", "a", "t1", graph::EdgeType::TaggedWith));
    frontNow({"a"});
    ASSERT_TRUE(spinUntil([&] { return zone->isVisibleTo(deck); }));
    EXPECT_EQ(zone->header()->titleText(), QStringLiteral("FRONTERS"));
    EXPECT_TRUE(zone->header()->isExpanded());
    // Its title lines up with the page, not against the window's edge.
    EXPECT_EQ(zone->header()->mapTo(zone, QPoint(0, 0)).x(), 14);
    ASSERT_TRUE(spinUntil([&] { return zone->strip()->members().size() == 1; }));
    EXPECT_EQ(zone->strip()->members().front().id, "a");
    EXPECT_TRUE(zone->strip()->isVisibleTo(deck));
    // A fronter's card in the strip opens the member menu on a right click, with the entries
    // of a member who fronts.
    {
        ASSERT_EQ(zone->strip()->cards().size(), 1u);
        MemberCardView* fronter = zone->strip()->cards().front();
        ASSERT_TRUE(spinUntil([&] { return fronter->isVisible(); }));
        // It shows the member's tags as the deck's cards do.
        ASSERT_TRUE(spinUntil([&] {
            return fronter->face() != nullptr && fronter->face()->inputs().tags.size() == 1;
        }));
        const QPoint at(fronter->width() / 2, fronter->height() / 2);
        QTest::mousePress(fronter, Qt::RightButton, {}, at);
        CardMenu* menu = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (menu = shownTopLevel<CardMenu>()) != nullptr; }));
        QStringList labels;
        for (QAction* action : menu->entryActions()) labels << action->text();
        EXPECT_TRUE(labels.contains(QStringLiteral("Remove from front")))
            << labels.join("|").toStdString();
        QTest::keyClick(menu, Qt::Key_Escape);
        ASSERT_TRUE(spinUntil([] { return QApplication::activePopupWidget() == nullptr; }));
        QTest::mouseRelease(fronter, Qt::RightButton, {}, at);
    }
    EXPECT_FALSE(zone->statusChip()->isVisibleTo(deck));  // no live status yet
    // The live status shows under the zone, named for assistive technology with the front word.
    runTask(notifier().frontService()->setLiveStatus(std::string("a long afternoon")));
    settle();
    ASSERT_TRUE(spinUntil([&] { return zone->statusChip()->isVisibleTo(deck); }));
    EXPECT_EQ(zone->statusChip()->accessibleName(),
              QStringLiteral("Edit front status: a long afternoon"));
    auto* box = zone->statusChip()->findChild<QWidget*>(QStringLiteral("deckStatusChipBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisibleTo(deck));
    auto* rule = zone->findChild<QWidget*>(QStringLiteral("deckStatusRule"));
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->height(), 1);

    zone->header()->click();
    ASSERT_TRUE(spinUntil([&] { return !zone->strip()->isVisibleTo(deck); }));
    EXPECT_FALSE(container->read(deckFrontZoneExpandedProvider));
    EXPECT_TRUE(zone->header()->isVisibleTo(deck));
    zone->header()->click();
    ASSERT_TRUE(spinUntil([&] { return zone->strip()->isVisibleTo(deck); }));
}

}  // namespace
}  // namespace tambrel::deck::ui

namespace tambrel::deck::ui {
namespace {

// The deck header's sort menu checks the current mode and stores a chosen one; the organize
// entry names what choosing it turns to; the lock shows and flips the order lock.
TEST_F(DeckScreenTest, TheSortMenuAndTheOrderLockStoreTheirChoice) {
    auto* sort = screen->findChild<QToolButton*>(QStringLiteral("deckSortMenu"));
    ASSERT_NE(sort, nullptr);
    QMenu* menu = sort->menu();
    ASSERT_NE(menu, nullptr);
    const auto labels = [&] {
        QMetaObject::invokeMethod(menu, "aboutToShow");
        QStringList out;
        for (QAction* entry : menu->actions()) {
            if (!entry->isSeparator()) out << entry->text();
        }
        return out;
    };
    EXPECT_EQ(labels(), (QStringList{"Recent fronters", "A → Z", "Longest fronted", "Custom order",
                                     "Organize by display name"}));
    menu->actions()[1]->trigger();
    EXPECT_TRUE(
        spinUntil([&] { return view().read(deckSortModeProvider) == DeckSortMode::Alphabetical; }));
    labels();
    menu->actions().back()->trigger();
    ASSERT_TRUE(spinUntil([&] { return view().read(organizeByLegalNameProvider); }));
    EXPECT_EQ(labels().back(), QStringLiteral("Organize by name"));

    auto* lock = screen->findChild<QToolButton*>(QStringLiteral("deckOrderLock"));
    ASSERT_NE(lock, nullptr);
    const bool locked = view().read(deckOrderLockedProvider);
    EXPECT_EQ(lock->isChecked(), locked);
    EXPECT_EQ(lock->toolTip(),
              locked ? QStringLiteral("Unlock custom order") : QStringLiteral("Lock custom order"));
    lock->click();
    ASSERT_TRUE(spinUntil([&] { return view().read(deckOrderLockedProvider) != locked; }));
    EXPECT_TRUE(spinUntil([&] { return lock->isChecked() != locked; }));
}

// Each deck choice the preferences file refuses still applies, and the deck says it was not kept.
TEST_F(DeckScreenTest, DeckChoicesTheFileRefusesSaySo) {
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(screen);
    ASSERT_NE(host, nullptr);
    auto* sort = screen->findChild<QToolButton*>(QStringLiteral("deckSortMenu"));
    auto* lock = screen->findChild<QToolButton*>(QStringLiteral("deckOrderLock"));
    ASSERT_TRUE(sort != nullptr && sort->menu() != nullptr && lock != nullptr);
    FrontOnDeckSection* front = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (auto* s : screen->findChildren<FrontOnDeckSection*>()) {
            if (s->isVisible()) front = s;
        }
        return front != nullptr;
    }));
    auto* frontSize = front->findChild<widgets::CardSizeStepper*>();
    ASSERT_NE(frontSize, nullptr);
    const auto entry = [sort](int at) {
        QMetaObject::invokeMethod(sort->menu(), "aboutToShow");
        sort->menu()->actions()[at]->trigger();
    };
    const CardSize size = view().read(frontCardSizeProvider);
    const bool locked = view().read(deckOrderLockedProvider);
    const struct {
        const char* name;
        std::function<void()> act;
        std::function<bool()> applied;
    } cases[] = {
        {"sort", [&] { entry(1); },
         [&] { return view().read(deckSortModeProvider) == DeckSortMode::Alphabetical; }},
        {"organize", [&] { entry(static_cast<int>(sort->menu()->actions().size()) - 1); },
         [&] { return view().read(organizeByLegalNameProvider); }},
        {"lock", [&] { lock->click(); },
         [&] { return view().read(deckOrderLockedProvider) != locked; }},
        {"front card size", [&] { frontSize->largerButton()->click(); },
         [&] { return view().read(frontCardSizeProvider) != size; }},
    };
    prefs.refuseWrites();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        ASSERT_TRUE(tambrel::testing::waitUntil([&] { return host->current() != nullptr; }));
        EXPECT_EQ(host->current()->definition().text,
                  QStringLiteral("Couldn't save this choice \u2014 it applies until you restart."));
        EXPECT_TRUE(c.applied());
        host->hideCurrent();
        tambrel::testing::drainEvents();
    }
    prefs.refuseWrites(false);
}

}  // namespace
}  // namespace tambrel::deck::ui

namespace tambrel::deck::ui {
namespace {

TEST(SubsystemChipLabel, JoinsSymbolAndLabelOrFallsBack) {
    struct Case {
        std::optional<std::string> symbol;
        std::string label;
        const char* want;
    };
    const Case cases[] = {{"🌙", " Night ", "🌙 Night"},
                          {std::nullopt, "Night", "Night"},
                          {" 🌙 ", "  ", "🌙"},
                          {std::nullopt, "", "Tag"},
                          {"", " ", "Tag"}};
    for (const Case& c : cases) {
        EXPECT_EQ(subsystemChipLabel(c.symbol, c.label), QString::fromUtf8(c.want)) << c.want;
    }
}

// The strip shows the whole system and each subsystem tag; a chip scopes the views, a tap on
// the chip in scope returns to the whole system, and the toggle wraps the chips until the next
// choice collapses them again.
TEST_F(DeckScreenTest, TheSubsystemsStripSetsAndClearsTheScope) {
    storeA->upsertNode(graph::testing::node("t9", graph::NodeType::Tag,
                                            R"({"label":"Night","symbol":"N","subsystem":true})"));
    notifier().flushNow();
    SubsystemsStrip* strip = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (auto* s : screen->findChildren<SubsystemsStrip*>()) {
            if (s->isVisible() && s->chips().size() == 2) strip = s;
        }
        return strip != nullptr;
    }));
    EXPECT_EQ(strip->chips()[1]->text(), QStringLiteral("N Night"));
    EXPECT_TRUE(strip->chips()[0]->isChecked());
    ASSERT_TRUE(strip->toggle()->isVisibleTo(strip));
    strip->toggle()->click();
    EXPECT_TRUE(strip->isExpanded());
    EXPECT_EQ(strip->toggle()->toolTip(), QStringLiteral("Collapse subsystems"));

    strip->chips()[1]->click();
    EXPECT_EQ(view().read(fronts::subsystemScopeProvider), std::optional<std::string>("t9"));
    EXPECT_FALSE(strip->isExpanded());
    // Folded, the chips stand in one line 36 high, each in the middle of it.
    auto* line = strip->findChild<QScrollArea*>();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->height(), 36);
    deck::testing::drainEvents();
    for (QPushButton* chip : strip->chips()) {
        const int middle = chip->mapTo(line, chip->rect().center()).y();
        EXPECT_NEAR(middle, line->viewport()->height() / 2, 1) << chip->text().toStdString();
    }
    ASSERT_TRUE(
        spinUntil([&] { return strip->chips().size() == 2 && strip->chips()[1]->isChecked(); }));
    strip->chips()[1]->click();
    EXPECT_EQ(view().read(fronts::subsystemScopeProvider), std::nullopt);

    // A scope chosen on another screen folds an open strip too.
    strip->toggle()->click();
    ASSERT_TRUE(strip->isExpanded());
    view().notifier(fronts::subsystemScopeProvider).set(std::string("t9"));
    ASSERT_TRUE(spinUntil([&] { return !strip->isExpanded(); }));
    EXPECT_EQ(strip->toggle()->toolTip(), QStringLiteral("Show all subsystems"));
    EXPECT_EQ(strip->toggle()->accessibleName(), QStringLiteral("Show all subsystems"));
}

// A change of scope moves the chips' tints over 150 ms rather than jumping them, the label's
// weight set at once; with motion reduced they jump.
TEST_F(DeckScreenTest, AChangeOfScopeMovesTheChipTints) {
    storeA->upsertNode(
        graph::testing::node("t9", graph::NodeType::Tag, R"({"label":"Night","subsystem":true})"));
    notifier().flushNow();
    SubsystemsStrip* strip = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (auto* s : screen->findChildren<SubsystemsStrip*>()) {
            if (s->isVisible() && s->chips().size() == 2) strip = s;
        }
        return strip != nullptr;
    }));
    const auto selectedTint = [](QPushButton* chip) {
        return chip->styleSheet().contains(QStringLiteral("background: #40")) &&
               chip->styleSheet().contains(QStringLiteral("solid #d9"));
    };
    const auto plainTint = [](QPushButton* chip) {
        return chip->styleSheet().contains(QStringLiteral("background: #14")) &&
               chip->styleSheet().contains(QStringLiteral("solid #40"));
    };
    const auto weight = [](QPushButton* chip, const char* w) {
        return chip->styleSheet().contains(QStringLiteral("font-weight: ") + QLatin1String(w));
    };
    ASSERT_TRUE(selectedTint(strip->chips()[0]));
    ASSERT_TRUE(plainTint(strip->chips()[1]));

    // Looked at before any frame passes: each chip starts from its former tint.
    strip->chips()[1]->click();
    const struct Case {
        int chip;
        bool startsSelected;
        const char* weight;
    } cases[] = {{0, true, "500"}, {1, false, "600"}};
    for (const Case& c : cases) {
        QPushButton* chip = strip->chips()[static_cast<size_t>(c.chip)];
        auto* motion = chip->findChild<QVariantAnimation*>(QStringLiteral("subsystemChipMotion"));
        ASSERT_NE(motion, nullptr) << c.chip;
        EXPECT_EQ(motion->duration(), 150) << c.chip;
        EXPECT_EQ(c.startsSelected ? selectedTint(chip) : plainTint(chip), true) << c.chip;
        EXPECT_TRUE(weight(chip, c.weight)) << c.chip;
        motion->setCurrentTime(150);
        EXPECT_EQ(c.startsSelected ? plainTint(chip) : selectedTint(chip), true) << c.chip;
    }

    widgets::lookNotifier().setReducedMotion(true);
    strip->chips()[1]->click();
    widgets::lookNotifier().setReducedMotion(false);
    EXPECT_EQ(strip->chips()[1]->findChild<QVariantAnimation*>(), nullptr);
    EXPECT_TRUE(plainTint(strip->chips()[1]));
    EXPECT_TRUE(selectedTint(strip->chips()[0]));
}

// The whole-system chip wears the system's chosen accent, else the look's.
TEST_F(DeckScreenTest, TheWholeSystemChipTakesTheSystemsAccent) {
    SubsystemsStrip* strip = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (auto* s : screen->findChildren<SubsystemsStrip*>()) {
            if (s->isVisible() && !s->chips().empty()) strip = s;
        }
        return strip != nullptr;
    }));
    const QString lookAccent =
        widgets::toQColor(widgets::currentThemeLook().accent).name(QColor::HexRgb).mid(1);
    EXPECT_TRUE(strip->chips()[0]->styleSheet().contains(lookAccent, Qt::CaseInsensitive));

    const auto entry = registry().entryFor(a);
    ASSERT_TRUE(entry.has_value());
    registry().putEntryAndNotify(entry->copyWith({.accentColor = graph::Argb(0xFF12AB34u)}));
    ASSERT_TRUE(spinUntil([&] {
        return !strip->chips().empty() &&
               strip->chips()[0]->styleSheet().contains(QStringLiteral("12ab34"));
    }));
}

TEST_F(DeckScreenTest, TheSubsystemsStripPromotesATagAndALongPressDemotesOne) {
    storeA->upsertNode(graph::testing::node("t8", graph::NodeType::Tag, R"({"label":"Day"})"));
    storeA->upsertNode(
        graph::testing::node("t9", graph::NodeType::Tag, R"({"label":"Night","subsystem":true})"));
    notifier().flushNow();
    SubsystemsStrip* strip = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (auto* s : screen->findChildren<SubsystemsStrip*>()) {
            if (s->isVisible() && s->chips().size() == 2) strip = s;
        }
        return strip != nullptr;
    }));
    ASSERT_NE(strip->promoteButton(), nullptr);
    EXPECT_EQ(strip->promoteButton()->toolTip(), QStringLiteral("Promote a tag to subsystem"));
    strip->promoteButton()->click();
    tags::ui::PromoteTagSheet* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        sheet = window->findChild<tags::ui::PromoteTagSheet*>();
        return sheet && !sheet->rowIds().empty();
    }));
    // The fixture's own tag and the new one; the subsystem is not offered.
    const std::vector<std::string> offered = sheet->rowIds();
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "t8"), 1);
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "t9"), 0);
    QTest::mouseClick(sheet->row("t8"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] {
        notifier().flushNow();
        return strip->chips().size() == 3;
    }));

    // Holding the scoped subsystem's chip demotes it and returns to the whole system.
    strip->chips()[2]->click();
    ASSERT_EQ(view().read(fronts::subsystemScopeProvider), std::optional<std::string>("t9"));
    ASSERT_TRUE(spinUntil([&] {
        notifier().flushNow();
        return strip->chips().size() == 3 && strip->chips()[2]->isChecked();
    }));
    deck::testing::drainEvents();
    QPushButton* night = strip->chips()[2];
    ASSERT_EQ(night->objectName(), QStringLiteral("subsystemChip:t9"));
    QTest::mousePress(night, Qt::LeftButton);
    QTest::qWait(650);
    ASSERT_TRUE(spinUntil([&] { return !view().read(fronts::subsystemScopeProvider); }));
    ASSERT_TRUE(spinUntil([&] {
        notifier().flushNow();
        return strip->chips().size() == 2;
    }));
    EXPECT_EQ(strip->chips()[1]->objectName(), QStringLiteral("subsystemChip:t8"));
}

// A long press that cannot demote the subsystem (here the viewed system is read-only) says so
// and leaves the view narrowed to it: the subsystem is still there.
TEST_F(DeckScreenTest, ARefusedDemotionKeepsTheSubsystemAndItsScope) {
    storeB->upsertNode(
        graph::testing::node("t9", graph::NodeType::Tag, R"({"label":"Night","subsystem":true})"));
    systems::SystemRegistryEntry entry = *registry().entryFor(b);
    entry.kind = graph::SystemKind::PpGen;
    registry().putEntryAndNotify(entry);
    state::Container panel(*container,
                           {systems::viewAddressProvider.overrideWithValue(graph::SystemId{b})});
    panel.notifier(fronts::subsystemScopeProvider).set(std::string("t9"));
    screen->hide();
    auto* strip = new SubsystemsStrip(panel, window.get());
    strip->show();
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(strip);
    ASSERT_NE(host, nullptr);
    QPushButton* night = nullptr;
    ASSERT_TRUE(tambrel::testing::waitUntil([&] {
        notifier().flushNow();
        const auto chips = strip->chips();
        night = chips.size() == 2 ? chips[1] : nullptr;
        return night != nullptr && night->objectName() == QStringLiteral("subsystemChip:t9") &&
               night->isVisible();
    }));
    deck::testing::drainEvents();
    night = strip->chips().back();
    ASSERT_EQ(night->objectName(), QStringLiteral("subsystemChip:t9"));
    // The hold's own timer, made due at once rather than waited out.
    auto* hold = night->findChild<QTimer*>();
    ASSERT_NE(hold, nullptr);
    hold->setInterval(0);
    QTest::mousePress(night, Qt::LeftButton);
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return host->current() != nullptr; }));
    EXPECT_EQ(host->current()->definition().text,
              QStringLiteral("Couldn't turn this subsystem back into a tag \u2014 this system is "
                             "read-only here, so nothing changed."));
    deck::testing::drainEvents();
    EXPECT_EQ(panel.read(fronts::subsystemScopeProvider), std::optional<std::string>("t9"));
    const auto tag = storeB->nodeById("t9");
    ASSERT_TRUE(tag.has_value());
    EXPECT_EQ(tag->properties.json()["subsystem"], true);
    delete strip;
}

TEST_F(DeckScreenTest, ATagRowOfTheHomeTableOpensTheTagsPage) {
    storeA->upsertNode(graph::testing::node("t1", graph::NodeType::Tag, R"({"label":"Work"})"));
    notifier().flushNow();
    shell::RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    shell::Router router(facts);
    widgets::markRouterHost(window.get(), router);
    table::ui::TableWorkspace* workspace = screen->table()->workspace();
    ASSERT_NE(workspace, nullptr);
    workspace->state().openOrFocusContainer("tags", std::nullopt);
    tags::ui::TagTreeList* list = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        auto* pool = screen->findChild<tags::ui::TagPoolView*>("homeTagsView");
        if (!pool || pool->model()->rowOf("t1") < 0) return false;
        list = pool->list();
        return true;
    }));
    // The table lays the view out at its own size: give the list room to show its rows.
    list->resize(400, 200);
    const QRect row = list->visualRect(list->model()->index(list->treeModel()->rowOf("t1"), 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center() + QPoint(40, 0));
    EXPECT_EQ(router.location(), "/tag/t1");
}

// A tag's row draws the tag as its chip, in the chip's colours for the look (derived from the
// tag's colour), so a pale or dark tag colour never decides whether the name can be read.
TEST_F(DeckScreenTest, ATagRowShowsItsChipInTheChipColoursOfTheLook) {
    storeA->upsertNode(
        graph::testing::node("t1", graph::NodeType::Tag, R"({"label":"Work","color":"#D60000"})"));
    notifier().flushNow();
    screen->hide();
    auto* pool = qobject_cast<tags::ui::TagPoolView*>(newTagsSectionView(*container));
    ASSERT_NE(pool, nullptr);
    pool->setParent(window.get());
    pool->resize(400, 300);
    pool->show();
    ASSERT_TRUE(spinUntil([&] {
        return pool->model()->rowOf("t1") == 0 && pool->list()->isVisible() &&
               pool->list()->visualRect(pool->model()->index(0)).height() > 0;
    }));
    const tags::ui::TagChipColors colors =
        tags::ui::tagChipColors(0xFFD60000, widgets::currentThemeLook().isDark());
    const QImage picture = pool->list()->viewport()->grab().toImage();
    // The name is drawn in the chip's text colour (opaque), never in the raw tag colour.
    const auto near = [](QColor c, QColor want) {
        return std::abs(c.red() - want.red()) < 24 && std::abs(c.green() - want.green()) < 24 &&
               std::abs(c.blue() - want.blue()) < 24;
    };
    const QColor text = widgets::toQColor(colors.text);
    const QColor raw(0xD6, 0x00, 0x00);
    int textPixels = 0;
    int rawPixels = 0;
    for (int y = 0; y < std::min(picture.height(), tags::ui::TagTreeList::kRowHeight); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (near(c, text)) ++textPixels;
            if (near(c, raw)) ++rawPixels;
        }
    }
    EXPECT_GT(textPixels, 5);
    EXPECT_EQ(rawPixels, 0);
}

// A system that lives only on this device and has been started often enough is nudged: under
// the home deck's top bar, and on the deck route between the roster header and the grid.
TEST_F(DeckScreenTest, TheRecoveryNudgeSitsUnderTheTopBarAndAboveTheRoutesGrid) {
    auto* home = screen->findChild<recovery::ui::RecoveryNudgeBanner*>();
    ASSERT_NE(home, nullptr);
    deck::testing::drainEvents();
    EXPECT_FALSE(home->isVisibleTo(screen));  // a first start: not yet
    // The credential set needs a keystore with secure storage; the graph's fake has none.
    keys::testing::TestSecureStorage secure;
    graph::installWillowKeystore(*container, std::make_shared<keys::WillowKeystore>(secure));
    container->invalidate(keys::credentialVaultContextProvider);
    container->invalidate(keys::credentialSetProvider(a));
    (void)runTask(prefs->setInt("app_session_count", 9));
    container->invalidate(recovery::ui::appSessionCountProvider);
    auto entry = registry().entryFor(a);
    ASSERT_TRUE(entry);
    entry->memberCount = 4;
    registry().putEntryAndNotify(*entry);
    ASSERT_TRUE(spinUntil([&] { return home->isVisibleTo(screen); }));
    auto* topBar = screen->findChild<widgets::HomeTopBar*>();
    ASSERT_NE(topBar, nullptr);
    EXPECT_GE(home->mapTo(screen, QPoint(0, 0)).y(), topBar->geometry().bottom());

    tambrel::ui::ScreenRegistry screens;
    addDeckScreens(screens);
    shell::RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    shell::Router router(facts);
    widgets::markRouterHost(window.get(), router);
    router.push("/deck");
    const shell::Router::Page& page = router.current();
    screen->hide();
    QWidget* deck =
        (*screens.find("/deck"))(tambrel::ui::ScreenRequest{page.match, router, page.key});
    deck->setParent(window.get());
    deck->resize(window->size());
    deck->show();
    recovery::ui::RecoveryNudgeBanner* banner = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        banner = deck->findChild<recovery::ui::RecoveryNudgeBanner*>();
        return banner && banner->isVisibleTo(deck) && deck->findChild<DeckGrid*>();
    }));
    auto* roster = deck->findChild<DeckToolbar*>();
    ASSERT_NE(roster, nullptr);
    const int bannerTop = banner->mapTo(deck, QPoint(0, 0)).y();
    EXPECT_GE(bannerTop, roster->mapTo(deck, QPoint(0, roster->height())).y());
    EXPECT_LE(bannerTop + banner->height(),
              deck->findChild<DeckGrid*>()->mapTo(deck, QPoint(0, 0)).y());
    // Nothing may reach the local storage once the test ends.
    delete deck;
    graph::installWillowKeystore(*container, keystore);
    container->invalidate(keys::credentialVaultContextProvider);
}

}  // namespace
}  // namespace tambrel::deck::ui

namespace tambrel::deck::ui {
namespace {

// The members view on a page of its own, as /deck shows it, in a window of the given size.
class MembersViewWindow {
public:
    MembersViewWindow(state::Container& container, Clock& clock, QSize size)
        : m_window(std::make_unique<QWidget>()) {
        auto* column = new QVBoxLayout(m_window.get());
        column->setContentsMargins(0, 0, 0, 0);
        m_view = newDeckMembersView(container, clock, m_window.get());
        column->addWidget(m_view);
        m_window->resize(size);
        m_window->show();
    }
    [[nodiscard]] QWidget* view() const { return m_view; }
    [[nodiscard]] QWidget* window() const { return m_window.get(); }

private:
    std::unique_ptr<QWidget> m_window;
    QWidget* m_view;
};

// The part of `w` that shows through its parents below `top`, in `w`'s coordinates.
QRect shownPart(const QWidget* w, const QWidget* top) {
    QRect r = w->rect();
    for (const QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
        r &= QRect(w->mapFrom(p, QPoint(0, 0)), p->size());
        if (p == top) break;
    }
    return r;
}

// A view too short for all it holds scrolls as one: the front card shows whole at the top, and
// the deck's cards are there further down, not squeezed under the deck header.
TEST_F(DeckScreenTest, AShortDeckScrollsTheFrontAwayInsteadOfCuttingIt) {
    frontNow({"a"});
    MembersViewWindow page(*container, clock, {876, 300});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.window()));
    QWidget* front = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        front = page.view()->findChild<QWidget*>(QStringLiteral("frontCard:m:a"));
        return front != nullptr && front->isVisible() && front->height() > 0;
    }));
    ASSERT_TRUE(spinUntil([&] { return shownPart(front, page.window()) == front->rect(); }))
        << "the front card shows " << shownPart(front, page.window()).height() << " of "
        << front->height() << " px";
    auto* scroller = page.view()->findChild<QScrollArea*>(QStringLiteral("deckMembersScroll"));
    ASSERT_NE(scroller, nullptr);
    auto* deck = page.view()->findChild<DeckGrid*>();
    ASSERT_NE(deck, nullptr);
    EXPECT_GT(scroller->verticalScrollBar()->maximum(), 0);
    // Scrolled to the end, the deck's first card is built and shows.
    scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum());
    ASSERT_TRUE(spinUntil([&] {
        MemberCardView* first = card(page.view(), deck->visibleIds().front());
        return first != nullptr && !shownPart(first, page.window()).isEmpty();
    }));
}

// The keyboard's walk brings its card into view though the cards scroll with the front above
// them.
TEST_F(DeckScreenTest, TheWalksCardComesIntoViewThroughTheBody) {
    frontNow({"a"});
    MembersViewWindow page(*container, clock, {876, 300});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.window()));
    auto* scroller = page.view()->findChild<QScrollArea*>(QStringLiteral("deckMembersScroll"));
    auto* deck = page.view()->findChild<DeckGrid*>();
    ASSERT_NE(scroller, nullptr);
    ASSERT_NE(deck, nullptr);
    ASSERT_TRUE(spinUntil([&] {
        return deck->visibleIds().size() == 4 && scroller->verticalScrollBar()->maximum() > 0;
    }));
    ASSERT_EQ(scroller->verticalScrollBar()->value(), 0);
    const auto last = static_cast<int>(deck->visibleIds().size()) - 1;
    deck->setFocusedIndex(last);
    // The body glides to the card rather than jumping: it starts where it was.
    EXPECT_EQ(scroller->verticalScrollBar()->value(), 0);
    clock.advance(kFocusScrollMs / 2);
    const int halfway = scroller->verticalScrollBar()->value();
    EXPECT_GT(halfway, 0);
    clock.advance(kFocusScrollMs);
    EXPECT_GT(scroller->verticalScrollBar()->value(), halfway);
    MemberCardView* shown = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        shown = card(page.view(), deck->visibleIds().back());
        return shown != nullptr && shownPart(shown, page.window()).height() * 2 >= shown->height();
    }));
    EXPECT_GT(scroller->verticalScrollBar()->value(), 0);
}

// Tab goes from the last control above the deck straight to a card, and no scroll area on the
// way holds the focus.
TEST_F(DeckScreenTest, TabReachesTheCardsWithoutStoppingOnTheScroller) {
    MembersViewWindow page(*container, clock, {1000, 760});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.window()));
    page.window()->activateWindow();
    auto* deck = page.view()->findChild<DeckGrid*>();
    ASSERT_NE(deck, nullptr);
    ASSERT_TRUE(spinUntil([&] {
        return deck->visibleIds().size() == 4 && card(page.view(), deck->visibleIds().front());
    }));
    auto* add = page.view()->findChild<QWidget*>(QStringLiteral("deckAddMember"));
    ASSERT_NE(add, nullptr);
    add->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spinUntil([&] { return add->hasFocus(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(deck->isAncestorOf(focus))
        << "Tab after the add button reached " << focus->metaObject()->className() << " "
        << focus->objectName().toStdString();
    // A whole round of Tab stops never lands on a scroll area or its viewport.
    for (int i = 0; i < 40; ++i) {
        QWidget* now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(now), nullptr)
            << now->objectName().toStdString();
        EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(now->parentWidget()), nullptr)
            << "the viewport of " << now->parentWidget()->metaObject()->className() << " in "
            << now->parentWidget()->parentWidget()->metaObject()->className();
        QTest::keyClick(now, Qt::Key_Tab);
    }
}

}  // namespace
}  // namespace tambrel::deck::ui

namespace tambrel::deck::ui {
namespace {

// A system's stored table with the front container open beside the members, as stepping onto
// it on the canvas leaves it. At 900x600 the canvas shows the members alone: the deck keeps its
// own front row, and the stored table is left as it was.
class DeckStoredTableTest : public deck::testing::StagedFrontFixture {
protected:
    static constexpr const char* kStored =
        R"({"version":1,"entries":[{"id":"front","source":"front","collapsed":false},)"
        R"({"id":"members","source":"members","collapsed":false},)"
        R"({"id":"tags","source":"tags","collapsed":true}]})";

    void SetUp() override {
        StagedFrontFixture::SetUp();
        key = table::homeTableStorageKey(a.key());
        ASSERT_TRUE(runTask(prefs->setString(key, kStored)));
        notifier().flushNow();
        window = std::make_unique<QWidget>();
        tambrel::ui::setContainerOf(window.get(), container.get());
        window->resize(900, 600);
        new widgets::SnackBarHost(window.get(), clock);
        screen = new DeckScreen(0, window.get());
        screen->resize(900, 600);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        window.reset();
        deck::testing::drainEvents();
        StagedFrontFixture::TearDown();
    }
    template <typename F>
    bool spinUntil(F done) {
        return tambrel::testing::waitUntil(done);
    }

    std::string key;
    std::unique_ptr<QWidget> window;
    DeckScreen* screen = nullptr;
};

TEST_F(DeckStoredTableTest, AnOpenFrontContainerOutOfViewLeavesTheDeckItsFrontRow) {
    table::ui::TableWorkspace* workspace = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        workspace = screen->findChild<table::ui::TableWorkspace*>();
        return workspace != nullptr && workspace->state().isReady() &&
               screen->findChild<FrontOnDeckSection*>() != nullptr;
    }));
    const table::TableArrangementEntry* front = workspace->state().arrangement().find("front");
    ASSERT_NE(front, nullptr);
    ASSERT_FALSE(front->collapsed);
    // The members container at full detail, the front container beside it out of view.
    workspace->state().focusContainerById("members", 0);
    deck::testing::drainEvents();
    ASSERT_FALSE(workspace->visibleSources().count("front") > 0);
    auto* row = screen->findChild<FrontOnDeckSection*>();
    EXPECT_TRUE(spinUntil([&] { return row->isVisibleTo(screen); }));
    EXPECT_EQ(prefs->getString(key), std::optional<std::string>(kStored));
}

}  // namespace
}  // namespace tambrel::deck::ui

namespace tambrel::deck::ui {
namespace {

// The deck's own page over `scope` (a container below the test's), in a host of its own.
class DeckPageTest : public DeckScreenTest {
protected:
    QWidget* openPage(state::Container& scope) {
        screen->hide();
        host = std::make_unique<QWidget>();
        tambrel::ui::setContainerOf(host.get(), &scope);
        host->resize(1000, 760);
        widgets::markRouterHost(host.get(), router);
        router.push("/deck");
        tambrel::ui::ScreenRegistry screens;
        addDeckScreens(screens);
        const shell::Router::Page& page = router.current();
        QWidget* deck =
            (*screens.find("/deck"))(tambrel::ui::ScreenRequest{page.match, router, page.key});
        deck->setParent(host.get());
        deck->resize(host->size());
        host->show();
        return deck;
    }
    void TearDown() override {
        widgets::lookNotifier().setReducedMotion(false);
        if (host) tambrel::ui::setContainerOf(host.get(), nullptr);
        host.reset();
        DeckScreenTest::TearDown();
    }
    shell::RouteFacts facts = [] {
        shell::RouteFacts f;
        f.systems = true;
        f.seenCredits = true;
        return f;
    }();
    shell::Router router{facts};
    std::unique_ptr<QWidget> host;
};

// A dormant member stays out of the home table's deck but shows on the deck's own page.
TEST_F(DeckPageTest, TheDeckPageShowsDormantMembersTheHomeDeckLeavesOut) {
    state::Container dormant(*container,
                             {fronts::dormantMemberIdsProvider.overrideWith(
                                 [](state::Ref) -> QCoro::Task<std::vector<std::string>> {
                                     co_return std::vector<std::string>{"a"};
                                 })});
    QWidget home;
    tambrel::ui::setContainerOf(&home, &dormant);
    home.resize(800, 600);
    QWidget* embedded = newDeckMembersView(dormant, clock, &home);
    embedded->resize(home.size());
    home.show();
    auto* homeGrid = embedded->findChild<DeckGrid*>();
    ASSERT_NE(homeGrid, nullptr);
    ASSERT_TRUE(spinUntil([&] { return homeGrid->visibleIds() == Ids{"b", "c", "d"}; }));

    QWidget* page = openPage(dormant);
    DeckGrid* grid = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        grid = page->findChild<DeckGrid*>();
        return grid && grid->isVisible() && grid->visibleIds().size() == 4;
    }));
    EXPECT_EQ(grid->visibleIds(), (Ids{"a", "b", "c", "d"}));
    tambrel::ui::setContainerOf(&home, nullptr);
}

// While the scope's member set is read, the deck's page shows 18 blank cards, not the grid.
TEST_F(DeckPageTest, APendingScopeShowsEighteenBlankCardsOnTheDeckPage) {
    using MemberSet = state::AsyncValue<std::set<std::string>>;
    state::Container scoped(
        *container, {deckScopeFilterProvider.overrideWithValue(ScopeFilter(MemberSet::loading()))});
    QWidget* page = openPage(scoped);
    widgets::SkeletonCardGrid* loading = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        loading = page->findChild<widgets::SkeletonCardGrid*>(QStringLiteral("deckLoading"));
        return loading && loading->isVisible();
    }));
    EXPECT_EQ(loading->layoutFor(600).shapes.size(), 18u);
    EXPECT_EQ(loading->accessibleName(), QStringLiteral("Loading"));
    EXPECT_FALSE(page->findChild<DeckGrid*>()->isVisible());
}

// A key that moves the focus glides the page to the focused card's row over 150 ms: the row's
// share of the whole scroll less 60; with reduced motion it lands at once.
TEST_F(DeckPageTest, AKeyWalkGlidesTheDeckPageToTheFocusedRow) {
    for (int i = 0; i < 60; ++i) {
        const std::string id = "z" + std::to_string(100 + i);
        storeA->upsertNode(graph::testing::node(id, graph::NodeType::Member,
                                                std::string(R"({"name":")") + id + "\"}"));
    }
    settle();
    QWidget* page = openPage(*container);
    DeckGrid* grid = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        grid = page->findChild<DeckGrid*>();
        return grid && grid->isVisible() && grid->visibleIds().size() == 64;
    }));
    ASSERT_TRUE(spinUntil([&] { return page->hasFocus(); }));
    auto* scroller = page->findChild<QScrollArea*>(QStringLiteral("deckMembersScroll"));
    ASSERT_NE(scroller, nullptr);
    QScrollBar* bar = scroller->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    const auto targetOf = [&](int index) {
        const int columns = cardGridMetrics(grid->cardSize(), grid->width()).columns;
        return static_cast<int>(std::lround(*focusedCardScrollTarget(
            index, columns, 64, bar->maximum(), scroller->viewport()->height())));
    };

    widgets::lookNotifier().setReducedMotion(true);
    QTest::keyClick(page, Qt::Key_End);
    ASSERT_EQ(container->read(deckFocusedIndexProvider), 63);
    const int bottom = targetOf(63);
    ASSERT_GT(bottom, 0);
    EXPECT_EQ(bar->value(), bottom);

    widgets::lookNotifier().setReducedMotion(false);
    QTest::keyClick(page, Qt::Key_Home);
    ASSERT_EQ(container->read(deckFocusedIndexProvider), 0);
    EXPECT_EQ(bar->value(), bottom);  // the glide starts where the page was
    clock.advance(kFocusScrollMs / 2);
    EXPECT_LT(bar->value(), bottom);
    EXPECT_GT(bar->value(), 0);
    clock.advance(kFocusScrollMs);
    EXPECT_EQ(bar->value(), targetOf(0));
}

}  // namespace
}  // namespace tambrel::deck::ui
