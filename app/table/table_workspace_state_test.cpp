/*
 * Exercises the workspace state against an in-memory store and a canvas that only logs its calls,
 * and compares the arrangement, the log and the stored text with expected values. The fixture owns
 * the store, the provider container and the log; states are locals of the test bodies that borrow
 * them, so they go first. A test makes a state, starts it and drains events so that the read and
 * the steps waiting for a frame can run. It then changes the arrangement and waits for the save
 * chain before looking at the store. Gates that a test resolves by hand hold back a read or a
 * write, which makes the orderings repeatable.
 */
#include "table/table_workspace_state.h"

#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/async/shared_result.h"
#include "core/errors.h"
#include "table/table_open_request.h"
#include "table/table_test_support.h"
#include "testing/run_task.h"

namespace tambrel::table {
namespace {

using tambrel::table::testing::describe;
using tambrel::table::testing::homeTableDefs;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

const std::string kKey = "card_table_v1_local";

// A store of texts whose writes can be held back (to make one save slow) or refused.
struct FakeStore {
    std::map<std::string, std::string> values;
    std::vector<std::string> written;  // texts, in the order the writes completed
    int writesStarted = 0;
    bool refuse = false;
    // Used up by the write that takes it: later writes run straight through unless a test sets a
    // new gate.
    std::shared_ptr<SharedResult<bool>> gate;  // the next write waits for it
    std::optional<std::string> readBack;       // what read answers
    // Not used up, unlike gate: each read started while it is set waits on it. A test resolves it
    // to let the stored text arrive late.
    std::shared_ptr<SharedResult<bool>> readGate;

    std::shared_ptr<TableArrangementStorage> storage() {
        auto s = std::make_shared<TableArrangementStorage>();
        // This lambda is a coroutine that reaches the store through its captured this, so the
        // FakeStore and the storage holding the closure must live until a held read has resumed.
        s->read = [this](std::string) -> QCoro::Task<std::optional<std::string>> {
            if (auto g = readGate) co_await *g;
            co_return readBack;
        };
        s->write = [this](std::string key, std::string text) -> QCoro::Task<void> {
            // Counted before the gate and before a refusal, so the number tells begun writes from
            // completed ones, which are the size of written.
            ++writesStarted;
            // The exchange empties the member and keeps the result alive in g for the wait. Were
            // the gate left in place, the following write would wait on it too.
            if (auto g = std::exchange(gate, nullptr)) co_await *g;
            // Thrown before the two records below, so a refused write leaves the earlier text in
            // values and adds nothing to written.
            if (refuse) throw StateError(QStringLiteral("Table layout was not saved"));
            values[key] = text;
            written.push_back(text);
        };
        return s;
    }
};

// Stands in for the slide canvas's controller; writes what it was asked into a log the test
// keeps after the state has dropped the canvas.
struct CanvasLog {
    // One line per request in the order received: "overview", or "focus" with the id and, when a
    // duration was given, the duration.
    std::vector<std::string> calls;
    // Set by the tests alone. A logged focus request does not change it, so the canvas keeps
    // reporting the focus the test chose.
    std::optional<std::string> focused;
    // The ids hasEntry answers yes for. It starts empty, so tests that expect a focus call fill it
    // first.
    std::set<std::string> entries;
    bool disposed = false;
    double scale = 1.0;
};
class FakeCanvas : public TableCanvas {
public:
    explicit FakeCanvas(std::shared_ptr<CanvasLog> log) : m_log(std::move(log)) {}
    std::optional<std::string> focusedId() const override { return m_log->focused; }
    double scale() const override { return m_log->scale; }
    bool hasEntry(const std::string& id) const override { return m_log->entries.count(id) > 0; }
    void focusContainer(const std::string& id, std::optional<int> duration) override {
        // The duration is appended only when present, which keeps an immediate jump ("focus
        // members 0") apart from a focus with the default duration ("focus members").
        m_log->calls.push_back("focus " + id + (duration ? " " + std::to_string(*duration) : ""));
    }
    void animateToOverview() override { m_log->calls.push_back("overview"); }
    void dispose() override { m_log->disposed = true; }

private:
    // Shared with the fixture because the state owns and destroys the canvas, while tests still
    // read disposed and the calls afterwards.
    std::shared_ptr<CanvasLog> m_log;
};

// Builds states over one shared store, provider container and canvas log. States made one after
// another in a test see the same objects, so leftovers such as logged calls or stored texts carry
// over unless the test clears them.
class Workspace : public ::testing::Test {
public:
    // A home table whose saved arrangement is read from `store`; `text` is what the read gives.
    std::unique_ptr<TableWorkspaceState> make(std::optional<std::string> text = std::nullopt,
                                              bool withKey = true) {
        store.readBack = std::move(text);
        TableWorkspaceState::Options options;
        options.defs = homeTableDefs();
        if (withKey) {
            options.storageKey = kKey;
            options.storage = store.storage();
        }
        // Index 1 of the home defs is members, the one container open on a first start.
        options.initialIndex = 1;
        options.acceptsOpenRequests = true;
        options.container = &container;
        auto state = std::make_unique<TableWorkspaceState>(std::move(options));
        // Set before start(), so the step after the restore already finds a canvas to focus or to
        // zoom out.
        state->setCanvas(std::make_unique<FakeCanvas>(canvas));
        return state;
    }
    // Made, started and given the time to read the stored text.
    std::unique_ptr<TableWorkspaceState> started(std::optional<std::string> text = std::nullopt) {
        auto state = make(std::move(text));
        state->start();
        drainEvents();
        // The restore itself asks the canvas for a focus or the overview. Clearing here leaves
        // only what the test causes; a test about the restore's own call has to use make() and
        // start() instead.
        canvas->calls.clear();
        return state;
    }
    // Waits for the save chain first, then drains the event loop so that steps waiting for a frame
    // run as well. Store contents and canvas calls can be compared after it.
    void settle(TableWorkspaceState& state) {
        runTask(state.whenSaved());
        drainEvents();
    }

