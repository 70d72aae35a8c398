#pragma once

#include <QtCore/QObject>

class QWidget;

namespace tambrel::widgets {

// Keeps the mouse wheel from changing a field the user has not clicked into. Over a combo box, a
// spin box (dates and times included) or a slider that does not hold the keyboard focus, a wheel
// turn scrolls the page the field sits on (its nearest scrolling ancestor) and leaves the value
// alone; once the user has clicked or tabbed into the field, the wheel is the field's again. A
// scroll already under way is not the field's though: a wheel turn that comes within
// kScrollGapMs (by the events' own times) of one that scrolled the page goes on scrolling it,
// so a field that holds the focus keeps its value while the page scrolls it past the pointer.
// A click into the field, or its taking the focus, ends that. Such fields also stop taking the
// focus from a wheel turn (Qt gives combo and spin boxes Qt::WheelFocus by default; they keep
// the strong focus of a click or Tab).
//
// One guard serves the whole application: it watches every widget through the application's
// event filter, so no screen needs to do anything for its fields. It is a child of the
// application object and lives as long as it. UI thread only.
class WheelGuard : public QObject {
    Q_OBJECT
public:
    // Wheel turns this close together (in ms) are one scroll.
    static constexpr quint64 kScrollGapMs = 600;

    // Installs the application's guard once (later calls do nothing). Requires a QApplication.
    static void install();
    [[nodiscard]] static bool installed();

    // A field whose value a wheel turn would change: combo boxes, spin boxes, sliders (scroll
    // bars are not fields: they scroll).
    [[nodiscard]] static bool guards(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WheelGuard(QObject* application);

    // The page took the last wheel turn, which came at m_lastWheelAt.
    bool m_pageScrolling = false;
    quint64 m_lastWheelAt = 0;
};

}  // namespace tambrel::widgets
