#include "deck/ui/deck_members_view.h"

#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

#include <QtCore/QPointer>
#include <QtCore/QPromise>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/preferences/preference_providers.h"
#include "core/ui/container_lookup.h"
#include "deck/deck_test_support.h"
#include "deck/staged_front_test_support.h"
#include "deck/ui/deck_grid.h"
#include "deck/ui/empty_front_zone.h"
#include "deck/ui/front_cards_strip.h"
#include "deck/ui/front_zone_placeholder.h"
#include "deck/ui/member_card.h"
#include "fronts/front_queries.h"
#include "fronts/front_queries_test_support.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"
#include "widgets/drop_zone_layer_host.h"

namespace tambrel::deck::ui {
namespace {

using deck::testing::Ids;

constexpr int kDeadlineMs = 20000;

// Every widget that was painted, by object name, from the moment it is made.
class PaintLog : public QObject {
public:
    PaintLog() { qApp->installEventFilter(this); }
    ~PaintLog() override { qApp->removeEventFilter(this); }
    [[nodiscard]] bool painted(const QString& name) const { return m_names.contains(name); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !watched->objectName().isEmpty()) {
            m_names.insert(watched->objectName());
        }
        return false;
    }

private:
    QSet<QString> m_names;
};

// Who fronts as the real builds read it, once `opened` has finished; each watches first what the
// real one watches.
QCoro::Task<std::vector<graph::Member>> heldFronters(state::Ref ref, QFuture<void> opened) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    const auto avatars = ref.watch(systems::webImportedAvatarsProvider);
    co_await opened;
    if (!store) co_return std::vector<graph::Member>{};
    co_return fronts::testing::liveMembersNow(*store, avatars);
}

QCoro::Task<std::vector<graph::CustomFront>> heldCustomFronts(state::Ref ref,
                                                              QFuture<void> opened) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    co_await opened;
    if (!store) co_return std::vector<graph::CustomFront>{};
    co_return fronts::testing::liveCustomFrontsNow(*store);
}

// The members view of a system that has just opened, in a scope whose reads of who fronts wait
// for the test to let them through, as the worker's walk over the front events does while the
// deck's members are already read. Members a to d; b fronts.
class DeckMembersViewStartTest : public deck::testing::StagedFrontFixture {
protected:
    void SetUp() override {
        StagedFrontFixture::SetUp();
        frontNow({"b"});
        gate.start();
        const QFuture<void> opened = gate.future();
        scope = std::make_unique<state::Container>(
            *container, std::vector<state::Override>{
                            fronts::currentFrontersProvider.overrideWith([opened](state::Ref ref) {
                                return heldFronters(std::move(ref), opened);
                            }),
                            fronts::liveCustomFrontsProvider.overrideWith([opened](state::Ref ref) {
                                return heldCustomFronts(std::move(ref), opened);
                            }),
                        });
        host = std::make_unique<widgets::DropZoneLayerHost>();
        host->resize(1000, 900);
        tambrel::ui::setContainerOf(host.get(), scope.get());
    }
    void TearDown() override {
        if (!gate.future().isFinished()) gate.finish();
        host.reset();
        deck::testing::drainEvents();
        scope.reset();
        StagedFrontFixture::TearDown();
    }
    void open() {
        view = newDeckMembersView(*scope, clock);
        host->setContent(view);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }
    [[nodiscard]] MemberCardView* card(const std::string& id) const {
        return view->findChild<MemberCardView*>(QStringLiteral("deckCard:") +
                                                QString::fromStdString(id));
    }
    [[nodiscard]] bool cardsPainted(const Ids& ids) const {
        for (const std::string& id : ids) {
            MemberCardView* c = card(id);
            if (!c || !c->isVisible() ||
                !paints.painted(QStringLiteral("deckCard:") + QString::fromStdString(id))) {
                return false;
            }
        }
        return true;
    }
    [[nodiscard]] FrontCardsStrip* strip() const {
        return view->findChild<FrontCardsStrip*>(QStringLiteral("frontStrip"));
    }
    [[nodiscard]] bool visible(const char* name) const {
        QWidget* w = view->findChild<QWidget*>(QString::fromLatin1(name));
        return w != nullptr && w->isVisible();
    }
    // Members n0, n1, ... named by their ids.
    void addMembers(int count) {
        for (int i = 0; i < count; ++i) {
            const std::string id = "n" + std::to_string(i);
            storeA->upsertNode(
                graph::testing::node(id, graph::NodeType::Member, R"({"name":")" + id + "\"}"));
        }
    }

    PaintLog paints;
    QPromise<void> gate;
    std::unique_ptr<state::Container> scope;
    std::unique_ptr<widgets::DropZoneLayerHost> host;
    QWidget* view = nullptr;
};