    FakeStore store;
    state::Container container;
    std::shared_ptr<CanvasLog> canvas = std::make_shared<CanvasLog>();
};

// The form describe() gives: the entries in order, each an id with o for open or p for parked,
// that is collapsed. This is the first start, with every offered source present and one open.
const char* kAllParkedButMembers =
    "front:p members:o tags:p journals:p spaces:p timeline:p portable:p headspace:p";

// An absent stored text keeps the first-start arrangement, and reading it stores nothing: the
// first write needs a commit.
TEST_F(Workspace, StartsWithTheInitialContainerOpenAndWaitsForTheStoredText) {
    auto state = make();
    EXPECT_EQ(describe(state->arrangement()), kAllParkedButMembers);
    EXPECT_FALSE(state->isReady());
    state->start();
    drainEvents();
    EXPECT_TRUE(state->isReady());
    EXPECT_EQ(describe(state->arrangement()), kAllParkedButMembers);
    EXPECT_EQ(store.writesStarted, 0);
}

// A stored text replaces the first-start arrangement rather than merging with it: one listing just
// tags yields "tags:o", without the other offered sources. An unaccepted version differs from an
// absent text, since it parks everything, members included. An accepted text with no entries gives
// an empty table.
TEST_F(Workspace, RestoresTheStoredArrangementAgainstTheOfferedSources) {
    struct Case {
        const char* name;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"two linked member views",
         R"({"version":1,"entries":[{"id":"members","source":"members","collapsed":false},)"
         R"({"id":"members@1","source":"members","collapsed":true}]})",
         "members:o members@1:p"},
        {"another version parks everything",
         R"({"version":2,"entries":[{"id":"members","source":"members","collapsed":false}]})",
         "front:p members:p tags:p journals:p spaces:p timeline:p portable:p headspace:p"},
        {"a missing collapsed opens", R"({"version":1,"entries":[{"id":"tags","source":"tags"}]})",
         "tags:o"},
        {"no entries leaves the table empty", R"({"version":1,"entries":[]})", ""},
    };
    for (const auto& c : cases) {
        auto state = started(c.text);
        EXPECT_TRUE(state->isReady()) << c.name;
        EXPECT_EQ(describe(state->arrangement()), c.expected) << c.name;
        // Restoring does not count as arranging by the user, and the check after the loop shows
        // that it is not saved back either.
        EXPECT_FALSE(state->userArranged()) << c.name;
    }
    EXPECT_EQ(store.writesStarted, 0);
}

// The read is held while front is opened. When the text naming only tags arrives it is ignored, so
// the result is the first-start arrangement with front open beside members. Readiness must still
// be set, or the workspace would stay waiting for good.
TEST_F(Workspace, AChangeBeforeTheTextIsReadWinsButTheTableStillBecomesReady) {
    store.readGate = std::make_shared<SharedResult<bool>>();
    auto state = make(R"({"version":1,"entries":[{"id":"tags","source":"tags"}]})");
    state->start();
    drainEvents();
    state->expandAndFocus("front");
    store.readGate->resolve(true);
    drainEvents();
    EXPECT_TRUE(state->isReady());
    EXPECT_EQ(describe(state->arrangement()),
              "front:o members:o tags:p journals:p spaces:p timeline:p portable:p headspace:p");
}

TEST_F(Workspace, AfterTheRestoreTheCanvasFocusesItsContainerOrShowsEverything) {
    struct Case {
        const char* name;
        std::optional<std::string> focused;
        const char* expected;
    };
    const char* text =
        R"({"version":1,"entries":[{"id":"members","source":"members","collapsed":false},)"
        R"({"id":"tags","source":"tags","collapsed":true}]})";
    const Case cases[] = {
        {"open focused container: jump at once", "members", "focus members 0"},
        {"collapsed focused container: overview", "tags", "overview"},
        {"no focus: overview", std::nullopt, "overview"},
    };
    for (const auto& c : cases) {
        // The log is shared by the cases and make() does not clear it, so without this the size
        // check below would count the previous case's call.
        canvas->calls.clear();
        canvas->focused = c.focused;
        // Both ids are present, so the overview in the second case comes from tags being
        // collapsed, not from the canvas lacking it.
        canvas->entries = {"members", "tags"};
        auto state = make(text);
        state->start();
        drainEvents();
        ASSERT_EQ(canvas->calls.size(), 1u) << c.name;
        EXPECT_EQ(canvas->calls[0], c.expected) << c.name;
    }
}

// The request must stay pending while the read is held. Handled early, it would be a change made
// before the text is read, and the stored arrangement would lose. Handled afterwards, it adds
// timeline to the restored table and gives "tags:o timeline:o".
TEST_F(Workspace, AnOpenRequestPostedBeforeTheRestoreIsHandledAfterIt) {
    store.readGate = std::make_shared<SharedResult<bool>>();
    auto state = make(R"({"version":1,"entries":[{"id":"tags","source":"tags"}]})");
    state->start();
    container.notifier(tableOpenRequestProvider).set(std::string("timeline"));
    drainEvents();
    EXPECT_EQ(container.read(tableOpenRequestProvider), std::string("timeline"));
    store.readGate->resolve(true);
    drainEvents();
    EXPECT_EQ(describe(state->arrangement()), "tags:o timeline:o");
    EXPECT_EQ(container.read(tableOpenRequestProvider), std::nullopt);
}

TEST_F(Workspace, ATableWithoutStorageIsReadyAtOnceAndNeverWrites) {
    auto state = make(std::nullopt, /*withKey=*/false);
    EXPECT_TRUE(state->isReady());
    state->start();
    state->addContainer("members");
    state->runContainerAction("tags", "close");
    drainEvents();
    EXPECT_EQ(store.writesStarted, 0);
    EXPECT_TRUE(state->userArranged());
    // A search limited to position 0 is a prefix test; the rest of the id depends on the state and
    // is not compared.
    EXPECT_EQ(state->tableId().rfind("table@", 0), 0u);
}

TEST_F(Workspace, TheSecondOfTwoQuickCommitsIsTheOneStoredEvenWhenTheFirstIsSlow) {
    auto state = started();
    // The second handle is needed because the write empties store.gate when it takes it; slow is
    // what the test resolves later.
    const auto slow = store.gate = std::make_shared<SharedResult<bool>>();
    state->commitArrangement(state->arrangement().withCollapsed("tags", false));
    // Computed before the commit from the same arrangement. withCollapsed returns a changed copy,
    // so this is exactly the text the second save must write, with tags and front both open.
    const std::string second = state->arrangement().withCollapsed("front", false).toJson();
    state->commitArrangement(state->arrangement().withCollapsed("front", false));
    drainEvents();
    // The first write has already taken the gate, so nothing in the store holds the second one
    // back. Only the save chain does, which is what this count proves.
    EXPECT_EQ(store.writesStarted, 1);  // the second waits for the first
    slow->resolve(true);
    settle(*state);
    ASSERT_EQ(store.written.size(), 2u);
    EXPECT_EQ(store.written[1], second);
    EXPECT_EQ(store.values[kKey], second);
}

// A failed save neither rolls the arrangement back nor breaks the chain. Tags stays open on the
// table, and the next commit writes the whole arrangement, so its text carries the change that
// failed as well.
TEST_F(Workspace, AFailedSaveIsReportedAndTheNextCommitSavesAgain) {
    auto state = started();
    QSignalSpy failures(state.get(), &TableWorkspaceState::saveFailed);
    store.refuse = true;
    state->commitArrangement(state->arrangement().withCollapsed("tags", false));
    settle(*state);
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures[0][0].toString(),
              "Could not save the table arrangement. Try moving it again.");
    // The first 28 characters cover front, members and tags with their flags, and the start of
    // journals.
    EXPECT_EQ(describe(state->arrangement()).substr(0, 28), "front:p members:o tags:o jou");
    store.refuse = false;
    state->commitArrangement(state->arrangement().withCollapsed("front", false));
    settle(*state);
    EXPECT_EQ(store.values[kKey], state->arrangement().toJson());
    EXPECT_EQ(failures.count(), 1);
}

