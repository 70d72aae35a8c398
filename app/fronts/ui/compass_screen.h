#pragma once

// The compass of "/compass": the whole front history of the viewed system condensed into one
// strip of time buckets (72 px wide, earliest at the top), the readout of who fronted at the
// scrubbed moment beside it. Dragging along the strip scrubs, a pinch (or Ctrl + wheel) zooms
// the bucket count. Zoom and scrub start at 1.0 whenever the screen opens; the graph and its
// buckets are kept while the history and the zoom stay the same. A long history's graph is built
// on a worker: the loading page shows until the first one is built, a newer one replaces the last
// only when it is done.
//
// Binds on first show to the container of its window. UI thread only.

#include <QtWidgets/QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fronts/front_graph.h"
#include "fronts/ui/front_bucket_column.h"
#include "graph/member.h"
#include "graph/member_list.h"

class QLabel;
class QStackedLayout;

namespace tambrel::state {
class Container;
}
namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::fronts::ui {

// "At 2025-03-05 09:07" and a chip per member, or "No one fronting at this point.".
class CompassReadout : public QWidget {
    Q_OBJECT
public:
    explicit CompassReadout(QWidget* parent = nullptr);
    void setData(Instant at, const std::vector<graph::Member>& members);
    [[nodiscard]] QLabel* heading() const { return m_heading; }
    [[nodiscard]] const std::vector<QLabel*>& chips() const { return m_chips; }
    [[nodiscard]] QLabel* noOne() const { return m_noOne; }

private:
    QLabel* m_heading;
    QLabel* m_noOne;
    QWidget* m_chipHost;
    std::vector<QLabel*> m_chips;
    std::vector<std::string> m_shownIds;
};

class CompassScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMinZoom = 0.25;
    static constexpr double kMaxZoom = 6.0;
    static constexpr int kStripWidth = 72;

    explicit CompassScreen(QWidget* parent = nullptr);
    ~CompassScreen() override;
    void bind(state::Container& container);

    [[nodiscard]] double zoom() const { return m_zoom; }
    [[nodiscard]] double scrub() const { return m_scrub; }
    // The scrub and zoom reports of the strip.
    void scrubTo(double fraction);
    void zoomBy(double factor);

    [[nodiscard]] FrontBucketColumn* strip() const { return m_strip; }
    [[nodiscard]] CompassReadout* readout() const { return m_readout; }
    [[nodiscard]] QLabel* notice() const { return m_notice; }
    [[nodiscard]] const std::vector<CompassBucket>& buckets() const { return m_buckets; }
    [[nodiscard]] std::optional<Instant> scrubbedTime() const { return m_scrubbed; }
    // How often the graph was built: once per history list (a zoom cuts new buckets from it).
    [[nodiscard]] int graphBuilds() const { return m_builds; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    // Takes a history list: its graph at once when it is short, else from a worker.
    void takeHistory(std::shared_ptr<const std::vector<FrontEvent>> events);
    void adoptGraph(std::shared_ptr<const FrontGraph> graph, bool empty);

    state::Container* m_container = nullptr;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    double m_zoom = 1.0;
    double m_scrub = 1.0;
    // The history as last given: loading, failed (with its reason) or a list, whose graph is
    // built once per list.
    enum class History { Loading, Failed, Loaded };
    History m_history = History::Loading;
    std::string m_historyError;
    bool m_historyEmpty = true;
    graph::SharedMembers m_members;
    uint64_t m_historyGeneration = 0;
    std::optional<uint64_t> m_graphGeneration;
    std::optional<std::pair<uint64_t, double>> m_cacheKey;
    // Never null. A long history's graph is let go of on a worker: freeing its nodes takes
    // longer than a frame.
    std::shared_ptr<const FrontGraph> m_graph;
    // The history list whose graph is wanted; a build done for an older one is dropped.
    uint64_t m_historyTicket = 0;
    std::vector<CompassBucket> m_buckets;
    std::vector<BucketCell> m_cells;
    int m_builds = 0;
    std::optional<Instant> m_scrubbed;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_loading = nullptr;
    QLabel* m_notice = nullptr;
    QWidget* m_body = nullptr;
    FrontBucketColumn* m_strip = nullptr;
    CompassReadout* m_readout = nullptr;
};

}  // namespace tambrel::fronts::ui
