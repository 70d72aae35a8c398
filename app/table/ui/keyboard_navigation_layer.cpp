/*
 * Filters the application's key events, looks each stroke up in the key table of the chosen style
 * and runs the bound action on the focused widget, a scroll bar, the router or a hook. A key
 * passes eventFilter, filterKey and handleKeyPress, which advances the shared m_sequence, and then
 * runKeyAction. ShortcutOverride events only claim a key, and the KeyPress that follows acts on
 * it. Emacs editing keys in a text field are taken before the table is asked. All scrolling shares
 * one timer on the clock, and the "Keyboard shortcuts" dialog exists at most once at a time.
 */
#include "table/ui/keyboard_navigation_layer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEasingCurve>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextCursor>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTextEdit>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "shell/router.h"
#include "table/current_route.h"
#include "table/table_open_request.h"
#include "table/ui/keyboard_cheat_sheet.h"
#include "widgets/keyboard_hints.h"
#include "widgets/window_shortcuts.h"

namespace tambrel::table::ui {
namespace {

// About 60 steps a second. Each step works out its position from the elapsed time, so a late frame
// makes the scroll coarser but not longer.
constexpr int64_t kScrollFrameMs = 16;

// The dimming behind the "Keyboard shortcuts" sheet: black at 60 %.
class Barrier : public QWidget {
public:
    explicit Barrier(QWidget* window) : QWidget(window) {
        setObjectName(QStringLiteral("keyboardShortcutsBarrier"));
        setGeometry(window->rect());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Alpha runs from 0 to 255, and 153 / 255 = 0.6.
        painter.fillRect(rect(), QColor(0, 0, 0, 153));
    }
};

// What the help says a binding does, as the records list the actions.
const char* actionLabel(KeyAction action) {
    switch (action) {
        case KeyAction::focusLeft:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Move the focus left");
        case KeyAction::focusRight:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Move the focus right");
        case KeyAction::focusUp:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Move the focus up");
        case KeyAction::focusDown:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Move the focus down");
        case KeyAction::focusNext:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Next thing you can reach");
        case KeyAction::focusPrevious:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Previous thing you can reach");
        case KeyAction::activate:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Open what is focused");
        case KeyAction::scrollTop:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Jump to the top");
        case KeyAction::scrollBottom:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Jump to the bottom");
        case KeyAction::halfPageDown:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Half a screen down");
        case KeyAction::halfPageUp:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Half a screen up");
        case KeyAction::pageDown:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "A screen down");
        case KeyAction::pageUp:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "A screen up");
        case KeyAction::cancel:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer",
                                     "Leave a text field, else close the screen");
        case KeyAction::commandPalette:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Open the command palette");
        case KeyAction::cheatSheet:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Keyboard shortcuts");
        case KeyAction::sideDeckCopy:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer",
                                     "Copy the focused card onto the tray");
        case KeyAction::sideDeckCut:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer",
                                     "Put the focused card on the tray as a move");
        case KeyAction::sideDeckPaste:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Paste the last staged card");
        case KeyAction::goHome:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Home — the card table");
        case KeyAction::goDeck:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "The deck");
        case KeyAction::goSettings:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Settings");
        case KeyAction::goKeyboardSettings:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Keyboard settings");
        case KeyAction::goIntegrations:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Integrations");
        case KeyAction::goTimeline:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Timeline");
        case KeyAction::goCompass:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Compass");
        case KeyAction::goGroups:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Groups");
        case KeyAction::goActions:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Action history");
        case KeyAction::goCreate:
            return QT_TRANSLATE_NOOP("KeyboardNavigationLayer", "Create something new");
    }
    return "";
}

// A chord as a key sequence step for the help (a character chord by its character's key).
QKeyCombination combinationOf(const KeyChord& chord) {
    Qt::KeyboardModifiers modifiers;
    if (chord.ctrl) modifiers |= Qt::ControlModifier;
    if (chord.alt) modifiers |= Qt::AltModifier;
    if (chord.shift.value_or(false)) modifiers |= Qt::ShiftModifier;
    int key = chord.key.value_or(0);
    if (chord.character) {
        const QString text = QString::fromUcs4(&*chord.character, 1);
        key = text.toUpper().at(0).unicode();
        if (text.at(0).isUpper()) modifiers |= Qt::ShiftModifier;
    }
    return QKeyCombination(modifiers, static_cast<Qt::Key>(key));
}

