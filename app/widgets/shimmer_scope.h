#pragma once

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QTimer>

class QWidget;

namespace tambrel::widgets {

// The shimmer phase (0..1, a 1.5-second cycle) that the skeletons inside one widget share. Held
// at 0.5 while the application's look notifier asks for reduced motion; the setting is read again
// whenever the look is announced. The scope is a child object of the widget it serves and runs
// only while that widget is visible.
class ShimmerScope : public QObject {
    Q_OBJECT
public:
    explicit ShimmerScope(QWidget* owner);

    [[nodiscard]] double phase() const;
    // Whether the phase moves now (the owner is visible and motion is allowed).
    [[nodiscard]] bool isRunning() const { return m_timer.isActive(); }

    // The scope of `widget` or of its nearest ancestor that has one.
    [[nodiscard]] static ShimmerScope* nearest(const QWidget* widget);

signals:
    void phaseChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update();

    QWidget* m_owner;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

}  // namespace tambrel::widgets
