#include "widgets/focus_ring.h"

#include <QtGui/QFocusEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>

#include "shell/color.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

constexpr const char* kOwnRingProperty = "tbOwnFocusRing";
constexpr const char* kRingName = "focusRing";

// The look's buttons draw a focus border of their own (the style sheet's ":focus" rule), and so
// does a control whose own style sheet gives it one.
bool ringedByLook(const QWidget* w) {
    return w->property(kOwnRingProperty).toBool() || w->property("tbButton").isValid() ||
           w->styleSheet().contains(QLatin1String(":focus"));
}

// Tab, Shift+Tab and shortcuts move the focus by keyboard; a screen that moves it itself does
// so for the keyboard only while the user is using the keyboard.
bool keyboardReason(Qt::FocusReason reason, bool keyboardInUse) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::ShortcutFocusReason || (reason == Qt::OtherFocusReason && keyboardInUse);
}

}  // namespace

void drawsOwnFocusRing(QWidget* widget) {
    if (widget != nullptr) widget->setProperty(kOwnRingProperty, true);
}

FocusRing* FocusRing::installOn(QWidget& top) {
    if (auto* ring =
            top.findChild<FocusRing*>(QLatin1String(kRingName), Qt::FindDirectChildrenOnly)) {
        return ring;
    }
    return new FocusRing(top);
}

FocusRing::FocusRing(QWidget& top) : QWidget(&top), m_top(&top) {
    setObjectName(QLatin1String(kRingName));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    qApp->installEventFilter(this);
    connect(&lookNotifier(), &LookNotifier::lookChanged, this, [this] { update(); });
}

void FocusRing::follow(QWidget* focused, bool fromKeyboard) {
    watchChain(false);
    m_target = nullptr;
    m_shown = false;
    const bool ours = focused != nullptr && focused != this &&
                      focused->window() == m_top->window() &&
                      (focused == m_top || m_top->isAncestorOf(focused));
    // A text field is ringed too: its caret alone is a thin, blinking mark that is easily lost
    // in a row of fields.
    if (ours && fromKeyboard && !ringedByLook(focused)) {
        m_target = focused;
        m_shown = true;
        watchChain(true);
    }
    place();
}

void FocusRing::watchChain(bool on) {
    for (const QPointer<QWidget>& w : m_chain) {
        if (w) w->removeEventFilter(this);
    }
    m_chain.clear();
    if (!on || !m_target) return;
    for (QWidget* w = m_target; w != nullptr && w != m_top; w = w->parentWidget()) {
        m_chain.emplace_back(w);
        w->installEventFilter(this);
    }
}

void FocusRing::place() {
    if (!m_shown || !m_target || !m_target->isVisible()) {
        hide();
        return;
    }
    // The part of the target its parents let be seen, then the ring around it.
    QRect visible(m_target->mapTo(m_top, QPoint(0, 0)), m_target->size());
    for (QWidget* w = m_target->parentWidget(); w != nullptr && w != m_top; w = w->parentWidget()) {
        visible &= QRect(w->mapTo(m_top, QPoint(0, 0)), w->size());
    }
    if (visible.isEmpty()) {
        hide();
        return;
    }
    const QRect target(m_target->mapTo(m_top, QPoint(0, 0)), m_target->size());
    const int out = kOutset + kWidth;
    setGeometry(visible.adjusted(-out, -out, out, out) & m_top->rect());
    // Around the target, yet inside the window: a target as large as the window (the table
    // that takes the keys) is ringed just inside its edge instead of out of sight.
    const QRect inWindow = m_top->rect().adjusted(kWidth, kWidth, -kWidth, -kWidth);
    m_ring = (target.adjusted(-kOutset, -kOutset, kOutset, kOutset) & inWindow).translated(-pos());
    show();
    raise();
    update();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::FocusIn:
            if (watched == QApplication::focusWidget()) {
                follow(static_cast<QWidget*>(watched),
                       keyboardReason(static_cast<QFocusEvent*>(event)->reason(), m_keyboard));
            }
            break;
        case QEvent::FocusOut:
            if (watched == m_target && m_shown) {
                watchChain(false);
                m_shown = false;
                hide();
            }
            break;
        case QEvent::KeyPress:
            m_keyboard = true;
            break;
        case QEvent::MouseButtonPress:
            m_keyboard = false;
            if (m_shown) {
                watchChain(false);
                m_shown = false;
                hide();
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            if (m_shown && watched != this) {
                for (const QPointer<QWidget>& w : m_chain) {
                    if (w == watched) {
                        place();
                        break;
                    }
                }
            }
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent*) {
    if (!m_shown) return;
    const shell::ThemeData& theme = currentThemeData();
    const QColor outer = toQColor(theme.focusColor);
    const QColor inner = toQColor(shell::contrastingTextColor(theme.focusColor));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = QRectF(m_ring).adjusted(0.5 - kWidth / 2.0, 0.5 - kWidth / 2.0,
                                                kWidth / 2.0 - 0.5, kWidth / 2.0 - 0.5);
    const double radius = 8 + kOutset;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(outer, kWidth));
    p.drawRoundedRect(ring, radius, radius);
    p.setPen(QPen(inner, 1));
    const QRectF inside = ring.adjusted(kWidth / 2.0 + 0.5, kWidth / 2.0 + 0.5,
                                        -(kWidth / 2.0 + 0.5), -(kWidth / 2.0 + 0.5));
    p.drawRoundedRect(inside, radius - 1.5, radius - 1.5);
}

}  // namespace tambrel::widgets
