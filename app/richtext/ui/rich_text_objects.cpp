/*
 * Sizes and paints the two inline objects of rich text, the chip dot and the search box. The
 * format functions store everything an object needs in its character format; the layout later
 * hands that format back to intrinsicSize() and drawObject(), so the handler keeps no state of its
 * own. Both of them use searchBoxGeometry(), which keeps the room reserved in the line equal to
 * what is painted. A document shows the objects only after installRichTextObjects() has registered
 * the handler with its layout.
 */
#include "richtext/ui/rich_text_objects.h"

#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QTextDocument>

#include "widgets/look.h"

namespace tambrel::richtext::ui {

namespace {

constexpr double kFieldPadding = 8;
constexpr double kButtonPadding = 10;
constexpr double kVerticalPadding = 4;
constexpr double kSearchGap = 4;
constexpr double kSearchRadius = 4;

}  // namespace

QString searchButtonLabel() { return QStringLiteral("\u691C\u7D22"); }

// With a text height of 16, a query 50 wide and a label 24 wide, the field is 66 by 24, the button
// starts at 70 and is 44 wide, its label starts at 80, and the whole box is 114 by 24.
SearchBoxGeometry searchBoxGeometry(const QFont& font, const QString& query) {
    const QFontMetricsF metrics(font);
    const double textHeight = metrics.height();
    const double height = textHeight + 2 * kVerticalPadding;
    // An empty query still leaves a field to see.
    const double queryWidth =
        std::max(metrics.horizontalAdvance(query), metrics.averageCharWidth() * 4);
    SearchBoxGeometry g;
    g.field = QRectF(0, 0, queryWidth + 2 * kFieldPadding, height);
    g.queryText = QRectF(kFieldPadding, kVerticalPadding, queryWidth, textHeight);
    const double labelWidth = metrics.horizontalAdvance(searchButtonLabel());
    g.button = QRectF(g.field.right() + kSearchGap, 0, labelWidth + 2 * kButtonPadding, height);
    g.buttonText =
        QRectF(g.button.left() + kButtonPadding, kVerticalPadding, labelWidth, textHeight);
    return g;
}

QTextCharFormat chipDotFormat(QTextCharFormat base, const QColor& color) {
    base.setObjectType(kChipDotObject);
    base.setProperty(kObjectColorProperty, color);
    base.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    // The base may be a link format with an underline, which would otherwise run beneath the dot.
    base.setFontUnderline(false);
    return base;
}

QTextCharFormat searchBoxFormat(QTextCharFormat base, const QString& query,
                                const shell::ThemeLook& look) {
    base.setObjectType(kSearchBoxObject);
    base.setProperty(kSearchQueryProperty, query);
    // drawObject() reads these by position, so a change of order or count has to be made in both
    // places.
    base.setProperty(
        kSearchColorsProperty,
        QVariantList{static_cast<uint>(look.surfaceHigh), static_cast<uint>(look.border),
                     static_cast<uint>(look.textPrimary), static_cast<uint>(look.accent),
                     static_cast<uint>(look.background)});
    base.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    return base;
}

QSizeF RichTextObjects::intrinsicSize(QTextDocument* /*doc*/, int /*posInDocument*/,
                                      const QTextFormat& format) {
    // The gap is part of the width, 12 in all for a dot of 8, so the label that follows needs no
    // space character.
    if (format.objectType() == kChipDotObject) return {kChipDotSize + kChipDotGap, kChipDotSize};
    if (format.objectType() == kSearchBoxObject) {
        return searchBoxGeometry(format.toCharFormat().font(),
                                 format.stringProperty(kSearchQueryProperty))
            .size();
    }
    return {};
}

void RichTextObjects::drawObject(QPainter* painter, const QRectF& rect, QTextDocument* /*doc*/,
                                 int /*posInDocument*/, const QTextFormat& format) {
    // The painter belongs to the layout, which goes on using it for the text after the object;
    // pen, brush, font and offset have to be put back.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (format.objectType() == kChipDotObject) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(format.property(kObjectColorProperty).value<QColor>());
        painter->drawEllipse(
            QRectF(rect.left(), rect.center().y() - kChipDotSize / 2, kChipDotSize, kChipDotSize));
    } else if (format.objectType() == kSearchBoxObject) {
        const QFont font = format.toCharFormat().font();
        const QString query = format.stringProperty(kSearchQueryProperty);
        const QVariantList colors = format.property(kSearchColorsProperty).toList();
        // A missing entry reads as 0, a fully transparent colour, so a short list draws less
        // instead of failing.
        const auto color = [&](int i) {
            return widgets::toQColor(static_cast<shell::Argb>(colors.value(i).toUInt()));
        };
        const SearchBoxGeometry g = searchBoxGeometry(font, query);
        // The geometry counts from the box's own corner, so the painter is moved there.
        painter->translate(rect.topLeft());
        painter->setFont(font);
        painter->setPen(QPen(color(1), 1));
        painter->setBrush(color(0));
        // Half a pixel inwards keeps the whole one-wide outline inside the reserved field.
        painter->drawRoundedRect(g.field.adjusted(0.5, 0.5, -0.5, -0.5), kSearchRadius,
                                 kSearchRadius);
        painter->setPen(color(2));
        painter->drawText(g.queryText, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          query);
        painter->setPen(Qt::NoPen);
        painter->setBrush(color(3));
        painter->drawRoundedRect(g.button, kSearchRadius, kSearchRadius);
        painter->setPen(color(4));
        painter->drawText(g.buttonText, Qt::AlignCenter | Qt::TextSingleLine, searchButtonLabel());
    }
    painter->restore();
}

void installRichTextObjects(QTextDocument& doc) {
    // One handler serves a document however often this is called; as the document's child it goes
    // when the document does.
    auto* objects = doc.findChild<RichTextObjects*>(QString(), Qt::FindDirectChildrenOnly);
    if (objects == nullptr) objects = new RichTextObjects(&doc);
    doc.documentLayout()->registerHandler(kChipDotObject, objects);
    doc.documentLayout()->registerHandler(kSearchBoxObject, objects);
    // Objects measured before the handlers were there are measured again.
    doc.markContentsDirty(0, doc.characterCount());
}

}  // namespace tambrel::richtext::ui
