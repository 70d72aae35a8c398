/*
 * Builds and paints a card for one front: a row of overlapping circles or a group icon, then
 * title, summary and optional status text, then a chevron when the card can be tapped. The
 * constructor fixes the layout and the wording once, from the snapshot it takes over. Later
 * resizes only recut the summary and status labels from the full texts kept beside them. Mouse and
 * key releases of control both end in one shared tap path, which runs the caller's action.
 */
#include "shell/ui/front_summary_card.h"

#include <QtCore/QByteArray>
#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "fronts/front_summary.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::shell::ui {

namespace {

// Applies to the summary and the status separately; the title wraps without this limit.
constexpr int kMaxLines = 4;

// The first user-perceived character of `name`, "?" when it is empty.
QString firstCharacter(const QString& name) {
    if (name.isEmpty()) return QStringLiteral("?");
    // Cutting at a grapheme boundary keeps a base letter with its combining marks, or a surrogate
    // pair, in one piece where taking a single QChar would split it.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = finder.toNextBoundary();
    return end > 0 ? name.left(end).toUpper() : name.left(1);
}

// Decodes a base64 PNG. Empty text, invalid base64 and undecodable image data all give a null
// pixmap, which callers read as "show the initial instead".
QPixmap portraitPixmap(const std::string& base64) {
    if (base64.empty()) return {};
    QPixmap picture;
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(base64),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    if (bytes.isEmpty() || !picture.loadFromData(bytes, "PNG")) return {};
    return picture;
}

// `text` cut with an ellipsis so that it wraps to at most kMaxLines lines of `label`'s width.
QString elidedToLines(const QLabel& label, const QString& text) {
    const int width = label.width();
    if (width <= 0 || text.isEmpty()) return text;
    const QFontMetrics metrics(label.font());
    // The huge height leaves only the width as a constraint, so the result is the full wrapped
    // height.
    const QRect all = metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text);
    if (all.height() <= metrics.lineSpacing() * kMaxLines) return text;
    // elidedText measures one unwrapped line, so the lines are laid end to end as a single budget.
    // Four average characters are held back for the space that word wrap leaves at line ends:
    // width 200 with an average of 7 gives 800 - 28 = 772.
    return metrics.elidedText(text, Qt::ElideRight,
                              width * kMaxLines - metrics.averageCharWidth() * 4);
}

}  // namespace

// ---- Portrait row ------------------------------------------------------------------------------

FrontPortraitRow::FrontPortraitRow(const std::vector<std::string>& names,
                                   const std::vector<std::string>& portraits, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("frontPortraitRow"));
    // Both vectors grow together, so index j means the same fronter in each. A portraits list
    // shorter than names is fine: the missing entries become null pixmaps.
    for (size_t j = 0; j < names.size() && j < kMaxCircles; ++j) {
        m_initials.push_back(firstCharacter(QString::fromStdString(names[j])));
        m_pictures.push_back(j < portraits.size() ? portraitPixmap(portraits[j]) : QPixmap());
    }
    // Must follow the loop, because the size depends on how many circles were stored.
    setFixedSize(sizeHint());
    // Painting reads the current look afresh, so a repaint is enough to follow a change. Passing
    // this as context ends the connection with the widget.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { update(); });
}

QString FrontPortraitRow::shownInitial(int j) const {
    if (j < 0 || j >= circleCount()) return {};
    return m_pictures[static_cast<size_t>(j)].isNull() ? m_initials[static_cast<size_t>(j)]
                                                       : QString();
}

QSize FrontPortraitRow::sizeHint() const {
    // Three circles give 2 * 24 + 44 = 92 wide. Counting at least one keeps an empty row at 44
    // instead of -24 + 44 = 20.
    const int count = std::max(1, circleCount());
    return {(count - 1) * kStep + kCircle, kCircle};
}

void FrontPortraitRow::paintEvent(QPaintEvent*) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QFont font = painter.font();
    font.setPixelSize(18);
    font.setBold(true);
    painter.setFont(font);
    // The last first, so each fronter's circle lies over the next one's and every initial stays
    // in view.
    for (int j = circleCount() - 1; j >= 0; --j) {
        // Circle 1 spans 24 to 68 and so shares 20 pixels with circle 0, which ends at 44.
        const QRectF circle(j * kStep, 0, kCircle, kCircle);
        QPainterPath clip;
        clip.addEllipse(circle);
        painter.setPen(Qt::NoPen);
        painter.setBrush(widgets::toQColor(look.surfaceHigh));
        // Filled even under a portrait, so transparent parts of the picture show this colour.
        painter.drawPath(clip);
        const QPixmap& picture = m_pictures[static_cast<size_t>(j)];
        if (!picture.isNull()) {
            // The saved state confines the clip to this picture; otherwise it would also cut the
            // ring and the circles still to come.
            painter.save();
            painter.setClipPath(clip);
            painter.drawPixmap(circle.toRect(), picture);
            painter.restore();
        } else {
            painter.setPen(widgets::toQColor(look.textPrimary));
            painter.drawText(circle, Qt::AlignCenter, m_initials[static_cast<size_t>(j)]);
        }
        // A ring in the card's surface keeps overlapping circles apart.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(widgets::toQColor(look.surface), 2));
        // The 2-wide pen straddles its path, so insetting by 1 puts the ring's outer edge on the
        // circle's edge.
        painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
    }
}