TEST_F(DeckMembersViewStartTest, CardsComeFirstThenTheFrontZoneFillsWithoutRemakingThem) {
    open();
    const Ids all{"a", "b", "c", "d"};
    ASSERT_TRUE(QTest::qWaitFor([&] { return cardsPainted(all); }, kDeadlineMs));

    // Who fronts is still read: the zone waits quietly. No empty zone, no fronting card, no row
    // of fronters, no way to the history offered as if nobody fronted.
    EXPECT_TRUE(visible("frontZonePlaceholder"));
    EXPECT_FALSE(visible("emptyFrontZone"));
    EXPECT_FALSE(paints.painted(QStringLiteral("emptyFrontZone")));
    EXPECT_FALSE(strip()->isVisible());
    EXPECT_FALSE(visible("deckTimelineButton"));
    for (const std::string& id : all) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(card(id)->options().flags.fronting);
    }
    std::map<std::string, QPointer<MemberCardView>> before;
    for (const std::string& id : all) before[id] = card(id);

    gate.finish();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return strip()->isVisible() && strip()->shownIds() == Ids{"m:b"}; }, kDeadlineMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return card("b")->options().flags.fronting; }, kDeadlineMs));
    EXPECT_FALSE(visible("frontZonePlaceholder"));
    EXPECT_FALSE(visible("emptyFrontZone"));
    EXPECT_FALSE(paints.painted(QStringLiteral("emptyFrontZone")));
    // Only the card whose mark changed was made again; the others are the very same widgets.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(before["b"].isNull());
    for (const std::string& id : Ids{"a", "c", "d"}) {
        SCOPED_TRACE(id);
        ASSERT_FALSE(before[id].isNull());
        EXPECT_EQ(view->findChildren<MemberCardView*>(before[id]->objectName()).size(), 1);
        EXPECT_FALSE(before[id]->options().flags.fronting);
    }
}

// With nobody fronting, the empty zone comes once the front is read, and only then.
TEST_F(DeckMembersViewStartTest, NobodyFrontingShowsOnlyOnceRead) {
    frontNow({});
    open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cardsPainted({"a", "b", "c", "d"}); }, kDeadlineMs));
    EXPECT_TRUE(visible("frontZonePlaceholder"));
    EXPECT_FALSE(paints.painted(QStringLiteral("emptyFrontZone")));
    EXPECT_FALSE(visible("deckTimelineButton"));

    gate.finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible("emptyFrontZone"); }, kDeadlineMs));
    EXPECT_FALSE(visible("frontZonePlaceholder"));
    EXPECT_FALSE(strip()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return visible("deckTimelineButton"); }, kDeadlineMs));
}

// A deck opening with a screen of cards: they are built after the turn that shows the grid,
// under the deck's loading skeleton, and come all in one turn; a turn never shows some of the
// screen's cards without the others, nor cards and the skeleton together.
TEST_F(DeckMembersViewStartTest, TheScreenOfCardsComesWholeAfterTheSkeleton) {
    gate.finish();
    addMembers(40);
    settle();
    // Shown without a wait, so that each turn of its start is seen.
    view = newDeckMembersView(*scope, clock);
    host->setContent(view);
    host->show();
    const auto grid = [&] { return view->findChild<DeckGrid*>(QStringLiteral("deckGrid")); };
    // The built cards whose slots show, and of them those whose cards show.
    const auto onScreen = [&] {
        const QRect area = grid()->shownArea();
        Ids out;
        for (const std::string& id : grid()->builtIds()) {
            const auto slot = grid()->slotOf(id);
            if (slot && area.intersects(slot->toRect())) out.push_back(id);
        }
        return out;
    };
    const auto shownOf = [&](const Ids& ids) {
        Ids out;
        for (const std::string& id : ids) {
            if (MemberCardView* c = card(id); c && c->isVisible()) out.push_back(id);
        }
        return out;
    };
    const auto skeleton = [&] { return visible("deckGridLoading"); };
    bool veiled = false;
    bool whole = false;
    for (int turn = 0; turn < 2000 && !whole; ++turn) {
        if (turn > 0) QCoreApplication::processEvents();
        if (grid() == nullptr || !grid()->isVisible()) continue;
        const Ids screen = onScreen();
        if (screen.empty()) continue;
        ASSERT_GE(screen.size(), 12u);
        const Ids shown = shownOf(screen);
        whole = shown == screen;
        ASSERT_TRUE(shown.empty() || whole) << shown.size() << " of " << screen.size();
        ASSERT_NE(whole, skeleton());
        veiled = veiled || skeleton();
    }
    ASSERT_TRUE(whole);
    EXPECT_TRUE(veiled);
    for (const std::string& id : onScreen()) {
        SCOPED_TRACE(id);
        ASSERT_NE(card(id)->face(), nullptr);
        EXPECT_EQ(card(id)->member().shownName(), id);
    }
}

