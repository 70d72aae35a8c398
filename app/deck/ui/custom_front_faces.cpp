/*
 * Draws a custom front's face in one of three kinds: a bare picture, a row with a colour strip and
 * text, or a large picture with a name plate. customFrontFaceDef picks the kind from the card
 * size, and CustomFrontFace creates its child widgets to match once, in its constructor. After
 * that place() only moves and sizes them on each resize, while the face's own paintEvent draws
 * just the strip and text of a row. The plate wraps its text the same way when measuring and when
 * painting, so the height it asks for fits the lines it draws.
 */
#include "deck/ui/custom_front_faces.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <algorithm>
#include <cmath>

#include "deck/custom_front_card.h"
#include "deck/ui/card_faces.h"

namespace tambrel::deck::ui {

namespace {

constexpr double kStripWidth = 2.5;
constexpr double kPlateInset = 10;
constexpr double kNameSize = 14;
constexpr double kNameSpacing = 1.2;
constexpr double kSymbolSize = 11;
constexpr double kSymbolGap = 2;
constexpr int kBadgeSide = 18;
constexpr int kBadgeTextSize = 12;

// `size` in logical pixels, as every card text is measured.
QFont plateFont(const QFont& base, double size, bool italic, double spacing) {
    QFont font = base;
    // QFont does not accept a pixel size of zero or less, hence the floor of 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setItalic(italic);
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

// The lines of `text` at `width`, at most `maxLines`, the last one elided.
QStringList wrapped(const QString& text, const QFont& font, double width, int maxLines) {
    QStringList lines;
    // A width of zero or less is a real case: a plate 20 pixels wide or narrower has nothing left
    // between its two insets.
    if (text.isEmpty() || width <= 0) return lines;
    QTextLayout layout(text, font);
    layout.beginLayout();
    int consumed = 0;
    for (int i = 0; i < maxLines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // Ends up as the end of the last line laid out. If that is short of the text's end,
        // maxLines cut something off.
        consumed = line.textStart() + line.textLength();
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (!lines.isEmpty() && consumed < text.size()) {
        const QFontMetricsF metrics(font);
        // Elides everything from the start of the last line onwards, not just that line's own
        // words, which would fit and so get no ellipsis. With maxLines 2 and text for four lines,
        // line two is rebuilt from lines two to four and cut at the width.
        lines.back() = metrics.elidedText(text.mid(layout.lineAt(lines.size() - 1).textStart()),
                                          Qt::ElideRight, width);
    }
    return lines;
}

// Text in white with a hard black outline: four copies offset one pixel diagonally, then the
// text itself.
void drawOutlined(QPainter& p, const QPointF& baseline, const QString& text) {
    p.setPen(Qt::black);
    for (const QPointF d : {QPointF(1, 1), QPointF(-1, 1), QPointF(1, -1), QPointF(-1, -1)})
        p.drawText(baseline + d, text);
    p.setPen(Qt::white);
    p.drawText(baseline, text);
}

}  // namespace

CustomFrontFaceDef customFrontFaceDef(CardSize size) {
    switch (size) {
        case CardSize::Chibi:
            return {CustomFrontFaceKind::Compact, false};
        case CardSize::TinyRow:
            return {CustomFrontFaceKind::Row, false};
        case CardSize::Row:
        case CardSize::List:
            return {CustomFrontFaceKind::Row, true};
        case CardSize::Square:
        case CardSize::Portrait:
        case CardSize::PortraitLarge:
        case CardSize::Editor:
            return {CustomFrontFaceKind::Large, false};
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new size is not handled.
    return {};
}

bool faceBorrowsMember(const graph::CustomFront& cf, bool hasStoredAvatar) {
    // A picture of the custom front's own, by address or stored, wins over a member's; an empty
    // address counts as none.
    if ((cf.avatarUrl && !cf.avatarUrl->empty()) || hasStoredAvatar) return false;
    return representativeMemberId(cf).has_value();
}

graph::Member faceImageMember(const graph::CustomFront& cf,
                              const std::optional<graph::Member>& representative) {
    const std::string label = cf.name.empty() ? std::string("?") : cf.name;
    graph::Member m;
    if (representative) {
        // Takes over the whole member, id included, so that the picture is looked up as the
        // member's. Only the name is replaced below, which keeps the member's name off the face.
        m = *representative;
    } else {
        m.id = cf.id;
        m.avatarUrl = cf.avatarUrl;
    }
    m.name = label;
    return m;
}

QString customFrontMemberCountLine(const graph::CustomFront& cf) {
    const auto count = static_cast<int>(cf.memberIds.size());
    // An empty line makes the row face leave out its second line and centre the name alone.
    if (count == 0) return {};
    return QString::number(count) +
           (count == 1 ? QObject::tr(" member") : QObject::tr(" members"));
}

// ---- FusedCountBadge ------------------------------------------------------------------------

FusedCountBadge::FusedCountBadge(int count, QWidget* parent) : QWidget(parent), m_count(count) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(text());
    // No layout manages the badge: CustomFrontFace::place() only moves it and relies on this width
    // to align its right edge.
    resize(sizeHint());
}

QSize FusedCountBadge::sizeHint() const {
    QFont font = this->font();
    font.setPixelSize(kBadgeTextSize);
    font.setBold(true);
    // Leaves about 5 pixels on either side of the digits. Text 7 wide gives 17, raised to 18 and
    // so a circle; text 14 wide gives 24, a pill.
    const int w = static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text()))) + 10;
    return {std::max(kBadgeSide, w), kBadgeSide};
}

void FusedCountBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset centres the 1 pixel border on whole pixels and keeps it from being
    // clipped at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(QColor(0, 0, 0, 170));
    p.setPen(QPen(QColor(255, 255, 255, 200), 1));
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    QFont font = p.font();
    font.setPixelSize(kBadgeTextSize);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, text());
}

// ---- CustomFrontNamePlate -------------------------------------------------------------------

CustomFrontNamePlate::CustomFrontNamePlate(QString name, QString symbol, QWidget* parent)
    : QWidget(parent), m_name(std::move(name)), m_symbol(std::move(symbol)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QFont CustomFrontNamePlate::nameFont() const {
    return plateFont(font(), kNameSize, false, kNameSpacing);
}

// Adds up the bottom inset, the name lines, the gap and the symbol lines, then 2 pixels of air on
// top. One name line of spacing 20 and one symbol line of 15 give 10 + 20 + 2 + 15 + 2 = 49. The
// fonts, the inner width and the limit of two lines must match paintEvent, or the text would no
// longer fit the plate.
int CustomFrontNamePlate::plateHeight(int width) const {
    const double inner = width - 2 * kPlateInset;
    const QFont nameFont = plateFont(font(), kNameSize, false, kNameSpacing);
    const QFont symbolFont = plateFont(font(), kSymbolSize, true, 0);
    double h = kPlateInset;
    h += static_cast<double>(wrapped(m_name, nameFont, inner, 2).size()) *
         QFontMetricsF(nameFont).lineSpacing();
    if (!m_symbol.isEmpty()) {
        h += kSymbolGap + static_cast<double>(wrapped(m_symbol, symbolFont, inner, 2).size()) *
                              QFontMetricsF(symbolFont).lineSpacing();
    }
    return static_cast<int>(std::ceil(h)) + 2;
}

void CustomFrontNamePlate::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double inner = width() - 2 * kPlateInset;
    const QFont nameFont = plateFont(font(), kNameSize, false, kNameSpacing);
    const QFont symbolFont = plateFont(font(), kSymbolSize, true, 0);
    const QStringList nameLines = wrapped(m_name, nameFont, inner, 2);
    const QStringList symbolLines =
        m_symbol.isEmpty() ? QStringList() : wrapped(m_symbol, symbolFont, inner, 2);
    // Laid out from the bottom up: the plate sits on the picture's lower edge.
    const QFontMetricsF nm(nameFont);
    const QFontMetricsF sm(symbolFont);
    // From here y is the top of the next line to draw, and the baseline is y plus the ascent. On a
    // plate 49 high with lines of 20 and 15 the name starts at 49 - 10 - 15 - 2 - 20 = 2. If
    // place() had to cap the height, y turns negative and the name is cut at the top while the
    // symbol stays visible.
    double y = height() - kPlateInset;
    if (!symbolLines.isEmpty()) y -= static_cast<double>(symbolLines.size()) * sm.lineSpacing();
    if (!symbolLines.isEmpty()) y -= kSymbolGap;
    y -= static_cast<double>(nameLines.size()) * nm.lineSpacing();
    p.setFont(nameFont);
    for (const QString& line : nameLines) {
        drawOutlined(p, QPointF(kPlateInset, y + nm.ascent()), line);
        y += nm.lineSpacing();
    }
    if (symbolLines.isEmpty()) return;
    y += kSymbolGap;
    p.setFont(symbolFont);
    for (const QString& line : symbolLines) {
        drawOutlined(p, QPointF(kPlateInset, y + sm.ascent()), line);
        y += sm.lineSpacing();
    }
}

// ---- CustomFrontFace ------------------------------------------------------------------------

