#pragma once

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "table/clock_tween.h"
#include "table/pane_strip.h"
#include "table/table_workspace_state.h"

class QLabel;
class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace tambrel::table::ui {

// What the side-by-side and scroll layouts draw of one container. The content widget belongs to
// the workspace, which hands it from layout to layout so that it keeps its state; a layout only
// holds it while it shows it.
struct LinearContainer {
    std::string id;
    QString title;
    QString subtitle;
    QIcon icon;
    QColor accent;
    std::function<QWidget*()> content;
    // The container's menu, made when it opens; may be absent.
    std::function<QMenu*(QWidget* parent)> menu;
    // The header's arrange handle; may be absent.
    std::function<QWidget*(QWidget* parent)> arrange;
    // The table the container belongs to and how a container dropped on this one's frame or
    // header rearranges it; without a table key nothing is taken.
    std::string tableKey;
    ContainerActions actions;
};

// The controls under the panes and at the end of the page: what the workspace lets them do.
struct LinearCallbacks {
    std::function<void(const std::string& id)> focus;
    std::function<void(const std::string& id)> open;
    std::function<void()> overview;
    std::function<QMenu*(QWidget* parent)> sourceMenu;
    // The focused container's menu; absent without a focus.
    std::function<QMenu*(QWidget* parent)> focusedMenu;
};

// The seam between two panes: drag it (or press Left and Right, 20 px a step) to share the
// pair's width differently; a double click resets the split. It reports what it was asked for and
// leaves the rest to the strip. A drag keeps the layout generation it started in and moves
// nothing once the strip's panes changed. For assistive technology it is "Resize " and both
// titles, valued at the left pane's share, with its steps and "Reset split".
class StripDivider : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 12;
    static constexpr double kKeyStep = 20;

    StripDivider(QString leftTitle, QString rightTitle, QWidget* parent = nullptr);

    // The shown share and the generation a drag must still match to move the panes.
    void setShare(double leftPixels, double pairPixels, double minPixels, int generation);
    std::function<void(double delta)> onDrag;
    std::function<void()> onReset;
    std::function<int()> currentGeneration;

    // The left pane can still widen (narrow) by a step.
    [[nodiscard]] bool mayGrow() const;
    [[nodiscard]] bool mayShrink() const;
    // The left pane's share of the pair after a change of `change` pixels, kept within the
    // minimum on either side: "38%"; "50%" for a pair without width.
    [[nodiscard]] QString shareText(double change) const;
    // A keyboard or accessibility step (−1 narrower, +1 wider); false when it may not.
    bool step(int direction);
    void reset();
    // Tinted while dragged, hovered or focused.
    [[nodiscard]] bool isHighlighted() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_left;
    QString m_right;
    double m_leftPixels = 0;
    double m_pairPixels = 0;
    double m_minPixels = 0;
    bool m_pressed = false;
    std::optional<int> m_dragGeneration;
    double m_lastX = 0;
};

// The side-by-side panes: each pane a header (icon, title, the container's menu) over the
// container's content, placed by the strip model's slots, fading in and out as the visible set
// changes, with a divider on each seam; "Nothing is open. Open a parked container below." when
// no pane is left. A press inside a pane focuses it.
class TableStripView : public QWidget {
    Q_OBJECT
public:
    // `holder` takes back the content of a container that leaves the strip.
    TableStripView(Clock& clock, QWidget* holder, QWidget* parent = nullptr);
    ~TableStripView() override;

    void setReduceMotion(bool on) { m_model.setReduceMotion(on); }
    void setOnFocus(std::function<void(const std::string&)> focus) { m_focus = std::move(focus); }
    void setPanes(std::vector<StripPane> panes, std::vector<LinearContainer> containers);
    // Gives every content widget it holds back to `holder`.
    void releaseContents(QWidget* holder);

    [[nodiscard]] PaneStripModel& model() { return m_model; }
    [[nodiscard]] QWidget* pane(const std::string& id) const;
    [[nodiscard]] std::vector<StripDivider*> dividers() const { return m_dividers; }
    [[nodiscard]] QLabel* emptyText() const { return m_empty; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class PaneFrame;
    void place();
    void syncDividers();

    PaneStripModel m_model;
    std::function<void(const std::string&)> m_focus;
    std::map<std::string, LinearContainer> m_containers;
    std::map<std::string, PaneFrame*> m_frames;
    std::vector<StripDivider*> m_dividers;
    QLabel* m_empty;
    QPointer<QWidget> m_holder;
};

// One open container's tab in the container bar: the source's icon and label. Assistive
// technology reads it as a tab, selected while checked (its container has the focus).
class ContainerTab : public QToolButton {
    Q_OBJECT
public:
    using QToolButton::QToolButton;
};

// Under the side-by-side panes: a tab per open container (the focused one marked, those on
// screen in the normal colour, the rest dimmed; a card held over a tab for 550 ms focuses it),
// the parked containers as icons, and the overview, add and current container controls.
class ContainerBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPillMs = 420;
    // Each parked icon's share of the parked box.
    static constexpr int kParkedIconWidth = 30;

