/*
 * Shows a poll in one of three stacked pages: placeholder lines, a notice, or the question with
 * its option rows. The card watches the votes of its message through a ProviderBinding, made in
 * the constructor or on first show, and each value with votes makes showVotes() build the rows
 * again. A click on a row or on Close calls out through PollCardActions and changes nothing in the
 * card itself; new counts appear when the provider delivers them. The poll is fixed at
 * construction, so question, marks, status text and Close do not change afterwards.
 */
#include "journal/ui/poll_card.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "journal/poll_rules.h"
#include "journal/space_service.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/skeleton_view.h"

namespace tambrel::journal::ui {

namespace {

constexpr int kRowHeight = 36;
constexpr int kMinWidth = 260;

// The style rule is bound to the object name, which badges() also uses to find these labels again.
// The colours are those of the theme at the time the badge is made.
QLabel* badge(const QString& text, QWidget* parent) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("pollBadge"));
    widgets::setTextStyle(label, shell::TextRole::LabelSmall, 10, QFont::DemiBold);
    label->setStyleSheet(QStringLiteral("QLabel#pollBadge { background: %1; color: %2; "
                                        "border-radius: 8px; padding: 1px 7px; }")
                             .arg(widgets::cssColor(shell::withAlpha(look.accent, 48)),
                                  widgets::cssColor(look.textPrimary)));
    return label;
}

}  // namespace

// ---- Option row ---------------------------------------------------------------------------

PollOptionRow::PollOptionRow(PollOption option, int count, double share, bool mine, bool winner,
                             QWidget* parent)
    : QAbstractButton(parent),
      m_option(std::move(option)),
      m_count(count),
      m_share(std::clamp(share, 0.0, 1.0)),
      m_mine(mine),
      m_winner(winner) {
    setObjectName(QStringLiteral("pollOption"));
    setText(toQString(m_option.label));
    // The painted label is cut with an ellipsis when space runs out, so the tooltip carries it
    // whole.
    setToolTip(text());
    // The row paints its count, check and border itself, so a screen reader learns of them from
    // this name alone. Without a translation loaded, a winning option Tea with 2 votes that the
    // speaker chose reads "Tea, 2 vote(s), winner, your choice".
    QString name = tr("%1, %n vote(s)", nullptr, m_count).arg(text());
    if (m_winner) name += tr(", winner");
    if (m_mine) name += tr(", your choice");
    setAccessibleName(name);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kRowHeight);
    setFocusPolicy(Qt::StrongFocus);
}

QSize PollOptionRow::sizeHint() const { return {kMinWidth, kRowHeight}; }

void PollOptionRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const shell::ThemeLook& look = widgets::currentThemeLook();
    // A pen one pixel wide is centred on its path; moving the edges in by half a pixel puts the
    // border on whole pixels and keeps it inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_share > 0) {
        // The bar grows from the start side.
        QRectF bar = box;
        // In a row 300 wide the box runs from 0.5 to 299.5. A share of 0.25 gives a bar of 74.75,
        // from 0.5 to 75.25, or from 224.75 to 299.5 when the layout runs right to left.
        bar.setWidth(box.width() * m_share);
        if (layoutDirection() == Qt::RightToLeft) bar.moveRight(box.right());
        p.save();
        // The clip gives the square bar the rounded corners of the box. Saving and restoring
        // around it keeps the clip off the border and the text that follow.
        QPainterPath clip;
        clip.addRoundedRect(box, 8, 8);
        p.setClipPath(clip);
        p.fillRect(bar, widgets::toQColor(shell::withAlpha(look.accent, 36)));
        p.restore();
    }
    p.setPen(QPen(widgets::toQColor(m_mine ? look.accent : look.border), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 8, 8);

    // The parts are laid out from the right: the count first, then the check of a winner, and the
    // label gets what is left. In a row 300 wide inner ends at 289, so a count 14 wide sets end to
    // 275. A check moves end to 253, and the label is then 253 - 8 - 10 = 235 wide.
    const QRect inner = rect().adjusted(10, 0, -10, 0);
    QFont countFont = font();
    countFont.setPixelSize(12);
    const QString countText = QString::number(m_count);
    const int countWidth = QFontMetrics(countFont).horizontalAdvance(countText);
    int end = inner.right() - countWidth;
    p.setFont(countFont);
    p.setPen(widgets::toQColor(isEnabled() ? look.textSecondary : look.textTertiary));
    // QRect::right() is the last pixel inside the rectangle, so one more pixel of width lets the
    // count reach it.
    p.drawText(QRect(end, inner.top(), countWidth + 1, inner.height()),
               Qt::AlignVCenter | Qt::AlignRight, countText);
    if (m_winner) {
        constexpr int kMark = 16;
        end -= kMark + 6;
        p.drawPixmap(QPointF(end, (height() - kMark) / 2.0),
                     widgets::iconPixmap(widgets::IconKind::Check, widgets::toQColor(look.accent),
                                         kMark, devicePixelRatioF()));
    }
    QFont labelFont = font();
    labelFont.setWeight(m_mine ? QFont::Bold : QFont::Medium);
    p.setFont(labelFont);
    p.setPen(widgets::toQColor(look.textPrimary));
    // In a very narrow row the count and check could leave less than nothing, so the width stops
    // at zero.
    const QRect labelBox(inner.left(), inner.top(), std::max(0, end - 8 - inner.left()),
                         inner.height());
    p.drawText(labelBox, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(labelFont).elidedText(text(), Qt::ElideRight, labelBox.width()));
}

