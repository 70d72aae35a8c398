#include "fronts/ui/front_history_rail.h"

#include <gtest/gtest.h>

#include <QtCore/QFutureWatcher>
#include <QtCore/QSemaphore>
#include <QtCore/QThreadPool>
#include <QtWidgets/QLabel>
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "fronts/ui/front_bucket_column.h"
#include "fronts/ui/fronts_ui_test_support.h"
#include "fronts/ui/timeline_index_provider.h"

namespace tambrel::fronts::ui {
namespace {

using testing::waitUntil;

// How the graph builder fails, while it is set to.
enum class Failure { None, OutOfMemory, NamedError, Foreign };

// The lines the log writes while it lives.
class LogLines {
public:
    LogLines() {
        m_previous = setConsoleSink([this](const std::string& line) {
            const std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        });
    }
    ~LogLines() { setConsoleSink(m_previous); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    [[nodiscard]] std::vector<std::string> containing(const std::string& part) const {
        const std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const std::string& line : m_lines) {
            if (line.find(part) != std::string::npos) out.push_back(line);
        }
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    ConsoleSink m_previous;
};

struct RailFailureCase {
    const char* name;
    int events;  // below the worker threshold the graph is built on the UI thread
    Failure failure;
    const char* cause;  // what the log line names
};

void PrintTo(const RailFailureCase& c, std::ostream* os) { *os << c.name; }

// Two members, and their events to add.
class RailTest : public testing::FrontsUiFixture {
protected:
    void SetUp() override {
        FrontsUiFixture::SetUp();
        addMember("m_ash", "Ash");
        addMember("m_bea", "Bea");
    }
    // Events of a minute each within the default week, alternating between the two members.
    void addEvents(const std::string& prefix, int count, int endAgoMin) {
        for (int i = 0; i < count; ++i) {
            const int end = endAgoMin + count - i;
            addEvent(prefix + std::to_string(i), {i % 2 == 0 ? "m_ash" : "m_bea"}, end + 1, end);
        }
    }
};

class RailFailureTest : public RailTest, public ::testing::WithParamInterface<RailFailureCase> {
protected:
    // A builder that fails as `failing` says when it is called.
    FrontHistoryRail::GraphBuilder failingBuilder() {
        return [failing = failing, calls = calls](const std::vector<FrontEvent>& events) {
            ++*calls;
            switch (failing->load()) {
                case Failure::None:
                    break;
                case Failure::OutOfMemory:
                    throw std::bad_alloc();
                case Failure::NamedError:
                    throw Error("graph too large");
                case Failure::Foreign:
                    throw 42;
            }
            return buildFrontGraph(events);
        };
    }