// ---- Card --------------------------------------------------------------------------------------

FrontSummaryCard::FrontSummaryCard(fronts::FrontSnapshot entry, std::function<void()> onTap,
                                   bool generic, QWidget* parent)
    : QFrame(parent), m_entry(std::move(entry)), m_onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("frontSummaryCard"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    const shell::ThemeLook& look = widgets::currentThemeLook();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);

    // The generic form keeps names, portraits and status out of the widgets, though entry() still
    // returns them. m_portraits stays null whenever the icon is used.
    if (!generic && !m_entry.names.empty()) {
        m_portraits = new FrontPortraitRow(m_entry.names, m_entry.portraits, this);
        row->addWidget(m_portraits, 0, Qt::AlignTop);
    } else {
        auto* group = new QLabel(this);
        group->setObjectName(QStringLiteral("frontSummaryGroupIcon"));
        group->setPixmap(widgets::iconPixmap(widgets::IconKind::People,
                                             widgets::toQColor(look.textSecondary),
                                             FrontPortraitRow::kCircle));
        row->addWidget(group, 0, Qt::AlignTop);
    }

    auto* column = new QVBoxLayout();
    column->setSpacing(4);
    m_title = new QLabel(
        generic ? tr("Tambrel · Your front") : QString::fromStdString(m_entry.systemName), this);
    m_title->setObjectName(QStringLiteral("frontSummaryTitle"));
    m_title->setWordWrap(true);
    widgets::setTextRole(m_title, widgets::TextColorRole::Primary);
    widgets::setTextStyle(m_title, shell::TextRole::TitleMedium);
    column->addWidget(m_title);

    // Kept in full apart from the label, whose own text may later be cut.
    m_summaryText = generic ? tr("Tap to view your front")
                            : QString::fromStdString(fronts::frontSummaryLine(m_entry));
    m_summary = new QLabel(m_summaryText, this);
    m_summary->setObjectName(QStringLiteral("frontSummaryLine"));
    m_summary->setWordWrap(true);
    widgets::setTextRole(m_summary, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(m_summary, shell::TextRole::BodyMedium);
    column->addWidget(m_summary);

    if (!generic && m_entry.status && !m_entry.status->empty()) {
        m_statusText = QString::fromStdString(*m_entry.status);
        m_status = new QLabel(m_statusText, this);
        m_status->setObjectName(QStringLiteral("frontSummaryStatus"));
        m_status->setWordWrap(true);
        widgets::setTextRole(m_status, widgets::TextColorRole::Tertiary);
        widgets::setTextStyle(m_status, shell::TextRole::BodyMedium);
        column->addWidget(m_status);
    }
    row->addLayout(column, 1);

    // An empty function leaves the card without chevron, hand cursor or keyboard focus, matching
    // the checks in the event handlers.
    if (m_onTap) {
        auto* chevron = new QLabel(this);
        chevron->setObjectName(QStringLiteral("frontSummaryChevron"));
        chevron->setPixmap(widgets::iconPixmap(widgets::IconKind::ChevronRight,
                                               widgets::toQColor(look.textSecondary), 24));
        m_chevron = chevron;
        row->addWidget(chevron, 0, Qt::AlignVCenter);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(m_title->text() + QStringLiteral(", ") + m_summaryText);
    }
}

void FrontSummaryCard::tap() {
    if (!m_onTap) return;
    // The action may close the page holding this card: run a copy.
    const std::function<void()> action = m_onTap;
    // The card may be gone once this returns, so neither this method nor its callers touch a
    // member afterwards.
    action();
}

void FrontSummaryCard::mouseReleaseEvent(QMouseEvent* event) {
    // Acts on release inside the card, so dragging off before letting go cancels the tap. The
    // event is accepted first, while it is certain that the card still exists.
    if (m_onTap && event->button() == Qt::LeftButton && rect().contains(event->pos())) {
        event->accept();
        tap();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void FrontSummaryCard::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (m_onTap && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        event->accept();
        tap();
        return;
    }
    QFrame::keyPressEvent(event);
}

void FrontSummaryCard::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    elideLines();
}

// Cuts from the stored full texts, not from what the labels show, so widening the card brings back
// words that a narrower width had removed.
void FrontSummaryCard::elideLines() {
    m_summary->setText(elidedToLines(*m_summary, m_summaryText));
    if (m_status) m_status->setText(elidedToLines(*m_status, m_statusText));
}

}  // namespace tambrel::shell::ui