// ---- Card ---------------------------------------------------------------------------------

PollCard::PollCard(std::string messageId, Poll poll, std::optional<std::string> speakerId,
                   int64_t nowMs, PollCardActions actions, QWidget* parent)
    : QFrame(parent),
      m_messageId(std::move(messageId)),
      m_poll(std::move(poll)),
      m_speakerId(std::move(speakerId)),
      m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("pollCard"));
    setMinimumWidth(kMinWidth);
    m_stack = new QStackedLayout(this);

    m_loading = new widgets::SkeletonLines(3, 12, 8, 0.6, 0, this);
    m_loading->setObjectName(QStringLiteral("pollCardLoading"));
    // Three lines of 12 and two gaps of 8 make 52 pixels.
    m_loading->setFixedHeight(3 * 12 + 2 * 8);
    m_stack->addWidget(m_loading);

    m_unavailable = new QLabel(tr("Poll unavailable"), this);
    m_unavailable->setObjectName(QStringLiteral("pollCardUnavailable"));
    widgets::setTextRole(m_unavailable, widgets::TextColorRole::Secondary);
    m_stack->addWidget(m_unavailable);

    m_content = new QWidget(this);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* head = new QHBoxLayout();
    head->setSpacing(6);
    m_header =
        new QLabel(m_poll.question.empty() ? tr("Poll") : toQString(m_poll.question), m_content);
    m_header->setObjectName(QStringLiteral("pollCardQuestion"));
    // The question is shown as typed, with any tags in it left as text.
    m_header->setTextFormat(Qt::PlainText);
    m_header->setWordWrap(true);
    widgets::setTextStyle(m_header, shell::TextRole::TitleSmall, 14, QFont::Bold);
    head->addWidget(m_header, 1);
    m_badges = new QWidget(m_content);
    auto* badgeRow = new QHBoxLayout(m_badges);
    badgeRow->setContentsMargins(0, 0, 0, 0);
    badgeRow->setSpacing(4);
    if (m_poll.kind == PollKind::FronterPicker) badgeRow->addWidget(badge(tr("front"), m_badges));
    if (m_poll.multiSelect) badgeRow->addWidget(badge(tr("multi"), m_badges));
    head->addWidget(m_badges, 0, Qt::AlignTop);
    column->addLayout(head);
    column->addSpacing(10);
    m_rows = new QWidget(m_content);
    auto* rows = new QVBoxLayout(m_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    column->addWidget(m_rows);
    column->addSpacing(8);
    auto* foot = new QHBoxLayout();
    // The text is worked out once from nowMs and does not count on while the card stays open.
    m_status = new QLabel(pollStatusText(m_poll, nowMs), m_content);
    m_status->setObjectName(QStringLiteral("pollCardStatus"));
    widgets::setTextStyle(m_status, shell::TextRole::BodySmall, 11);
    widgets::setTextRole(m_status, widgets::TextColorRole::Secondary);
    foot->addWidget(m_status, 1);
    // A poll that is already closed gets no button, so m_close stays null and closeButton()
    // returns null.
    if (!m_poll.closed) {
        m_close = new QPushButton(tr("Close"), m_content);
        m_close->setObjectName(QStringLiteral("pollCardClose"));
        m_close->setToolTip(tr("Close poll"));
        m_close->setAccessibleName(tr("Close poll"));
        widgets::setButtonRole(m_close, widgets::ButtonRole::Text);
        connect(m_close, &QPushButton::clicked, this, [this] {
            if (m_actions.close) m_actions.close(m_messageId);
        });
        foot->addWidget(m_close);
    }
    column->addLayout(foot);
    m_stack->addWidget(m_content);
    m_stack->setCurrentWidget(m_loading);

    // The lookup starts at the parent, and a card built without one waits for showEvent().
    if (state::Container* container = parent ? tambrel::ui::containerOf(parent) : nullptr) {
        bindTo(*container);
    }
}

