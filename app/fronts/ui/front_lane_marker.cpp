/*
 * Shows a lane entry as either a child avatar widget or a painted ring with text. The choice, the
 * ring and the colours are worked out once, from the theme current at construction; the
 * constructor then creates the avatar or leaves the drawing to paintEvent.
 */
#include "fronts/ui/front_lane_marker.h"

#include <QtGui/QPainter>

#include "images/ui/member_avatar.h"
#include "widgets/look.h"

namespace tambrel::fronts::ui {

bool markerShowsText(const std::optional<QString>& shortText) {
    // QString::size() counts UTF-16 code units: an emoji outside the BMP is 2, with a variation
    // selector 3.
    return shortText && shortText->size() <= 2;
}

// Highlighting changes only the ring; the text colour comes from the entry colour either way.
FrontLaneMarkerLook frontLaneMarkerLook(shell::Argb entryColor, bool highlighted,
                                        const std::optional<QString>& shortText,
                                        const shell::ThemeLook& look) {
    FrontLaneMarkerLook out;
    out.avatar = !markerShowsText(shortText);
    out.ringWidth = highlighted ? 2.5 : 2.0;
    out.ringColor = highlighted ? look.live : entryColor;
    out.textColor = shell::lightenColor(entryColor, 0.3);
    return out;
}

// The look is worked out from m_text because shortText has been moved from by then, so m_text must
// stay declared before m_look.
FrontLaneMarker::FrontLaneMarker(graph::Member member, shell::Argb entryColor, bool highlighted,
                                 std::optional<QString> shortText, QWidget* parent)
    : QWidget(parent),
      m_text(std::move(shortText)),
      m_look(frontLaneMarkerLook(entryColor, highlighted, m_text, widgets::currentThemeLook())) {
    setObjectName(QStringLiteral("frontLaneMarker"));
    setFixedSize(kSize, kSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (m_look.avatar) {
        m_avatar = new images::ui::MemberAvatar(std::move(member), kSize, highlighted, this);
        m_avatar->setRing(m_look.ringWidth, m_look.ringColor);
        m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_avatar->move(0, 0);
    }
}

void FrontLaneMarker::paintEvent(QPaintEvent*) {
    // Without an avatar markerShowsText was true, so m_text holds a value and can be dereferenced
    // below.
    if (m_look.avatar) return;
    QPainter p(this);
    paintShortText(p, m_look, *m_text, font());
}

void FrontLaneMarker::paintShortText(QPainter& p, const FrontLaneMarkerLook& look,
                                     const QString& text, const QFont& font) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the outline, so half its width is kept free: a 2.5 ring is inset by
    // 1.25 and its outer edge just reaches 0 and 40.
    const double inset = look.ringWidth / 2;
    p.setPen(QPen(widgets::toQColor(look.ringColor), look.ringWidth));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(inset, inset, kSize - 2 * inset, kSize - 2 * inset));
    QFont f = font;
    f.setPixelSize(16);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(widgets::toQColor(look.textColor));
    p.drawText(QRectF(0, 0, kSize, kSize), Qt::AlignCenter, text);
    p.restore();
}

}  // namespace tambrel::fronts::ui
