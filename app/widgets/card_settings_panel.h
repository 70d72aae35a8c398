#pragma once

#include <QtWidgets/QWidget>
#include <functional>

class QLabel;
class QToolButton;

namespace tambrel::widgets {

// Tells a tap from a vertical fling on the widget it watches: a release within the drag
// distance of the press is a tap; otherwise the speed of the drag's last stretch (points per
// second, downwards positive, from the events' own timestamps) decides. Lives as a child of
// the watched widget.
class VerticalFlingWatcher : public QObject {
    Q_OBJECT
public:
    using SpeedAction = std::function<void(double pointsPerSecond)>;
    VerticalFlingWatcher(QWidget* watched, std::function<void()> onTap, SpeedAction onDragEnd);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_onTap;
    SpeedAction m_onDragEnd;
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_pressPos;
    double m_lastY = 0;
    quint64 m_lastTime = 0;
    double m_speed = 0;
};

// The card settings panel of narrow layouts: a surface with rounded top corners, a header row
// ("CARD SETTINGS" and a "Hide settings" button) and the content below. The button, a tap on
// the header and a downward fling of it faster than kHideSpeed run the hide action; a slower
// drag leaves the panel open. The page that shows the panel sets its height (45 % of what is
// available) and decides when it or the handle is shown.
class CardSettingsGrabZone : public QWidget {
    Q_OBJECT
public:
    static constexpr double kHideSpeed = 80;

    CardSettingsGrabZone(double height, std::function<void()> onHide, QWidget* content,
                         QWidget* parent = nullptr);

    [[nodiscard]] QWidget* header() const { return m_header; }
    [[nodiscard]] QToolButton* hideButton() const { return m_hide; }
    [[nodiscard]] QWidget* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> m_onHide;
    QWidget* m_header;
    QToolButton* m_hide;
    QWidget* m_content;
};

// The tab shown while the card settings panel is hidden: "SETTINGS" with an upward arrow,
// announced as the button "Show settings". A tap, Enter or Space, or an upward fling faster
// than kShowSpeed runs the show action.
class CardSettingsHandle : public QWidget {
    Q_OBJECT
public:
    static constexpr double kShowSpeed = 80;

    explicit CardSettingsHandle(std::function<void()> onShow, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> m_onShow;
};

}  // namespace tambrel::widgets
