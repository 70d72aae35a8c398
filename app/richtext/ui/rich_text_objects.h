#pragma once

// The inline boxes of rich text that are drawn rather than typeset: the dot of a card-link chip
// and MFM's search box (a field holding the query and a button). Each is one object character in
// the document whose format carries what it draws; `installRichTextObjects` teaches a document's
// layout to size and paint them.

#include <QtCore/QObject>
#include <QtCore/QRectF>
#include <QtGui/QFont>
#include <QtGui/QTextObjectInterface>

#include "shell/theme_look.h"

class QTextDocument;

namespace tambrel::richtext::ui {

inline constexpr int kChipDotObject = QTextFormat::UserObject + 1;
inline constexpr int kSearchBoxObject = QTextFormat::UserObject + 2;

// On a chip dot: its QColor. On a search box: the query (QString).
inline constexpr int kObjectColorProperty = QTextFormat::UserProperty + 20;
inline constexpr int kSearchQueryProperty = QTextFormat::UserProperty + 21;
// On a search box: the look's colours as uint ARGB: field, field border, text, button,
// button text.
inline constexpr int kSearchColorsProperty = QTextFormat::UserProperty + 22;

// The chip dot: 8 across, then 4 of room before the label.
inline constexpr double kChipDotSize = 8;
inline constexpr double kChipDotGap = 4;

// The label of the search button.
[[nodiscard]] QString searchButtonLabel();

// Where a search box draws, from its top left corner: the field with the query's text inside,
// then the button with its label.
struct SearchBoxGeometry {
    QRectF field;
    QRectF queryText;
    QRectF button;
    QRectF buttonText;
    [[nodiscard]] QSizeF size() const { return field.united(button).size(); }
    bool operator==(const SearchBoxGeometry&) const = default;
};
[[nodiscard]] SearchBoxGeometry searchBoxGeometry(const QFont& font, const QString& query);

// A chip dot's format: the dot in `color`, centred on the line; the rest of `base` (link,
// tooltip) kept.
[[nodiscard]] QTextCharFormat chipDotFormat(QTextCharFormat base, const QColor& color);
// A search box's format for the query in the font of `base`, in the look's colours.
[[nodiscard]] QTextCharFormat searchBoxFormat(QTextCharFormat base, const QString& query,
                                              const shell::ThemeLook& look);

// Sizes and paints both objects; owned by the document it is installed in.
class RichTextObjects : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    explicit RichTextObjects(QObject* parent) : QObject(parent) {}
    QSizeF intrinsicSize(QTextDocument* doc, int posInDocument, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int posInDocument,
                    const QTextFormat& format) override;
};

// Registers the objects with the document's layout, making it when there is none. Call it once
// the content is in place: a layout present while the content is built lays it out after
// every edit.
void installRichTextObjects(QTextDocument& doc);

}  // namespace tambrel::richtext::ui