// Starts with the widget itself and climbs its parents; null gives false. filterKey uses it to
// leave every key alone while the focus is in the palette.
bool insidePalette(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (w->objectName() == QLatin1String("commandPalette")) return true;
    }
    return false;
}

// A bar whose minimum equals its maximum has nothing to scroll. Giving null for it lets
// scrollTarget go on to an outer area that can move.
QScrollBar* verticalBarOf(QAbstractScrollArea* area) {
    QScrollBar* bar = area->verticalScrollBar();
    return bar != nullptr && bar->maximum() > bar->minimum() ? bar : nullptr;
}

}  // namespace

KeyboardNavigationLayer::KeyboardNavigationLayer(QWidget* root, state::Container& container,
                                                 shell::Router& router, Clock& clock,
                                                 KeyboardLayerHooks hooks)
    : QObject(root),
      m_root(root),
      m_container(container),
      m_router(router),
      m_clock(clock),
      m_hooks(std::move(hooks)),
      m_sequence(clock) {
    setObjectName(QStringLiteral("keyboardNavigationLayer"));
    // Installed after the window's own shortcuts, so it sees a press before they do.
    qApp->installEventFilter(this);
}

KeyboardNavigationLayer::~KeyboardNavigationLayer() {
    // The pending scroll step holds a bare pointer to this layer, so it must not fire once the
    // layer is gone.
    m_clock.cancelTimer(m_scrollTimer);
    // The application object may already have been destroyed when the layer goes at exit.
    if (qApp) qApp->removeEventFilter(this);
    // Both are children of the window, not of this layer, so they would stay on screen if the
    // layer went before the window did.
    if (m_dialog) delete m_dialog;
    if (m_barrier) delete m_barrier;
}

KeyboardNavStyle KeyboardNavigationLayer::style() const {
    // Until start-up has opened the preferences there is no style: the layer is off.
    try {
        return m_container.read(keyboardNavStyleProvider);
    } catch (const std::exception&) {
        return KeyboardNavStyle::Off;
    }
}

// Puts the bindings of the current style into the shortcut registry for the help. filterKey calls
// it on each key event, so a changed style shows up there with the next key, and the comparison
// keeps the usual call cheap. The old records are withdrawn first, since they are all held under
// this layer as their owner.
void KeyboardNavigationLayer::registerHelp() {
    const KeyboardNavStyle now = style();
    if (m_registeredStyle == now) return;
    m_registeredStyle = now;
    auto& registry = widgets::WindowShortcutRegistry::instance();
    registry.withdraw(this);
    const char* styleName = now == KeyboardNavStyle::Emacs ? "emacs" : "vim";
    size_t row = 0;
    for (const KeymapBinding& binding : keymapTable(now)) {
        const auto chords = binding.sequence();
        // A binding is taken to have one or two chords. A table with an empty sequence would break
        // this line, and a third chord would be missing from the help.
        const QKeySequence keys =
            chords.size() == 1 ? QKeySequence(combinationOf(chords[0]))
                               : QKeySequence(combinationOf(chords[0]), combinationOf(chords[1]));
        // The row number makes the id unique within a style: the first Emacs binding is
        // "keys.emacs.0", the next "keys.emacs.1". Reordering the table therefore changes the ids.
        registry.add(this, widgets::WindowShortcut{
                               std::string("keys.") + styleName + "." + std::to_string(row++),
                               {keys},
                               QCoreApplication::translate("KeyboardNavigationLayer",
                                                           actionLabel(binding.action))});
    }
}

bool KeyboardNavigationLayer::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    // Nothing thrown while a key is handled may cross into Qt's event delivery.
    try {
        return filterKey(watched, event);
    } catch (const std::exception& error) {
        logError("keyboard", std::string("key press: ") + error.what());
        // The event goes on to its target as if the layer had not looked at it.
        return false;
    }
}

