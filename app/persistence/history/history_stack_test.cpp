/*
 * Exercises HistoryStack through its undo and redo lists, its pause flag and the results of its
 * tasks, along with the byte estimates of two entry types. The StackTest fixture gives each of its
 * tests a fresh stack over a temporary directory and a fake clock. Tests push labelled entries,
 * run the coroutine operations to completion with runTask, then compare the labels left in both
 * lists. Some install an applier that declines, throws or waits, to see what the stack does when
 * an entry cannot be applied.
 */
#include "persistence/history/history_stack.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <functional>
#include <memory>

#include "keys/shared_result.h"
#include "persistence/history/history_test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::history {
namespace {

using namespace testing;
using tambrel::testing::drainEvents;
using tambrel::testing::FakeClock;
using tambrel::testing::runTask;

class StackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        stack = std::make_shared<HistoryStack>(HistoryArchive(dir.path(), clock));
        stack->addListener([this] { ++notified; });
    }
    void TearDown() override {
        // Wait for archive work before disposing, because the temporary directory is removed when
        // the fixture is destroyed, right after this.
        runTask(stack->archiveSettled());
        stack->dispose();
    }

    // Pushes left to right, so the last label is the newest entry and the first one undone.
    void pushAll(std::initializer_list<const char*> labels) {
        for (const char* l : labels) stack->push(nodeEntry(l));
    }

    QTemporaryDir dir;
    FakeClock clock;
    std::shared_ptr<HistoryStack> stack;
    int notified = 0;
};

TEST(HistoryEstimate, MatchesTheWorkedExample) {
    const auto node = graph::testing::node("ab", graph::NodeType::Member,
                                           R"({"abcd":"xyz","efgh":[1,2],"ijk":5})");
    EXPECT_EQ(estimateNodeBytes(node), 112);
    NodeWriteHistoryEntry write(address(0x10), node, node, "edit", 0);
    // The entry holds the node twice, before and after, so 2 * 112 = 224; the label adds nothing.
    EXPECT_EQ(write.estimatedBytes(), 224);
    SnapshotHistoryEntry snap(address(0x10), {node}, {graph::GraphEdge()}, {}, {}, "s", 0);
    // One node (112) plus one default-constructed edge (96); the empty lists and the label count
    // for nothing.
    EXPECT_EQ(snap.estimatedBytes(), 112 + 96);
}

TEST_F(StackTest, TheTwoHundredAndFirstPushDropsTheOldest) {
    // Labels run from e0 to e200, so exactly one entry, e0, has to go.
    for (int i = 0; i < 201; ++i) stack->push(nodeEntry("e" + std::to_string(i)));
    const auto undo = stack->undoView();
    ASSERT_EQ(undo.size(), HistoryStack::kMaxEntries);
    EXPECT_EQ(undo.front()->label(), "e1");
    EXPECT_EQ(undo.back()->label(), "e200");
}

TEST_F(StackTest, EstimatedBytesBoundTheUndoList) {
    // Two entries of 8 MiB fill the limit exactly and both stay. One more byte pushes out the
    // oldest, "a".
    stack->push(std::make_shared<SizedEntry>("a", 8 << 20));
    stack->push(std::make_shared<SizedEntry>("b", 8 << 20));
    EXPECT_EQ(labelsOf(stack->undoView()), (std::vector<std::string>{"a", "b"}));
    stack->push(std::make_shared<SizedEntry>("c", 1));
    EXPECT_EQ(labelsOf(stack->undoView()), (std::vector<std::string>{"b", "c"}));
    // An entry over the limit by itself evicts everything, itself included, so the list ends up
    // empty.
    stack->push(std::make_shared<SizedEntry>("huge", HistoryStack::kMaxEstimatedBytes + 1));
    EXPECT_TRUE(stack->undoView().empty());
}

// The lists and the pause after each step of one sequence.
struct Step {
    const char* op;
    std::vector<std::string> undo;
    std::vector<std::string> redo;
    bool paused;
};

TEST_F(StackTest, UndoRedoAndThroughFollowTheStateTable) {
    pushAll({"a", "b", "c", "d"});
    // Take the pointers now: the steps below reorder the lists, and the through operations find
    // their target by entry, not by index.
    HistoryEntryPtr a = stack->undoView()[0];
    HistoryEntryPtr c = stack->undoView()[2];
    const std::map<std::string, std::function<void()>> ops{
        {"undo", [&] { (void)runTask(stack->undo()); }},
        {"redo", [&] { (void)runTask(stack->redo()); }},
        {"undoThrough a", [&] { EXPECT_EQ(runTask(stack->undoThrough(a)), 3); }},
        {"redoThrough c", [&] { EXPECT_EQ(runTask(stack->redoThrough(c)), 3); }},
        {"push e", [&] { stack->push(nodeEntry("e")); }},
        {"resume", [&] { stack->resumeSync(); }},
    };
    // Steps are cumulative, each starting from the lists the previous one left. The back of the
    // redo list is the next to redo, so {"d", "c"} redoes "c" first. Undo sets the pause, redo
    // leaves it as it was, and only resume clears it here; a push empties the redo list but keeps
    // the pause.
    const Step steps[] = {
        {"undo", {"a", "b", "c"}, {"d"}, true},
        {"undo", {"a", "b"}, {"d", "c"}, true},
        {"redo", {"a", "b", "c"}, {"d"}, true},
        {"resume", {"a", "b", "c"}, {"d"}, false},
        {"redo", {"a", "b", "c", "d"}, {}, false},
        {"undo", {"a", "b", "c"}, {"d"}, true},
        {"undoThrough a", {}, {"d", "c", "b", "a"}, true},
        {"redoThrough c", {"a", "b", "c"}, {"d"}, true},
        {"push e", {"a", "b", "c", "e"}, {}, true},
    };
    for (const auto& step : steps) {
        ops.at(step.op)();
        EXPECT_EQ(labelsOf(stack->undoView()), step.undo) << step.op;
        EXPECT_EQ(labelsOf(stack->redoView()), step.redo) << step.op;
        EXPECT_EQ(stack->syncPaused(), step.paused) << step.op;
    }
}

