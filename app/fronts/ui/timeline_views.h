#pragma once

// The views inside the history timeline: the graph (a time axis, one row of bars per member and
// a scrub handle), the day-grouped list, and the strip naming who fronted at the scrub time.
// They read the timeline's window and scrub time from the container; rows and bars open
// "/member/<id>" and "/front/<id>" on the router of the window they sit in.
//
// Requires: the container outlives the views. UI thread only.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/preferences/setting_enums.h"
#include "core/state/state_container.h"
#include "deck/front_history_model.h"
#include "fronts/ui/timeline_layout.h"
#include "fronts/ui/timeline_painters.h"
#include "graph/member.h"
#include "graph/member_list.h"
#include "shell/color.h"
#include "widgets/front_event_bar_painter.h"
#include "widgets/labeled_tap_surface.h"

class QScrollArea;
class QVBoxLayout;
class QStackedLayout;
class QLabel;

namespace tambrel {
class Clock;
}

namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::fronts::ui {

using graph::Member;

// Graph geometry.
inline constexpr int kGraphLabelWidth = 110;
inline constexpr int kGraphRightMargin = 12;
inline constexpr int kGraphAxisHeight = 44;
inline constexpr int kGraphRowHeight = 36;
inline constexpr int kGraphBarLane = 30;
inline constexpr int kScrubHandleWidth = 24;

// One bar: a tap surface labelled "Front event details" painted by FrontEventBarPainter.
class FrontGraphBarView : public widgets::LabeledTapSurface {
    Q_OBJECT
public:
    FrontGraphBarView(widgets::FrontEventBarPainter painter, std::function<void()> onTap,
                      QWidget* parent = nullptr);
    void setPainter(widgets::FrontEventBarPainter painter);
    [[nodiscard]] const widgets::FrontEventBarPainter& painter() const { return m_painter; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    widgets::FrontEventBarPainter m_painter;
};

// One member's row: an 8 px dot and the name in the 110 px label column, then the bars.
class FrontGraphRow : public QWidget {
    Q_OBJECT
public:
    FrontGraphRow(std::optional<Member> member, const std::vector<const FrontEvent*>& events,
                  const deck::ScaledWindow& window, double plotWidth, Instant now,
                  QWidget* parent = nullptr);
    // Shows another member's events, or the same after a pan or zoom: the bars it has are
    // moved and painted anew rather than made again (a pan shows hundreds of bars).
    void setContent(std::optional<Member> member, const std::vector<const FrontEvent*>& events,
                    const deck::ScaledWindow& window, double plotWidth, Instant now);
    // The bars in event order, each with its event id.
    [[nodiscard]] const std::vector<std::pair<std::string, QWidget*>>& bars() const {
        return m_bars;
    }
    [[nodiscard]] const QString& name() const { return m_name; }

protected:
    // The label column (dot and name) is painted: rows change on every pan and zoom.
    void paintEvent(QPaintEvent* event) override;

private:
    struct Bar {
        FrontGraphBarView* view;
        std::shared_ptr<std::string> location;  // where a tap leads
    };
    std::vector<Bar> m_views;
    std::vector<std::pair<std::string, QWidget*>> m_bars;
    QString m_name;
    shell::Argb m_dot;
};

// The list mode: the window's events by day, newest first; "No fronts in this range" when empty.
class FrontHistoryList : public QWidget {
    Q_OBJECT
public:
    FrontHistoryList(const FrontTimelineIndex& index, const MembersById& members, Instant start,
                     Instant end, Instant now, QWidget* parent = nullptr);
    // The ongoing periods' lengths (their chips and what they read out) as of `now`.
    void followClock(Instant now);

    // An ongoing period's row: its length chip, what the row reads out around that length, and
    // its start.
    struct OngoingEntry {
        QLabel* chip;
        QWidget* surface;
        QString who;
        QString from;
        QString spokenAfter;
        Instant start;
    };

private:
    std::vector<OngoingEntry> m_ongoing;
};

// The axis strip, repainted only when its painter changes.
class TimelineAxisView : public QWidget {
    Q_OBJECT
public:
    explicit TimelineAxisView(QWidget* parent = nullptr);
    void setPainter(const TimelineAxisPainter& painter);
    [[nodiscard]] const TimelineAxisPainter& painter() const { return m_painter; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TimelineAxisPainter m_painter;
};

class ScrubHandleView : public QWidget {
    Q_OBJECT
public:
    explicit ScrubHandleView(QWidget* parent = nullptr);
    void setPainter(const ScrubHandlePainter& painter);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ScrubHandlePainter m_painter;
};

// The view of the current mode. Graph: axis, rows by total fronting time and the scrub handle,
// with scrubbing (a tap or drag in the axis strip, or dragging the handle), panning (a drag over
// the rows) and zoom steps (a pinch). List: the day-grouped list. Vertical: the lanes view,
// made on entering the mode and dropped (with its scroll and member order) on leaving it.
class VerticalTimelineView;

class TimelineModeView : public QWidget {
    Q_OBJECT
public:
    explicit TimelineModeView(state::Container& container, QWidget* parent = nullptr);
    ~TimelineModeView() override;

    // The history's index and the members as the providers share them: the same index or list
    // again is neither laid out nor looked up anew. The last hold on a replaced one is let go
    // of on a worker. Requires: `index` is not null.
    void setData(std::shared_ptr<const FrontTimelineIndex> index,
                 std::shared_ptr<const graph::SharedMembers> members, TimelineViewMode mode);
    // The same, indexing the history here (a history shared again is not indexed anew).
    void setData(std::shared_ptr<const std::vector<FrontEvent>> events,
                 std::shared_ptr<const graph::SharedMembers> members, TimelineViewMode mode);
    void setData(std::vector<FrontEvent> events, std::vector<Member> members,
                 TimelineViewMode mode);

    // What the view shows now (for tests): the index and the members' lookup.
    [[nodiscard]] const FrontTimelineIndex& index() const { return *m_index; }
    [[nodiscard]] const MembersById& members() const { return *m_members; }

    // Graph mode's current layout (for tests and the audit): how many rows there are, and the
    // row widgets made for the part that is scrolled into view.
    [[nodiscard]] size_t rowCount() const { return m_rowTotals.size(); }
    [[nodiscard]] const std::vector<FrontGraphRow*>& rows() const { return m_rows; }
    [[nodiscard]] QWidget* scrubHandle() const;
    [[nodiscard]] QWidget* graphCanvas() const { return m_canvas; }
    [[nodiscard]] std::optional<deck::ScaledWindow> window() const { return m_window; }
    // The lanes view while the mode is vertical.
    [[nodiscard]] VerticalTimelineView* verticalView() const { return m_vertical; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Gesture;
    void rebuild();
    void rebuildVertical(const deck::HistoryRange& range, Instant now);
    // Each minute, on the project's clock, the ongoing periods' lengths are read again.
    void armClockTick();
    void followClock();
    void placeHandle();
    void layoutVisibleRows(bool force);
    void filterTree(QWidget* root);
    void scrubAtViewX(double x);
    [[nodiscard]] double plotWidth() const;

    state::Container& m_container;
    tambrel::ui::ProviderBinding* m_binding;
    std::shared_ptr<const FrontTimelineIndex> m_index;
    // Bumped with every new event or member list.
    uint64_t m_generation = 0;
    std::shared_ptr<const MembersById> m_members;
    TimelineViewMode m_mode = TimelineViewMode::Graph;
    QStackedLayout* m_stack;
    QScrollArea* m_graphScroll;
    QWidget* m_canvas;
    TimelineAxisView* m_axis;
    ScrubHandleView* m_handle;
    QWidget* m_listHost;
    QPointer<FrontHistoryList> m_list;
    std::optional<uint64_t> m_clockTick;
    VerticalTimelineView* m_vertical = nullptr;
    std::vector<GraphRowTotal> m_rowTotals;
    std::vector<FrontGraphRow*> m_rows;
    std::pair<size_t, size_t> m_rowsMade{0, 0};
    Instant m_now;
    std::optional<deck::ScaledWindow> m_window;
    double m_handleX = 0;
    std::unique_ptr<Gesture> m_gesture;
};

// Who fronted at one time: member tiles (or, compact, avatars with names), "no one was fronting",
// or nothing before the first answer. A change shows at once, then at most once per 350 ms:
// the newest list that arrived meanwhile shows when the window ends; an equal list (same ids in
// the same order) changes nothing.
class FrontersAtStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int64_t kThrottleMs = 350;
    static constexpr int kHeight = 156;
    static constexpr int kCompactHeight = 44;

    FrontersAtStrip(state::Container& container, bool compact, QWidget* parent = nullptr);
    ~FrontersAtStrip() override;

    void setTime(Instant t);
    void setCompact(bool compact);
    [[nodiscard]] bool compact() const { return m_compact; }
    // The member ids shown now; none before the first list.
    [[nodiscard]] std::optional<std::vector<std::string>> shownIds() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void listen();
    void offer(const std::vector<Member>& members);
    void showList(std::vector<Member> members);
    void timerFired();

    state::Container& m_container;
    Clock& m_clock;
    bool m_compact;
    std::optional<Instant> m_time;
    state::Subscription m_subscription;
    std::optional<std::vector<Member>> m_shown;
    std::optional<std::vector<Member>> m_latest;
    std::optional<uint64_t> m_timer;
    bool m_dirty = false;
    QLabel* m_heading;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_column;
};

}  // namespace tambrel::fronts::ui