TEST_F(Workspace, SavesCommittedBeforeDisposalStillReachTheStore) {
    auto state = started();
    const auto slow = store.gate = std::make_shared<SharedResult<bool>>();
    state->commitArrangement(state->arrangement().withCollapsed("tags", false));
    const std::string last = state->arrangement().without("front").toJson();
    state->commitArrangement(state->arrangement().without("front"));
    // Obtained while the state still exists. The state is then destroyed with one write held and
    // another queued, and this task has to complete without it.
    auto pending = state->whenSaved();
    state.reset();
    slow->resolve(true);
    runTask(std::move(pending));
    EXPECT_EQ(store.values[kKey], last);
}

TEST_F(Workspace, ReconcilingFollowsTheHostsContainerList) {
    auto state = started();
    // The expected focus is read from focusedId() below; the tests in the canvas layout look at
    // the canvas log instead.
    state->setLayout(EffectiveLayout::Strip);
    const int before = store.writesStarted;

    // An equal list of defs must not commit, otherwise each rebuild by the host would cause a
    // write.
    state->updateDefs(homeTableDefs());  // nothing changed
    settle(*state);
    EXPECT_EQ(store.writesStarted, before);

    auto fewer = homeTableDefs();
    fewer.erase(fewer.begin() + 2);  // tags no longer offered
    state->updateDefs(fewer);
    settle(*state);
    EXPECT_EQ(describe(state->arrangement()),
              "front:p members:o journals:p spaces:p timeline:p portable:p headspace:p");
    EXPECT_EQ(store.values[kKey], state->arrangement().toJson());

    // A source that returns does not get its old place back: tags was third and now comes last,
    // open, although it was parked before it was dropped.
    state->updateDefs(homeTableDefs());  // tags offered again: added at the end, open, focused
    settle(*state);
    EXPECT_EQ(describe(state->arrangement()),
              "front:p members:o journals:p spaces:p timeline:p portable:p headspace:p tags:o");
    EXPECT_EQ(state->focusedId(), std::string("tags"));
}

