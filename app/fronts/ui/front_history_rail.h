#pragma once

// The density rail beside the front history timeline: the timeline's window cut into buckets
// from top (its start) to bottom (its end), each tinted by the front changes that start in it
// and marked when one of them is a merge or a split, with the scrub time as its line. Dragging
// along it scrubs; pinching steps the zoom once the pinch has grown (or shrunk) by 40 %.
//
// Requires: the container outlives the rail. UI thread only.

#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <utility>

#include "core/state/state_container.h"
#include "fronts/front_graph.h"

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

    explicit FrontHistoryRail(state::Container& container, QWidget* parent = nullptr);

    [[nodiscard]] FrontBucketColumn* column() const { return m_column; }
    // The rail's reports, as its gestures give them.
    void scrubTo(double fraction);
    void zoomBy(double factor);

private:
    void refresh();
    // Takes the graph of a new history: at once when it is short, else from a worker (a long
    // history's graph takes longer than a frame to build).
    void takeHistory(const state::AsyncValue<std::vector<FrontEvent>>& history);
    void adoptGraph(std::shared_ptr<const FrontGraph> graph);

    state::Container& m_container;
    tambrel::ui::ProviderBinding* m_binding;
    FrontBucketColumn* m_column;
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
