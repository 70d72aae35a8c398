#include "deck/ui/front_zone_placeholder.h"

#include <algorithm>

#include "deck/ui/empty_front_zone.h"

namespace tambrel::deck::ui {

namespace {

// The least height of the bar: the empty zone's text needs about this much at any size.
constexpr double kLeastHeight = 48;

}  // namespace

FrontZonePlaceholder::FrontZonePlaceholder(QWidget* parent)
    : widgets::SkeletonView(tr("Loading who is fronting"), parent) {
    setObjectName(QStringLiteral("frontZonePlaceholder"));
}

void FrontZonePlaceholder::setCardSize(CardSize size) {
    if (size == m_size) return;
    m_size = size;
    updateGeometry();
    update();
}

widgets::SkeletonView::Layout FrontZonePlaceholder::layoutFor(double width) const {
    Layout layout;
    // About as tall as the empty zone stands, so the deck below moves little when it comes.
    const double height = std::max(kLeastHeight, emptyFrontZoneUnit(m_size));
    layout.shapes.push_back({QRectF(0, 0, std::max(width, 1.0), height), 12.0, 0, false});
    layout.height = height;
    return layout;
}

}  // namespace tambrel::deck::ui