TEST_F(Workspace, ReconcilingDropsSurplusCopiesWhenASourceStopsBeingDuplicable) {
    auto state = started();
    // Members is already on the table, so this adds a second container with the id members@1. That
    // copy is the surplus one when the source stops being duplicable; the check is that it goes.
    state->addContainer("members");
    auto single = homeTableDefs();
    single[1].duplicable = false;
    canvas->entries = {"members"};
    state->updateDefs(single);
    settle(*state);
    EXPECT_EQ(state->arrangement().indexOf("members@1"), std::nullopt);
    // Only the last call is compared, since adding the copy may have logged calls of its own
    // before it.
    EXPECT_EQ(canvas->calls.back(), "overview");  // nothing added: the canvas shows all
}

// The parked timeline is opened in place, without a timeline@1. Once closed, it is added anew
// under its plain id right after front, so at index 1. A source that is not offered changes
// nothing.
TEST_F(Workspace, OpeningASourceFocusesItsFirstContainerOrAddsOne) {
    auto state = started();
    state->setLayout(EffectiveLayout::Strip);
    state->openOrFocusContainer("timeline");
    EXPECT_EQ(state->arrangement().indexOf("timeline@1"), std::nullopt);
    EXPECT_FALSE(state->arrangement().find("timeline")->collapsed);
    EXPECT_EQ(state->focusedId(), std::string("timeline"));

    state->runContainerAction("timeline", "close");
    state->openOrFocusContainer("timeline", std::string("front"));
    EXPECT_EQ(state->arrangement().indexOf("timeline"), 1u);
    EXPECT_FALSE(state->arrangement().find("timeline")->collapsed);

    const std::string before = state->arrangement().toJson();
    state->openOrFocusContainer("nowhere");
    EXPECT_EQ(state->arrangement().toJson(), before);
}

