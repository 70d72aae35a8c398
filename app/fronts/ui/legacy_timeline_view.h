#pragma once

// The older timeline of "/timeline/legacy": the fronts of a fixed range ending now as one tall
// chart, now at the top and the range's start at the bottom, a pill per member and event in
// lanes so that pills overlapping in time stand side by side, each with a marker (avatar or tag
// symbol) and the member's name that opens the event in the editor. The chart shows the time
// of its last build and does not advance by itself.
//
// Requires: the container outlives the widgets. UI thread only.

#include <QtCore/QString>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "deck/front_history_model.h"
#include "graph/front_event.h"
#include "graph/instant.h"
#include "graph/member.h"
#include "graph/tag_record.h"
#include "shell/color.h"

class QLabel;
class QStackedLayout;

namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::fronts::ui {

using graph::FrontEvent;
using graph::Instant;

inline constexpr double kLegacyLeftMargin = 56;
inline constexpr double kLegacyRightMargin = 16;
inline constexpr double kLegacyLaneWidth = 44;
inline constexpr double kLegacyLaneGap = 10;
inline constexpr double kLegacyPixelsPerHour = 90;
inline constexpr double kLegacyMinHeight = 1200;
inline constexpr double kLegacyMaxHeight = 40000;
inline constexpr int kLegacyTopSpace = 20;
inline constexpr int kLegacyBottomSpace = 80;

struct LegacyTimelineEntry {
    std::string eventId;
    std::optional<graph::Member> member;
    Instant start{};
    Instant end{};  // now when the event is open
    bool live = false;
    shell::Argb color = 0;
    QString label;
    std::optional<QString> symbol;  // the member's first tag's
    int lane = 0;
};

struct LegacyChart {
    enum class State { Chart, Empty, TooNarrow };
    State state = State::Empty;
    Instant rangeStart{};
    Instant now{};
    int64_t lengthMs = 0;
    double height = 0;
    std::vector<LegacyTimelineEntry> entries;  // by start
    int laneCount = 0;
    // The kept events by id, for the markers' taps.
    std::map<std::string, FrontEvent> events;
};

// Each entry takes the lowest lane whose last end is strictly before its start (so touching
// fronts stand side by side); returns the lane count.
int assignLegacyLanes(std::vector<LegacyTimelineEntry>& entries);
// 90 px per whole hour of the range (whole minutes / 60), held within 1200 … 40000.
[[nodiscard]] double legacyChartHeight(int64_t lengthMs);
// `tags`: each member's tags in order (the first gives the symbol); may be null.
[[nodiscard]] LegacyChart buildLegacyChart(
    const std::vector<graph::Member>& members, const std::vector<FrontEvent>& events,
    deck::TimeRange range, Instant now, shell::Argb accent,
    const std::map<std::string, std::vector<graph::TagRecord>>* tags);

// Where the lanes go across an available width: the left edge of lane 0 and the content width.
struct LegacyLanePlacement {
    double lanesLeft = kLegacyLeftMargin;
    double contentWidth = 0;
};
[[nodiscard]] LegacyLanePlacement placeLegacyLanes(int laneCount, double availableWidth);

struct LegacyTick {
    Instant time;
    QString label;
};
// The ticks of a range from `rangeStart` `lengthMs` long, before now: hourly up to a day, every
// six hours up to a week, daily up to 60 days, weekly beyond. Day and week ticks stay on local
// midnights across changes to and from summer time.
[[nodiscard]] std::vector<LegacyTick> legacyTicks(Instant rangeStart, int64_t lengthMs,
                                                  Instant now);

struct LegacyTimelinePainter {
    std::shared_ptr<const std::vector<LegacyTimelineEntry>> entries;
    int laneCount = 0;
    Instant rangeStart{};
    Instant now{};
    int64_t lengthMs = 1;
    double chartHeight = kLegacyMinHeight;
    double lanesLeft = kLegacyLeftMargin;

    // y of a time: now at 0, the range's start at the chart height.
    [[nodiscard]] double y(Instant t) const;
    [[nodiscard]] double laneCentre(int lane) const {
        return lane * (kLegacyLaneWidth + kLegacyLaneGap) + lanesLeft + kLegacyLaneWidth / 2;
    }
    // The pill body of an entry, its ends held inside [0, height].
    [[nodiscard]] QRectF pillRect(const LegacyTimelineEntry& entry, double height) const;
    // The ticks drawn: before now and inside [0, height], with their y.
    [[nodiscard]] std::vector<std::pair<double, QString>> drawnTicks(double height) const;

    void paint(QPainter& painter, QSizeF size) const;
    [[nodiscard]] bool shouldRepaint(const LegacyTimelinePainter& old) const;
};

// The chart with its markers (made only for the part scrolled into view), or the empty and
// too-narrow states.
class LegacyTimelineView : public QWidget {
    Q_OBJECT
public:
    LegacyTimelineView(state::Container& container, QWidget* parent = nullptr);
    ~LegacyTimelineView() override;

    void setData(const std::vector<graph::Member>& members, const std::vector<FrontEvent>& events,
                 deck::TimeRange range,
                 const std::map<std::string, std::vector<graph::TagRecord>>* tags);

    [[nodiscard]] const LegacyChart& chart() const { return *m_chart; }
    [[nodiscard]] const LegacyTimelinePainter& painter() const { return m_painter; }
    // The markers made now, by entry index.
    [[nodiscard]] const std::vector<std::pair<size_t, QWidget*>>& markers() const {
        return m_markers;
    }
    // The first-frame jump to the top has been done.
    [[nodiscard]] bool jumpedToTop() const { return m_jumped; }
    [[nodiscard]] QScrollArea* scrollArea() const { return m_scroll; }
    [[nodiscard]] QLabel* stateText() const { return m_emptyText; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class Canvas;
    void relayout();
    void makeVisibleMarkers(bool force);

    state::Container& m_container;
    // Shared with the painter, which holds its entries (a long history has hundreds of thousands).
    std::shared_ptr<const LegacyChart> m_chart = std::make_shared<const LegacyChart>();
    std::shared_ptr<const std::vector<LegacyTimelineEntry>> m_entries;
    LegacyTimelinePainter m_painter;
    QStackedLayout* m_stateStack = nullptr;
    QScrollArea* m_scroll;
    Canvas* m_canvas;
    QWidget* m_emptyState;
    QLabel* m_emptyText;
    std::vector<std::pair<size_t, QWidget*>> m_markers;
    std::pair<int, int> m_markerSpan{-1, -1};
    bool m_jumped = false;
    std::optional<uint64_t> m_jumpTimer;
};

// The screen: "FLOW", the range chips and the chart; "New " + the front word adds a front.
class LegacyTimelineScreen : public QWidget {
    Q_OBJECT
public:
    explicit LegacyTimelineScreen(QWidget* parent = nullptr);
    void bind(state::Container& container);
    [[nodiscard]] LegacyTimelineView* view() const { return m_view; }
    [[nodiscard]] QLabel* errorText() const { return m_error; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void placeNewFront();

    state::Container* m_container = nullptr;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    QStackedLayout* m_content = nullptr;
    QWidget* m_loading = nullptr;
    QLabel* m_error = nullptr;
    LegacyTimelineView* m_view = nullptr;
    QWidget* m_newFront = nullptr;
};

}  // namespace tambrel::fronts::ui
