#pragma once

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <functional>
#include <optional>

#include "core/clock.h"
#include "shell/color.h"

class QLabel;

namespace tambrel::widgets {

// One snack bar: a line of text and, optionally, an action button.
struct SnackBarDef {
    QString text;
    QString actionLabel;  // empty: no action
    std::function<void()> onAction;
    int64_t durationMs = 4000;
    std::optional<shell::Argb> background;  // none: the look's raised surface

    // A snack bar with an action stays until the action is taken or it is dismissed.
    [[nodiscard]] bool persists() const { return !actionLabel.isEmpty(); }
};

// Why a snack bar went away.
enum class SnackBarClosed { Timeout, Action, Swipe, Replaced, Hidden };

// The bar itself, as its host lays it over the bottom of the screen. A drag on its message that
// ends moving downwards hides it (reason "swipe"); any other drag leaves it.
class AppSnackBar : public QFrame {
    Q_OBJECT
public:
    explicit AppSnackBar(SnackBarDef definition, QWidget* parent = nullptr);
    [[nodiscard]] const SnackBarDef& definition() const { return m_def; }

signals:
    void actionTaken();
    void swiped();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    SnackBarDef m_def;
    QLabel* m_text;
    bool m_dragging = false;
    QPointF m_lastPos;
    qint64 m_lastMs = 0;
    double m_velocity = 0;
    QElapsedTimer m_time;
};

// The message host of a screen or of the root view: shows one snack bar at a time over the
// bottom of its widget (a new one replaces the one showing) and hides it when its time is up.
// Timers run on the given clock.
//
// Requires: the clock outlives the host. UI thread only.
class SnackBarHost : public QObject {
    Q_OBJECT
public:
    SnackBarHost(QWidget* over, Clock& clock);
    ~SnackBarHost() override;

    void show(SnackBarDef definition);
    void hideCurrent(SnackBarClosed reason = SnackBarClosed::Hidden);
    [[nodiscard]] AppSnackBar* current() const { return m_current; }

    // The host of the nearest widget up the parent chain that has one, or null (the screen has
    // gone): callers then show nothing.
    [[nodiscard]] static SnackBarHost* of(const QWidget* widget);

signals:
    void closed(SnackBarClosed reason);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QWidget* m_over;
    Clock& m_clock;
    QPointer<AppSnackBar> m_current;
    Clock::TimerId m_timer = 0;
};

// Marks a control a snack bar must never cover (a screen's bottom buttons, a bottom bar): while
// it is shown, a host places its bar above it instead of over it.
void keepClearOfSnackBar(QWidget* widget);

// Shows `text` (with an optional action) through the host nearest `context`; nothing when there
// is none.
void showAppSnackBar(const QWidget* context, const QString& text, const QString& actionLabel = {},
                     std::function<void()> onAction = {});

}  // namespace tambrel::widgets
