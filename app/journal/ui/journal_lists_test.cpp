/*
 * Drives the journal and space list widgets against a real store and checks what they show and
 * where a click leads. A test writes nodes and edges into the store, flushes the change notifier
 * where needed, and puts a widget on the fixture's window; the widget reads through a state
 * container and fills in later, so checks wait with spinUntil before they look at labels. Clicks
 * are judged by the router's location. Loading, failed and read-only situations come from child
 * containers that override one or more providers. Widgets built on such a child container are
 * deleted before it goes out of scope.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <climits>

#include "fronts/front_queries.h"
#include "history/edit_gate.h"
#include "journal/journal_queries.h"
#include "journal/ui/journal_card_row.h"
#include "journal/ui/journal_pool.h"
#include "journal/ui/space_pool.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "shell/theme_editor.h"
#include "tags/ui/tags_ui_test_support.h"
#include "widgets/elided_text.h"
#include "widgets/english_plurals.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/skeleton_view.h"
#include "widgets/snack_bar.h"

namespace tambrel::journal::ui {
namespace {

using namespace tambrel::tags::ui::testing;
using tambrel::testing::drainEvents;

// Adds a router, a way to write a whole journal entry, and helpers for placing and reading widgets
// to the shared tags fixture, which supplies the window, the container and the store.
class JournalListsTest : public TagsUiFixture {
protected:
    // The base goes first because the window marked as router host is its own. The facts are
    // filled in before the router is built from them, and the router exists before the window is
    // tied to it, so a click in a widget under that window can move this router.
    void SetUp() override {
        TagsUiFixture::SetUp();
        widgets::EnglishPlurals::install();  // as the application does at start
        facts.systems = true;
        facts.seenCredits = true;
        router = std::make_unique<shell::Router>(facts);
        router->go("/");
        widgets::markRouterHost(window.get(), *router);
    }
    // Destroying the window also destroys the widgets still parented to it. That has to come
    // before the base tears down what they read from, and it happens while the router, a member of
    // this class, is still alive.
    void TearDown() override {
        window.reset();
        TagsUiFixture::TearDown();
    }
    // Stores an entry as three records: the Space node, a message node named "smsg_" plus the id,
    // and the edge joining them. For "spc_1" the message is "smsg_spc_1", a name one test uses to
    // overwrite the body. The message is written even when the content is empty. Nothing is
    // flushed here, so a caller changing data under a live widget calls notifier().flushNow()
    // afterwards.
    void entry(const std::string& id, const std::string& title, const std::string& content,
               int64_t createdAt, const std::string& props = {}) {
        // The defaults come first and props are merged over them, so a key in props wins:
        // {"title":5} replaces the string title with a number, while {"memberIds":"m1"} just adds
        // a field.
        Json space = {{"kind", "journalLike"}, {"title", title}, {"createdAt", createdAt}};
        if (!props.empty()) space.update(Json::parse(props));
        storeA->upsertNode(node(id, NodeType::Space, space.dump()));
        const std::string msg = "smsg_" + id;
        // The body is JSON dumped to a string and then stored as a string field of the outer JSON.
        // It is therefore parsed on its own, and can be broken while the node around it stays
        // valid.
        storeA->upsertNode(node(msg, NodeType::SpaceMessage,
                                Json{{"spaceId", id},
                                     {"body", Json{{"kind", "text"}, {"markdown", content}}.dump()},
                                     {"createdAt", createdAt}}
                                    .dump()));
        storeA->upsertEdge(edge("edge_hm_" + id, id, msg, EdgeType::HasMessage, R"({"seq":0})"));
    }
    // Hands the widget to the window, which then owns it, and returns the same pointer for
    // chaining. A test may still delete the widget early, since a deleted child removes itself
    // from its parent.
    template <typename T>
    T* show(T* widget) {
        // setParent hides a widget, so show() has to come after it. The fixed size gives the lists
        // a known room to lay their rows out in.
        widget->setParent(window.get());
        widget->resize(500, 600);
        widget->show();
        return widget;
    }
    // Collects the title labels that exist right now, in child order, which the tests compare with
    // the expected order of the list. An empty result means just that no such label is there: a
    // list that is loading or failed gives the same answer as one with no matches.
    QStringList titles(QWidget* pool) {
        QStringList out;
        for (auto* l : pool->findChildren<QLabel*>(QStringLiteral("journalPoolEntryTitle"))) {
            out << l->text();
        }
        return out;
    }

    // Declared before the router so that it is destroyed after it, members going in reverse order.
    shell::RouteFacts facts;
    std::unique_ptr<shell::Router> router;
};

// Walks one pool from empty to filled to searched. The entries are stored with falling times,
// 2000, 1000 and 500, and are expected newest first; the empty title of the third reads
// "(untitled)".
TEST_F(JournalListsTest, TheJournalPoolSearchesAndOpensEntries) {
    auto* pool = show(new JournalPool(*container));
    ASSERT_TRUE(spinUntil([&] { return std::string(pool->state()) == "empty"; }));
    // The empty state's button and the header's add button both open a new entry.
    auto* newEntry = pool->findChild<QPushButton*>(QStringLiteral("journalPoolNewEntry"));
    ASSERT_NE(newEntry, nullptr);
    newEntry->click();
    EXPECT_EQ(router->location(), "/journal/new");
    // Going back to "/" between the clicks keeps the second check honest: otherwise the location
    // left by the first button would satisfy it.
    router->go("/");
    pool->addButton()->click();
    EXPECT_EQ(router->location(), "/journal/new");
    router->go("/");

    entry("spc_1", "Trip to the sea", "waves", 2000);
    entry("spc_2", "Sea shells", "", 1000);
    entry("spc_3", "", "nothing here", 500);
    // The pool is already on screen, so the new nodes reach it through the change notifier,
    // flushed here rather than waited for.
    notifier().flushNow();
    ASSERT_TRUE(spinUntil([&] { return titles(pool).size() == 3; }));
    EXPECT_EQ(titles(pool).join("|"), QStringLiteral("Trip to the sea|Sea shells|(untitled)"));
    QLineEdit* search = pool->searchBar()->field();
    search->setFocus();
    // The typed words match without regard to case, order or surrounding blanks: "SEA" and "trip"
    // are both in "Trip to the sea", while "Sea shells" has just the first and drops out.
    QTest::keyClicks(search, QStringLiteral("  SEA trip "));
    ASSERT_TRUE(spinUntil([&] { return titles(pool).size() == 1; }));
    EXPECT_TRUE(search->hasFocus());  // the list rebuilt under the field, which kept the focus
    // The provider keeps the text exactly as typed, blanks included; any trimming belongs to the
    // matching, not to the stored query.
    EXPECT_EQ(container->read(journalSearchQueryProvider), "  SEA trip ");
    search->setText(QStringLiteral("zzz"));
    // The label is looked up again on every turn of the wait, since the list may be rebuilt
    // meanwhile and an earlier pointer would then dangle.
    ASSERT_TRUE(spinUntil([&] {
        auto* notice = pool->findChild<QLabel*>(QStringLiteral("journalNoMatchNotice"));
        return notice && notice->text() == QStringLiteral("No entries match \"zzz\".");
    }));
    pool->searchBar()->clearButton()->click();
    EXPECT_EQ(container->read(journalSearchQueryProvider), "");
    ASSERT_TRUE(spinUntil([&] { return titles(pool).size() == 3; }));
    // A tap opens the entry.
    auto* first = pool->findChildren<JournalPoolEntry*>().value(0);
    ASSERT_NE(first, nullptr);
    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_EQ(router->location(), "/journal/" + first->entry().id);
}

// An entry's excerpt is the words it shows: no markdown marks, and a mention reads as the
// member's name, which the search finds as well; a rename reaches both.
TEST_F(JournalListsTest, TheJournalPoolShowsAndSearchesMentionsByName) {
    member("mA", R"({"name":"Ashwin"})");
    entry("spc_1", "Walk", "## Out\n**Long** walk with tambrel:///members/mA by the _sea_.", 2000);
    entry("spc_2", "Other", "alone [at home](https://example.org)", 1000);
    auto* pool = show(new JournalPool(*container));
    ASSERT_TRUE(spinUntil([&] { return titles(pool).size() == 2; }));
    // Joins the excerpts of the rows now present, so one string comparison checks both their text
    // and their order.
    const auto excerpts = [&] {
        QStringList out;
        for (auto* e : pool->findChildren<JournalPoolEntry*>()) out << e->contentLabel()->text();
        return out.join(QStringLiteral("|"));
    };
    ASSERT_TRUE(spinUntil([&] {
        return excerpts() == QStringLiteral("Out Long walk with Ashwin by the sea.|alone at home");
    })) << excerpts().toStdString();
    QLineEdit* search = pool->searchBar()->field();
    search->setFocus();
    // "ashw" appears nowhere in the stored markdown, which holds just the id mA. A match therefore
    // proves that the search looks at the text with names filled in.
    QTest::keyClicks(search, QStringLiteral("ashw"));
    ASSERT_TRUE(spinUntil([&] { return titles(pool) == QStringList{QStringLiteral("Walk")}; }))
        << titles(pool).join("|").toStdString();
    // The link's own words are not what the entry says.
    search->setText(QStringLiteral("members"));
    ASSERT_TRUE(spinUntil([&] { return titles(pool).isEmpty(); }));
    // Emptying the field brings both rows back for the excerpt check below, and leaves nothing in
    // front of "rowan", which keyClicks adds to the text already there.
    search->clear();
    member("mA", R"({"name":"Rowan"})");
    notifier().flushNow();
    ASSERT_TRUE(spinUntil([&] {
        return excerpts() == QStringLiteral("Out Long walk with Rowan by the sea.|alone at home");
    })) << excerpts().toStdString();
    QTest::keyClicks(search, QStringLiteral("rowan"));
    ASSERT_TRUE(spinUntil([&] { return titles(pool) == QStringList{QStringLiteral("Walk")}; }));
}

// A long list holds the widgets of the rows in view, not one for every entry: the scroll bar
// spans the whole list, scrolled to its end it shows the oldest entry with still about a
// screenful of rows, and a tap there opens that entry.
TEST_F(JournalListsTest, TheJournalPoolMakesRowsOnlyForWhatIsInView) {
    constexpr int kEntries = 400;
    // Times rise with i, so "Entry 399" is the newest and stands at the top, and "Entry 0" is at
    // the very end. Each entry whose number divides by three has no content, which gives the list
    // rows with and without an excerpt.
    for (int i = 0; i < kEntries; ++i) {
        const std::string n = std::to_string(i);
        entry("spc_" + n, "Entry " + n, i % 3 ? "a few words of the day" : "", 10'000 + i);
    }
    notifier().flushNow();
    auto* pool = show(new JournalPool(*container));
    ASSERT_TRUE(spinUntil([&] { return titles(pool).size() > 1; }));
    auto* scroll = pool->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QWidget* viewport = scroll->viewport();
    const auto rows = [&] { return pool->findChildren<JournalPoolEntry*>(); };
    // The smallest height among the rows that exist now, used as a cautious row size in the bounds
    // below. It is kept at 1 or more because fits divides by it.
    const auto shortest = [&] {
        int out = INT_MAX;
        for (auto* row : rows()) out = std::min(out, row->height());
        return std::max(out, 1);
    };
    // Finds a row by title only if part of it is really on screen. The row's rectangle is mapped
    // into viewport coordinates first, as its own position is relative to its parent, and the
    // visibility test drops hidden rows that findChildren still returns.
    const auto inView = [&](const QString& title) {
        for (auto* row : rows()) {
            const QRect at(row->mapTo(viewport, QPoint(0, 0)), row->size());
            if (row->titleLabel()->text() == title && row->isVisible() &&
                viewport->rect().intersects(at)) {
                return row;
            }
        }
        return static_cast<JournalPoolEntry*>(nullptr);
    };
    ASSERT_TRUE(spinUntil([&] { return inView(QStringLiteral("Entry 399")) != nullptr; }));
    // The most rows a screenful may need: whole rows of the smallest height, plus three for those
    // cut at the edges and a little slack. A viewport 560 high with rows of at least 50 gives 11 +
    // 3 = 14, far from 400.
    const auto fits = [&] { return viewport->height() / shortest() + 3; };
    EXPECT_LE(rows().size(), fits());
    QScrollBar* bar = scroll->verticalScrollBar();
    // A scroll bar's maximum is the content height less the viewport. With 400 rows no shorter
    // than the shortest seen, anything below this bound would mean the bar spans just the rows
    // that were made.
    EXPECT_GE(bar->maximum(), kEntries * shortest() - viewport->height());

    // The jump to the end is repeated on each turn, so if the maximum moves while rows are made
    // and measured, the bar follows it until the oldest entry is in view.
    ASSERT_TRUE(spinUntil([&] {
        bar->setValue(bar->maximum());
        return inView(QStringLiteral("Entry 0")) != nullptr;
    }));
    EXPECT_LE(rows().size(), fits());
    EXPECT_EQ(inView(QStringLiteral("Entry 399")), nullptr);
    JournalPoolEntry* oldest = inView(QStringLiteral("Entry 0"));
    ASSERT_NE(oldest, nullptr);
    QTest::mouseClick(oldest, Qt::LeftButton);
    EXPECT_EQ(router->location(), "/journal/spc_0");
}

// Scope t1 is a tag carried by member m1. Entry spc_1 passes because its memberIds name m1, and
// space spc_9 because m1 wrote a message in it; spc_2 and spc_8 have no tie to m1 and drop out.
TEST_F(JournalListsTest, ASubsystemScopeNarrowsBothLists) {
    member("m1", R"({"name":"Ash","tags":["t1"]})");
    // The tag is stored three ways that must agree: its own node, the id in the member's tags, and
    // the TaggedWith edge from member to tag.
    storeA->upsertNode(node("t1", NodeType::Tag, R"({"label":"Sub"})"));
    storeA->upsertEdge(edge("edge_tag_m1_t1", "m1", "t1", EdgeType::TaggedWith));
    entry("spc_1", "Mine", "", 2000, R"({"memberIds":"m1"})");
    entry("spc_2", "Other", "", 1000);
    storeA->upsertNode(node("spc_9", NodeType::Space, R"({"kind":"chat","title":"Talk"})"));
    storeA->upsertNode(node("spc_8", NodeType::Space, R"({"kind":"chat","title":"Quiet"})"));
    // The markdown is "  hi  " with blanks on both sides, while the tile's preview is expected to
    // read "hi".
    storeA->upsertNode(node("smsg_9", NodeType::SpaceMessage,
                            R"({"spaceId":"spc_9","authorMemberId":"m1",
                                "body":"{\"kind\":\"text\",\"markdown\":\"  hi  \"}"})"));
    storeA->upsertEdge(edge("edge_hm_9", "spc_9", "smsg_9", EdgeType::HasMessage));
    notifier().flushNow();
    auto* journals = show(new JournalPool(*container));
    auto* spaces = show(new SpacePool(*container));
    // Both lists are first seen whole, with two rows each, so the narrowing below can be put down
    // to the scope and not to data still arriving.
    ASSERT_TRUE(spinUntil([&] { return titles(journals).size() == 2; }));
    ASSERT_TRUE(spinUntil([&] { return spaces->findChildren<SpacePoolTile*>().size() == 2; }));
    container->notifier(fronts::subsystemScopeProvider).set(std::string("t1"));
    ASSERT_TRUE(spinUntil([&] { return titles(journals) == QStringList{"Mine"}; }))
        << titles(journals).join("|").toStdString();
    // The chat space passes through the member who wrote in it.
    ASSERT_TRUE(spinUntil([&] {
        const auto tiles = spaces->findChildren<SpacePoolTile*>();
        return tiles.size() == 1 && tiles[0]->space().id == "spc_9";
    }));
    SpacePoolTile* tile = spaces->findChildren<SpacePoolTile*>()[0];
    ASSERT_TRUE(spinUntil([&] { return tile->previewLabel()->text() == QStringLiteral("hi"); }));
    EXPECT_EQ(tile->countLabel()->accessibleName(), QStringLiteral("1 message"));
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_EQ(router->location(), "/spaces/spc_9");
}

// A space whose messages cannot be read says so on its tile, rather than "No messages yet" and a
// count of 0, and shows its newest message once they read again.
TEST_F(JournalListsTest, ASpaceTileWithUnreadableMessagesSaysSo) {
    storeA->upsertNode(node("spc_9", NodeType::Space, R"({"kind":"chat","title":"Talk"})"));
    storeA->upsertEdge(edge("edge_hm_9", "spc_9", "smsg_9", EdgeType::HasMessage));
    // Rewrites the same message node and flushes, so the edge above keeps pointing at it. The text
    // goes in as a string field: "{not json" leaves the node itself valid and breaks just the body
    // inside it.
    const auto body = [&](const char* text) {
        storeA->upsertNode(node("smsg_9", NodeType::SpaceMessage,
                                Json{{"spaceId", "spc_9"}, {"body", text}}.dump()));
        notifier().flushNow();
    };
    body("{not json");
    auto* spaces = show(new SpacePool(*container));
    ASSERT_TRUE(spinUntil([&] { return spaces->findChildren<SpacePoolTile*>().size() == 1; }));
    // This pointer is used again after the message is mended, so the test also relies on the tile
    // updating in place instead of being replaced.
    SpacePoolTile* tile = spaces->findChildren<SpacePoolTile*>()[0];
    ASSERT_TRUE(spinUntil([&] {
        return tile->previewLabel()->text().startsWith(
            QStringLiteral("Couldn't read this space's messages"));
    })) << tile->previewLabel()->text().toStdString();
    // isVisibleTo asks whether the label would show if the tile did, so the answer does not hang
    // on the window or the pool being visible.
    EXPECT_FALSE(tile->countLabel()->isVisibleTo(tile));
    body(R"({"kind":"text","markdown":"hi"})");
    ASSERT_TRUE(spinUntil([&] { return tile->previewLabel()->text() == QStringLiteral("hi"); }));
    EXPECT_TRUE(tile->countLabel()->isVisibleTo(tile));
    EXPECT_EQ(tile->countLabel()->accessibleName(), QStringLiteral("1 message"));
}

// The empty states' filled buttons draw their icons against the accent fill they sit on, so
// the icon shows instead of leaving an empty gap before the label.
TEST_F(JournalListsTest, TheEmptyStatesNewButtonsShowTheirIcons) {
    auto* journals = show(new JournalPool(*container));
    auto* spaces = show(new SpacePool(*container));
    ASSERT_TRUE(spinUntil([&] {
        return std::string(journals->state()) == "empty" && std::string(spaces->state()) == "empty";
    }));
    const shell::Argb fill = widgets::currentThemeLook().accent;
    for (auto* button : {journals->findChild<QPushButton*>(QStringLiteral("journalPoolNewEntry")),
                         spaces->findChild<QPushButton*>(QStringLiteral("spacePoolNewSpace"))}) {
        ASSERT_NE(button, nullptr);
        SCOPED_TRACE(button->objectName().toStdString());
        const QImage icon = button->icon().pixmap(18).toImage();
        // 1 is the lowest contrast ratio there is, that of a colour against itself. An icon with
        // no solid pixels leaves it untouched and fails the check below.
        double best = 1;
        for (int y = 0; y < icon.height(); ++y) {
            for (int x = 0; x < icon.width(); ++x) {
                const QColor c = icon.pixelColor(x, y);
                // Nearly transparent edge pixels are passed over, as their stored colour is not
                // what reaches the screen once blended. The best pixel is kept, so one solid pixel
                // of enough contrast is sufficient.
                if (c.alpha() > 200) best = std::max(best, shell::contrastRatio(c.rgba(), fill));
            }
        }
        EXPECT_GE(best, 3.0);
    }
}

// While the first read runs, each list stands in four grey tiles shaped like its own: a journal
// entry's with the bar of its date below, a space's with the square of its mark before the title.
TEST_F(JournalListsTest, TheListsLoadingTilesTakeTheShapeOfTheirEntries) {
    // Counts the two marks that tell the skeletons apart, 14 by 14 squares and bars 62 wide, in
    // the layout for a width of 400. It uses EXPECT and returns zeros by hand when there is no
    // skeleton, because ASSERT can't be used in a function that returns a value.
    const auto shapesOf = [](QWidget* pool) {
        auto* tiles = pool->findChild<widgets::SkeletonTileList*>();
        EXPECT_NE(tiles, nullptr);
        int squares = 0;
        int footers = 0;
        if (!tiles) return std::pair{squares, footers};
        EXPECT_EQ(tiles->accessibleName(), QStringLiteral("Loading"));
        for (const auto& shape : tiles->layoutFor(400).shapes) {
            if (shape.rect.size() == QSizeF(14, 14)) ++squares;
            if (qFuzzyCompare(shape.rect.width(), 62.0)) ++footers;
        }
        return std::pair{squares, footers};
    };
    // Both reads are held until the end of the test.
    auto released = std::make_shared<bool>(false);
    state::Container held(*container,
                          {journalEntriesProvider.overrideWith(
                               [released](state::Ref) -> QCoro::Task<std::vector<JournalEntry>> {
                                   while (!*released)
                                       co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                                   co_return std::vector<JournalEntry>{};
                               }),
                           chatSpaceListProvider.overrideWith(
                               [released](state::Ref) -> QCoro::Task<std::vector<Space>> {
                                   while (!*released)
                                       co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                                   co_return std::vector<Space>{};
                               })});
    auto* journals = show(new JournalPool(held));
    auto* spaces = show(new SpacePool(held));
    drainEvents();
    ASSERT_EQ(std::string(journals->state()), "loading");
    // The pair is squares, then footers: four journal tiles with a date bar each and no square
    // give {0, 4}, and the spaces give the reverse.
    EXPECT_EQ(shapesOf(journals), (std::pair{0, 4}));
    ASSERT_EQ(std::string(spaces->state()), "loading");
    EXPECT_EQ(shapesOf(spaces), (std::pair{4, 0}));
    *released = true;
    // Lets both held reads finish before anything is taken down, so neither is still looping when
    // the container that started it goes.
    ASSERT_TRUE(spinUntil([&] {
        return std::string(journals->state()) != "loading" &&
               std::string(spaces->state()) != "loading";
    }));
    // The window would keep these until TearDown, by which time the local container they read from
    // is gone; they are deleted here while it still exists.
    delete journals;
    delete spaces;
}

// The list says it is still reading, and says so when it could not read the spaces, instead of
// inviting a first space into a system that has some.
TEST_F(JournalListsTest, TheSpaceListShowsItsLoadingAndFailedStates) {
    // The state is read straight after construction, before the event loop has had a turn, so the
    // first read cannot have finished yet.
    auto* loading = show(new SpacePool(*container));
    EXPECT_EQ(std::string(loading->state()), "loading");
    EXPECT_EQ(loading->findChild<QPushButton*>(QStringLiteral("spacePoolNewSpace")), nullptr);
    ASSERT_TRUE(spinUntil([&] { return std::string(loading->state()) == "empty"; }));

    // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
    // exception is then carried in the task and surfaces where it is awaited, as a failed read
    // would, instead of flying out of the call itself.
    state::Container failing(
        *container,
        {chatSpaceListProvider.overrideWith([](state::Ref) -> QCoro::Task<std::vector<Space>> {
            throw FormatError("bad spaces");
            co_return std::vector<Space>{};
        })});
    auto* failed = show(new SpacePool(failing));
    ASSERT_TRUE(spinUntil([&] { return std::string(failed->state()) == "error"; }));
    auto* line = failed->findChild<QLabel*>(QStringLiteral("spacePoolError"));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(
        line->text().startsWith(QStringLiteral("Space pool error: Couldn't read this "
                                               "system's spaces")))
        << line->text().toStdString();
    // The text of the exception must stay out of the line the user sees.
    EXPECT_FALSE(line->text().contains(QStringLiteral("bad spaces")));
    EXPECT_EQ(failed->findChild<QPushButton*>(QStringLiteral("spacePoolNewSpace")), nullptr);
    // The header's add button works even after a failed read; it is the inviting button of the
    // empty state that must not appear.
    EXPECT_TRUE(failed->findChild<QToolButton*>(QStringLiteral("spacePoolAdd"))->isEnabled());
    delete failed;
}

// A journal that cannot be read is said in words, not with the reader's own message, and the
// add button stays.
TEST_F(JournalListsTest, TheJournalListSaysAFailedReadPlainly) {
    // Only the entry list is replaced by a failing read; the rest still comes from the fixture's
    // container. The node id in the exception gives the check below something definite to look
    // for.
    state::Container failing(*container,
                             {journalEntriesProvider.overrideWith(
                                 [](state::Ref) -> QCoro::Task<std::vector<JournalEntry>> {
                                     throw FormatError("bad entry node jrn_1");
                                     co_return std::vector<JournalEntry>{};
                                 })});
    auto* failed = show(new JournalPool(failing));
    ASSERT_TRUE(spinUntil([&] { return std::string(failed->state()) == "error"; }));
    auto* line = failed->findChild<QLabel*>(QStringLiteral("journalPoolError"));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->text().startsWith(
        QStringLiteral("Journal pool error: Couldn't read this system's journal entries")))
        << line->text().toStdString();
    EXPECT_FALSE(line->text().contains(QStringLiteral("jrn_1"))) << line->text().toStdString();
    delete failed;
}

// An entry whose stored fields cannot be read makes the list say it could not read the journal,
// rather than leaving that entry out unseen; the others come back once it is mended.
TEST_F(JournalListsTest, AnUnreadableEntryIsSaidRatherThanLeftOut) {
    entry("spc_1", "Fine", "ok", 1000);
    // Each case spoils spc_2 in one place. The first two override a field of the Space node:
    // 9000000000000000000 still fits a signed 64-bit integer, so it is its range as a time that
    // fails. A null props means the damage goes into the message body instead.
    const struct Case {
        const char* name;
        const char* props;
    } cases[] = {
        {"a number for the title", R"({"title":5})"},
        {"a time out of range", R"({"createdAt":9000000000000000000})"},
        {"a body that is not JSON", nullptr},
    };
    for (const Case& c : cases) {
        if (c.props) {
            entry("spc_2", "Odd", "", 2000, c.props);
        } else {
            // The entry is written whole first, for its Space node and edge, and then its message
            // is overwritten under the id that entry() gives it.
            entry("spc_2", "Odd", "", 2000);
            storeA->upsertNode(node("smsg_spc_2", NodeType::SpaceMessage,
                                    R"({"spaceId":"spc_2","body":"{not json","createdAt":2000})"));
        }
        notifier().flushNow();
        auto* pool = show(new JournalPool(*container));
        ASSERT_TRUE(spinUntil([&] { return std::string(pool->state()) == "error"; })) << c.name;
        auto* line = pool->findChild<QLabel*>(QStringLiteral("journalPoolError"));
        ASSERT_NE(line, nullptr) << c.name;
        EXPECT_TRUE(line->text().startsWith(QStringLiteral("Journal pool error: "))) << c.name;
        delete pool;
        // Writing the entry again without props puts a good title, time and body back, whichever
        // of them the case had spoiled, so the next case starts from two readable entries.
        entry("spc_2", "Odd", "", 2000);
        notifier().flushNow();
        auto* mended = show(new JournalPool(*container));
        ASSERT_TRUE(spinUntil([&] { return titles(mended).size() == 2; })) << c.name;
        delete mended;
    }
}

// Runs the dialog three times on one pool: cancelled with a name, confirmed with blanks, and
// confirmed with a padded name. The last alone makes a space, which is why the store must hold
// exactly one at the end, titled "Lunch" without its blanks.
TEST_F(JournalListsTest, NewSpaceCreatesAChatSpaceAndOpensIt) {
    auto* pool = show(new SpacePool(*container));
    ASSERT_TRUE(spinUntil([&] { return std::string(pool->state()) == "empty"; }));
    struct Case {
        const char* typed;
        bool create;  // Create, else Cancel
        bool made;
    };
    for (const Case c :
         {Case{"Lunch", false, false}, Case{"   ", true, false}, Case{"  Lunch  ", true, true}}) {
        // Two layers of optional tell two things apart: the outer is empty until newSpace has
        // returned, and the inner is empty when it returned without making a space.
        std::optional<std::optional<std::string>> result;
        // The pool and the result go in as parameters, not captures. The lambda is a temporary
        // that is gone after this statement, while the coroutine is still waiting on the dialog;
        // parameters live on in its frame, captures would not.
        auto flow = [](SpacePool* p,
                       std::optional<std::optional<std::string>>& out) -> QCoro::Task<void> {
            out = co_await p->newSpace();
        }(pool, result);
        // The task starts running when called and stops at the dialog, so the dialog can be filled
        // in here before runTask takes the flow to its end.
        ASSERT_TRUE(spinUntil([&] { return pool->dialog() != nullptr; }));
        pool->dialog()->field()->setText(QString::fromUtf8(c.typed));
        pool->dialog()
            ->findChild<QPushButton*>(c.create ? QStringLiteral("newChatSpaceDialogConfirm")
                                               : QStringLiteral("newChatSpaceDialogCancel"))
            ->click();
        runTask(std::move(flow));
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->has_value(), c.made) << c.typed;
    }
    // Lets outstanding work finish before the store is read directly.
    settle();
    const auto chats = spacesOf(storeA.get());
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].title, "Lunch");
    EXPECT_EQ(router->location(), "/spaces/" + chats[0].id);
}

// A space named in a view whose system takes no writes is not made, and the window says so.
TEST_F(JournalListsTest, NewSpaceInAReadOnlyViewSaysNothingChanged) {
    // The host must be on the window before the dialog is confirmed, as the refusal is shown
    // through it.
    widgets::SnackBarHost host(window.get(), clock);
    state::Container readOnly(*container, {history::containerWriterProvider.overrideWithValue(
                                              history::ContainerWriter{std::nullopt, false})});
    auto* pool = show(new SpacePool(readOnly));
    ASSERT_TRUE(spinUntil([&] { return std::string(pool->state()) == "empty"; }));
    std::optional<std::optional<std::string>> result;
    auto flow = [](SpacePool* p,
                   std::optional<std::optional<std::string>>& out) -> QCoro::Task<void> {
        out = co_await p->newSpace();
    }(pool, result);
    ASSERT_TRUE(spinUntil([&] { return pool->dialog() != nullptr; }));
    pool->dialog()->field()->setText(QStringLiteral("Lunch"));
    pool->dialog()->findChild<QPushButton*>(QStringLiteral("newChatSpaceDialogConfirm"))->click();
    runTask(std::move(flow));
    ASSERT_TRUE(result.has_value());
    // The flow itself ends normally; the refusal shows as an empty inner value, the same answer a
    // cancelled dialog gives, and the snack bar is what explains it.
    EXPECT_FALSE(result->has_value());
    ASSERT_NE(host.current(), nullptr);
    EXPECT_EQ(host.current()->definition().text,
              QStringLiteral("Couldn't create the space \u2014 this system is read-only here, so "
                             "nothing changed."));
    settle();
    EXPECT_TRUE(spacesOf(storeA.get()).empty());
    delete pool;
}

// Checks the preview function alone, without store or widgets. The newest message is the last in
// the list: of a text "a" followed by a poll, the poll's question is shown. No message and a
// message of blanks alone get different words.
TEST_F(JournalListsTest, SpaceTilePreviewsTheNewestMessage) {
    const auto message = [](MessageBody body) {
        SpaceMessage m;
        m.body = std::move(body);
        return m;
    };
    Poll poll;
    poll.question = "Lunch?";
    EXPECT_EQ(spacePreviewText({}), QStringLiteral("No messages yet"));
    EXPECT_EQ(
        spacePreviewText({message(MessageBody::ofText("a")), message(MessageBody::ofPoll(poll))}),
        QStringLiteral("📊 Lunch?"));
    EXPECT_EQ(spacePreviewText({message(MessageBody::ofText("  \n "))}),
              QStringLiteral("Empty message"));
}

// Covers the three things a card can point at: an entry that reads, an id that is not in the
// store, and an entry that fails to read. A title of three blanks is shown here as stored.
TEST_F(JournalListsTest, TheCardRowNamesItsEntryAndTheRemoveButtonAsksToGo) {
    entry("spc_1", "   ", "", 1000);
    notifier().flushNow();
    int removed = 0;
    auto* known = show(
        new TagTileJournal(*container, graph::CardRef{"", graph::CardKind::JournalEntry, "spc_1"},
                           [&removed] { ++removed; }));
    // With nothing stored under spc_404, the row falls back to naming the id, so the card can
    // still be told from others.
    auto* gone = show(new TagTileJournal(
        *container, graph::CardRef{"", graph::CardKind::JournalEntry, "spc_404"}, {}));
    ASSERT_TRUE(spinUntil([&] { return known->titleLabel()->text() == QStringLiteral("   "); }));
    EXPECT_EQ(gone->titleLabel()->text(), QStringLiteral("(journal spc_404)"));
    // An entry that cannot be read is not passed off as a missing one.
    entry("spc_2", "Odd", "", 2000, R"({"title":5})");
    notifier().flushNow();
    auto* unreadable = show(new TagTileJournal(
        *container, graph::CardRef{"", graph::CardKind::JournalEntry, "spc_2"}, {}));
    ASSERT_TRUE(spinUntil([&] {
        return unreadable->titleLabel()->text().startsWith(
            QStringLiteral("Couldn't read this entry"));
    })) << unreadable->titleLabel()->text().toStdString();
    EXPECT_EQ(known->removeButton()->toolTip(), QStringLiteral("Remove from deck"));
    // The row just reports the click through its callback; the counter shows that it does so once.
    known->removeButton()->click();
    EXPECT_EQ(removed, 1);
}

// A long title takes one line and a space's newest message two, each cut with an ellipsis, and
// neither makes its card wider than the column it stands in.
TEST_F(JournalListsTest, LongTitlesAndPreviewsAreCutWithAnEllipsis) {
    const std::string longTitle(40, 'T');
    QString longWords;
    for (int i = 0; i < 60; ++i) longWords += QStringLiteral("word ");
    entry("spc_1", std::string(40, 'T'), "", 1000);
    storeA->upsertNode(node("spc_chat", NodeType::Space,
                            Json{{"kind", "chat"}, {"title", longTitle}, {"createdAt", 1}}.dump()));
    storeA->upsertNode(
        node("smsg_x", NodeType::SpaceMessage,
             Json{{"spaceId", "spc_chat"},
                  {"body", Json{{"kind", "text"}, {"markdown", longWords.toStdString()}}.dump()},
                  {"createdAt", 2}}
                 .dump()));
    storeA->upsertEdge(
        edge("edge_hm_x", "spc_chat", "smsg_x", EdgeType::HasMessage, R"({"seq":0})"));
    // The tile is given its Space by hand, but the id matches the stored node, so it finds the
    // message behind its preview in the store.
    Space chat;
    chat.id = "spc_chat";
    chat.title = longTitle;
    notifier().flushNow();
    JournalEntry journal;
    journal.id = "spc_1";
    journal.title = longTitle;
    struct Case {
        const char* name;
        QWidget* card;
        const char* label;
        int lines;
    };
    // This card gets both its texts directly and needs no read. The tile's preview and the card
    // row's title come from the store, which is why the wait further down looks at those two.
    auto* entryCard = new JournalPoolEntry(journal, longWords);
    auto* tile = new SpacePoolTile(*container, chat);
    auto* row = new TagTileJournal(*container,
                                   graph::CardRef{"", graph::CardKind::JournalEntry, "spc_1"}, {});
    const Case cases[] = {
        {"entry title", entryCard, "journalPoolEntryTitle", 1},
        {"entry content", entryCard, "journalPoolEntryContent", 2},
        {"space title", tile, "spacePoolTileTitle", 1},
        {"space preview", tile, "spacePoolTilePreview", 2},
        {"card row title", row, "tagTileJournalTitle", 1},
    };
    for (const Case& c : cases) {
        c.card->setParent(window.get());
        // heightForWidth gives a negative number for a widget whose height doesn't depend on its
        // width; 120 stands in for that case.
        c.card->resize(160, c.card->heightForWidth(160) > 0 ? c.card->heightForWidth(160) : 120);
        c.card->show();
    }
    ASSERT_TRUE(spinUntil([&] {
        return tile->previewLabel()->text().startsWith(QStringLiteral("word")) &&
               row->titleLabel()->text() == QString::fromStdString(longTitle);
    }));
    for (const Case& c : cases) {
        // A minimum width below 160 is what lets a narrow column shrink the card; a label asking
        // for its whole text would push the column wider.
        EXPECT_LT(c.card->minimumSizeHint().width(), 160) << c.name;
        auto* label = c.card->findChild<widgets::ElidedLabel*>(QString::fromLatin1(c.label));
        ASSERT_NE(label, nullptr) << c.name;
        // The lines as drawn after cutting. The count shows that the room is used in full, two
        // lines where two are allowed, and the last one must end in the ellipsis character.
        const QStringList shown = label->shownLines();
        EXPECT_EQ(shown.size(), c.lines) << c.name;
        ASSERT_FALSE(shown.isEmpty()) << c.name;
        EXPECT_TRUE(shown.back().endsWith(QChar(0x2026)))
            << c.name << " " << shown.back().toStdString();
    }
    // In the list, the tile has the room of both lines of its preview.
    auto* pool = show(new SpacePool(*container));
    ASSERT_TRUE(spinUntil([&] { return std::string(pool->state()) == "spaces"; }));
    // The narrow width makes the words wrap past two lines, and the events are drained so that the
    // layout has caught up before heights are measured.
    pool->resize(200, 600);
    drainEvents();
    QLabel* preview = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        preview = pool->findChild<QLabel*>(QStringLiteral("spacePoolTilePreview"));
        return preview != nullptr && !preview->text().isEmpty();
    }));
    drainEvents();
    EXPECT_GE(preview->height(), 2 * preview->fontMetrics().lineSpacing());
    delete pool;

    // And a journal entry in its list has the room of both lines of its content.
    entry("spc_long", "Long", longWords.toStdString(), 5);
    notifier().flushNow();
    auto* journals = show(new JournalPool(*container));
    journals->resize(200, 600);
    ASSERT_TRUE(spinUntil([&] { return std::string(journals->state()) == "entries"; }));
    drainEvents();
    QLabel* content = nullptr;
    for (auto* label : journals->findChildren<QLabel*>(QStringLiteral("journalPoolEntryContent"))) {
        if (label->text().startsWith(QStringLiteral("word"))) content = label;
    }
    ASSERT_NE(content, nullptr);
    EXPECT_GE(content->height(), 2 * content->fontMetrics().lineSpacing());
    delete journals;
}

// The picker works on the entries it is handed, in that order, with no store involved. Choosing
// row 1 answers with j2, whose blank title is listed as "(untitled entry)"; rejecting answers with
// an empty optional.
TEST_F(JournalListsTest, ThePickerOffersEntriesInOrderAndAnswersTheChoice) {
    const std::vector<JournalEntry> entries{{"j1", "First", "", {}, {}, {}},
                                            {"j2", "  ", "", {}, {}, {}}};
    std::vector<std::optional<JournalEntry>> answers;
    auto* picker = showJournalEntryPicker(
        window.get(), entries, [&answers](std::optional<JournalEntry> e) { answers.push_back(e); });
    EXPECT_EQ(picker->windowTitle(), QStringLiteral("Link a journal entry"));
    ASSERT_EQ(picker->list()->count(), 2);
    EXPECT_EQ(picker->list()->item(1)->text(), QStringLiteral("(untitled entry)"));
    picker->choose(1);
    auto* second = showJournalEntryPicker(
        window.get(), entries, [&answers](std::optional<JournalEntry> e) { answers.push_back(e); });
    second->reject();
    // The answers are read without waiting, so the callback must run within choose() and reject().
    // Exactly two also shows that neither dialog answered twice.
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_TRUE(answers[0].has_value());
    EXPECT_EQ(answers[0]->id, "j2");
    EXPECT_FALSE(answers[1].has_value());
}

}  // namespace
}  // namespace tambrel::journal::ui