// An entry is disabled only when its source is on the table and cannot be duplicated. Tags is
// both; timeline is absent and so enabled; members stays enabled after it is added because it
// allows copies. Disabled sources are still listed, so the count equals the number of sources.
TEST_F(Workspace, TheAddContainerMenuDisablesSingleSourcesAlreadyOnTheTable) {
    auto state = started(R"({"version":1,"entries":[{"id":"tags","source":"tags"}]})");
    std::map<std::string, bool> enabled;
    for (const auto& item : state->sourceMenuItems()) enabled[item.value] = item.enabled;
    EXPECT_EQ(enabled.size(), kHomeTableSources.size());
    EXPECT_FALSE(enabled["tags"]);
    EXPECT_TRUE(enabled["members"]);
    EXPECT_TRUE(enabled["timeline"]);
    state->addContainer("members");
    for (const auto& item : state->sourceMenuItems()) {
        if (item.value == "members") {
            EXPECT_TRUE(item.enabled);
        }
    }
}

// The values of the enabled entries of a container's menu.
std::string enabledItems(const TableWorkspaceState& state, const std::string& id) {
    std::string out;
    for (const auto& item : state.containerMenuItems(id)) {
        // Disabled entries are left out, so an expected string states both which choices are
        // allowed and their order in the menu.
        if (!item.enabled) continue;
        if (!out.empty()) out += ' ';
        out += item.value;
    }
    return out;
}

// On the canvas, parked containers count as neighbours, so members can move both ways. Side by
// side only open ones count, which makes members the first and takes away its "previous". In the
// scroll layout a parked container has no place among the open ones and cannot move at all.
TEST_F(Workspace, ContainerMenusEnableMovesByTheLayout) {
    // parked front, open members, parked tags, open timeline
    auto state = started(
        R"({"version":1,"entries":[{"id":"front","source":"front","collapsed":true},)"
        R"({"id":"members","source":"members"},{"id":"tags","source":"tags","collapsed":true},)"
        R"({"id":"timeline","source":"timeline"}]})");
    struct Case {
        EffectiveLayout layout;
        const char* id;
        const char* expected;
    };
    const Case cases[] = {
        {EffectiveLayout::Canvas, "front", "next duplicate collapse close"},
        {EffectiveLayout::Canvas, "members", "previous next duplicate collapse close"},
        {EffectiveLayout::Canvas, "timeline", "previous collapse close"},
        {EffectiveLayout::Strip, "members", "next duplicate collapse close"},
        {EffectiveLayout::Strip, "timeline", "previous collapse close"},
        {EffectiveLayout::Scroll, "front", "duplicate collapse close"},
    };
    for (const auto& c : cases) {
        state->setLayout(c.layout);
        EXPECT_EQ(enabledItems(*state, c.id), c.expected) << c.id;
    }
    // The layout is still Scroll from the last case, yet front gets "next" again: with the
    // overview on the layout is not linear, and the canvas rule applies.
    state->setOverview(true);
    EXPECT_EQ(enabledItems(*state, "front"), "next duplicate collapse close");
}

// Side by side, timeline goes from third to first in one step, because its previous open neighbour
// is members and the parked tags between them is skipped. On the canvas one step is one entry, so
// members only changes places with tags.
TEST_F(Workspace, MoveEarlierInSideBySideJumpsOverParkedContainers) {
    auto state = started(
        R"({"version":1,"entries":[{"id":"members","source":"members"},)"
        R"({"id":"tags","source":"tags","collapsed":true},{"id":"timeline","source":"timeline"}]})");
    state->setLayout(EffectiveLayout::Strip);
    state->runContainerAction("timeline", "previous");
    EXPECT_EQ(describe(state->arrangement()), "timeline:o members:o tags:p");
    state->runContainerAction("timeline", "previous");  // first open already: nothing
    EXPECT_EQ(describe(state->arrangement()), "timeline:o members:o tags:p");
    state->setLayout(EffectiveLayout::Canvas);
    state->runContainerAction("members", "next");
    EXPECT_EQ(describe(state->arrangement()), "timeline:o tags:p members:o");
}

// The copy gets the next free number: with members@1 taken it becomes members@2, then members@3.
// Its state depends on the layout: parked with an overview on the canvas, open and focused in a
// linear layout.
TEST_F(Workspace, DuplicatingParksTheCopyOnTheCanvasAndFocusesItInALinearLayout) {
    auto state = started(R"({"version":1,"entries":[{"id":"members","source":"members"},)"
                         R"({"id":"members@1","source":"members","collapsed":true}]})");
    state->runContainerAction("members", "duplicate");
    drainEvents();
    EXPECT_EQ(describe(state->arrangement()), "members:o members@1:p members@2:p");
    EXPECT_EQ(canvas->calls, std::vector<std::string>{"overview"});

    state->setLayout(EffectiveLayout::Scroll);
    state->runContainerAction("members", "duplicate");
    EXPECT_EQ(describe(state->arrangement()), "members:o members@1:p members@2:p members@3:o");
    EXPECT_EQ(state->focusedId(), std::string("members@3"));
}

