#pragma once

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <functional>
#include <optional>

#include "core/clock.h"
#include "shell/color.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace tambrel::widgets {

// One snack bar: a line of text and, optionally, an action button.
struct SnackBarDef {
    QString text;
    QString actionLabel;  // empty: no action
    std::function<void()> onAction;
    int64_t durationMs = 4000;
    std::optional<shell::Argb> background;  // none: the look's raised surface
    // What went wrong with work a person started: it stays until it is read, with a DISMISS
    // button when it has no action of its own.
    bool failure = false;

    // A snack bar with an action stays until the action is taken or it is dismissed; so does a
    // failure.
    [[nodiscard]] bool persists() const { return !actionLabel.isEmpty() || failure; }
};

// Why a snack bar went away.
enum class SnackBarClosed { Timeout, Action, Swipe, Replaced, Hidden, Dismissed };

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
    void dismissed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void applyLook();

    SnackBarDef m_def;
    QLabel* m_text;
    QPushButton* m_button = nullptr;  // the action or DISMISS
    QToolButton* m_close = nullptr;
    bool m_dragging = false;
    QPointF m_lastPos;
    qint64 m_lastMs = 0;
    double m_velocity = 0;
    QElapsedTimer m_time;
};

// The message host of a screen or of the root view: shows one snack bar at a time over the
// bottom of its widget (a new one replaces the one showing) and hides it when its time is up.
// While a sheet or another wide modal window is open over the host's window, the bar is shown
// over the bottom of that window instead, so that the sheet never covers it; it moves back when
// the sheet closes. Timers run on the given clock.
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

    // The host of the nearest widget up the parent chain that has one; for a widget in a sheet
    // without a host of its own, the host of the window the sheet belongs to; or null (the
    // screen has gone): callers then show nothing.
    [[nodiscard]] static SnackBarHost* of(const QWidget* widget);

signals:
    void closed(SnackBarClosed reason);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window the bar shows over now: the newest wide modal window open over the host's
    // window, else the host's widget.
    [[nodiscard]] QWidget* stage() const;
    // The stage the bar goes on: stage(), unless that is a sheet with no place for the bar clear
    // of its controls; then the host's widget.
    [[nodiscard]] QWidget* fittingStage() const;
    // Moves the bar onto the current stage.
    void restage();
    // Sizes the bar for `over` and answers where its top goes there, clear of the controls that
    // must stay reachable; none on a sheet that leaves no such place.
    std::optional<int> clearTopOn(QWidget* over) const;
    void place();

    QWidget* m_over;
    QPointer<QWidget> m_stage;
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

// Shows the sentence of a failed action the same way, as a failure: it stays until it is read.
void showFailureSnackBar(const QWidget* context, const QString& text,
                         const QString& actionLabel = {}, std::function<void()> onAction = {});

}  // namespace tambrel::widgets
