/*
 * Turns a long press followed by a sideways slide on a card into the way to unlock and open
 * "/wizmode". WizmodeUnlockGesture filters the mouse events of the card and its child widgets,
 * measures the slide in card coordinates and calls back on a full slide or a short tap, while
 * UnlockGlow paints its intensity. installWizmodeUnlock() joins the parts: a full slide stores the
 * unlocked flag, clears the chip's hidden flag and then opens the page. The chip's visibility
 * follows those two flags through a provider binding, so the gesture and the chip's menu write
 * flags and do not show or hide the chip themselves.
 */
#include "devmode/ui/unlock_gesture.h"

#include <QtCore/QEvent>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QLinearGradient>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <algorithm>
#include <cmath>

#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/ui/provider_binding.h"
#include "shell/router.h"
#include "systems/clock_provider.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"

namespace tambrel::devmode::ui {

namespace {

constexpr const char* kWizmodeLocation = "/wizmode";

// The cubic ease-in (0.42, 0, 1, 1) at t.
double easeIn(double t) {
    // intensity() passes a hold time that keeps growing past 1; clamped, the result stays at 1.
    t = std::clamp(t, 0.0, 1.0);
    // Solve x(u) = t for the curve's parameter, then take y(u).
    double lo = 0, hi = 1, u = t;
    // x(u) rises steadily, so halving finds the one solution, and 30 halvings leave an interval
    // under a billionth. At u = 0.5 the curve has x = 0.6575 and y = 0.5, so easeIn(0.6575) is
    // 0.5.
    for (int i = 0; i < 30; ++i) {
        u = (lo + hi) / 2;
        const double x = 3 * (1 - u) * (1 - u) * u * 0.42 + 3 * (1 - u) * u * u * 1.0 + u * u * u;
        (x < t ? lo : hi) = u;
    }
    return 3 * (1 - u) * u * u + u * u * u;
}

// The glow drawn over the card while a press lasts.
class UnlockGlow : public QWidget {
public:
    UnlockGlow(QWidget* card, const WizmodeUnlockGesture& gesture, Clock& clock)
        : QWidget(card), m_gesture(gesture), m_clock(clock) {
        setObjectName(QStringLiteral("wizmodeUnlockGlow"));
        // The glow lies above the card's content, so presses must pass through it to the widgets
        // below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const double d = m_gesture.intensity();
        if (d <= 0.05) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
        accent.setAlphaF(std::clamp(0.45 * d, 0.0, 0.85));
        // A pen is centred on its path, so an inset of half its width keeps the stroke within the
        // card: at d = 1 the pen is 6 wide and the path lies 3 in.
        const double spread = 2 * d + 1;
        painter.setPen(QPen(accent, spread * 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(spread, spread, -spread, -spread), 16, 16);
        if (d > 0.18) {
            // The shimmer band sweeps across the card once every 1.6 s.
            const double q = static_cast<double>(m_clock.nowMs() % 1600) / 1600.0;
            // Fades in from 0 at d = 0.18 to 0.35 at d = 1. Half-way, at d = 0.59, it is 0.175, an
            // alpha of about 44 out of 255.
            const double peak = 0.35 * std::clamp((d - 0.18) / 0.82, 0.0, 1.0);
            QLinearGradient band(rect().topLeft(), rect().topRight());
            // Gradient positions must lie between 0 and 1, hence the clamps near the edges. At q =
            // 0.5 the stops are 0.32, 0.5 and 0.68.
            band.setColorAt(std::clamp(q - 0.18, 0.0, 1.0), QColor(255, 255, 255, 0));
            band.setColorAt(std::clamp(q, 0.0, 1.0),
                            QColor(255, 255, 255, static_cast<int>(peak * 255)));
            band.setColorAt(std::clamp(q + 0.18, 0.0, 1.0), QColor(255, 255, 255, 0));
            painter.setPen(Qt::NoPen);
            painter.setBrush(band);
            painter.drawRoundedRect(QRectF(rect()), 16, 16);
        }
    }

private:
    const WizmodeUnlockGesture& m_gesture;
    Clock& m_clock;
};

// The "wizmode" chip: a small accent pill.
class WizmodeChip : public QToolButton {
public:
    explicit WizmodeChip(QWidget* parent) : QToolButton(parent) {
        setObjectName(QStringLiteral("wizmodeChip"));
        setText(QStringLiteral("wizmode"));
        setAccessibleName(QStringLiteral("wizmode"));
        setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setContextMenuPolicy(Qt::DefaultContextMenu);
        m_hold.setSingleShot(true);
        m_hold.setInterval(500);
        // Runs only if the button is still held after 500 ms. The flag keeps the coming release
        // from being a click, and setDown() lifts the pressed look.
        connect(&m_hold, &QTimer::timeout, this, [this] {
            m_longPressed = true;
            setDown(false);
            if (onMenu) onMenu(m_pressAt);
        });
        restyle();
    }
    // Reads the look at the time of the call, so a changed look appears on the chip only after
    // another call.
    void restyle() {
        const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
        // The word in the text colour: the accent on its own tint is too faint in some looks.
        const QColor ink = widgets::toQColor(widgets::currentThemeLook().textPrimary);
        setIcon(widgets::icon(widgets::IconKind::Sparkle, accent, 12));
        QColor fill = accent;
        fill.setAlphaF(0.15);
        QColor border = accent;
        border.setAlphaF(0.55);
        setStyleSheet(QStringLiteral("QToolButton#wizmodeChip { color: %1; background: %2; "
                                     "border: 1px solid %3; border-radius: 12px; font-size: 11px; "
                                     "font-weight: 600; padding: 4px 10px; min-height: 16px; }")
                          .arg(ink.name(), fill.name(QColor::HexArgb),
                               border.name(QColor::HexArgb)));
    }
    std::function<void(QPoint)> onMenu;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (onMenu) onMenu(event->globalPos());
        event->accept();
    }
    // A long press opens the menu too, and is then no click.
    void mousePressEvent(QMouseEvent* event) override {
        m_longPressed = false;
        if (event->button() == Qt::LeftButton) {
            m_pressAt = event->globalPosition().toPoint();
            m_hold.start();
        }
        QToolButton::mousePressEvent(event);
    }
    // The base class would emit clicked, so after a long press the release is kept from it.
    void mouseReleaseEvent(QMouseEvent* event) override {
        m_hold.stop();
        if (m_longPressed) {
            setDown(false);
            event->accept();
            return;
        }
        QToolButton::mouseReleaseEvent(event);
    }

private:
    QTimer m_hold;
    QPoint m_pressAt;
    bool m_longPressed = false;
};

// Writes only on a change; asking for the stored value again ends here.
QCoro::Task<void> setChipHidden(state::Container& container, bool hidden) {
    auto& notifier = container.notifier(wizmodeChipHiddenProvider);
    if (container.read(wizmodeChipHiddenProvider) == hidden) co_return;
    QCoro::Task<bool> writing = notifier.set(hidden);
    co_await std::move(writing);
}

QCoro::Task<void> unlockWizmode(state::Container& container) {
    // The flag is one-way: set once, never written again.
    if (container.read(wizmodeUnlockedProvider)) co_return;
    QCoro::Task<bool> writing = container.notifier(wizmodeUnlockedProvider).set(true);
    co_await std::move(writing);
}

// Does nothing when no router is found from the given widget.
void openWizmode(const QWidget* context) {
    if (shell::Router* router = widgets::routerOf(context)) router->push(kWizmodeLocation);
}

void showWizmodeMenu(QWidget* chip, state::Container& container, QPoint at) {
    // Opened without a nested loop; each item acts when chosen, dismissing does nothing.
    auto* menu = new QMenu(chip);
    menu->setObjectName(QStringLiteral("wizmodeMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QColor text = widgets::toQColor(widgets::currentThemeLook().textPrimary);
    QAction* open = menu->addAction(widgets::icon(widgets::IconKind::Sparkle, text, 18),
                                    QObject::tr("Open wizmode"));
    QAction* hide = menu->addAction(widgets::icon(widgets::IconKind::LockOpen, text, 18),
                                    QObject::tr("Hide this chip"));
    // The chip can be destroyed while the menu is open or a write is pending. The pointer is null
    // then, and the steps that need the chip are skipped.
    QPointer<QWidget> guard(chip);
    QObject::connect(open, &QAction::triggered, chip, [guard] {
        if (guard) openWizmode(guard);
    });
    // Held as a plain pointer through the menu, the write and the snack bar's Undo, so the
    // container has to outlive them.
    state::Container* c = &container;
    QObject::connect(hide, &QAction::triggered, chip, [guard, c] {
        // The coroutine takes its values as parameters, which are copied into its frame. Captures
        // would live in the temporary lambda object, which is gone when a suspended coroutine
        // resumes.
        startDetached(
            [](state::Container* on, QPointer<QWidget> shown) -> QCoro::Task<void> {
                QCoro::Task<void> hiding = setChipHidden(*on, true);
                co_await std::move(hiding);
                if (!shown) co_return;
                widgets::showAppSnackBar(
                    shown,
                    QObject::tr("Wizmode chip hidden. Re-run the unlock gesture to bring it back."),
                    QObject::tr("Undo"), [on] {
                        startDetached(setChipHidden(*on, false), "wizmode", "show the chip");
                    });
            }(c, guard),
            "wizmode", "hide the chip");
    });
    menu->popup(at);
}

}  // namespace

// Measures the slide against the room from the press to the margin on that side. With width 300,
// edge 20 and a press at 100, moving right to 190 gives 90 / 180 = 0.5, and moving left to 60
// gives 40 / 80 = 0.5.
double slideProgress(double width, double startX, double currentX, double edge) {
    const double delta = currentX - startX;
    if (delta == 0) return 0;
    double p = 0;
    if (delta > 0) {
        const double way = width - edge - startX;
        // A press inside the margin leaves no room on that side. Progress is then 0, which also
        // avoids a division by zero.
        p = way > 0 ? delta / way : 0;
    } else {
        const double way = startX - edge;
        p = way > 0 ? -delta / way : 0;
    }
    return std::clamp(p, 0.0, 1.0);
}

WizmodeUnlockGesture::WizmodeUnlockGesture(QWidget* card, Clock& clock,
                                           std::function<void()> onUnlock,
                                           std::function<void()> onTap)
    : QObject(card),
      m_card(card),
      m_clock(clock),
      m_onUnlock(std::move(onUnlock)),
      m_onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("wizmodeUnlockGesture"));
    // Made before watch(card), which compares against m_glow to leave the glow out.
    m_glow = new UnlockGlow(card, *this, clock);
    // Holding still sends no mouse events, so a timer repaints the glow about 30 times a second
    // and refits it to the card.
    m_frames.setInterval(33);
    connect(&m_frames, &QTimer::timeout, this, [this] {
        m_glow->setGeometry(m_card->rect());
        m_glow->update();
    });
    watch(card);
}

// Covers the object and, by recursion, its child widgets. Qt does not call a filter twice when it
// is installed again on the same object.
void WizmodeUnlockGesture::watch(QObject* object) {
    if (object == m_glow) return;
    // Menus and dialogs opened from inside the card keep their own presses.
    if (auto* widget = qobject_cast<QWidget*>(object); widget && widget != m_card &&
                                                       widget->isWindow()) {
        return;
    }
    object->installEventFilter(this);
    for (QObject* child : object->children()) {
        if (child->isWidgetType()) watch(child);
    }
}

// Half comes from the hold and half from the slide: a finished hold at rest gives 0.5, and a slide
// of 0.4 on top of it gives 0.7.
double WizmodeUnlockGesture::intensity() const {
    if (!pressing()) return 0;
    const double hold =
        static_cast<double>(m_clock.nowMicros() - m_pressTime) / static_cast<double>(kHoldMicros);
    return 0.5 * easeIn(hold) + 0.5 * m_progress;
}

bool WizmodeUnlockGesture::eventFilter(QObject* watched, QEvent* event) {
    // A filter covers only the object it is installed on, so widgets added later have to be
    // watched as they arrive.
    if (event->type() == QEvent::ChildAdded) {
        auto* added = static_cast<QChildEvent*>(event)->child();
        if (added->isWidgetType()) watch(added);
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != m_card->window()) return false;
    if (m_exempt && (widget == m_exempt || m_exempt->isAncestorOf(widget))) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        // Qt reports the second press of a quick pair as a double click, so that has to start a
        // press as well.
        case QEvent::MouseButtonDblClick: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) return false;
            // The press may land on a child, so x is mapped into the card's coordinates. Returning
            // true keeps the press from that child; a short tap is reported through m_onTap
            // instead.
            press(widget->mapTo(m_card, mouse->position().toPoint()).x());
            return true;
        }
        case QEvent::MouseMove: {
            if (!pressing()) return false;
            auto* mouse = static_cast<QMouseEvent*>(event);
            move(widget->mapTo(m_card, mouse->position().toPoint()).x());
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // After a full slide the press is already reset, but its release still belongs to the
            // gesture. m_ownsRelease keeps it from a widget that never got the press.
            if (mouse->button() != Qt::LeftButton || !m_ownsRelease) return false;
            m_ownsRelease = false;
            if (pressing()) release();
            return true;
        }
        default:
            return false;
    }
}

