#include "onboarding/ui/tour_mascot.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "onboarding/ui/tour_shared.h"
#include "widgets/look.h"

namespace tambrel::onboarding::ui {

namespace {

size_t slot(MascotDirection direction, bool mouthOpen) {
    return static_cast<size_t>(direction) * 2 + (mouthOpen ? 0 : 1);
}

}  // namespace

void paintMascot(QPainter& p, const QRectF& rect, MascotDirection direction, bool mouthOpen) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(rect.topLeft());
    p.scale(rect.width() / kMascotPictureWidth, rect.height() / kMascotPictureHeight);
    const QColor fur(0xF2, 0xB5, 0x6B);
    const QColor shade(0xC9, 0x86, 0x3E);
    const QColor ink(0x3B, 0x2A, 0x20);
    const QPointF tip(mascotPointFraction(direction).x() * kMascotPictureWidth,
                      mascotPointFraction(direction).y() * kMascotPictureHeight);
    // The body sits on the side away from the hand, so the arm always has room to reach.
    QPointF centre(130, 170);
    switch (direction) {
        case MascotDirection::Up:
            centre = {140, 200};
            break;
        case MascotDirection::Down:
            centre = {140, 130};
            break;
        case MascotDirection::Left:
            centre = {150, 160};
            break;
        case MascotDirection::Right:
            centre = {110, 160};
            break;
    }
    const double r = 82;
    // The arm, then the hand on the pointing point.
    p.setPen(QPen(shade, 16, Qt::SolidLine, Qt::RoundCap));
    const QPointF toTip = tip - centre;
    const double length = std::hypot(toTip.x(), toTip.y());
    const QPointF shoulder = centre + toTip * ((r - 10) / std::max(1.0, length));
    p.drawLine(shoulder, tip - toTip * (10 / std::max(1.0, length)));
    p.setPen(Qt::NoPen);
    p.setBrush(fur);
    p.drawEllipse(tip - toTip * (10 / std::max(1.0, length)), 12, 12);
    // Ears, body and belly.
    p.setBrush(shade);
    p.drawEllipse(centre + QPointF(-52, -66), 24, 28);
    p.drawEllipse(centre + QPointF(52, -66), 24, 28);
    p.setBrush(fur);
    p.drawEllipse(centre, r, r * 0.95);
    p.setBrush(QColor(0xFB, 0xE3, 0xC0));
    p.drawEllipse(centre + QPointF(0, 30), 48, 40);
    // Eyes with a light.
    p.setBrush(ink);
    p.drawEllipse(centre + QPointF(-28, -18), 9, 11);
    p.drawEllipse(centre + QPointF(28, -18), 9, 11);
    p.setBrush(Qt::white);
    p.drawEllipse(centre + QPointF(-25, -22), 3, 3);
    p.drawEllipse(centre + QPointF(31, -22), 3, 3);
    // Cheeks.
    p.setBrush(QColor(0xF0, 0x8A, 0x7E, 150));
    p.drawEllipse(centre + QPointF(-46, 6), 10, 6);
    p.drawEllipse(centre + QPointF(46, 6), 10, 6);
    // The mouth: open while talking, a smile when shut.
    if (mouthOpen) {
        p.setBrush(ink);
        p.drawEllipse(centre + QPointF(0, 10), 11, 13);
        p.setBrush(QColor(0xE0, 0x6C, 0x6C));
        p.drawEllipse(centre + QPointF(0, 17), 6, 4);
    } else {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ink, 5, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(centre + QPointF(-13, -4), QSizeF(26, 20)), 200 * 16, 140 * 16);
    }
    p.restore();
}

void MascotPictures::prepare() {
    for (MascotDirection d : {MascotDirection::Up, MascotDirection::Down, MascotDirection::Left,
                              MascotDirection::Right}) {
        for (bool open : {true, false}) {
            QImage& image = m_pictures[slot(d, open)];
            if (!image.isNull()) continue;
            image = QImage(static_cast<int>(kMascotPictureWidth),
                           static_cast<int>(kMascotPictureHeight), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            paintMascot(p, QRectF(0, 0, kMascotPictureWidth, kMascotPictureHeight), d, open);
        }
    }
}

const QImage& MascotPictures::picture(MascotDirection direction, bool mouthOpen) {
    prepare();
    return m_pictures[slot(direction, mouthOpen)];
}

TourMascotLayer::TourMascotLayer(TourShared& shared, MascotPictures& pictures,
                                 MascotDirection preferred, QWidget* parent)
    : QWidget(parent), m_shared(shared), m_pictures(pictures), m_preferred(preferred) {
    setObjectName(QStringLiteral("tourMascot"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    connect(&m_shared, &TourShared::rectsChanged, this, [this] { place(); });
    connect(&m_shared, &TourShared::mouthChanged, this, [this] { update(); });
    place();
}

void TourMascotLayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void TourMascotLayer::place() {
    m_placement.reset();
    const auto& target = m_shared.target();
    const auto& bubble = m_shared.bubble();
    if (target && bubble) {
        QRectF area(QPointF(0, 0), QSizeF(size()));
        if (m_host) area = area.intersected(*m_host);
        for (double width : {mascotFirstWidth(this->width()), kMascotSmallWidth}) {
            m_placement = placeMascot(QSizeF(width, mascotHeightFor(width)), m_preferred, area,
                                      *target, *bubble);
            if (m_placement) break;
        }
    }
    update();
}

void TourMascotLayer::paintEvent(QPaintEvent*) {
    if (!m_placement) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool open = !widgets::lookNotifier().reducedMotion() && m_shared.mouthOpen();
    p.drawImage(m_placement->rect, m_pictures.picture(m_placement->direction, open));
}

}  // namespace tambrel::onboarding::ui
