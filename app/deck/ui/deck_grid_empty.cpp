/*
 * Stands in for the card grid when there is nothing to show, and takes a front card dropped on it.
 * The constructor hands the base class an accept test, a verb and a drop handler, so dragging runs
 * through CardDropTarget and only the outcome comes back here. What the labels say follows from
 * four inputs: hover(), the search text, the scope flag and the archive flag. showTexts() works
 * them out afresh on each hover change and each setSearchText() call, while paintEvent() adds the
 * highlight during a hover.
 */
#include "deck/ui/deck_grid_empty.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <utility>

#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

// Both tests must hold: a carry that is not of kind Card is refused even when its card reference
// names a member.
bool emptyDeckAccepts(const widgets::Carried& carried) {
    const graph::CardKind kind = carried.card.ref.kind;
    return carried.kind == widgets::CarryKind::Card &&
           (kind == graph::CardKind::Member || kind == graph::CardKind::CustomFront);
}

EmptyDeckDropTarget::EmptyDeckDropTarget(Words words,
                                         std::function<void(const widgets::CarriedCard&)> unfront,
                                         std::function<void()> newMember, QWidget* parent)
    : CardDropTarget(parent),
      m_words(std::move(words)),
      m_headline(new QLabel(this)),
      m_line(new QLabel(this)),
      m_new(new QPushButton(this)),
      m_icon(new QLabel(this)) {
    setAccept(emptyDeckAccepts);
    // Pointer position and size are ignored: the whole area is one target, so the verb fills it
    // and has no rectangle of its own.
    setVerbFor([](const widgets::Carried&, QPointF, QSizeF) {
        return widgets::DropVerb{
            .label = tr("Unfront"), .rect = std::nullopt, .shape = widgets::VerbShape::Fill};
    });
    // An empty callback is allowed; the drop then does nothing.
    setOnDrop([unfront = std::move(unfront)](const widgets::Carried& c, const widgets::DropVerb&) {
        if (unfront) unfront(c.card);
    });
    // The labels change through showTexts(), but the highlight is drawn in paintEvent(), so the
    // widget itself needs update() as well.
    connect(this, &CardDropTarget::hoverChanged, this, [this] {
        showTexts();
        update();
    });

    const shell::ThemeLook& look = widgets::currentThemeLook();
    m_icon->setObjectName(QStringLiteral("emptyDeckIcon"));
    m_icon->setAlignment(Qt::AlignCenter);
    m_headline->setAlignment(Qt::AlignCenter);
    m_line->setAlignment(Qt::AlignCenter);
    m_line->setWordWrap(true);
    // Reads m_words because the parameter was moved from in the initialiser list. With memberLower
    // "member" the button says "New member".
    m_new->setText(tr("New %1").arg(m_words.memberLower));
    m_new->setIcon(widgets::icon(widgets::IconKind::Add, widgets::toQColor(look.textPrimary), 16));
    widgets::setButtonRole(m_new, widgets::ButtonRole::Filled);
    connect(m_new, &QPushButton::clicked, this, [newMember = std::move(newMember)] {
        if (newMember) newMember();
    });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 24, 32, 24);
    // This stretch and the one after the button share the spare height, which keeps the group in
    // the vertical middle.
    column->addStretch();
    column->addWidget(m_icon);
    column->addWidget(m_headline);
    // Held to its text's width: a line across the whole deck ran under the window's corner
    // buttons on a short window.
    column->addWidget(m_line, 0, Qt::AlignHCenter);
    column->addWidget(m_new, 0, Qt::AlignHCenter);
    column->addStretch();
    // Runs showTexts() once, so the labels have their texts before the first search or hover.
    setSearchText(QString());
}

// Each call replaces all three values: leaving out `scoped` or `archive` sets it back to false.
void EmptyDeckDropTarget::setSearchText(const QString& text, bool scoped, bool archive) {
    m_search = text;
    m_scoped = scoped;
    m_archive = archive;
    showTexts();
}

void EmptyDeckDropTarget::showTexts() {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    // The empty style sheet takes the accent colour off again once the hover ends.
    m_headline->setStyleSheet(
        hover() ? QStringLiteral("color: %1;").arg(widgets::cssColor(look.accent)) : QString());
    if (hover()) {
        m_icon->setPixmap(widgets::iconPixmap(widgets::IconKind::ArrowDownward,
                                              widgets::toQColor(look.accent), 32));
        m_headline->setText(tr("Drop to unfront"));
        m_line->setText(tr("Releases this card from the front zone."));
        // A search may have hidden the line before the card came in, so it is shown explicitly
        // here.
        m_line->setVisible(true);
        m_new->setVisible(false);
        return;
    }
    m_icon->setPixmap(widgets::iconPixmap(widgets::IconKind::PersonAdd,
                                          widgets::toQColor(look.textTertiary), 44));
    const bool archive = m_archive;
    // A subsystem scope that hides every member is a filter like a search: the deck has
    // members, so "add your first" would be wrong.
    const bool searching = !m_search.isEmpty() || m_scoped;
    // Tested before the archive, so a search in an empty archive says "No matches". The line keeps
    // its former text in this case, which is why it is hidden below.
    if (searching) {
        m_headline->setText(tr("No matches"));
    } else if (archive) {
        m_headline->setText(tr("No archived %1").arg(m_words.membersLower));
        m_line->setText(
            tr("A %1 archived from its card's menu waits here until it is brought back.")
                .arg(m_words.memberLower));
    } else {
        m_headline->setText(tr("No %1 yet").arg(m_words.membersLower));
        m_line->setText(tr("Add your first %1 to begin the deck.").arg(m_words.memberLower));
    }
    m_line->setVisible(!searching);
    m_new->setVisible(!searching && !archive);
}

void EmptyDeckDropTarget::paintEvent(QPaintEvent*) {
    if (!hover()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The inset of 0.7 is half the pen width of 1.4: the outline is centred on the path, and its
    // outer half would otherwise be clipped at the widget's edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.7, 0.7, -0.7, -0.7), 12, 12);
    QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
    painter.setPen(QPen(accent, 1.4));
    // The pen already holds its own copy of the opaque colour. Lowering the alpha before setPen()
    // would fade the outline along with the fill.
    accent.setAlphaF(0.08F);
    painter.fillPath(shape, accent);
    painter.drawPath(shape);
}

}  // namespace tambrel::deck::ui