TEST_F(StackTest, UndoOnAnEmptyStackChangesNothing) {
    EXPECT_EQ(runTask(stack->undo()), nullptr);
    EXPECT_EQ(runTask(stack->redo()), nullptr);
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(stack->archiveWriteState(), ArchiveWriteState::Idle);
    EXPECT_FALSE(stack->syncPaused());
}

TEST_F(StackTest, UndoThroughAnEntryUndoesItAndEveryNewerOne) {
    pushAll({"old", "target", "x", "y", "z"});
    HistoryEntryPtr target = stack->undoView()[1];
    // Undoes z, y, x and then target, which makes 4. On the second call target is no longer in the
    // undo list, so the result is 0 and nothing moves.
    EXPECT_EQ(runTask(stack->undoThrough(target)), 4);
    EXPECT_EQ(labelsOf(stack->undoView()), (std::vector<std::string>{"old"}));
    EXPECT_EQ(runTask(stack->undoThrough(target)), 0);
    EXPECT_EQ(labelsOf(stack->undoView()), (std::vector<std::string>{"old"}));
}

TEST_F(StackTest, AnApplierThatDeclinesLeavesTheEntryInPlaceAndRaises) {
    pushAll({"a", "b"});
    stack->setApplier([](HistoryEntryPtr, bool) -> QCoro::Task<bool> { co_return false; });
    try {
        (void)runTask(stack->undo());
        FAIL() << "expected HistoryApplyFailed";
    } catch (const HistoryApplyFailed& e) {
        EXPECT_EQ(std::string(e.what()), "HistoryApplyFailed(b)");
        EXPECT_EQ(e.entry()->label(), "b");
    }
    EXPECT_EQ(labelsOf(stack->undoView()), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(stack->redoView().empty());
    // A declined undo must not pause sync, since no entry moved.
    EXPECT_FALSE(stack->syncPaused());
}

TEST_F(StackTest, AnApplierErrorPutsTheEntryBackAndPassesOn) {
    pushAll({"a"});
    (void)runTask(stack->undo());
    stack->setApplier([](HistoryEntryPtr, bool) -> QCoro::Task<bool> {
        throw FileSystemError(QStringLiteral("disk full"), QStringLiteral("f"));
        // The co_return makes this lambda a coroutine, so the exception is stored in the task and
        // surfaces when it is awaited, not when the applier is called.
        co_return true;
    });
    EXPECT_THROW((void)runTask(stack->redo()), FileSystemError);
    EXPECT_EQ(labelsOf(stack->redoView()), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(stack->undoView().empty());
}

TEST_F(StackTest, QueuedOperationsRunInOrderAndAFailureDoesNotBlockTheNext) {
    pushAll({"a", "b", "c"});
    auto gate = std::make_shared<keys::SharedResult<bool>>();
    int calls = 0;
    stack->setApplier([&calls, gate](HistoryEntryPtr, bool) -> QCoro::Task<bool> {
        // Only the first call waits on the gate and fails; later ones succeed at once.
        if (++calls == 1) {
            (void)co_await *gate;
            throw FileSystemError(QStringLiteral("busy"), QStringLiteral("f"));
        }
        co_return true;
    });
    HistoryEntryPtr b = stack->undoView()[1];
    auto first = stack->undoLastQueued();
    auto second = stack->undoQueued(b);
    drainEvents();
    EXPECT_EQ(calls, 1);  // the second waits for the first
    gate->resolve(true);
    EXPECT_THROW((void)runTask(std::move(first)), FileSystemError);
    // The failed first undo left "c" in place, so undoing through "b" covers both "c" and "b".
    EXPECT_EQ(runTask(std::move(second)), 2);
    EXPECT_EQ(labelsOf(stack->undoView()), (std::vector<std::string>{"a"}));
}

TEST_F(StackTest, ReinsertClampsToTheListLength) {
    pushAll({"a"});
    stack->reinsert(nodeEntry("x"), 0);
    // Index 99 is past the two entries present, so "y" lands at the end, as the newest.
    stack->reinsert(nodeEntry("y"), 99);
    EXPECT_EQ(labelsOf(stack->undoView()), (std::vector<std::string>{"x", "a", "y"}));
}

}  // namespace
}  // namespace tambrel::history
