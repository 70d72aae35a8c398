#pragma once

// The older timeline of "/timeline/legacy": the fronts of a fixed range ending now as one tall
// chart, now at the top and the range's start at the bottom, a pill per member and event in
// lanes so that pills overlapping in time stand side by side, each with a marker (avatar or tag
// symbol) and the member's name that opens the event in the editor. The chart shows the time
// of its last build and does not advance by itself.
//
// The markers are drawn by the chart itself, from pictures made once (LegacyMarkerPictures), and
// found by position for a tap; the keyboard reaches them through the chart, which holds the focus
// and moves it over the markers in view with Tab and Shift+Tab (its accessible name is the
// focused marker's).
//
// A long history's chart is built on a worker and drawn on workers in strips, which are kept
// for the scrolls to come; the chart on screen stays until the new one's first frame is drawn
// (a view that was not on screen shows its progress until then), and of several builds under
// way only the one asked for last is shown.
//
// Requires: the container outlives the widgets. UI thread only (the worker reads the shared
// members and history, which nobody changes).

#include <qcoro/qcorotask.h>

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QWidget>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/state_container.h"
#include "deck/front_history_model.h"
#include "graph/front_event.h"
#include "graph/instant.h"
#include "graph/member.h"
#include "graph/member_list.h"
#include "graph/tag_record.h"
#include "shell/color.h"
#include "shell/theme_look.h"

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
// A marker's column: the 40 px marker, 3 px, then the name in 14 px (57 high with a member, 24
// without).
inline constexpr double kLegacyMarkerWidth = 54;
inline constexpr double kLegacyNameHeight = 14;
// From this many events on, the chart is built on a worker.
inline constexpr size_t kLegacyChartWorkerThreshold = 1000;

using LegacyMemberTags = std::map<std::string, std::vector<graph::TagRecord>>;

// What a chart is built from, shared and never changed: the entries point into the members and
// the history, and the chart keeps both alive.
struct LegacyChartSources {
    std::shared_ptr<const graph::SharedMembers> members;    // null: none
    std::shared_ptr<const std::vector<FrontEvent>> events;  // null: none
    // Each member's tags in order (the first gives the symbol); null: none.
    std::shared_ptr<const LegacyMemberTags> tags;
};

struct LegacyTimelineEntry {
    // Into the chart's history; never null in a built chart.
    const FrontEvent* event = nullptr;
    // Into the chart's members; null when no member has the id.
    const graph::Member* member = nullptr;
    Instant start{};
    Instant end{};  // now when the event is open
    bool live = false;
    shell::Argb color = 0;
    QString label;
    std::optional<QString> symbol;  // the member's first tag's
    int lane = 0;
    // Whether its marker is drawn and takes taps: not when it would lie over the marker of a
    // later entry of its lane (fronts that follow closely). Such a marker is still reached by the
    // keyboard, and drawn while it has the focus.
    bool marked = true;
    // Whether the dot at its start is drawn (a live entry's never is): not where it would meet a
    // marker's column drawn in its lane, but for its own avatar, which covers it.
    bool startDot = true;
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
    // What the entries point into.
    LegacyChartSources sources;

    // The kept event with the id, for a marker's tap; null when the chart does not show it.
    [[nodiscard]] const FrontEvent* findEvent(std::string_view id) const;
};

// Each entry takes the lowest lane whose last end is strictly before its start (so touching
// fronts stand side by side); returns the lane count.
int assignLegacyLanes(std::vector<LegacyTimelineEntry>& entries);
// Leaves unmarked each entry whose marker would lie over the marker of a later entry of its
// lane, kept before it (the latest front of each lane keeps its marker), and leaves out the start
// dots that would meet a kept marker's column (or show beside their own avatar), for a chart
// `height` high over `lengthMs` from `rangeStart`. Requires: the entries in order of start.
void markLegacyEntries(std::vector<LegacyTimelineEntry>& entries, Instant rangeStart,
                       int64_t lengthMs, double height);
// 90 px per whole hour of the range (whole minutes / 60), held within 1200 … 40000.
[[nodiscard]] double legacyChartHeight(int64_t lengthMs);
// Each member's label, colour and symbol are made once, however many entries it has. Pure: runs
// on any thread.
[[nodiscard]] LegacyChart buildLegacyChart(LegacyChartSources sources, deck::TimeRange range,
                                           Instant now, shell::Argb accent);
// The same from plain lists, which the chart copies. `tags` may be null.
[[nodiscard]] LegacyChart buildLegacyChart(const std::vector<graph::Member>& members,
                                           const std::vector<FrontEvent>& events,
                                           deck::TimeRange range, Instant now, shell::Argb accent,
                                           const LegacyMemberTags* tags);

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

    // In the look of now.
    void paint(QPainter& painter, QSizeF size) const;
    // In `look` with `ticks` (drawnTicks of the size's height): pure, so that a worker may draw
    // on a picture of its own.
    void paint(QPainter& painter, QSizeF size, const shell::ThemeLook& look,
               const std::vector<std::pair<double, QString>>& ticks) const;
    [[nodiscard]] bool shouldRepaint(const LegacyTimelinePainter& old) const;
    // Where the texts paint() draws lie in the chart (now at 0), each with its text: the ticks'
    // times (`ticks` as for paint()) and "NOW", in the fonts made from `font`.
    [[nodiscard]] std::vector<std::pair<QRectF, QString>> labelAreas(
        const std::vector<std::pair<double, QString>>& ticks, const QFont& font) const;
};