void WizmodeUnlockGesture::press(double x) {
    m_ownsRelease = true;
    m_fired = false;
    m_armed = false;
    m_progress = 0;
    m_pressTime = m_clock.nowMicros();
    m_startX = x;
    m_currentX = x;
    m_glow->setGeometry(m_card->rect());
    m_glow->show();
    m_glow->raise();
    m_frames.start();
}

void WizmodeUnlockGesture::move(double x) {
    m_currentX = x;
    // Before the hold is over a move only updates the position. m_startX stays at the press, so a
    // slide begun early counts in full at the first move after that.
    if (m_clock.nowMicros() - m_pressTime < kHoldMicros) return;
    m_progress = slideProgress(m_card->width(), m_startX, m_currentX, kEdge);
    if (m_progress >= kArmAt && !m_armed) m_armed = true;
    if (m_progress >= 1.0 && !m_fired) {
        m_fired = true;
        reset();
        // The unlock may navigate away (and take the card with it): nothing runs after it.
        if (m_onUnlock) m_onUnlock();
    }
}

void WizmodeUnlockGesture::release() {
    // Worked out before reset(), which overwrites m_pressTime. A press held longer than kTapMicros
    // without a full slide ends with neither callback.
    const bool tap = !m_fired && m_clock.nowMicros() - m_pressTime <= kTapMicros;
    reset();
    if (tap && m_onTap) m_onTap();
}