    ContainerBar(Clock& clock, QWidget* parent = nullptr);
    void setReduceMotion(bool on) { m_reduceMotion = on; }
    void setContents(const std::vector<LinearContainer>& open,
                     const std::vector<LinearContainer>& parked,
                     const std::optional<std::string>& focused,
                     const std::set<std::string>& onScreen, LinearCallbacks callbacks);
    [[nodiscard]] QToolButton* tab(const std::string& id) const;
    // The highlight behind the tabs of the containers on screen, in tabs: first and count (as
    // drawn now, on its way when it moves); none when nothing open is on screen.
    [[nodiscard]] std::optional<std::pair<double, double>> pill() const;
    // The box of parked icons; null while nothing is parked.
    [[nodiscard]] QScrollArea* parkedBox() const { return m_parkedBox; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class TabStrip;
    void sizeParkedBox();
    void styleTab(QToolButton* tab, bool focused, bool onScreen) const;
    void restyleTabs();

    Clock& m_clock;
    ClockTween m_pillTween;
    bool m_reduceMotion = false;
    std::map<std::string, QToolButton*> m_tabs;
    std::vector<std::string> m_openIds;
    std::vector<std::string> m_parkedIds;
    std::optional<std::string> m_focused;
    std::set<std::string> m_onScreen;
    std::function<void(const std::string&)> m_focus;
    std::function<QMenu*(QWidget*)> m_focusedMenu;
    QToolButton* m_actions = nullptr;
    QScrollArea* m_parkedBox = nullptr;
    TabStrip* m_strip = nullptr;
    std::optional<std::pair<double, double>> m_pillTo;
    std::pair<double, double> m_pillFrom{0, 0};
    double m_pillProgress = 1.0;
};

// The scroll layout: every open container as one section of a single page (a header with its
// icon, title, count and menu, then its content in a box 0.8 of the table's height), then the
// parked containers, "Add container" and "Overview". As the page scrolls, the section whose top
// has passed the top line (the last such, else the first) becomes the active one and is
// reported; revealing a section scrolls it to the top over 320 ms (at once with reduced motion).
// The wheel glides the page; with a refresh action a pull past its top runs the action.
class TableScrollView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kActiveLine = 37;
    static constexpr int kRevealMs = 320;
    static constexpr int kRevealAttempts = 12;

    // With `refresh`, the page offers pull-to-refresh.
    explicit TableScrollView(Clock& clock, std::function<void()> refresh = {},
                             QWidget* parent = nullptr);
    ~TableScrollView() override;

    void setReduceMotion(bool on) { m_reduceMotion = on; }
    void setOnActiveChanged(std::function<void(const std::string&)> changed) {
        m_activeChanged = std::move(changed);
    }
    void setSections(std::vector<LinearContainer> open, std::vector<LinearContainer> parked,
                     const std::optional<std::string>& focused, LinearCallbacks callbacks);
    void reveal(const std::string& id);
    void releaseContents(QWidget* holder);

    [[nodiscard]] QScrollArea* scrollArea() const { return m_area; }
    [[nodiscard]] bool refreshable() const;
    [[nodiscard]] QWidget* section(const std::string& id) const;
    [[nodiscard]] const std::optional<std::string>& activeId() const { return m_active; }
    // The header pinned over the top of the page; null or hidden while none is.
    [[nodiscard]] QWidget* pinnedHeader() const { return m_pinned.data(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void scrolled();
    // A section's top on the scrolling page.
    [[nodiscard]] int topOf(const QWidget* section) const;
    void sizeContents();
    void revealAttempt(const std::string& id, int attempt);
    void updatePinned();

    Clock& m_clock;
    ClockTween m_tween;
    bool m_reduceMotion = false;
    bool m_revealing = false;
    std::function<void(const std::string&)> m_activeChanged;
    QScrollArea* m_area;
    QWidget* m_autoScroll = nullptr;
    QWidget* m_page;
    QVBoxLayout* m_column;
    std::vector<std::string> m_order;
    std::vector<std::string> m_parked;
    std::map<std::string, QWidget*> m_sections;
    std::map<std::string, QPointer<QWidget>> m_contents;
    std::map<std::string, QWidget*> m_boxes;
    std::optional<std::string> m_active;
    std::optional<std::string> m_focusedId;
    std::map<std::string, LinearContainer> m_info;
    QPointer<QWidget> m_pinned;
    std::optional<std::string> m_pinnedId;
    // Focuses a section's container: a press on its header's words, the pinned one's too.
    std::function<void(const std::string&)> m_focusSection;
};

}  // namespace tambrel::table::ui