// The filter sits on the application, so it meets the same key several times: at the native window
// object, at the focused widget and at each parent the key bubbles up to. The checks on `widget`
// pick the one delivery at which to act; returning true stops the key there.
bool KeyboardNavigationLayer::filterKey(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    auto* widget = qobject_cast<QWidget*>(watched);
    // The native window object is a QWindow, not a QWidget; the key comes by again when it is sent
    // to the focused widget.
    if (widget == nullptr) return false;
    QWidget* window = widget->window();
    // Other top-level windows, such as a dialog opened by a page, keep their keys to themselves.
    // The shortcuts dialog is let in so that its sheet can be scrolled and closed with the same
    // keys.
    const bool ours =
        window == m_root->window() || (m_dialog != nullptr && window == m_dialog.data());
    if (!ours) return false;
    // Done before the check for Off, so that switching navigation off also replaces the records of
    // the old style.
    registerHelp();
    auto& key = *static_cast<QKeyEvent*>(event);
    QWidget* focus = QApplication::focusWidget();
    if (insidePalette(focus)) return false;
    const KeyboardNavStyle now = style();
    if (now == KeyboardNavStyle::Off) return false;
    // With nothing focused, Qt sends keys to the window itself, which then stands in for the
    // focus.
    const bool atFocus = focus != nullptr ? widget == focus : widget == window;
    if (type == QEvent::ShortcutOverride) {
        // A mnemonic or an action shortcut must not take a key that the table binds: asking for
        // the press makes Qt deliver it (and bubble it up to the window).
        if (!atFocus) return false;
        // While typing, only the Emacs editing keys are claimed. Other keys go on, so the field
        // and the window's shortcuts can settle them as usual.
        if (widgets::isTextInputFocused()) {
            if (!isEmacsTextFieldKey(key)) return false;
            key.accept();
            return true;
        }
        const auto stroke =
            KeyStroke::from(key.key(), key.text().toStdU16String(), key.modifiers());
        if (!stroke) return false;
        // Only a lookup against the pending chords, without m_sequence.press: the same key returns
        // as a KeyPress and is counted there. Pressing it here too would enter it twice and upset
        // a two-chord sequence.
        if (std::holds_alternative<KeymapMiss>(
                lookupKeySequence(false, m_sequence.pending(), *stroke, now))) {
            return false;
        }
        key.accept();
        return true;
    }
    // The editing keys of a text field act on the field before anything else sees them.
    if (atFocus && emacsTextFieldKey(key)) return true;
    // Chords with Ctrl or Alt are taken as they reach the focus (before the window's own
    // shortcuts: Ctrl+x and Ctrl+v belong to Emacs' table); bare keys once the focused control
    // and its parents have let them pass, as they reach the window.
    const bool chord =
        key.modifiers().testFlag(Qt::ControlModifier) || key.modifiers().testFlag(Qt::AltModifier);
    const bool atWindow = widget == window;
    // Either way a press reaches the table at one delivery only, however many parents it bubbles
    // through. A bare key that the focused control uses itself, such as a letter in a text field
    // or Space on a button, never gets as far as the window and so is not looked up.
    if (chord ? !atFocus : !atWindow) return false;
    return handleKeyPress(key);
}

// Feeds one press into the key sequence and runs the action once a binding is complete. True means
// the key was used and must go no further.
bool KeyboardNavigationLayer::handleKeyPress(QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress) return false;
    const KeyboardNavStyle now = style();
    if (now == KeyboardNavStyle::Off) return false;
    const auto stroke =
        KeyStroke::from(event.key(), event.text().toStdU16String(), event.modifiers());
    if (!stroke) return false;
    // The timeout is read for every press, so a changed preference counts from the next key on.
    const KeymapResult result = m_sequence.press(*stroke, widgets::isTextInputFocused(), now,
                                                 m_container.read(keySequenceTimeoutProvider));
    if (std::holds_alternative<KeymapMiss>(result)) return false;
    // A result that is neither a miss nor a match, as after the first chord of a two-chord
    // binding, runs nothing but is still accepted below. Otherwise that first chord would also act
    // on the window while the second is awaited.
    if (const auto* match = std::get_if<KeymapMatch>(&result)) runKeyAction(match->action);
    event.accept();
    return true;
}