// Leaves m_ownsRelease alone, because the release after a full slide is still to come.
void WizmodeUnlockGesture::reset() {
    m_pressTime = -1;
    m_startX = 0;
    m_currentX = 0;
    m_progress = 0;
    m_armed = false;
    m_frames.stop();
    m_glow->hide();
}

// The gesture and the chip are children of the card, so the returned pointer is valid only while
// the card lives. The container and its clock have to outlive the card.
WizmodeUnlockGesture* installWizmodeUnlock(QWidget* card, state::Container& container,
                                           std::function<void()> onTap) {
    Clock& clock = *container.read(systems::clockProvider);
    QPointer<QWidget> guard(card);
    state::Container* c = &container;
    auto* gesture = new WizmodeUnlockGesture(
        card, clock,
        [guard, c] {
            startDetached(
                [](state::Container* on, QPointer<QWidget> target) -> QCoro::Task<void> {
                    // If the flag was set before, this step ends at once and the next one still
                    // runs, so repeating the gesture brings a hidden chip back. The card may go
                    // during the writes, so it is tested after them.
                    QCoro::Task<void> unlocking = unlockWizmode(*on);
                    co_await std::move(unlocking);
                    QCoro::Task<void> showing = setChipHidden(*on, false);
                    co_await std::move(showing);
                    if (target) openWizmode(target);
                }(c, guard),
                "wizmode", "unlock developer mode");
        },
        std::move(onTap));

    auto* chip = new WizmodeChip(card);
    // The filter reached the chip when it was added to the card. Without the exemption its clicks
    // would be taken as presses of the gesture.
    gesture->exempt(chip);
    chip->hide();
    QObject::connect(chip, &QToolButton::clicked, chip, [chip] { openWizmode(chip); });
    chip->onMenu = [chip, c](QPoint at) { showWizmodeMenu(chip, *c, at); };
    // The chip keeps to the card's top-right corner, 6 pixels in.
    class Corner : public QObject {
    public:
        Corner(QWidget* card, QWidget* chip) : QObject(chip), m_card(card), m_chip(chip) {
            card->installEventFilter(this);
        }
        void place() {
            // Sized first, because the position depends on the width: in a 320 pixel card a 90
            // pixel chip goes to x = 224.
            m_chip->adjustSize();
            m_chip->move(m_card->width() - m_chip->width() - 6, 6);
            m_chip->raise();
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (watched == m_card &&
                (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
                place();
            }
            return false;
        }

    private:
        QWidget* m_card;
        QWidget* m_chip;
    };
    auto* corner = new Corner(card, chip);
    auto* binding = new ::tambrel::ui::ProviderBinding(card, container);
    binding->rebuildOn(
        [chip, corner, c] {
            // Both flags decide: unlocked and not hidden. The style is set before placing, since
            // it can change the chip's width.
            const bool shown =
                c->read(wizmodeUnlockedProvider) && !c->read(wizmodeChipHiddenProvider);
            chip->setVisible(shown);
            if (shown) {
                static_cast<WizmodeChip*>(chip)->restyle();
                corner->place();
            }
        },
        wizmodeUnlockedProvider, wizmodeChipHiddenProvider);
    return gesture;
}

}  // namespace tambrel::devmode::ui
