/*
 * Shows an example system as a card with two zones, the members fronting now and the whole deck,
 * between which cards can be dragged. A card puts its member id into the drag's mime data; the
 * zone it lands on reads the id and hands it to dropOnFront() or dropOnDeck(). These change
 * m_fronting, the one state both zones share, and rebuildZones() then makes the cards anew from
 * the example's members and that set. Cards paint their own faces and keep the result as a picture
 * until the look, font, palette, size or pixel ratio changes.
 */
#include "onboarding/ui/example_preview.h"

#include <QtCore/QMimeData>
#include <QtGui/QDrag>
#include <QtGui/QLinearGradient>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "widgets/look.h"

namespace tambrel::onboarding::ui {

namespace {

// Fits one front card with the row's margins of 6 above and below: 6 + 96 + 6 = 108. Change the
// three together.
constexpr int kFrontZoneHeight = 108;
constexpr int kFrontCardHeight = 96;
constexpr int kDeckCardHeight = 78;
constexpr double kDeckCardAspect = 0.62;
// Adding 0.5 before the cut rounds to the nearest pixel at compile time: 78 * 0.62 = 48.36 gives
// 48, the same width the card's constructor arrives at with lround.
constexpr int kDeckCardWidth = static_cast<int>(kDeckCardHeight * kDeckCardAspect + 0.5);
constexpr int kDeckGap = 10;
constexpr int kFrontGap = 12;
constexpr int kZoneMargin = 16;
constexpr int kDeckLabelGap = 18;

// A member without a colour takes one from the current theme, looked up on each call, so it
// follows a theme change at the next paint. A colour of its own comes out opaque, since fromRgb
// ignores the alpha bits.
QColor memberColor(const ExampleMember& member) {
    if (member.color) return QColor::fromRgb(*member.color);
    return widgets::toQColor(widgets::currentThemeLook().surfaceHigh);
}

// Works on its own copy and replaces the alpha rather than multiplying it.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// The example's name row: on a tint of its own, rounded with the card it heads, so the system's
// name reads apart from the zones below it.
class ExampleHeader : public QWidget {
public:
    explicit ExampleHeader(QWidget* parent) : QWidget(parent) {
        // The tint is read from the theme while painting, so a repaint is all a theme change
        // needs.
        connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
                qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const shell::ThemeData& theme = widgets::currentThemeData();
        const QRectF r = rect();
        // Stops at zero, so a theme with square cards does not give a negative radius; both curves
        // then shrink to plain corners. Only the top corners are rounded, as the zones follow
        // straight below.
        const double radius = std::max(0.0, theme.cardRadius - 1);
        QPainterPath tint;
        tint.moveTo(r.left(), r.bottom() + 1);
        tint.lineTo(r.left(), r.top() + radius);
        tint.quadTo(r.topLeft(), QPointF(r.left() + radius, r.top()));
        tint.lineTo(r.right() + 1 - radius, r.top());
        tint.quadTo(QPointF(r.right() + 1, r.top()), QPointF(r.right() + 1, r.top() + radius));
        tint.lineTo(r.right() + 1, r.bottom() + 1);
        tint.closeSubpath();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(tint, widgets::toQColor(theme.look.surfaceHigh));
    }
};

// A zone that takes dropped example cards: tinted while one hovers over it.
class ExampleDropZone : public QWidget {
public:
    // The callback gets the id of the dropped member; what the drop means is decided by whoever
    // made the zone.
    ExampleDropZone(std::function<void(const std::string&)> onDrop, QWidget* parent)
        : QWidget(parent), m_onDrop(std::move(onDrop)) {
        setAcceptDrops(true);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        // A drag that carries anything else stays unaccepted, so the zone shows no tint for it and
        // Qt does not offer it the drop.
        if (!event->mimeData()->hasFormat(kExampleMemberMime)) return;
        event->acceptProposedAction();
        setHovered(true);
    }
    void dragLeaveEvent(QDragLeaveEvent*) override { setHovered(false); }
    void dropEvent(QDropEvent* event) override {
        // A drop comes without a leave event, so the tint has to be cleared here. It is done
        // before the callback, which may rebuild the cards inside this zone.
        setHovered(false);
        if (!event->mimeData()->hasFormat(kExampleMemberMime)) return;
        event->acceptProposedAction();
        const QByteArray id = event->mimeData()->data(kExampleMemberMime);
        m_onDrop(id.toStdString());
    }
    void paintEvent(QPaintEvent*) override {
        if (!m_hovered) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
        painter.setBrush(withAlpha(accent, 0.08));
        painter.setPen(QPen(withAlpha(accent, 0.55), 1.4));
        // Inset by 0.7, half the 1.4 pen width, so the outline lies wholly inside the widget and
        // its outer half is not cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.7, 0.7, -0.7, -0.7), 10, 10);
    }

private:
    void setHovered(bool hovered) {
        // Repaints only on a real change.
        if (m_hovered == hovered) return;
        m_hovered = hovered;
        update();
    }