void KeyboardNavigationLayer::runKeyAction(KeyAction action) {
    // Actions that have a route end here. goTimeline gets to its case in the switch only when no
    // route is given for it, because it needs the request to the table as well.
    if (const auto route = routeForGoAction(action)) {
        goToRoute(*route);
        return;
    }
    switch (action) {
        case KeyAction::focusLeft:
        case KeyAction::focusRight:
        case KeyAction::focusUp:
        case KeyAction::focusDown:
            moveFocus(action);
            break;
        case KeyAction::focusNext:
        case KeyAction::focusPrevious:
            moveFocusInOrder(action == KeyAction::focusNext);
            break;
        case KeyAction::activate:
            activateFocused();
            break;
        case KeyAction::scrollTop:
        case KeyAction::scrollBottom:
            scrollToEdge(action == KeyAction::scrollTop);
            break;
        case KeyAction::halfPageDown:
            scrollBy(0.5, 0);
            break;
        case KeyAction::halfPageUp:
            scrollBy(-0.5, 0);
            break;
        case KeyAction::pageDown:
            scrollBy(0.9, 0);
            break;
        case KeyAction::pageUp:
            scrollBy(-0.9, 0);
            break;
        case KeyAction::cancel:
            cancelOrLeave();
            break;
        case KeyAction::commandPalette:
            // Each hook may be left unset, and calling an empty std::function throws, so an unset
            // hook makes its key do nothing.
            if (m_hooks.openCommandPalette) m_hooks.openCommandPalette();
            break;
        case KeyAction::cheatSheet:
            showKeyboardShortcuts();
            break;
        case KeyAction::sideDeckCopy:
            if (m_hooks.copyCard) m_hooks.copyCard();
            break;
        case KeyAction::sideDeckCut:
            if (m_hooks.cutCard) m_hooks.cutCard();
            break;
        case KeyAction::sideDeckPaste:
            if (m_hooks.pasteCard) m_hooks.pasteCard();
            break;
        case KeyAction::goTimeline:
            openTimelineOnTable();
            break;
        default:
            break;
    }
}

void KeyboardNavigationLayer::goToRoute(std::string_view route) {
    // Where the user is, as the shell records it for the rest of the app.
    if (m_container.read(currentRouteProvider) == route) return;
    // Home unwinds the jumps; every other jump stacks up, so cancel walks back out.
    if (route == "/") {
        m_router.go(route);
    } else {
        m_router.push(route);
    }
}

// The timeline is part of the table screen, so this goes home if needed and leaves a request in
// the shared state. The request is also set when the table is already the current location.
void KeyboardNavigationLayer::openTimelineOnTable() {
    if (m_router.location() != "/") m_router.go("/");
    m_container.notifier(tableOpenRequestProvider).set(std::string("timeline"));
}

