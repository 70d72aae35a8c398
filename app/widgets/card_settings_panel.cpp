/*
 * Builds the open settings panel and the tab that brings it back, from shared painting and caption
 * helpers. Both leave their mouse gestures to a VerticalFlingWatcher, which filters press, move
 * and release and ends a gesture as either a tap or a drag with a signed speed; the piece compares
 * that speed with its own threshold and runs its one callback. Neither shows or hides itself.
 * Icons are drawn in theme colours, so they are made again on every lookChanged().
 */
#include "widgets/card_settings_panel.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

constexpr double kRadius = 14;

// The shadow both pieces cast: black at 35 %, blur 16.
void castShadow(QWidget* widget) {
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(0, 0, 0, 89));
    widget->setGraphicsEffect(shadow);
}

// The surface with the given corners rounded and the half-opaque border outline.
void paintPanel(QWidget* widget, bool roundBottom) {
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& look = currentThemeLook();
    // Half a unit inwards on each side keeps the 1-wide pen inside the widget: a 400 by 300 panel
    // gets its outline from 0.5 to 399.5 and from 0.5 to 299.5, and no part of the stroke is cut
    // off at the edge.
    const QRectF r = QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    if (roundBottom) {
        path.addRoundedRect(r, kRadius, kRadius);
    } else {
        path.moveTo(r.left(), r.bottom());
        path.lineTo(r.left(), r.top() + kRadius);
        // Qt measures arc angles counter-clockwise from three o'clock, so 180 with a sweep of -90
        // runs clockwise from the left side to the top; the second arc goes from 90, the top, to
        // 0, the right side. The bottom corners stay square.
        path.arcTo(QRectF(r.left(), r.top(), 2 * kRadius, 2 * kRadius), 180, -90);
        path.lineTo(r.right() - kRadius, r.top());
        path.arcTo(QRectF(r.right() - 2 * kRadius, r.top(), 2 * kRadius, 2 * kRadius), 90, -90);
        path.lineTo(r.right(), r.bottom());
        path.closeSubpath();
    }
    QColor border = toQColor(look.border);
    // Scales the theme's own alpha, so a border already translucent at 0.6 is drawn at 0.3.
    border.setAlphaF(border.alphaF() * 0.5);
    p.setPen(QPen(border, 1));
    p.setBrush(toQColor(look.surface));
    p.drawPath(path);
}

// The small caps caption both pieces show: 10, weight 700, letter spacing 2.5, textSecondary.
QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    setTextRole(label, TextColorRole::Secondary);
    setTextStyle(label, shell::TextRole::LabelSmall, 10, 700, 2.5);
    return label;
}

QLabel* tuneIcon(QWidget* parent) {
    auto* label = new QLabel(parent);
    auto paint = [label] {
        label->setPixmap(iconPixmap(IconKind::Tune, toQColor(currentThemeLook().accentDeep), 14,
                                    label->devicePixelRatioF()));
    };
    paint();
    // With the label as context the connection ends when the label is destroyed, so the captured
    // pointer is never used after that.
    QObject::connect(&lookNotifier(), &LookNotifier::lookChanged, label, paint);
    return label;
}

}  // namespace

// ---- VerticalFlingWatcher ------------------------------------------------------------------

VerticalFlingWatcher::VerticalFlingWatcher(QWidget* watched, std::function<void()> onTap,
                                           SpeedAction onDragEnd)
    : QObject(watched), m_onTap(std::move(onTap)), m_onDragEnd(std::move(onDragEnd)) {
    // Parented to the watched widget, the watcher is deleted with it, which is why the callers
    // keep no pointer to it.
    watched->installEventFilter(this);
}

bool VerticalFlingWatcher::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton) break;
            m_pressed = true;
            m_dragging = false;
            m_pressPos = e->globalPosition();
            m_lastY = m_pressPos.y();
            m_lastTime = e->timestamp();
            m_speed = 0;
            return true;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (!m_pressed) break;
            const QPointF pos = e->globalPosition();
            // Once set, the flag holds until the next press: dragging away and back to the start
            // is still no tap. The distance counts both axes, though only y feeds the speed.
            if ((pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
                m_dragging = true;
            }
            // The speed of the last stretch: a fling is how the finger leaves, not the average.
            const quint64 now = e->timestamp();
            // Two events with one timestamp would divide by zero, and as the times are unsigned an
            // earlier one would wrap round; the previous speed stands then. Moving from y 20 to 40
            // in 100 ms gives 20 * 1000 / 100 = 200 points per second.
            if (now > m_lastTime) {
                m_speed = (pos.y() - m_lastY) * 1000.0 / static_cast<double>(now - m_lastTime);
            }
            m_lastY = pos.y();
            m_lastTime = now;
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (!m_pressed || e->button() != Qt::LeftButton) break;
            m_pressed = false;
            // A pause before letting go ends the fling.
            const quint64 now = e->timestamp();
            // Holding still sends no moves, so m_speed would keep its old value; more than 100 ms
            // since the last move counts as 0. With the last move at 1200, a release at 1300 keeps
            // the speed and one at 1301 drops it.
            const double speed = (now > m_lastTime + 100) ? 0 : m_speed;
            if (!m_dragging) {
                if (m_onTap) m_onTap();
            } else if (m_onDragEnd) {
                m_onDragEnd(speed);
            }
            return true;
        }
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