    std::function<void(const std::string&)> m_onDrop;
    bool m_hovered = false;
};

// Places its children in rows, wrapping at its width, `gap` apart both ways.
class WrapBox : public QWidget {
public:
    WrapBox(int gap, QWidget* parent) : QWidget(parent), m_gap(gap) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // The height depends on how many rows the width leads to, so the surrounding layout has to
        // ask for it through heightForWidth().
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // Runs the same placement without moving anything, so the measured height and the real one
    // cannot drift apart.
    [[nodiscard]] int heightForWidth(int width) const override { return place(width, false); }
    [[nodiscard]] QSize sizeHint() const override {
        // The hint is for a width of 4 * 48 = 192. The gaps count too, so three cards fit a row
        // there: the third ends at 164 and a fourth would end at 222.
        return {kDeckCardWidth * 4, heightForWidth(kDeckCardWidth * 4)};
    }
    // Has to be called after children are added or hidden: the width may be unchanged, and then no
    // resize event comes to place them. updateGeometry() lets the parent layout take up the new
    // height.
    void relayout() {
        place(width(), true);
        updateGeometry();
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }

private:
    int place(int width, bool move) const {
        int x = 0, y = 0, rowHeight = 0;
        for (QObject* object : children()) {
            auto* child = qobject_cast<QWidget*>(object);
            // Hidden children take no room. rebuildZones() relies on this, as its old cards are
            // hidden at once but stay children until they are deleted.
            if (!child || child->isHidden()) continue;
            const QSize size = child->size();
            // The x > 0 test keeps a child wider than the box at the start of its row instead of
            // leaving an empty row above it. At width 200, cards of 48 with gap 10 start at 0, 58
            // and 116; the next would end at 222, so it goes to the row at y = 78 + 10 = 88.
            if (x > 0 && x + size.width() > width) {
                x = 0;
                y += rowHeight + m_gap;
                rowHeight = 0;
            }
            if (move) child->move(x, y);
            x += size.width() + m_gap;
            rowHeight = std::max(rowHeight, size.height());
        }
        // The last row adds its height but no gap after it; with no children shown the result is
        // 0.
        return y + rowHeight;
    }

    int m_gap;
};

QLabel* smallLabel(const QString& text, QWidget* parent, int weight = -1,
                   double letterSpacing = -1) {
    auto* label = new QLabel(text, parent);
    widgets::setTextStyle(label, shell::TextRole::LabelSmall, 11, weight, letterSpacing);
    return label;
}

// The spread of the preview's small capitals: "preview" and the zone labels.
constexpr double kLabelSpacing = 1.5;

}  // namespace

// ---- ExampleMemberCard ------------------------------------------------------------------------

ExampleMemberCard::ExampleMemberCard(ExampleMember member, int height, double aspect, bool live,
                                     QWidget* parent)
    : QWidget(parent), m_member(std::move(member)), m_live(live) {
    // The fixed size holds from construction on, so WrapBox can read it with size() before any
    // layout has run. A front card becomes 96 by 96, a deck card 48 by 78.
    setFixedSize(static_cast<int>(std::lround(height * aspect)), height);
    // The name is painted and not held by a label, so assistive tools need it set here.
    setAccessibleName(QString::fromStdString(m_member.name));
    setCursor(Qt::OpenHandCursor);
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this, [this] {
        // The theme's colours are drawn into the stored picture, so a repaint alone would show the
        // old ones.
        m_picture = QPixmap();
        update();
    });
}

void ExampleMemberCard::changeEvent(QEvent* event) {
    // The name and the initial are drawn with the widget's font, so a picture made with the former
    // one is no longer valid.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        m_picture = QPixmap();
    }
    QWidget::changeEvent(event);
}

void ExampleMemberCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The card left behind by a drag is drawn through at a quarter, each stroke on its own, as
    // it always was: a picture put down at a quarter would blend its layers differently.
    if (m_dragging) {
        painter.setOpacity(0.25);
        paintFace(painter);
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // The picture is made in device pixels to stay sharp: a 48 by 78 card at ratio 1.5 needs 72 by
    // 117. A move to a screen with another ratio fails the test below and has the face painted
    // again.
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (m_picture.isNull() || m_picture.size() != pixels || m_picture.devicePixelRatio() != ratio) {
        m_picture = QPixmap(pixels);
        m_picture.setDevicePixelRatio(ratio);
        // A new pixmap has undefined contents, and the face leaves the area outside the rounded
        // corners untouched.
        m_picture.fill(Qt::transparent);
        // This painter has to be finished before the pixmap is drawn; it ends with the block.
        QPainter face(&m_picture);
        paintFace(face);
    }
    painter.drawPixmap(0, 0, m_picture);
}

void ExampleMemberCard::paintFace(QPainter& painter) {
    // Counts real paintings of the face; a paint event served from the stored picture does not
    // raise it.
    ++m_facePaints;
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& look = widgets::currentThemeLook();
    const QColor color = memberColor(m_member);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    shape.addRoundedRect(box, 10, 10);

    // This tint and the fill below lie on top of each other: 15% and then 25% cover 1 - 0.85 *
    // 0.75, about 36%.
    painter.fillPath(shape, withAlpha(color, 0.15));
    painter.save();
    // Keeps the square fills, the stripe and the fade within the rounded corners. The restore()
    // further down lifts it again, so the outline is not cut along the middle of its stroke.
    painter.setClipPath(shape);
    // No pictures in the example: every card shows its initial.
    painter.fillRect(box, withAlpha(color, 0.25));
    QFont initialFont = font();
    initialFont.setPixelSize(28);
    initialFont.setWeight(QFont::ExtraBold);
    painter.setFont(initialFont);
    painter.setPen(widgets::toQColor(look.textPrimary));
    const QString name = QString::fromStdString(m_member.name);
    painter.drawText(box, Qt::AlignCenter,
                     name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper());
    painter.fillRect(QRectF(box.left(), box.top(), 2.5, box.height()), color);

    // Takes 45% of the inner height, at most 44: a deck card gets 76 * 0.45 = 34.2 and a front
    // card 94 * 0.45 = 42.3.
    const double nameHeight = std::min(box.height() * 0.45, 44.0);
    const QRectF nameBox(box.left(), box.bottom() - nameHeight, box.width(), nameHeight);
    QLinearGradient fade(nameBox.topLeft(), nameBox.bottomLeft());
    fade.setColorAt(0, QColor(0, 0, 0, 0));
    // Reaches about 75% black at the bottom edge, which keeps the white name readable over any
    // member colour.
    fade.setColorAt(1, QColor(0, 0, 0, 191));
    painter.fillRect(nameBox, fade);
    QFont nameFont = font();
    nameFont.setPixelSize(width() > 80 ? 12 : 10);
    nameFont.setWeight(QFont::Bold);
    painter.setFont(nameFont);
    painter.setPen(Qt::white);
    const QRectF textBox = nameBox.adjusted(4, 2, -4, -4);
    const QFontMetrics metrics(nameFont);
    QString shown = name;
    // A name that would wrap to more than two lines is shortened to about two lines' worth of
    // width. On a deck card the text box is 48 - 2 - 8 = 38 wide, so the limit is 76 pixels.
    if (metrics.boundingRect(textBox.toRect(), Qt::TextWordWrap, name).height() >
        2 * metrics.lineSpacing()) {
        shown = metrics.elidedText(name, Qt::ElideRight, static_cast<int>(textBox.width() * 2));
    }
    painter.drawText(textBox, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap, shown);
    painter.restore();

    if (m_live) {
        // Goes from the widest and faintest stroke to the narrowest and strongest, so the stronger
        // ones lie on top: widths 7.6, 5.6 and 3.6 with alphas of about 0.13, 0.2 and 0.4. The
        // result is a glow that fades outwards.
        for (int ring = 3; ring >= 1; --ring) {
            painter.setPen(QPen(withAlpha(color, 0.4 / ring), 1.6 + ring * 2.0));
            painter.drawPath(shape);
        }
        painter.setPen(QPen(color, 1.6));
    } else {
        painter.setPen(QPen(widgets::toQColor(look.border), 0.8));
    }
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

void ExampleMemberCard::mousePressEvent(QMouseEvent* event) {
    // Kept in the card's own coordinates; it serves both as the start for the drag distance and as
    // the hot spot, so the picture hangs from the point where the card was gripped.
    if (event->button() == Qt::LeftButton) m_pressAt = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void ExampleMemberCard::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    // Small movements during a click do not start a drag. With a start distance of 10, a move by
    // (6, 3) adds up to 9 and is ignored, while (6, 4) starts it.
    if ((event->position().toPoint() - m_pressAt).manhattanLength() <
        QApplication::startDragDistance()) {
        return;
    }
    auto* mime = new QMimeData();
    mime->setData(kExampleMemberMime, QByteArray::fromStdString(m_member.id));
    auto* drag = new QDrag(this);
    // The drag takes ownership of the mime data, and Qt deletes the drag object itself once it is
    // over, so neither is deleted here.
    drag->setMimeData(mime);
    // Has to come before m_dragging is set, or the picture under the pointer would be painted at a
    // quarter of its opacity too.
    drag->setPixmap(grab());
    drag->setHotSpot(m_pressAt);
    m_dragging = true;
    update();
    // Blocks until the card is dropped or the drag is cancelled. The zone's dropEvent(), and with
    // it rebuildZones(), runs inside this call.
    drag->exec(Qt::MoveAction);
    // The drop may have rebuilt the zones and scheduled this card's deletion; it is still
    // alive until control returns to the event loop.
    m_dragging = false;
    update();
}

// ---- ExamplePreview ---------------------------------------------------------------------------

ExamplePreview::ExamplePreview(ExampleSystem example, QWidget* parent)
    : QWidget(parent), m_example(std::move(example)), m_fronting(m_example.liveMemberIds) {
    // The initial front set is read from m_example because the parameter has already been moved
    // from. This needs m_example to be declared before m_fronting.
    setObjectName(QStringLiteral("examplePreview"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new QFrame(this);
    widgets::setSurfaceRole(card, widgets::SurfaceRole::Card);
    outer->addWidget(card);
    auto* column = new QVBoxLayout(card);
    // No margin at the top and sides lets the header's tint reach the card's edges; the labels and
    // zones bring their own side margins.
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(8);

    auto* header = new ExampleHeader(card);
    header->setObjectName(QStringLiteral("exampleHeader"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 12, 16, 12);
    auto* badge = new QLabel(header);
    badge->setFixedSize(8, 8);
    badge->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;")
                             .arg(widgets::cssColor(widgets::currentThemeLook().accent)));
    headerRow->addWidget(badge);
    auto* name = new QLabel(QString::fromStdString(m_example.name), header);
    widgets::setTextStyle(name, shell::TextRole::TitleSmall, -1, 600);
    headerRow->addWidget(name, 1);
    auto* preview = smallLabel(tr("preview"), header, -1, kLabelSpacing);
    preview->setObjectName(QStringLiteral("examplePreviewMark"));
    widgets::setTextRole(preview, widgets::TextColorRole::Tertiary);
    headerRow->addWidget(preview);
    column->addWidget(header);
    auto* line = new QFrame(card);
    line->setFrameShape(QFrame::HLine);
    widgets::setSurfaceRole(line, widgets::SurfaceRole::Divider);
    column->addWidget(line);

    auto label = [&](const QString& text) {
        auto* l = smallLabel(text, card, 600, kLabelSpacing);
        l->setObjectName(QStringLiteral("exampleZoneLabel"));
        widgets::setTextRole(l, widgets::TextColorRole::Secondary);
        l->setContentsMargins(kZoneMargin, 0, kZoneMargin, 0);
        column->addWidget(l);
    };
    label(tr("FRONTING NOW"));
    // Capturing this is sound because the zone belongs to the preview's own widget tree and does
    // not outlive it.
    m_frontZone = new ExampleDropZone([this](const std::string& id) { dropOnFront(id); }, card);
    m_frontZone->setObjectName(QStringLiteral("exampleFrontZone"));
    m_frontZone->setFixedHeight(kFrontZoneHeight);
    auto* frontLayout = new QVBoxLayout(m_frontZone);
    frontLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroller = new QScrollArea(m_frontZone);
    scroller->setFrameShape(QFrame::NoFrame);
    // The row is at least as wide as the view, which gives its stretches room to work, and grows
    // past it when the cards need more, so they scroll sideways.
    scroller->setWidgetResizable(true);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->viewport()->setAutoFillBackground(false);
    // Lets drags pass the scroll area and reach the drop zone around it, which is the widget that
    // handles them.
    scroller->setAcceptDrops(false);
    frontLayout->addWidget(scroller);
    m_frontRow = new QWidget(scroller);
    m_frontRow->setAutoFillBackground(false);
    scroller->setWidget(m_frontRow);
    column->addWidget(m_frontZone);

    // The deck reads as a section of its own, set further off the fronting zone.
    column->addSpacing(kDeckLabelGap - column->spacing());
    label(tr("DECK"));
    m_deckZone = new ExampleDropZone([this](const std::string& id) { dropOnDeck(id); }, card);
    m_deckZone->setObjectName(QStringLiteral("exampleDeckZone"));
    auto* deckLayout = new QVBoxLayout(m_deckZone);
    deckLayout->setContentsMargins(kZoneMargin, 6, kZoneMargin, 6);
    m_deckBox = new WrapBox(kDeckGap, m_deckZone);
    deckLayout->addWidget(m_deckBox);
    column->addWidget(m_deckZone);
    // Comes last, since it fills both m_frontRow and m_deckBox.
    rebuildZones();
}

void ExamplePreview::dropOnFront(const std::string& memberId) {
    // insert() reports whether the id was new, so dropping a card that is already fronting changes
    // nothing and rebuilds nothing.
    if (m_fronting.insert(memberId).second) rebuildZones();
}

void ExamplePreview::dropOnDeck(const std::string& memberId) {
    // Works for a live card from either zone, because the deck shows fronting members too. An id
    // that is not in the set causes no rebuild.
    if (m_fronting.erase(memberId) > 0) rebuildZones();
}

void ExamplePreview::rebuildZones() {
    // The card being dragged may be among the old ones: delete them later, never under it.
    delete m_frontRow->layout();
    for (QObject* child : m_frontRow->children()) {
        if (auto* w = qobject_cast<QWidget*>(child)) {
            // Hiding takes the old cards out of sight and out of the layout at once, while the
            // deletion itself waits for the event loop.
            w->hide();
            w->deleteLater();
        }
    }
    auto* row = new QHBoxLayout(m_frontRow);
    row->setContentsMargins(kZoneMargin, 6, kZoneMargin, 6);
    row->setSpacing(kFrontGap);
    bool anyFronting = false;
    // Walks the example's list and not the set, so cards keep the example's order however they
    // were dropped, and an id without a member draws nothing.
    for (const auto& member : m_example.members) {
        if (!m_fronting.contains(member.id)) continue;
        anyFronting = true;
        row->addWidget(new ExampleMemberCard(member, kFrontCardHeight, 1.0, true, m_frontRow));
    }
    if (!anyFronting) {
        auto* hint = smallLabel(tr("Drag a deck card here to front them"), m_frontRow);
        hint->setObjectName(QStringLiteral("exampleFrontHint"));
        widgets::setTextRole(hint, widgets::TextColorRole::Tertiary);
        // Together with the stretch added at the end this centres the hint; cards get only that
        // last stretch and so line up from the left.
        row->addStretch(1);
        row->addWidget(hint);
    }
    row->addStretch(1);

    // The cast is unchecked and relies on the constructor, which makes m_deckBox a WrapBox.
    auto* box = static_cast<WrapBox*>(m_deckBox);
    for (QObject* child : box->children()) {
        if (auto* w = qobject_cast<QWidget*>(child)) {
            w->hide();
            w->deleteLater();
        }
    }
    for (const auto& member : m_example.members) {
        auto* card = new ExampleMemberCard(member, kDeckCardHeight, kDeckCardAspect,
                                           m_fronting.contains(member.id), box);
        // No layout manages the box, so a card added after the preview is on screen would stay
        // hidden, and place() skips hidden children. Each card is therefore shown before
        // relayout() runs.
        card->show();
    }
    box->relayout();
}

}  // namespace tambrel::onboarding::ui