// Moves the focus to the best control lying in the given direction within the same window, judged
// by the rectangles on screen and not by the tab order. When there is none, or nothing has the
// focus, up and down scroll by one line step, and left and right do nothing.
void KeyboardNavigationLayer::moveFocus(KeyAction direction) {
    QWidget* focus = QApplication::focusWidget();
    const bool vertical = direction == KeyAction::focusUp || direction == KeyAction::focusDown;
    const int sign = direction == KeyAction::focusUp || direction == KeyAction::focusLeft ? -1 : 1;
    // Inside the shortcuts sheet the up and down moves read on.
    if (focus != nullptr && m_dialog && vertical && m_dialog->isAncestorOf(focus)) {
        animateScrollTo(
            m_dialog->sheet()->scroller()->verticalScrollBar(),
            m_dialog->sheet()->scroller()->verticalScrollBar()->value() + sign * kLineStepPx);
        return;
    }
    if (focus != nullptr) {
        // Both rectangles are mapped to the window, since controls with different parents have
        // positions that cannot be compared directly.
        const QRect from(focus->mapTo(focus->window(), QPoint(0, 0)), focus->size());
        QWidget* best = nullptr;
        double bestScore = std::numeric_limits<double>::max();
        for (QWidget* candidate : focus->window()->findChildren<QWidget*>()) {
            // Takes only what Tab could reach. A widget with a focus proxy is left out because
            // setFocus on it would go to the proxy, which is a candidate in its own right. The
            // window check drops the controls of dialogs that are children of this window.
            if (candidate == focus || !candidate->isVisible() || !candidate->isEnabled() ||
                (candidate->focusPolicy() & Qt::TabFocus) == 0 || candidate->width() <= 0 ||
                candidate->height() <= 0 || candidate->window() != focus->window() ||
                candidate->focusProxy() != nullptr) {
                continue;
            }
            const QRect to(candidate->mapTo(candidate->window(), QPoint(0, 0)), candidate->size());
            const QPointF d = QPointF(to.center()) - QPointF(from.center());
            const double along = vertical ? d.y() * sign : d.x() * sign;
            const double across = vertical ? std::abs(d.x()) : std::abs(d.y());
            // Only what lies beyond the focused control's edge in that direction.
            const bool beyond =
                vertical ? (sign > 0 ? to.top() >= from.bottom() : to.bottom() <= from.top())
                         : (sign > 0 ? to.left() >= from.right() : to.right() <= from.left());
            if (!beyond || along <= 0) continue;
            // Sideways distance counts double, so a control straight ahead beats a nearer one off
            // to the side. Moving down from a centre at (100, 100), a control at (100, 200) scores
            // 100 + 0 = 100, and one at (160, 150) scores 50 + 2 * 60 = 170, so the first is
            // chosen. On a tie the one found first stays.
            const double score = along + 2.0 * across;
            if (score < bestScore) {
                bestScore = score;
                best = candidate;
            }
        }
        if (best != nullptr) {
            best->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // Nothing further that way: a read-only page still moves.
    if (vertical) scrollBy(0.0, sign * kLineStepPx);
}

void KeyboardNavigationLayer::moveFocusInOrder(bool forward) {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) return;
    QWidget* next = focus;
    // The focus chain is a ring of all the window's widgets, including those that cannot take the
    // focus, so unsuitable ones are stepped over. Coming back to the start means there is no other
    // stop, and the focus stays. The guard bounds the walk at 10000 steps.
    for (int guard = 0; guard < 10000; ++guard) {
        next = forward ? next->nextInFocusChain() : next->previousInFocusChain();
        if (next == nullptr || next == focus) return;
        if (next->window() == focus->window() && next->isVisible() && next->isEnabled() &&
            (next->focusPolicy() & Qt::TabFocus) != 0 && next->focusProxy() == nullptr) {
            next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

void KeyboardNavigationLayer::activateFocused() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) return;
    if (auto* button = qobject_cast<QAbstractButton*>(focus)) {
        button->click();
        return;
    }
    // Everything else opens on Enter.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    // sendEvent delivers before it returns and does not take ownership, which is why the event can
    // live on the stack.
    QCoreApplication::sendEvent(focus, &press);
}

// Each press does one thing, from the innermost outwards: leave the text field, close the
// shortcuts dialog, then go back a page. On a page with a focused field the first press only
// clears the focus and the second one leaves. The preference governs the last step alone.
void KeyboardNavigationLayer::cancelOrLeave() {
    if (widgets::isTextInputFocused()) {
        if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
        return;
    }
    if (m_dialog) {
        m_dialog->reject();
        return;
    }
    if (!m_container.read(keyboardCancelLeavesScreenProvider)) return;
    // A page with unsaved edits may refuse and ask.
    if (m_router.canPop()) m_router.maybePop();
}

// Finds what the scroll keys move: the nearest area around the focus that has something to scroll,
// else the first visible one under the root. A short text box inside a long page is passed over,
// so the page scrolls. Null when nothing can move.
QScrollBar* KeyboardNavigationLayer::scrollTarget() const {
    QWidget* focus = QApplication::focusWidget();
    for (QWidget* w = focus; w != nullptr; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
            if (QScrollBar* bar = verticalBarOf(area)) return bar;
        }
    }
    for (auto* area : m_root->findChildren<QAbstractScrollArea*>()) {
        if (!area->isVisible()) continue;
        if (QScrollBar* bar = verticalBarOf(area)) return bar;
    }
    return nullptr;
}

void KeyboardNavigationLayer::scrollBy(double fractionOfViewport, int pixels) {
    QScrollBar* bar = scrollTarget();
    if (bar == nullptr) return;
    const int viewport = bar->pageStep();
    // With a page step of 600, half a page is 300 and a full page 0.9 * 600 = 540, which keeps the
    // last 60 in view for orientation. Line moves pass a fraction of 0 and give pixels alone.
    animateScrollTo(
        bar, bar->value() + static_cast<int>(std::lround(viewport * fractionOfViewport)) + pixels);
}

void KeyboardNavigationLayer::scrollToEdge(bool top) {
    QScrollBar* bar = scrollTarget();
    if (bar == nullptr) return;
    animateScrollTo(bar, top ? bar->minimum() : bar->maximum());
}

void KeyboardNavigationLayer::animateScrollTo(QScrollBar* bar, int target) {
    // Clamped before the animation, so that a move near the end eases into the edge instead of
    // spending its last frames against it.
    target = std::clamp(target, bar->minimum(), bar->maximum());
    const int from = bar->value();
    if (std::abs(target - from) < 1) return;
    // One timer serves every bar, so a new scroll replaces the running one and starts from
    // wherever that one had got to.
    m_clock.cancelTimer(m_scrollTimer);
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The curve starts fast and slows towards the end. A spline must finish at (1, 1), so that
    // full progress lands on the target.
    curve.addCubicBezierSegment(QPointF(0.215, 0.61), QPointF(0.355, 1.0), QPointF(1.0, 1.0));
    const int64_t start = m_clock.nowMs();
    // The page or dialog that holds the bar may close in the middle of a scroll; the next step
    // then finds null and stops.
    QPointer<QScrollBar> guarded(bar);
    // One frame at a time on the clock, so a test can step it.
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, guarded, from, target, start, curve, weak = std::weak_ptr(step)] {
        m_scrollTimer = 0;
        if (!guarded) return;
        const double t = std::min(1.0, static_cast<double>(m_clock.nowMs() - start) /
                                           static_cast<double>(kScrollAnimationMs));
        // Always counted from the start value, so rounding does not add up. From 200 to 288, a
        // curve value of 0.5 gives 200 + 44 = 244, and at the end 200 + 88 = 288.
        guarded->setValue(
            from + static_cast<int>(std::lround((target - from) * curve.valueForProgress(t))));
        if (t >= 1.0) return;
        if (auto again = weak.lock()) {
            m_scrollTimer = m_clock.startTimer(kScrollFrameMs, [again] { (*again)(); });
        }
    };
    m_scrollTimer = m_clock.startTimer(0, [step] { (*step)(); });
}

