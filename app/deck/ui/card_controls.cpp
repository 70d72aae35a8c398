#include "deck/ui/card_controls.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <numbers>

#include "table/table_motion.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {

constexpr double kRadToDeg = 180.0 / std::numbers::pi;

QEasingCurve spring() {
    QEasingCurve curve;
    curve.setCustomType(&table::springCurve);
    return curve;
}

}  // namespace

CardMoreButton::CardMoreButton(std::function<void(QPoint)> onPressed, QWidget* parent)
    : QAbstractButton(parent), m_onPressed(std::move(onPressed)) {
    setFixedSize(kSize, kSize);
    setToolTip(tr("More actions"));
    setAccessibleName(tr("More actions"));
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (const auto anchor = menuAnchor(); anchor && m_onPressed) m_onPressed(*anchor);
    });
}

std::optional<QPoint> CardMoreButton::menuAnchor() const {
    if (!isVisible() || width() <= 0 || height() <= 0) return std::nullopt;
    return mapToGlobal(QPoint(0, height()));
}

void CardMoreButton::setEmphasized(bool emphasized) {
    if (emphasized == m_emphasized) return;
    m_emphasized = emphasized;
    const double to = emphasized ? 1.0 : 0.0;
    if (m_glowAnimation != nullptr) m_glowAnimation->stop();
    if (widgets::lookNotifier().reducedMotion()) {
        m_glow = to;
        update();
        return;
    }
    if (m_glowAnimation == nullptr) {
        m_glowAnimation = new QVariantAnimation(this);
        m_glowAnimation->setDuration(kGlowMs);
        connect(m_glowAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_glow = v.toDouble();
            update();
        });
    }
    m_glowAnimation->setStartValue(m_glow);
    m_glowAnimation->setEndValue(to);
    m_glowAnimation->start();
}

void CardMoreButton::paintEvent(QPaintEvent*) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    if (m_glow > 0) {
        QColor glow = widgets::toQColor(look.accent);
        glow.setAlphaF(static_cast<float>(kGlowOpacity * m_glow / 3));
        for (int i = 3; i >= 1; --i) {
            painter.setPen(QPen(glow, kGlowSpread * i));
            painter.drawEllipse(box.adjusted(1, 1, -1, -1));
        }
    }
    QColor fill = widgets::toQColor(look.surfaceHigh);
    fill.setAlphaF(0.7F);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(box);
    painter.setBrush(widgets::toQColor(m_emphasized ? look.accent : look.textSecondary));
    const double dot = kIconSize / 7.0;
    const QPointF c = box.center();
    for (int i = -1; i <= 1; ++i)
        painter.drawEllipse(QPointF(c.x() + i * 2.5 * dot, c.y()), dot, dot);
}

QTransform cardLiftTransform(QSizeF size, double v) {
    const QPointF centre(size.width() / 2, size.height() / 2);
    QTransform t;
    t.translate(0, -6 * v);
    t.translate(centre.x(), centre.y());
    t.rotate(-0.02 * v * kRadToDeg);
    t.scale(1 + 0.045 * v, 1 + 0.045 * v);
    t.translate(-centre.x(), -centre.y());
    return t;
}

CardLiftTransition::CardLiftTransition(QWidget* child, QWidget* parent)
    : QWidget(parent), m_child(child) {
    if (m_child != nullptr) m_child->setParent(this);
}

void CardLiftTransition::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_child != nullptr) m_child->setGeometry(rect());
}

void CardLiftTransition::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_started || m_child == nullptr || widgets::lookNotifier().reducedMotion()) return;
    m_started = true;
    // The child is drawn from its picture while it is lifted.
    m_child->hide();
    auto* lift = new QVariantAnimation(this);
    lift->setStartValue(0.0);
    lift->setEndValue(1.0);
    lift->setDuration(kCardLiftMs);
    lift->setEasingCurve(spring());
    connect(lift, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_v = v.toDouble();
        update();
    });
    lift->start(QAbstractAnimation::DeleteWhenStopped);
}

void CardLiftTransition::paintEvent(QPaintEvent*) {
    if (m_child == nullptr || m_child->isVisible()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setTransform(cardLiftTransform(QSizeF(size()), m_v));
    m_child->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
}

}  // namespace tambrel::deck::ui