    std::shared_ptr<std::atomic<Failure>> failing = std::make_shared<std::atomic<Failure>>();
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
};

size_t changesShown(const FrontHistoryRail& rail) {
    size_t n = 0;
    for (const BucketCell& c : rail.column()->cells()) n += c.count;
    return n;
}

// A failed graph shows in the rail's place and is logged once, also when the next history fails
// too; the next history after that is drawn again.
TEST_P(RailFailureTest, AFailedGraphIsShownAndLoggedOnceAndTheNextHistoryIsTriedAgain) {
    const RailFailureCase& c = GetParam();
    LogLines log;
    // A history the rail draws first, so that a failure cannot leave its buckets on screen.
    addEvents("a", c.events, 0);
    publish();
    auto* rail = new FrontHistoryRail(*container, window.get(), failingBuilder());
    rail->resize(FrontHistoryRail::kWidth, 400);
    rail->show();
    ASSERT_TRUE(waitUntil([&] { return changesShown(*rail) == size_t(c.events); }));
    EXPECT_FALSE(rail->failureLabel()->isVisible());

    failing->store(c.failure);
    addEvents("b", 1, c.events + 10);
    publish();
    ASSERT_TRUE(waitUntil([&] { return rail->failureLabel()->isVisible(); }));
    EXPECT_EQ(rail->failureLabel()->text(), QStringLiteral("Couldn't draw the history"));
    EXPECT_FALSE(rail->column()->isVisible());
    std::vector<std::string> logged = log.containing("[FrontHistoryRail]");
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_NE(logged[0].find(c.cause), std::string::npos) << logged[0];

    // Another history that fails: still shown, not logged again.
    const int before = calls->load();
    addEvents("c", 1, c.events + 20);
    publish();
    ASSERT_TRUE(waitUntil([&] { return calls->load() > before; }));
    tambrel::testing::drainEvents();
    ASSERT_TRUE(waitUntil([&] { return rail->failureLabel()->isVisible(); }));
    EXPECT_EQ(log.containing("[FrontHistoryRail]").size(), 1U);

    failing->store(Failure::None);
    addEvents("d", 1, c.events + 30);
    publish();
    // Drawn as a rail that never failed draws the same history.
    auto* fresh = new FrontHistoryRail(*container, window.get());
    fresh->show();
    ASSERT_TRUE(waitUntil([&] { return changesShown(*fresh) >= size_t(c.events); }));
    ASSERT_TRUE(waitUntil([&] {
        return !rail->failureLabel()->isVisible() && rail->column()->isVisible() &&
               changesShown(*rail) == changesShown(*fresh);
    })) << changesShown(*rail)
        << " " << changesShown(*fresh);
    EXPECT_EQ(log.containing("[FrontHistoryRail]").size(), 1U);
}

// A rail goes with its workspace when the viewed system changes, on the UI thread: a long
// history's graph is freed on a worker then, not where the rail is deleted.
TEST_F(RailTest, ALongHistorysGraphIsFreedOnAWorkerWhenTheRailGoes) {
    addEvents("a", 2500, 0);
    publish();
    auto* rail = new FrontHistoryRail(*container, window.get());
    rail->resize(FrontHistoryRail::kWidth, 400);
    rail->show();
    ASSERT_TRUE(waitUntil([&] { return changesShown(*rail) == 2500U; }));
    ASSERT_GE(rail->graph()->nodes.size(), kTimelineIndexWorkerThreshold);
    const std::weak_ptr<const FrontGraph> graph = rail->graph();
    QThreadPool::globalInstance()->waitForDone();

    // With every worker held, the graph can only wait for one of them.
    testing::HeldPool pool;
    pool.hold();
    delete rail;
    EXPECT_FALSE(graph.expired()) << "freed where the rail was deleted";
    pool.release();
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(graph.expired());
}

// The rail may go with its workspace once a long history's graph is built and before the rail
// took it: the build's graph is freed on a worker then too.
TEST_F(RailTest, AGraphBuiltButNotYetTakenIsFreedOnAWorkerWhenTheRailGoes) {
    addEvents("a", 2500, 0);
    publish();
    // The second history's build waits for the test.
    auto gate = std::make_shared<QSemaphore>();
    auto* rail = new FrontHistoryRail(
        *container, window.get(), [gate](const std::vector<FrontEvent>& events) {
            if (events.size() > 2500) gate->acquire();
            return buildFrontGraph(events);
        });
    rail->resize(FrontHistoryRail::kWidth, 400);
    rail->show();
    ASSERT_TRUE(waitUntil([&] { return changesShown(*rail) == 2500U; }));
    addEvents("b", 1, 2600);
    publish();
    using Watcher = QFutureWatcher<FrontHistoryRail::BuiltGraph>;
    Watcher* building = nullptr;
    // The first build's watcher may still wait for its deletion; its result was taken.
    ASSERT_TRUE(waitUntil([&] {
        for (QFutureWatcherBase* w : rail->findChildren<QFutureWatcherBase*>()) {
            if (static_cast<Watcher*>(w)->future().isValid()) building = static_cast<Watcher*>(w);
        }
        return building != nullptr;
    }));
    // Built, and nothing of the event loop runs until the rail is gone: the rail never took it.
    gate->release();
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_TRUE(building->future().isFinished());
    const std::weak_ptr<FrontGraph> built = building->future().result().graph;
    ASSERT_FALSE(built.expired());

    testing::HeldPool pool;
    pool.hold();
    delete rail;
    EXPECT_FALSE(built.expired()) << "freed where the rail was deleted";
    pool.release();
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(built.expired());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RailFailureTest,
    ::testing::Values(
        RailFailureCase{"OutOfMemoryOnTheUiThread", 3, Failure::OutOfMemory, "bad_alloc"},
        RailFailureCase{"NamedErrorOnTheUiThread", 3, Failure::NamedError, "graph too large"},
        RailFailureCase{"OutOfMemoryOnTheWorker", 2500, Failure::OutOfMemory, "bad_alloc"},
        RailFailureCase{"NamedErrorOnTheWorker", 2500, Failure::NamedError, "graph too large"},
        RailFailureCase{"ForeignThrowOnTheWorker", 2500, Failure::Foreign, "could not draw"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tambrel::fronts::ui