// The chart with its markers, or the empty and too-narrow states.
class LegacyTimelineView : public QWidget {
    Q_OBJECT
public:
    LegacyTimelineView(state::Container& container, QWidget* parent = nullptr);
    ~LegacyTimelineView() override;

    // Builds the chart of the range ending now: at once for a short history, on a worker for a
    // long one (the last chart stays meanwhile). A later call wins over a build still under way.
    void setData(LegacyChartSources sources, deck::TimeRange range);
    // The same from plain lists, which the chart copies.
    void setData(const std::vector<graph::Member>& members, const std::vector<FrontEvent>& events,
                 deck::TimeRange range, const LegacyMemberTags* tags);

    // The chart on screen: empty until the first one is built.
    [[nodiscard]] const LegacyChart& chart() const { return *m_chart; }
    // A chart has been shown (or its build failed, which the view says).
    [[nodiscard]] bool hasChart() const { return m_shown; }
    // A chart asked for is still being built, or a long one's first frame drawn.
    [[nodiscard]] bool building() const { return m_building || m_firstFrame; }
    [[nodiscard]] const LegacyTimelinePainter& painter() const { return m_painter; }
    // The entries whose markers are in view (or within a marker's height of it), by index.
    [[nodiscard]] std::vector<size_t> markers() const;
    // Where an entry's marker takes taps, in the chart widget's coordinates: its column with
    // 3 px around it for the focus ring.
    [[nodiscard]] QRect markerRect(size_t index) const;
    // The marker a tap at that point of the chart widget opens: the one drawn on top there.
    [[nodiscard]] std::optional<size_t> markerAt(QPoint point) const;
    // What a marker reads out: the front word, " by " and the member's name.
    [[nodiscard]] QString markerName(size_t index) const;
    // The marker the keyboard focus is on while the chart holds it.
    [[nodiscard]] std::optional<size_t> focusedMarker() const;
    // Opens the editor on a marker's event.
    void openMarker(size_t index);
    // The widget the chart and its markers are drawn in, inside the scroll area.
    [[nodiscard]] QWidget* canvas() const;
    // The first-frame jump to the top has been done.
    [[nodiscard]] bool jumpedToTop() const { return m_jumped; }
    [[nodiscard]] QScrollArea* scrollArea() const { return m_scroll; }
    [[nodiscard]] QLabel* stateText() const { return m_emptyText; }

signals:
    // A chart asked for is on screen, or its build failed and the view says so.
    void chartShown();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Canvas;
    QCoro::Task<void> buildOnWorker(uint64_t generation, LegacyChartSources sources,
                                    deck::TimeRange range, Instant now, shell::Argb accent);
    void showChart(std::shared_ptr<const LegacyChart> chart);
    // The painter of a chart, its lanes placed across the view's width now, and the size of its
    // canvas.
    [[nodiscard]] LegacyTimelinePainter painterFor(
        const std::shared_ptr<const LegacyChart>& chart) const;
    [[nodiscard]] QSize canvasSizeFor(const LegacyChart& chart) const;
    void showFailure(const std::exception_ptr& error);
    void relayout();
    void findMarkersInView();
    void firstFrameDrawn();
    // The top of an entry's marker column in the chart widget.
    [[nodiscard]] double markerTop(const LegacyTimelineEntry& entry) const;

    state::Container& m_container;
    // Shared with the painter, which holds its entries (a long history has hundreds of thousands).
    std::shared_ptr<const LegacyChart> m_chart = std::make_shared<const LegacyChart>();
    std::shared_ptr<const std::vector<LegacyTimelineEntry>> m_entries;
    LegacyTimelinePainter m_painter;
    QStackedLayout* m_stateStack = nullptr;
    QScrollArea* m_scroll;
    const QObject* m_viewport = nullptr;  // the scroll area's, whose resizes lay the chart out
    Canvas* m_canvas;
    QWidget* m_emptyState;
    QLabel* m_emptyText;
    // The entries in view, [first, second).
    std::pair<size_t, size_t> m_markerSpan{0, 0};
    bool m_jumped = false;
    std::optional<uint64_t> m_jumpTimer;
    // Counts the charts asked for: a build shows its chart only if none was asked for since.
    uint64_t m_generation = 0;
    bool m_building = false;
    // A long chart is shown whose first frame is still being drawn on workers.
    bool m_firstFrame = false;
    QWidget* m_drawing = nullptr;
    QLabel* m_still = nullptr;
    bool m_shown = false;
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
    std::exception_ptr m_shownError;  // the failure on screen, logged once
    LegacyTimelineView* m_view = nullptr;
    QWidget* m_newFront = nullptr;
};

}  // namespace tambrel::fronts::ui