void KeyboardNavigationLayer::showKeyboardShortcuts() {
    // A repeated key while the dialog is there must not stack a second dialog and a second
    // barrier.
    if (m_dialog) return;
    QWidget* window = m_root->window();
    m_barrier = new Barrier(window);
    m_barrier->show();
    m_barrier->raise();
    auto* dialog =
        new KeyboardShortcutsDialog(style(), m_container.read(terminologyProvider), window);
    m_dialog = dialog;
    // open() returns at once, so the clean-up hangs on finished, which comes for every way of
    // closing. The deletion is deferred because the signal is sent from within the dialog's own
    // code.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (m_barrier) m_barrier->deleteLater();
        dialog->deleteLater();
    });
    dialog->open();
}

// ---- Emacs editing keys in text fields ------------------------------------------------------

bool KeyboardNavigationLayer::isEmacsTextFieldKey(const QKeyEvent& event) const {
    if (style() != KeyboardNavStyle::Emacs || !m_container.read(keyboardTextFieldKeysProvider)) {
        return false;
    }
    if (!widgets::isTextInputFocused()) return false;
    // The comparison below is exact over these three modifiers: Ctrl+Alt+B is neither Ctrl+B nor
    // Alt+B and is refused. Shift is not in the mask, so it makes no difference.
    const Qt::KeyboardModifiers held =
        event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    switch (event.key()) {
        case Qt::Key_A:
        case Qt::Key_E:
        case Qt::Key_P:
        case Qt::Key_N:
        case Qt::Key_K:
        case Qt::Key_Y:
            return held == Qt::ControlModifier;
        case Qt::Key_B:
        case Qt::Key_F:
        case Qt::Key_D:
            return held == Qt::ControlModifier || held == Qt::AltModifier;
        case Qt::Key_Backspace:
            return held == Qt::AltModifier;
        default:
            return false;
    }
}