TEST_F(Workspace, CollapseCloseAndUnknownActions) {
    auto state = started();
    state->runContainerAction("members", "collapse");
    EXPECT_TRUE(state->arrangement().find("members")->collapsed);
    state->runContainerAction("members", "close");
    EXPECT_EQ(state->arrangement().find("members"), nullptr);
    // The comma expression settles first and reads the counter second. Read earlier, the count
    // could miss writes still queued by collapse and close, and the comparison below would fail
    // because of them.
    const int writes = (settle(*state), store.writesStarted);
    state->runContainerAction("tags", "explode");
    state->runContainerAction("nowhere", "close");
    settle(*state);
    EXPECT_EQ(store.writesStarted, writes);
}

TEST_F(Workspace, MenuTogglesFlipTheDefsValue) {
    auto state = started();
    std::vector<std::string> calls;
    TableContainerDef def;
    def.sourceKey = "members";
    def.embeddedFront = false;
    // The setters only log and leave def unchanged, so each choice below flips the value the test
    // put there, not the result of the choice before.
    def.setEmbeddedFront = [&](bool v) { calls.push_back(v ? "front on" : "front off"); };
    def.setShowArchived = [&](bool v) { calls.push_back(v ? "archived on" : "archived off"); };
    const auto items = state->containerMenuItems("members", def, 1);
    std::vector<QString> texts;
    for (const auto& item : items) texts.push_back(item.text);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Show Front view"), texts.end());
    // The archived toggle has no value: no entry, but a choice still flips from false.
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "Show archived members"), texts.end());
    state->runMenuChoice("members", def, "embedded-front");
    state->runMenuChoice("members", def, "show-archived");
    // The two toggles treat a missing value differently. Embedded front counts as on, so the
    // choice turns it off; show archived counted as off above and was turned on.
    def.embeddedFront.reset();
    state->runMenuChoice("members", def, "embedded-front");
    EXPECT_EQ(calls, (std::vector<std::string>{"front on", "archived on", "front off"}));
}

// The snapshot is taken at the first step only. The second step starts from a table the tour has
// already changed, with tags open, and must not replace it, or the end of the tour would bring
// back "members:o tags:o". Neither the steps nor the restore may write or mark the table as
// arranged by the user.
TEST_F(Workspace, TheTourShowsSourcesWithoutSavingAndPutsTheTableBack) {
    auto state = started(R"({"version":1,"entries":[{"id":"members","source":"members"},)"
                         R"({"id":"tags","source":"tags","collapsed":true}]})");
    state->setLayout(EffectiveLayout::Strip);
    state->setFocusedContainer("members");
    const std::string before = state->arrangement().toJson();
    runTask(state->showSourceForTour(std::string("tags")));
    EXPECT_EQ(describe(state->arrangement()), "members:o tags:o");
    EXPECT_EQ(state->focusedId(), std::string("tags"));
    runTask(state->showSourceForTour(std::string("journals")));  // none yet: one is added
    EXPECT_EQ(describe(state->arrangement()), "members:o tags:o journals:o");
    EXPECT_EQ(state->focusedId(), std::string("journals"));
    state->restoreArrangementAfterTour();
    drainEvents();
    EXPECT_FALSE(state->inTour());
    EXPECT_EQ(state->arrangement().toJson(), before);
    EXPECT_EQ(state->focusedId(), std::string("members"));
    settle(*state);
    EXPECT_EQ(store.writesStarted, 0);
    EXPECT_FALSE(state->userArranged());
}

TEST_F(Workspace, StepsAfterTheFrameOfADisposedWorkspaceDoNothing) {
    auto state = started();
    // With tags known to the canvas, a focus step that still ran would leave a call in the log, so
    // the empty log means the step was stopped.
    canvas->entries = {"tags"};
    state->expandAndFocus("tags");  // would focus after the frame
    state->fitAllAfterFrame();
    // Created after the opening of tags, whose rebuild is not of interest. The zero at the end
    // covers the disposal, the drained steps and the refused commit.
    QSignalSpy rebuilds(state.get(), &TableWorkspaceState::changed);
    state->dispose();
    drainEvents();
    EXPECT_TRUE(canvas->calls.empty());
    EXPECT_TRUE(canvas->disposed);
    EXPECT_EQ(state->canvas(), nullptr);
    const std::string before = state->arrangement().toJson();
    state->commitArrangement(state->arrangement().without("tags"));
    EXPECT_EQ(state->arrangement().toJson(), before);
    EXPECT_EQ(rebuilds.count(), 0);
}

