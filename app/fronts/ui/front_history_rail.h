#pragma once

// The density rail beside the front history timeline: the timeline's window cut into buckets
// from top (its start) to bottom (its end), each tinted by the front changes that start in it
// and marked when one of them is a merge or a split, with the scrub time as its line. Dragging
// along it scrubs; pinching steps the zoom once the pinch has grown (or shrunk) by 40 %.
//
// When the graph of a history cannot be built (out of memory, or any other failure, on the UI
// thread or on the worker), the rail shows that it could not draw the history in place of its
// buckets and logs the failure once; the next history is tried again.
//
// Requires: the container outlives the rail. UI thread only.

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/state/state_container.h"
#include "fronts/front_graph.h"

class QLabel;

namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::fronts::ui {

class FrontBucketColumn;

class FrontHistoryRail : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBuckets = 24;
    static constexpr int kWidth = 48;

    // Builds the graph of a history; called on the UI thread or a worker, and may throw.
    using GraphBuilder = std::function<FrontGraph(const std::vector<FrontEvent>& events)>;
    // A graph built off the UI thread, or why it could not be: what the watcher of a build in
    // flight (a child of the rail) gives.
    struct BuiltGraph {
        std::shared_ptr<FrontGraph> graph;
        std::string failure;
    };

    explicit FrontHistoryRail(state::Container& container, QWidget* parent = nullptr,
                              GraphBuilder build = &buildFrontGraph);
    ~FrontHistoryRail() override;

    [[nodiscard]] FrontBucketColumn* column() const { return m_column; }
    // The graph the buckets are drawn from (for tests); never null.
    [[nodiscard]] const std::shared_ptr<const FrontGraph>& graph() const { return m_graph; }
    // What the rail shows in place of its buckets when it could not draw the history.
    [[nodiscard]] QLabel* failureLabel() const { return m_failure; }
    // The rail's reports, as its gestures give them.
    void scrubTo(double fraction);
    void zoomBy(double factor);

private:
    void refresh();
    // Takes the graph of a new history: at once when it is short, else from a worker (a long
    // history's graph takes longer than a frame to build).
    void takeHistory(const state::AsyncValue<std::vector<FrontEvent>>& history);
    void adoptGraph(std::shared_ptr<const FrontGraph> graph);
    void showFailure(const std::string& cause);

    state::Container& m_container;
    GraphBuilder m_build;
    tambrel::ui::ProviderBinding* m_binding;
    FrontBucketColumn* m_column;
    QLabel* m_failure;
    bool m_failed = false;  // the last history's graph could not be built
    // Never null. A long history's graph is let go of on a worker: freeing its nodes' strings
    // takes longer than a frame.
    std::shared_ptr<const FrontGraph> m_graph;
    uint64_t m_generation = 0;
    uint64_t m_historyTicket = 0;  // the history whose graph is awaited; older ones are dropped
    struct CellsKey {
        uint64_t generation = 0;
        Instant start{};
        Instant end{};
        bool operator==(const CellsKey&) const = default;
    };
    std::optional<CellsKey> m_cellsKey;
    std::optional<std::pair<Instant, Instant>> m_window;
    double m_pinch = 1;
};

}  // namespace tambrel::fronts::ui