void PollCard::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // A card can be shown many times but must watch its votes once; m_binding marks that this is
    // done. If no container is found the pointer stays null and the next show tries again.
    if (m_binding) return;
    if (state::Container* container = tambrel::ui::containerOf(this)) bindTo(*container);
}

void PollCard::bindTo(state::Container& container) {
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    m_binding->watch(pollVotesProvider(m_messageId), [this](const state::AsyncValue<PollVotes>& v) {
        // The order of the tests decides what is seen. An error hides votes that were shown
        // before, and a value that is held is shown, so the placeholder lines appear only when
        // there is neither an error nor a value.
        if (v.hasError()) {
            m_state = "unavailable";
            m_stack->setCurrentWidget(m_unavailable);
        } else if (v.previous()) {
            showVotes(*v.previous());
        } else {
            m_state = "loading";
            m_stack->setCurrentWidget(m_loading);
        }
        // The pages differ in height, so the surrounding layout has to ask for the size again.
        updateGeometry();
    });
}

// Makes the rows anew from the votes in two passes, since the shares and winners need the total
// and the highest count first. With 3 voters for one option and 1 for the other, total is 4,
// highest is 3 and the shares are 0.75 and 0.25. Shares are of votes, not of people: a voter who
// chose two options counts twice in total.
void PollCard::showVotes(const PollVotes& votes) {
    size_t total = 0;
    int highest = 0;
    for (const auto& [option, voters] : votes) total += voters.size();
    for (const PollOption& option : m_poll.options) {
        if (const auto it = votes.find(option.id); it != votes.end()) {
            highest = std::max(highest, static_cast<int>(it->second.size()));
        }
    }
    auto* layout = static_cast<QVBoxLayout*>(m_rows->layout());
    // takeAt() hands over the layout item but not its widget, so both are released here. The row
    // goes later because new votes may arrive while its own click is still being handled.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    // Without a speaker there is nobody to vote as, so the rows show the counts but are disabled,
    // as they are in a closed poll.
    const bool canVote = !m_poll.closed && m_speakerId.has_value();
    for (const PollOption& option : m_poll.options) {
        // An option nobody voted for may have no entry in votes and then counts as zero.
        const auto it = votes.find(option.id);
        const int count = it == votes.end() ? 0 : static_cast<int>(it->second.size());
        const bool mine = m_speakerId && it != votes.end() && it->second.count(*m_speakerId);
        // Before the first vote total is zero, and the test avoids dividing by it.
        const double share = total == 0 ? 0.0 : static_cast<double>(count) / total;
        const bool winner = m_poll.closed && isPollWinner(count, highest);
        auto* row = new PollOptionRow(option, count, share, mine, winner, m_rows);
        row->setEnabled(canVote);
        // The handler keeps its own copy of the id, so it does not depend on the loop's reference.
        const std::string optionId = option.id;
        connect(row, &PollOptionRow::clicked, this, [this, optionId] {
            if (m_actions.vote) m_actions.vote(m_messageId, optionId);
        });
        layout->addWidget(row);
    }
    m_state = "votes";
    m_stack->setCurrentWidget(m_content);
}

QStringList PollCard::badges() const {
    QStringList out;
    for (const QLabel* b : m_badges->findChildren<QLabel*>(QStringLiteral("pollBadge"))) {
        out << b->text();
    }
    return out;
}

// Reads the layout and not the children of m_rows, because rows waiting for deletion are still
// children but have left the layout. The order is that of the poll's options.
std::vector<PollOptionRow*> PollCard::rows() const {
    std::vector<PollOptionRow*> out;
    QLayout* layout = m_rows->layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (auto* row = qobject_cast<PollOptionRow*>(layout->itemAt(i)->widget())) {
            out.push_back(row);
        }
    }
    return out;
}

}  // namespace tambrel::journal::ui