// Carries out an editing key on the focused field. A line edit is driven through its own methods,
// the two multi-line editors through a text cursor. True keeps the key in the field even when
// there was nothing to move or delete.
bool KeyboardNavigationLayer::emacsTextFieldKey(const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress || !isEmacsTextFieldKey(event)) return false;
    const Qt::KeyboardModifiers held =
        event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool ctrl = held == Qt::ControlModifier;
    const bool alt = held == Qt::AltModifier;
    if (!ctrl && !alt) return false;
    const int key = event.key();
    QWidget* focus = QApplication::focusWidget();

    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        if (ctrl) {
            switch (key) {
                case Qt::Key_A:
                    line->home(false);
                    return true;
                case Qt::Key_E:
                    line->end(false);
                    return true;
                case Qt::Key_B:
                    line->cursorBackward(false);
                    return true;
                case Qt::Key_F:
                    line->cursorForward(false);
                    return true;
                case Qt::Key_P:
                case Qt::Key_N:
                    // One line: up and down have nowhere to go; the keys still stay in the field.
                    return true;
                case Qt::Key_D:
                    // del() removes the selection when there is one. Dropping it first makes the
                    // key delete just the character after the cursor.
                    line->deselect();
                    line->del();
                    return true;
                case Qt::Key_K: {
                    line->deselect();
                    const int at = line->cursorPosition();
                    // Selects from the cursor to the end: in "hello" with the cursor at 2, the
                    // length is 5 - 2 = 3, and "llo" goes.
                    line->setSelection(at, static_cast<int>(line->text().size()) - at);
                    if (line->hasSelectedText()) line->del();
                    return true;
                }
                case Qt::Key_Y:
                    line->paste();
                    return true;
                default:
                    return false;
            }
        }
        switch (key) {
            case Qt::Key_B:
                line->cursorWordBackward(false);
                return true;
            case Qt::Key_F:
                line->cursorWordForward(false);
                return true;
            case Qt::Key_D:
                line->deselect();
                line->cursorWordForward(true);
                if (line->hasSelectedText()) line->del();
                return true;
            case Qt::Key_Backspace:
                line->deselect();
                line->cursorWordBackward(true);
                // At the start of the text nothing gets selected, and del() would then remove the
                // character to the right of the cursor.
                if (line->hasSelectedText()) line->del();
                return true;
            default:
                return false;
        }
    }

    // The two editors share no base class with these calls, so each branch fills in the same three
    // pieces and the key handling below is written once.
    QTextCursor cursor;
    std::function<void(const QTextCursor&)> apply;
    std::function<void()> paste;
    if (auto* text = qobject_cast<QTextEdit*>(focus)) {
        cursor = text->textCursor();
        apply = [text](const QTextCursor& c) { text->setTextCursor(c); };
        paste = [text] { text->paste(); };
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
        cursor = plain->textCursor();
        apply = [plain](const QTextCursor& c) { plain->setTextCursor(c); };
        paste = [plain] { plain->paste(); };
    } else {
        return false;
    }
    // textCursor() hands out a copy, so nothing shows in the editor until apply sets it back. Both
    // helpers return true so that a case can return them directly.
    const auto move = [&](QTextCursor::MoveOperation op) {
        cursor.clearSelection();
        cursor.movePosition(op, QTextCursor::MoveAnchor);
        apply(cursor);
        return true;
    };
    const auto removeTo = [&](QTextCursor::MoveOperation op) {
        // Starts from the cursor alone; otherwise text already selected would be removed along
        // with the stretch up to `op`.
        cursor.clearSelection();
        cursor.movePosition(op, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        apply(cursor);
        return true;
    };
    if (ctrl) {
        switch (key) {
            case Qt::Key_A:
                return move(QTextCursor::StartOfLine);
            case Qt::Key_E:
                return move(QTextCursor::EndOfLine);
            case Qt::Key_B:
                return move(QTextCursor::PreviousCharacter);
            case Qt::Key_F:
                return move(QTextCursor::NextCharacter);
            case Qt::Key_P:
                return move(QTextCursor::Up);
            case Qt::Key_N:
                return move(QTextCursor::Down);
            case Qt::Key_D:
                return removeTo(QTextCursor::NextCharacter);
            case Qt::Key_K:
                // The end of the line is that of the line as laid out, so in a wrapped paragraph
                // the removal stops at the wrap. With the cursor already at the end nothing is
                // removed, and the key still counts as handled.
                return removeTo(QTextCursor::EndOfLine);
            case Qt::Key_Y:
                paste();
                return true;
            default:
                return false;
        }
    }
    switch (key) {
        case Qt::Key_B:
            return move(QTextCursor::PreviousWord);
        case Qt::Key_F:
            return move(QTextCursor::NextWord);
        case Qt::Key_D:
            return removeTo(QTextCursor::NextWord);
        case Qt::Key_Backspace:
            return removeTo(QTextCursor::PreviousWord);
        default:
            return false;
    }
}

}  // namespace tambrel::table::ui