// ---- CardSettingsGrabZone ------------------------------------------------------------------

CardSettingsGrabZone::CardSettingsGrabZone(double height, std::function<void()> onHide,
                                           QWidget* content, QWidget* parent)
    : QWidget(parent), m_onHide(std::move(onHide)), m_content(content) {
    setObjectName(QStringLiteral("cardSettingsGrabZone"));
    // The fraction is cut off: 300.7 becomes 300.
    setFixedHeight(static_cast<int>(height));
    castShadow(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("cardSettingsHeader"));
    m_header->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(16, 6, 8, 0);
    row->setSpacing(8);
    row->addWidget(tuneIcon(m_header));
    row->addWidget(caption(tr("CARD SETTINGS"), m_header), 1);
    m_hide = new QToolButton(m_header);
    m_hide->setObjectName(QStringLiteral("cardSettingsHide"));
    m_hide->setToolTip(tr("Hide settings"));
    m_hide->setAccessibleName(tr("Hide settings"));
    m_hide->setIconSize(QSize(18, 18));
    setButtonRole(m_hide, ButtonRole::Icon);
    auto paintArrow = [this] {
        m_hide->setIcon(icon(IconKind::ExpandMore, toQColor(currentThemeLook().textSecondary), 18));
    };
    paintArrow();
    connect(&lookNotifier(), &LookNotifier::lookChanged, this, [this, paintArrow] {
        paintArrow();
        update();
    });
    connect(m_hide, &QToolButton::clicked, this, [this] {
        if (m_onHide) m_onHide();
    });
    row->addWidget(m_hide);
    column->addWidget(m_header);
    // Only the header is watched: a left press on the hide button is taken by the button itself,
    // so one click runs the action once, and gestures on the content below do nothing here.
    new VerticalFlingWatcher(
        m_header,
        [this] {
            if (m_onHide) m_onHide();
        },
        [this](double speed) {
            // Downwards is positive, so an upward drag never passes.
            if (speed > kHideSpeed && m_onHide) m_onHide();
        });

    if (m_content != nullptr) {
        m_content->setParent(this);
        column->addWidget(m_content, 1);
    } else {
        // Takes up the free height, so the header stays at the top when there is no content.
        column->addStretch(1);
    }
}

void CardSettingsGrabZone::paintEvent(QPaintEvent*) { paintPanel(this, false); }

// ---- CardSettingsHandle --------------------------------------------------------------------

CardSettingsHandle::CardSettingsHandle(std::function<void()> onShow, QWidget* parent)
    : QWidget(parent), m_onShow(std::move(onShow)) {
    setObjectName(QStringLiteral("cardSettingsHandle"));
    // This is a plain widget, so its name, description, focus and keys have to be supplied by hand
    // for it to act as a button.
    setAccessibleName(tr("Show settings"));
    setAccessibleDescription(tr("button"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    castShadow(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 6, 10, 6);
    row->setSpacing(6);
    row->addWidget(tuneIcon(this));
    row->addWidget(caption(tr("SETTINGS"), this));
    auto* arrow = new QLabel(this);
    auto paintArrow = [this, arrow] {
        arrow->setPixmap(iconPixmap(IconKind::ExpandLess,
                                    toQColor(currentThemeLook().textSecondary), 18,
                                    devicePixelRatioF()));
        // Surface and border follow the look as well, so the whole tab is repainted along with its
        // arrow.
        update();
    };
    paintArrow();
    connect(&lookNotifier(), &LookNotifier::lookChanged, this, paintArrow);
    row->addWidget(arrow);
    new VerticalFlingWatcher(
        this,
        [this] {
            if (m_onShow) m_onShow();
        },
        [this](double speed) {
            // Upwards is negative: -200 passes, -80 itself does not.
            if (speed < -kShowSpeed && m_onShow) m_onShow();
        });
}

void CardSettingsHandle::paintEvent(QPaintEvent*) { paintPanel(this, true); }

void CardSettingsHandle::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        if (m_onShow) m_onShow();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace tambrel::widgets