// A walk onto a card while the first screen still waits shows that screen at once (a hidden
// card cannot take the focus); after the first screen, a scroll's new cards come in the turn of
// the scroll, never behind the skeleton.
TEST_F(DeckMembersViewStartTest, AWalkOrAScrollNeverWaitsBehindTheSkeleton) {
    gate.finish();
    addMembers(120);
    settle();
    host->resize(900, 600);
    view = newDeckMembersView(*scope, clock);
    host->setContent(view);
    host->show();
    const auto grid = [&] { return view->findChild<DeckGrid*>(QStringLiteral("deckGrid")); };
    const auto skeleton = [&] { return visible("deckGridLoading"); };
    const auto screenShows = [&] {
        const QRect area = grid()->shownArea();
        int onScreen = 0;
        for (const std::string& id : grid()->builtIds()) {
            const auto slot = grid()->slotOf(id);
            if (!slot || !area.intersects(slot->toRect())) continue;
            ++onScreen;
            if (MemberCardView* c = card(id); c == nullptr || !c->isVisible()) return false;
        }
        return onScreen > 0;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid() != nullptr && skeleton(); }, kDeadlineMs));

    grid()->setFocusedIndex(0);
    EXPECT_FALSE(skeleton());
    EXPECT_TRUE(screenShows());

    QScrollArea* scroller = nullptr;
    for (QWidget* p = grid()->parentWidget(); p != nullptr && scroller == nullptr;
         p = p->parentWidget()) {
        scroller = qobject_cast<QScrollArea*>(p);
    }
    ASSERT_NE(scroller, nullptr);
    ASSERT_GT(scroller->verticalScrollBar()->maximum(), 0);
    for (const int to : {scroller->verticalScrollBar()->maximum() / 2,
                         scroller->verticalScrollBar()->maximum()}) {
        SCOPED_TRACE(to);
        scroller->verticalScrollBar()->setValue(to);
        QCoreApplication::processEvents();
        EXPECT_FALSE(skeleton());
        EXPECT_TRUE(screenShows());
    }
}

