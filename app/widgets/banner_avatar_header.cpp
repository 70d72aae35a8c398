/*
 * Stacks banner, gap and optional labels in a column layout, while the avatar sits in a ring kept
 * out of that layout so it can overlap the banner. The constructor takes both widgets over as
 * children; each resize then places the ring from the banner's laid-out geometry.
 */
#include "widgets/banner_avatar_header.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

class CircleClip : public QWidget {
public:
    explicit CircleClip(QWidget* parent) : QWidget(parent) {}

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // A mask is a fixed region that doesn't scale with the widget, so each new size needs its
        // own.
        setMask(QRegion(rect(), QRegion::Ellipse));
    }
};

}  // namespace

BannerAvatarHeader::BannerAvatarHeader(QWidget* banner, QWidget* avatar, const QString& title,
                                       const QString& subtitle,
                                       std::optional<shell::Argb> titleColor, QWidget* parent)
    : QWidget(parent), m_banner(banner), m_avatar(avatar) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    banner->setParent(this);
    column->addWidget(banner);
    // The ring hangs 48 into this gap, which leaves 12 clear above the title.
    column->addSpacing(60);
    m_ring = new CircleClip(this);
    setSurfaceRole(m_ring, SurfaceRole::Background);
    avatar->setParent(m_ring);
    if (!title.isEmpty()) {
        auto* t = new QLabel(title, this);
        t->setObjectName(QStringLiteral("bannerTitle"));
        setTextStyle(t, shell::TextRole::HeadlineSmall);
        if (titleColor) {
            t->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(*titleColor)));
        } else {
            setTextRole(t, TextColorRole::Primary);
        }
        column->addWidget(t);
    }
    if (!subtitle.isEmpty()) {
        auto* s = new QLabel(subtitle, this);
        setTextRole(s, TextColorRole::Secondary);
        column->addWidget(s);
    }
}

void BannerAvatarHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A plain widget without a layout has no valid size hint, hence the fallback.
    const QSize avatar = m_avatar->sizeHint().isValid() ? m_avatar->sizeHint() : QSize(80, 80);
    const int side = std::max(avatar.width(), avatar.height());
    // The avatar reaches 48 below the banner's bottom edge, in a ring 4 wide.
    const int ringSide = side + 8;
    // With an 80 by 80 avatar and the banner ending at y = 120, the ring is 88 wide and runs from
    // 80 to 168.
    const int top = m_banner->geometry().bottom() + 1 + 48 - ringSide;
    m_ring->setGeometry(20, top, ringSide, ringSide);
    // Relative to the ring, the avatar's parent.
    m_avatar->setGeometry(4, 4, side, side);
    m_avatar->setMask(QRegion(0, 0, side, side, QRegion::Ellipse));
    m_ring->raise();
}

}  // namespace tambrel::widgets
