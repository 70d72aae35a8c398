#pragma once

// The front timeline screen around the mode views: the controls bar (scrub time, custom range,
// zoom, "Now", view mode, new front), the floating toolbar, the fronters strip, the custom range
// sheet and the full-screen page. The home table shows the body as its "timeline" container.
//
// Requires: the container outlives every widget here. UI thread only.

#include <QtCore/QDate>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <array>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "core/preferences/setting_enums.h"
#include "core/state/state_container.h"
#include "graph/instant.h"

class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;
class QHBoxLayout;
class QAbstractButton;

namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::fronts::ui {

class FrontersAtStrip;
class FrontHistoryRail;
class TimelineModeView;

// Sets the view mode at once and stores it under "timeline_view_mode".
void saveTimelineViewMode(state::Container& container, TimelineViewMode mode);

// The custom range sheet: "Start" and "End" dates; Apply (only while the end is not before the
// start) closes it with (start, end + 1 day), so both picked days are covered whole.
class CustomRangeSheet : public QDialog {
    Q_OBJECT
public:
    // Answers with the picked date, or none when cancelled.
    using DatePicker = std::function<void(QWidget* over, QDate initial, QDate first, QDate last,
                                          std::function<void(std::optional<QDate>)> answer)>;

    CustomRangeSheet(graph::Instant start, graph::Instant end, graph::Instant now,
                     QWidget* parent = nullptr);

    void setDatePicker(DatePicker picker) { m_picker = std::move(picker); }
    // The bound's date fields run this; public for hosts and tests.
    void pickStart();
    void pickEnd();
    [[nodiscard]] graph::Instant start() const { return m_start; }
    [[nodiscard]] graph::Instant end() const { return m_end; }
    [[nodiscard]] bool canApply() const { return m_end >= m_start; }
    // Set once Apply was pressed.
    [[nodiscard]] std::optional<std::pair<graph::Instant, graph::Instant>> result() const {
        return m_result;
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void pick(bool start);
    void refresh();

    graph::Instant m_start;
    graph::Instant m_end;
    graph::Instant m_now;
    DatePicker m_picker;
    std::optional<std::pair<graph::Instant, graph::Instant>> m_result;
    QAbstractButton* m_startField;
    QAbstractButton* m_endField;
    QLabel* m_warning;
    QPushButton* m_apply;
};

// Opens the custom range sheet over `context` for the current window; Apply sets the window to
// the chosen range (anchor and bucket kept). Returns the sheet (it deletes itself when closed).
CustomRangeSheet* applyCustomRange(QWidget* context);

// Shows the timeline full screen over the window of `context` until Escape, "Exit full screen"
// or a navigation closes it; the immersive canvas count is raised meanwhile. Returns the page.
QWidget* openTimelineFullScreen(QWidget* context);

// The controls bar; two rows below 600 px of width.
class TimelineControlsBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideFrom = 600;
    explicit TimelineControlsBar(state::Container& container, QWidget* parent = nullptr);
    ~TimelineControlsBar() override;
    [[nodiscard]] bool wide() const { return m_wide; }
    [[nodiscard]] QLabel* scrubLabel() const { return m_scrub; }
    // A control at the end of the bar's first row (the body's "Full screen").
    void setTrailing(QWidget* trailing);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void relayout();
    // Moves the scrub time on with the clock at each whole minute while it follows the clock.
    void armFollowTick();

    state::Container& m_container;
    tambrel::ui::ProviderBinding* m_binding;
    bool m_wide = true;
    QLabel* m_scrub;
    QLabel* m_bucket;
    QWidget* m_customRange;
    QWidget* m_zoomGroup;
    QWidget* m_modes;
    QWidget* m_newFront;
    QWidget* m_trailing = nullptr;
    std::vector<QAbstractButton*> m_modeButtons;
    // "Legacy timeline" and "Compass", beside the view modes.
    std::array<QAbstractButton*, 2> m_routeButtons{};
    QVBoxLayout* m_rows;
    std::optional<uint64_t> m_followTimer;
};

// The body of the timeline: loading and empty states, the controls bar ending in "Full screen",
// the mode view with the density rail beside it, and the fronters strip (compact below 520 px of
// height). Full screen: the whole toolbar and the mode view only. `openDeck` (inside a table
// container) opens the table's "members" container from the empty state; `bottomInset` is the band
// the container reserves.
class TimelineBody : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCompactBelow = 520;

    TimelineBody(state::Container& container, bool fullScreen, std::function<void()> openDeck = {},
                 int bottomInset = 0, QWidget* parent = nullptr);

    [[nodiscard]] bool compact() const { return height() < kCompactBelow; }
    [[nodiscard]] TimelineModeView* modeView() const { return m_modeView; }
    [[nodiscard]] FrontersAtStrip* strip() const { return m_strip; }
    // The density rail beside the mode view.
    [[nodiscard]] FrontHistoryRail* rail() const { return m_rail; }
    // Full screen: closes the page (set by the page's opener).
    void setExit(std::function<void()> exit) { m_exit = std::move(exit); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    QWidget* toolbar();

    state::Container& m_container;
    bool m_fullScreen;
    std::function<void()> m_openDeck;
    std::function<void()> m_exit;
    tambrel::ui::ProviderBinding* m_binding;
    QStackedLayout* m_content;
    QWidget* m_loading;
    QLabel* m_error;
    std::exception_ptr m_shownError;  // the failure on screen, logged once
    QWidget* m_empty;
    QWidget* m_modeHost;
    TimelineModeView* m_modeView;
    FrontHistoryRail* m_rail;
    FrontersAtStrip* m_strip = nullptr;
    TimelineControlsBar* m_controls = nullptr;
};

}  // namespace tambrel::fronts::ui