// Typing into the search of a deck that is searched on a worker: each keystroke starts a search
// and returns; the deck shows the newest text's members whatever order the answers come in.
class DeckMembersViewSearchTest : public deck::testing::StagedFrontFixture {
protected:
    void SetUp() override {
        StagedFrontFixture::SetUp();
        storeA->upsertNode(graph::testing::node("m1", graph::NodeType::Member,
                                                R"({"name":"Ann","pronouns":"she/her"})"));
        storeA->upsertNode(graph::testing::node("m2", graph::NodeType::Member,
                                                R"({"name":"Bo","displayName":"Annabel"})"));
        notifier().flushNow();
        scope = std::make_unique<state::Container>(
            *container, std::vector<state::Override>{held.runnerOverride()});
        host = std::make_unique<widgets::DropZoneLayerHost>();
        host->resize(1000, 900);
        tambrel::ui::setContainerOf(host.get(), scope.get());
        view = newDeckMembersView(*scope, clock);
        host->setContent(view);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        ASSERT_TRUE(spinUntil([this] { return grid() && grid()->visibleIds().size() == 6; }));
    }
    void TearDown() override {
        held.answerAll();
        host.reset();
        deck::testing::drainEvents();
        scope.reset();
        StagedFrontFixture::TearDown();
    }
    template <typename F>
    static bool spinUntil(F done) {
        return tambrel::testing::waitUntil(done);
    }
    [[nodiscard]] DeckGrid* grid() const { return view->findChild<DeckGrid*>(); }
    [[nodiscard]] QLineEdit* field() const {
        return view->findChild<QLineEdit*>(QStringLiteral("deckSearchText"));
    }
    [[nodiscard]] Ids shown() const {
        Ids ids = grid()->visibleIds();
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    deck::testing::HeldDeckSearches held;
    std::unique_ptr<state::Container> scope;
    std::unique_ptr<widgets::DropZoneLayerHost> host;
    QWidget* view = nullptr;
};

TEST_F(DeckMembersViewSearchTest, TheNewestTextWinsWhateverOrderTheAnswersComeIn) {
    QTest::keyClicks(field(), QStringLiteral("an"));
    ASSERT_EQ(held.size(), 2u);
    // Until an answer comes the deck shows what it showed.
    deck::testing::drainEvents();
    EXPECT_EQ(shown().size(), 6u);
    held.answer(1);
    ASSERT_TRUE(spinUntil([this] { return shown().size() == 2; }));
    EXPECT_EQ(shown(), (Ids{"m1", "m2"}));
    // The older text's answer, late, changes nothing.
    held.answer(0);
    EXPECT_EQ(shown(), (Ids{"m1", "m2"}));

    // Pronouns and display names still count; taking a letter back searches again.
    QTest::keyClicks(field(), QStringLiteral("nabel"));
    QTest::keyClick(field(), Qt::Key_Backspace);
    QTest::keyClicks(field(), QStringLiteral("l"));
    held.answer(held.size() - 1);
    ASSERT_TRUE(spinUntil([this] { return shown().size() == 1; }));
    EXPECT_EQ(shown(), Ids{"m2"});
    held.answerAll();
    EXPECT_EQ(shown(), Ids{"m2"});
    field()->selectAll();
    QTest::keyClicks(field(), QStringLiteral("her"));
    held.answerAll();
    ASSERT_TRUE(spinUntil([this] { return shown() == Ids{"m1"}; }));
    // Emptying the field shows the whole deck without a search.
    const size_t searches = held.size();
    field()->selectAll();
    QTest::keyClick(field(), Qt::Key_Backspace);
    EXPECT_EQ(scope->read(deckSearchQueryProvider), "");
    EXPECT_TRUE(spinUntil([this] { return shown().size() == 6; }));
    EXPECT_EQ(held.size(), searches);
}

// The deck marks each card it builds as viewed for the active system: after the event that
// built them, all of them in one write, and never again for a card already marked.
class DeckMembersViewViewedTest : public deck::testing::StagedFrontFixture {
protected:
    void SetUp() override {
        StagedFrontFixture::SetUp();
        host = std::make_unique<widgets::DropZoneLayerHost>();
        host->resize(1000, 900);
        tambrel::ui::setContainerOf(host.get(), container.get());
    }
    void TearDown() override {
        host.reset();
        deck::testing::drainEvents();
        StagedFrontFixture::TearDown();
    }
    [[nodiscard]] std::set<std::string> viewed() const {
        const ObservationMap marks = container->read(systemObservationProvider);
        const auto it = marks.find(a.key());
        return it == marks.end() ? std::set<std::string>{} : it->second;
    }

    std::unique_ptr<widgets::DropZoneLayerHost> host;
};

TEST_F(DeckMembersViewViewedTest, EachBuiltCardIsMarkedViewedOnce) {
    ASSERT_TRUE(viewed().empty());
    int writes = 0;
    auto watching = container->listen(systemObservationProvider,
                                      [&writes](const ObservationMap&) { ++writes; });
    host->setContent(newDeckMembersView(*container, clock));
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    const std::set<std::string> all{"a", "b", "c", "d"};
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewed() == all; }, kDeadlineMs));
    EXPECT_EQ(writes, 1);
    // Under the active system's key only.
    EXPECT_EQ(container->read(systemObservationProvider).size(), 1u);

    // The same cards built again, on a new deck, are not written again.
    QWidget* again = newDeckMembersView(*container, clock);
    host->setContent(again);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return again->findChildren<MemberCardView*>().size() == qsizetype(all.size()); },
        kDeadlineMs));
    deck::testing::drainEvents();
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(viewed(), all);
}

}  // namespace
}  // namespace tambrel::deck::ui
