#include "deck/ui/custom_front_card.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "deck/custom_front_card.h"

namespace tambrel::deck::ui {

QString customFrontCardValue(const graph::CustomFront& cf) {
    QString value = QStringLiteral("custom front");
    const auto count = static_cast<int>(cf.memberIds.size());
    if (count == 0) return value;
    return value + QStringLiteral(", ") + QString::number(count) +
           (count == 1 ? QStringLiteral(" member") : QStringLiteral(" members"));
}

double customFrontCardAspect(CardSize size) {
    switch (size) {
        case CardSize::Chibi:
        case CardSize::Square:
            return 1.0;
        case CardSize::TinyRow:
            return 3.2;
        case CardSize::Row:
            return 2.6;
        case CardSize::List:
            return 6.0;
        case CardSize::Portrait:
        case CardSize::PortraitLarge:
            return 0.5625;
        case CardSize::Editor:
            return 0.62;
    }
    return 1.0;
}

CustomFrontCard::CustomFrontCard(graph::CustomFront customFront, CardSize size, QWidget* parent)
    : QWidget(parent), m_customFront(std::move(customFront)), m_size(size) {
    setAccessibleName(m_customFront.name.empty() ? tr("Custom front")
                                                 : QString::fromStdString(m_customFront.name));
    setAccessibleDescription(customFrontCardValue(m_customFront));
}

void CustomFrontCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.4, 0.4, -0.4, -0.4);
    const bool round = m_size == CardSize::Chibi;
    const double radius = round ? std::min(box.width(), box.height()) / 2 : 12;
    QColor colour = palette().color(QPalette::Highlight);
    if (m_customFront.color) {
        const QColor parsed(QString::fromStdString(*m_customFront.color));
        if (parsed.isValid()) colour = parsed;
    }
    p.setBrush(palette().color(QPalette::Base));
    p.setPen(round ? QPen(Qt::NoPen) : QPen(palette().color(QPalette::Mid), 0.8));
    p.drawRoundedRect(box, radius, radius);
    if (!round) {
        QPainterPath clip;
        clip.addRoundedRect(box, radius, radius);
        p.setClipPath(clip);
        p.fillRect(QRectF(box.left(), box.top(), 2.5, box.height()), colour);
    }
    p.setClipping(false);
    p.setPen(palette().color(QPalette::Text));
    const QString label = m_customFront.name.empty() ? QStringLiteral("?")
                                                     : QString::fromStdString(m_customFront.name);
    p.drawText(box.adjusted(10, 4, -6, -4), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap,
               label);
    const int others = otherMemberCount(m_customFront);
    if (others > 0 && !round) {
        const QRectF badge(box.right() - 26, box.top() + 6, 20, 16);
        p.setBrush(colour);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(badge, 8, 8);
        p.setPen(Qt::white);
        p.drawText(badge, Qt::AlignCenter, QString::number(others));
    }
}

}  // namespace tambrel::deck::ui