TEST_F(Workspace, AWorkspaceDisposedBeforeItsRestoreEndsAppliesNothing) {
    store.readGate = std::make_shared<SharedResult<bool>>();
    auto state = make(R"({"version":1,"entries":[{"id":"tags","source":"tags"}]})");
    state->start();
    drainEvents();
    // Destroyed without calling dispose(), while the read is still suspended. The destructor must
    // dispose the canvas itself, and the read that resumes must not touch the state.
    state.reset();
    store.readGate->resolve(true);
    drainEvents();
    EXPECT_TRUE(canvas->disposed);
    EXPECT_TRUE(canvas->calls.empty());
}

TEST_F(Workspace, ArrangeActionsCommitAndFit) {
    auto state = started();
    const auto& actions = state->actions();
    // The same object is returned on each call, so views can compare or keep the reference while
    // the state lives.
    EXPECT_EQ(&actions, &state->actions());
    // Swapping exchanges whole entries, open or parked flag included, and leaves members where it
    // was. The move that follows uses after = true, so tags lands directly behind front.
    actions.swap("front", "tags");
    EXPECT_EQ(describe(state->arrangement()).substr(0, 26), "tags:p members:o front:p j");
    actions.move("tags", "front", true);
    EXPECT_EQ(describe(state->arrangement()).substr(0, 26), "members:o front:p tags:p j");
    actions.open("tags");
    EXPECT_FALSE(state->arrangement().find("tags")->collapsed);
    actions.park("tags");
    EXPECT_TRUE(state->arrangement().find("tags")->collapsed);
    drainEvents();
    EXPECT_EQ(canvas->calls.front(), "overview");
    settle(*state);
    EXPECT_EQ(store.values[kKey], state->arrangement().toJson());
}

}  // namespace
}  // namespace tambrel::table