CustomFrontFace::CustomFrontFace(graph::CustomFront cf, CardSize size, QColor color,
                                 std::optional<graph::Member> representative, QWidget* parent)
    : QWidget(parent), m_cf(std::move(cf)), m_def(customFrontFaceDef(size)), m_color(color) {
    m_label = m_cf.name.empty() ? QStringLiteral("?") : QString::fromStdString(m_cf.name);
    const graph::Member imageMember = faceImageMember(m_cf, representative);
    const bool compact = m_def.kind == CustomFrontFaceKind::Compact;
    const bool large = m_def.kind == CustomFrontFaceKind::Large;
    // Created before the plate and the badge, since later siblings are stacked above earlier ones.
    m_image = new CardImageView(imageMember, m_color, compact, large, false, this);
    // The plate exists for the large kind alone, and place() uses it without a null check in that
    // case only.
    if (large) {
        m_plate = new CustomFrontNamePlate(m_label,
                                           QString::fromStdString(m_cf.symbol.value_or("")), this);
    }
    const int others = otherMemberCount(m_cf);
    // Counts the members besides the representative one, so a single member gets no badge and
    // m_badge stays null.
    if (others > 0) m_badge = new FusedCountBadge(others, this);
    if (m_def.kind == CustomFrontFaceKind::Row && m_def.showCount)
        m_countLine = customFrontMemberCountLine(m_cf);
}

void CustomFrontFace::resizeEvent(QResizeEvent*) { place(); }

void CustomFrontFace::place() {
    const int w = width();
    const int h = height();
    switch (m_def.kind) {
        case CustomFrontFaceKind::Compact:
            m_image->setGeometry(0, 0, w, h);
            if (m_badge) m_badge->move(w - 2 - m_badge->width(), 2);
            break;
        case CustomFrontFaceKind::Row: {
            // The strip is 2.5 wide, so the picture starts at the next whole pixel, 3. In a row 60
            // high it spans 3 to 63, and the badge's right edge lies at 59, 4 pixels inside it.
            const int stripe = static_cast<int>(std::ceil(kStripWidth));
            m_image->setGeometry(stripe, 0, h, h);
            if (m_badge) m_badge->move(stripe + h - 4 - m_badge->width(), 4);
            break;
        }
        case CustomFrontFaceKind::Large: {
            m_image->setGeometry(0, 0, w, h);
            // Capped at the face's height, as otherwise a short face would put the plate's top
            // above its own edge and give the letter area a negative height.
            const int plate = std::min(h, m_plate->plateHeight(w));
            m_plate->setGeometry(0, h - plate, w, plate);
            // The initial of a face without a picture keeps above the name plate.
            m_image->setLetterArea(QRectF(0, 0, w, h - plate));
            if (m_badge) m_badge->move(w - 8 - m_badge->width(), 8);
            break;
        }
    }
    if (m_badge) m_badge->raise();
}

void CustomFrontFace::paintEvent(QPaintEvent*) {
    // The other kinds have a picture child over the whole face, so there is nothing to paint
    // beneath it.
    if (m_def.kind != CustomFrontFaceKind::Row) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(0, 0, kStripWidth, height()), m_color);
    // The text column fills what the strip and the square picture leave, padded 12 / 8.
    const double left = std::ceil(kStripWidth) + height() + 12;
    // A face of 300 by 60 gives left = 3 + 60 + 12 = 75 and a column 213 wide and 44 high. The
    // floors at 0 keep a narrow or low face from producing a negative size.
    const QRectF column(left, 8, std::max(0.0, width() - left - 12), std::max(0, height() - 16));
    QFont nameFont = font();
    nameFont.setWeight(QFont::DemiBold);
    const QFontMetricsF nm(nameFont);
    QFont countFont = font();
    countFont.setItalic(true);
    // One point below the base font but never under 6. A font set in pixels reports -1 as its
    // point size and therefore gets 6 as well.
    countFont.setPointSizeF(std::max(6.0, font().pointSizeF() - 1));
    const QFontMetricsF cm(countFont);
    const double total = nm.height() + (m_countLine.isEmpty() ? 0 : 2 + cm.height());
    // Centres the one or two lines as a block. With heights 16 and 14 the total is 32, so in a
    // column 44 high starting at 8 the name begins at 14. A block taller than the column starts at
    // its top instead.
    double y = column.top() + std::max(0.0, (column.height() - total) / 2);
    p.setFont(nameFont);
    p.setPen(palette().color(QPalette::Text));
    p.drawText(QPointF(column.left(), y + nm.ascent()),
               nm.elidedText(m_label, Qt::ElideRight, column.width()));
    if (m_countLine.isEmpty()) return;
    y += nm.height() + 2;
    p.setFont(countFont);
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.drawText(QPointF(column.left(), y + cm.ascent()),
               cm.elidedText(m_countLine, Qt::ElideRight, column.width()));
}

}  // namespace tambrel::deck::ui
