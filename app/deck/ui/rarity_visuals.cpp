#include "deck/ui/rarity_visuals.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QGridLayout>
#include <cmath>
#include <numbers>

#include "deck/ui/card_overlay_painters.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {

using graph::Rarity;

// Paints the sparkle field of its RarityGlow over the picture.
class SparkleOverlay : public QWidget {
public:
    SparkleOverlay(RaritySparkleField field, QWidget* parent)
        : QWidget(parent), m_field(std::move(field)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    void setPhase(double phase) {
        if (phase == m_field.phase) return;
        m_field.phase = phase;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintRaritySparkles(p, m_field, size());
    }

private:
    RaritySparkleField m_field;
};

QPainterPath starPath(QPointF centre, double outer) {
    QPainterPath p;
    for (int k = 0; k < 10; ++k) {
        const double a = k * std::numbers::pi / 5 - std::numbers::pi / 2;
        const double r = k % 2 == 0 ? outer : outer * 0.45;
        const QPointF pt(centre.x() + std::cos(a) * r, centre.y() + std::sin(a) * r);
        if (k == 0) {
            p.moveTo(pt);
        } else {
            p.lineTo(pt);
        }
    }
    p.closeSubpath();
    return p;
}

}  // namespace

RarityLook rarityLook(Rarity rarity) {
    switch (rarity) {
        case Rarity::Common:
            return {QColor(0xB0BEC5), 0, std::nullopt, 1.0, "common"};
        case Rarity::Uncommon:
            return {QColor(0x66BB6A), 0, 6000, 1.0, "uncommon"};
        case Rarity::Rare:
            return {QColor(0x42A5F5), 0, 5000, 1.0, "rare"};
        case Rarity::Epic:
            return {QColor(0xAB47BC), 8, 4000, 1.2, "epic"};
        case Rarity::Legendary:
            return {QColor(0xFFCA28), 14, 3000, 1.5, "legendary"};
        case Rarity::Ultra:
            return {QColor(0xFF80AB), 28, 2000, 2.0, "ultra"};
        case Rarity::Mythic:
            return {QColor(0xE0E7FF), 40, 1500, 2.4, "mythic"};
    }
    return {};
}

int64_t raritySeedOf(std::string_view name) {
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    return static_cast<int64_t>(h);
}

// ---- RarityGlow -------------------------------------------------------------------------------

RarityGlow::RarityGlow(Rarity rarity, QColor baseColor, int64_t seed, QWidget* child,
                       QWidget* parent)
    : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(child, 0, 0);
    const RarityLook look = rarityLook(rarity);
    if (look.sparkles == 0) return;
    RaritySparkleField field;
    field.count = look.sparkles;
    field.baseColor = baseColor;
    field.rarityColor = look.color;
    field.seed = seed;
    field.ultra = rarity == Rarity::Ultra;
    auto* overlay = new SparkleOverlay(std::move(field), this);
    m_overlay = overlay;
    grid->addWidget(overlay, 0, 0);
    m_loop = new QVariantAnimation(this);
    m_loop->setStartValue(0.0);
    m_loop->setEndValue(1.0);
    m_loop->setDuration(look.loopPeriodMs.value_or(1000));
    m_loop->setLoopCount(-1);
    connect(m_loop, &QVariantAnimation::valueChanged, this, [this, overlay](const QVariant& v) {
        m_phase = v.toDouble();
        overlay->setPhase(m_phase);
    });
    if (!widgets::lookNotifier().reducedMotion()) m_loop->start();
}

int RarityGlow::loopPeriodMs() const { return m_loop ? m_loop->duration() : 0; }

// ---- RarityStarRow ----------------------------------------------------------------------------

RarityStarRow::RarityStarRow(Rarity rarity, double starSize, double gap, QWidget* parent)
    : QWidget(parent), m_rarity(rarity), m_starSize(starSize), m_gap(gap) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void RarityStarRow::setStarSize(double size) {
    if (size == m_starSize) return;
    m_starSize = size;
    updateGeometry();
    update();
}

QSize RarityStarRow::sizeHint() const {
    const int n = starCount();
    return QSize(int(std::ceil(n * m_starSize + (n - 1) * m_gap)), int(std::ceil(m_starSize)));
}

void RarityStarRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(rarityColor(m_rarity));
    for (int i = 0; i < starCount(); ++i) {
        const QPointF c(i * (m_starSize + m_gap) + m_starSize / 2, m_starSize / 2);
        p.drawPath(starPath(c, m_starSize / 2));
    }
}

}  // namespace tambrel::deck::ui