namespace tambrel::table {
namespace {

// Two open containers with a parked one between them, so a step of one entry and a step to the
// next open container end in different places.
const char* kThree = R"({"version":1,"entries":[{"id":"front","source":"front","collapsed":false},)"
                     R"({"id":"members","source":"members","collapsed":true},)"
                     R"({"id":"tags","source":"tags","collapsed":false}]})";

// The canvas steps through all entries. From front (index 0), +1 reaches the parked members and
// opens it; from either end the index is clamped and the same container is focused again. Without
// a focus the position counts as -1, so +1 gives index 0, front.
TEST_F(Workspace, StepsOnTheCanvasOpenTheNeighbourAndStopAtTheEnds) {
    struct Case {
        const char* name;
        std::optional<std::string> focused;
        int step;
        const char* arrangement;
        const char* call;
    };
    const Case cases[] = {
        {"onto a parked one opens it", "front", +1, "front:o members:o tags:o", "focus members"},
        {"the last stays", "tags", +1, "front:o members:p tags:o", "focus tags"},
        {"the first stays", "front", -1, "front:o members:p tags:o", "focus front"},
        {"no focus steps from before the first", std::nullopt, +1, "front:o members:p tags:o",
         "focus front"},
    };
    for (const auto& c : cases) {
        auto state = started(kThree);
        canvas->focused = c.focused;
        canvas->entries = {"front", "members", "tags"};
        state->stepFocus(c.step);
        settle(*state);
        EXPECT_EQ(describe(state->arrangement()), c.arrangement) << c.name;
        ASSERT_EQ(canvas->calls.size(), 1u) << c.name;
        EXPECT_EQ(canvas->calls[0], c.call) << c.name;
        // The stored text carries over between cases. The first case leaves members open in the
        // store, so the second passes only if its step at the end, which moves nowhere, commits as
        // well.
        EXPECT_EQ(store.values[kKey], state->arrangement().toJson()) << c.name;
    }
}

// Only front and tags are open, so they are the whole sequence. Without a focus, +1 is used as the
// index itself and gives tags, unlike the canvas, where it gives the first container. The revealer
// is called in the scroll layout only; side by side, the focus change is enough.
TEST_F(Workspace, StepsInALinearLayoutMoveAmongTheOpenContainersOnly) {
    auto state = started(kThree);
    state->setLayout(EffectiveLayout::Strip);
    std::vector<std::string> revealed;
    state->setScrollRevealer([&](const std::string& id) { revealed.push_back(id); });
    state->stepFocus(+1);
    EXPECT_EQ(state->focusedId(), std::string("tags"));  // no focus: the step-th open one
    state->stepFocus(+1);
    EXPECT_EQ(state->focusedId(), std::string("tags"));
    state->stepFocus(-1);
    EXPECT_EQ(state->focusedId(), std::string("front"));
    EXPECT_TRUE(revealed.empty());
    state->setLayout(EffectiveLayout::Scroll);
    state->stepFocus(+1);
    EXPECT_EQ(revealed, std::vector<std::string>{"tags"});
    EXPECT_EQ(describe(state->arrangement()), "front:o members:p tags:o");
}

TEST_F(Workspace, TheOverviewTogglesOnTheCanvasByItsScale) {
    auto state = started(kThree);
    canvas->focused = "members";
    canvas->entries = {"front", "members", "tags"};
    state->toggleOverview();
    EXPECT_EQ(canvas->calls, std::vector<std::string>{"overview"});
    canvas->calls.clear();
    // A small scale is how the canvas shows that it is zoomed out already, so this toggle goes
    // back instead of out. It focuses members and opens it, as it was parked. The overview() flag
    // stays false throughout, since on the canvas the overview is only a zoom.
    canvas->scale = 0.4;
    state->toggleOverview();
    settle(*state);
    EXPECT_EQ(canvas->calls, std::vector<std::string>{"focus members"});
    EXPECT_EQ(describe(state->arrangement()), "front:o members:o tags:o");
    EXPECT_FALSE(state->overview());
}

// Here the overview is a flag of the state, and while it is on the layout does not count as
// linear. The focus must survive both toggles so that the user returns to tags.
TEST_F(Workspace, TheOverviewOfASideBySideTableReturnsToTheSameContainer) {
    auto state = started(kThree);
    state->setLayout(EffectiveLayout::Strip);
    state->setFocusedContainer("tags");
    state->toggleOverview();
    EXPECT_TRUE(state->overview());
    EXPECT_FALSE(state->isLinear());
    state->toggleOverview();
    EXPECT_FALSE(state->overview());
    EXPECT_EQ(state->focusedId(), std::string("tags"));
}

TEST_F(Workspace, ALayoutChangeEndsTheOverviewAndRefocusesAfterTheFrame) {
    auto state = started(kThree);
    state->setLayout(EffectiveLayout::Strip);
    state->setFocusedContainer("tags");
    state->setOverview(true);
    canvas->entries = {"front", "members", "tags"};
    // The focus is picked up while tags still has it, but the request waits for the frame. The
    // canvas layout set just below is then in effect and receives it; hence the empty log before
    // draining and "focus tags" after.
    state->layoutModeChanged(TableLayoutMode::Strip, TableLayoutMode::Slide);
    EXPECT_FALSE(state->overview());
    state->setLayout(EffectiveLayout::Canvas);
    EXPECT_TRUE(canvas->calls.empty());
    drainEvents();
    EXPECT_EQ(canvas->calls, std::vector<std::string>{"focus tags"});
    canvas->calls.clear();
    // An unchanged mode must not cause a focus request, or setting the same mode again would move
    // the view.
    state->layoutModeChanged(TableLayoutMode::Slide, TableLayoutMode::Slide);
    drainEvents();
    EXPECT_TRUE(canvas->calls.empty());
}

TEST_F(Workspace, TheSwipeIsOffWhileTheFocusedKindTakesHorizontalDrags) {
    TableContainerDef timeline;
    timeline.sourceKey = "timeline";
    timeline.handlesHorizontalDrag = true;
    TableContainerDef tags;
    tags.sourceKey = "tags";
    TableWorkspaceState::Options options;
    options.defs = {tags, timeline};
    // Needs no provider container: without accepted open requests the pointer may stay null, and
    // without a storage key the storage may be absent too.
    TableWorkspaceState state(std::move(options));
    EXPECT_FALSE(state.focusedSourceHandlesDrag());  // no canvas
    state.setCanvas(std::make_unique<FakeCanvas>(canvas));
    canvas->focused = "timeline";
    EXPECT_TRUE(state.focusedSourceHandlesDrag());
    canvas->focused = "tags";
    EXPECT_FALSE(state.focusedSourceHandlesDrag());
    // An id the arrangement does not have gives no source to ask, and the answer falls back to
    // false, which leaves the swipe on.
    canvas->focused = "gone";
    EXPECT_FALSE(state.focusedSourceHandlesDrag());
}

}  // namespace
}  // namespace tambrel::table
