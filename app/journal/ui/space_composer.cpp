/*
 * Builds the area where a message is written and the sheet where its speaker is picked. The
 * composer draws whatever view setView is handed and reports clicks, typing and Enter as signals;
 * it changes neither the reply, the pictures, the speaker nor the proxy by itself, so a cancelled
 * one stays on screen until a later view leaves it out. It remembers what it last drew, to rebuild
 * avatars and thumbnails only on a change. The picker filters its own list of members, emits the
 * chosen id and closes. The two classes do not call each other: a speaker request and a chosen
 * speaker meet in whoever listens to both.
 */
#include "journal/ui/space_composer.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextBlock>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "core/text.h"
#include "images/ui/attached_image_thumbnail.h"
#include "images/ui/member_avatar.h"
#include "journal/ui/wrap_layout.h"
#include "widgets/bottom_sheet.h"
#include "widgets/elided_text.h"
#include "widgets/icons.h"
#include "widgets/keyboard_hints.h"
#include "widgets/layout_clear.h"
#include "widgets/look.h"

namespace tambrel::journal::ui {

namespace {

constexpr int kChipAvatar = 28;
constexpr int kSyncButtonClearance = 68;

// A tool button whose size is that of the layout inside it, at most its maximum width.
class ChipButton : public QToolButton {
public:
    using QToolButton::QToolButton;
    // A tool button normally sizes itself by its own text and icon, which a chip leaves unset, so
    // the inner layout is asked instead. A layout wanting 230 by 28 in a chip with a maximum width
    // of 200 gives 200 by 32. The 32 is also what a 28 px avatar needs with 2 px margins above and
    // below.
    QSize sizeHint() const override {
        QSize size = layout() ? layout()->sizeHint() : QToolButton::sizeHint();
        size.setWidth(std::min(size.width(), maximumWidth()));
        size.setHeight(std::max(size.height(), 32));
        return size;
    }
    // The minimum equals the hint so that an outer layout does not squeeze the chip below its
    // contents.
    QSize minimumSizeHint() const override { return sizeHint(); }
};
constexpr double kSheetRadius = 16;

// Both branches return a widget without a parent; the caller must put it into a widget's layout,
// which then takes ownership. Without a member the result is a round mark: at size 28 the corner
// radius is 14, half the side, and the icon is 14 px as well.
QWidget* avatarOrPlaceholder(const std::optional<graph::Member>& member, int size) {
    if (member) {
        auto* avatar = new images::ui::MemberAvatar(*member, size);
        avatar->setFixedSize(size, size);
        return avatar;
    }
    auto* mark = new QLabel();
    mark->setObjectName(QStringLiteral("spaceAvatarPlaceholder"));
    mark->setFixedSize(size, size);
    mark->setAlignment(Qt::AlignCenter);
    const shell::ThemeLook& look = widgets::currentThemeLook();
    mark->setPixmap(widgets::iconPixmap(widgets::IconKind::Sparkle,
                                        widgets::toQColor(look.textSecondary), size / 2));
    mark->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;")
                            .arg(widgets::cssColor(look.surfaceHigh))
                            .arg(size / 2));
    return mark;
}

// The slot must already have a layout, as those from avatarSlot do, since it is used without a
// check. Adding the content makes it a child of the slot.
void replaceIn(QWidget* slot, QWidget* content) {
    widgets::clearLayoutLater(slot->layout());
    slot->layout()->addWidget(content);
}

// The mouse attribute covers the slot's children too, so whatever avatar is put in later lets
// clicks through to the chip beneath.
QWidget* avatarSlot(QWidget* parent) {
    auto* slot = new QWidget(parent);
    slot->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    return slot;
}

}  // namespace

// A message with nothing to quote reads "Replying to message". Being a free function this has no
// tr(), so the composer's translation context is named by hand.
QString replyBannerText(const SpaceMessage& target) {
    const QString quoted = toQString(messageQuoteText(target));
    return QCoreApplication::translate("SpaceComposer", "Replying to ") +
           (quoted.isEmpty() ? QCoreApplication::translate("SpaceComposer", "message") : quoted);
}

// ---- Composer -----------------------------------------------------------------------------

SpaceComposer::SpaceComposer(QWidget* parent) : QWidget(parent) {
    // The rows are stacked in the order they are added: reply banner, waiting pictures, chips,
    // input row. The banner, the pictures and the proxy chip start hidden and take no room until
    // setView shows them.
    setObjectName(QStringLiteral("spaceComposer"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Surface);
    auto* column = new QVBoxLayout(this);
    // The right margin leaves the root view's sync button, in the bottom right corner, clear.
    column->setContentsMargins(12, 8, kSyncButtonClearance, 10);
    column->setSpacing(6);

    // Reply banner.
    m_reply = new QFrame(this);
    m_reply->setObjectName(QStringLiteral("spaceReplyBanner"));
    static_cast<QFrame*>(m_reply)->setFrameShape(QFrame::StyledPanel);
    auto* replyRow = new QHBoxLayout(m_reply);
    replyRow->setContentsMargins(8, 2, 2, 2);
    auto* replyMark = new QLabel(m_reply);
    replyMark->setPixmap(widgets::iconPixmap(
        widgets::IconKind::Reply, widgets::toQColor(widgets::currentThemeLook().accent), 16));
    replyRow->addWidget(replyMark);
    // Names and quotes of any length take one line, cut with an ellipsis.
    m_replyLabel = new widgets::ElidedLabel(QString(), 1, m_reply);
    m_replyLabel->setObjectName(QStringLiteral("spaceReplyText"));
    // The banner quotes message text, which a label left to detect the format by itself could
    // render as markup.
    m_replyLabel->setTextFormat(Qt::PlainText);
    replyRow->addWidget(m_replyLabel, 1);
    auto* replyClose = new QToolButton(m_reply);
    replyClose->setObjectName(QStringLiteral("spaceReplyCancel"));
    replyClose->setToolTip(tr("Cancel reply"));
    replyClose->setAccessibleName(tr("Cancel reply"));
    replyClose->setAutoRaise(true);
    replyClose->setFixedSize(28, 28);
    replyClose->setIcon(
        widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::textSecondary, 14));
    // Clicking only passes the wish on. The banner disappears when setView is next called without
    // a reply target.
    connect(replyClose, &QToolButton::clicked, this, &SpaceComposer::replyCleared);
    replyRow->addWidget(replyClose);
    m_reply->hide();
    column->addWidget(m_reply);

    // Pictures waiting to go.
    m_attachments = new QWidget(this);
    m_attachments->setObjectName(QStringLiteral("spacePendingAttachments"));
    m_attachmentsWrap = new WrapLayout(m_attachments, 8);
    m_attachments->hide();
    column->addWidget(m_attachments);

    // Speaker and proxy chips.
    auto* chips = new QWidget(this);
    auto* chipRow = new WrapLayout(chips, 8, true);
    m_speaker = new ChipButton(chips);
    m_speaker->setObjectName(QStringLiteral("spaceSpeakerChip"));
    m_speaker->setAutoRaise(true);
    // This is the limit that ChipButton::sizeHint cuts its width to.
    m_speaker->setMaximumWidth(200);
    auto* speakerRow = new QHBoxLayout(m_speaker);
    speakerRow->setContentsMargins(4, 2, 6, 2);
    speakerRow->setSpacing(6);
    m_speakerAvatarSlot = avatarSlot(m_speaker);
    speakerRow->addWidget(m_speakerAvatarSlot);
    auto* speakerName = new widgets::ElidedLabel(QString(), 1, m_speaker);
    // setView looks the label up by this name and uses the result unchecked, so the two strings
    // must stay the same.
    speakerName->setObjectName(QStringLiteral("spaceSpeakerName"));
    speakerName->setTextFormat(Qt::PlainText);
    // The label and the arrow cover part of the button; without this attribute a click on them
    // might not reach it.
    speakerName->setAttribute(Qt::WA_TransparentForMouseEvents);
    widgets::setTextStyle(speakerName, shell::TextRole::LabelMedium, 12, QFont::DemiBold);
    speakerRow->addWidget(speakerName);
    auto* arrow = new QLabel(m_speaker);
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    arrow->setPixmap(
        widgets::iconPixmap(widgets::IconKind::ExpandMore,
                            widgets::toQColor(widgets::currentThemeLook().textSecondary), 16));
    speakerRow->addWidget(arrow);
    connect(m_speaker, &QToolButton::clicked, this, &SpaceComposer::speakerRequested);
    chipRow->addWidget(m_speaker);

    // Unlike the speaker chip this is a plain frame: its cross is the part that reacts to a click.
    m_proxy = new QFrame(chips);
    m_proxy->setObjectName(QStringLiteral("spaceProxyChip"));
    static_cast<QFrame*>(m_proxy)->setFrameShape(QFrame::StyledPanel);
    m_proxy->setMaximumWidth(240);
    auto* proxyRow = new QHBoxLayout(m_proxy);
    proxyRow->setContentsMargins(4, 2, 2, 2);
    proxyRow->setSpacing(6);
    m_proxyAvatarSlot = avatarSlot(m_proxy);
    proxyRow->addWidget(m_proxyAvatarSlot);
    m_proxyLabel = new widgets::ElidedLabel(QString(), 1, m_proxy);
    m_proxyLabel->setObjectName(QStringLiteral("spaceProxyText"));
    m_proxyLabel->setTextFormat(Qt::PlainText);
    widgets::setTextRole(m_proxyLabel, widgets::TextColorRole::Accent);
    proxyRow->addWidget(m_proxyLabel);
    m_proxyDismiss = new QToolButton(m_proxy);
    m_proxyDismiss->setObjectName(QStringLiteral("spaceProxyDismiss"));
    m_proxyDismiss->setToolTip(tr("Don't post as proxy"));
    m_proxyDismiss->setAccessibleName(tr("Don't post as proxy"));
    m_proxyDismiss->setAutoRaise(true);
    m_proxyDismiss->setFixedSize(28, 28);
    m_proxyDismiss->setIcon(
        widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::textSecondary, 14));
    connect(m_proxyDismiss, &QToolButton::clicked, this, &SpaceComposer::proxyDismissed);
    proxyRow->addWidget(m_proxyDismiss);
    m_proxy->hide();
    chipRow->addWidget(m_proxy);
    column->addWidget(chips);

    // Input row.
    m_inputRow = new QHBoxLayout();
    m_inputRow->setSpacing(6);
    m_attach = new QToolButton(this);
    m_attach->setObjectName(QStringLiteral("spaceAttachButton"));
    m_attach->setToolTip(tr("Attach image"));
    m_attach->setAccessibleName(tr("Attach image"));
    m_attach->setAutoRaise(true);
    m_attach->setFixedSize(36, 36);
    m_attach->setIcon(
        widgets::lookIcon(widgets::IconKind::Image, &shell::ThemeLook::textSecondary, 20));
    connect(m_attach, &QToolButton::clicked, this, &SpaceComposer::attachRequested);
    // Bottom alignment keeps the buttons beside the last line when the field grows to several.
    m_inputRow->addWidget(m_attach, 0, Qt::AlignBottom);
    m_field = new QPlainTextEdit(this);
    m_field->setObjectName(QStringLiteral("spaceMessageField"));
    m_field->setPlaceholderText(tr("Message"));
    m_field->setAccessibleName(tr("Message"));
    // Tab moves on to the next control instead of typing a tab character, so the field can be left
    // by keyboard.
    m_field->setTabChangesFocus(true);
    m_field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The filter sees key presses before the field does, which is what lets eventFilter take Enter
    // away from it.
    m_field->installEventFilter(this);
    m_field->setStyleSheet(QStringLiteral("QPlainTextEdit { border-radius: 10px; }"));
    // The height is fitted before the signal goes out, so listeners already find the field at its
    // new size. Text set from code comes through here as well as typing.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        fitField();
        emit textChanged();
    });
    m_inputRow->addWidget(m_field, 1);
    m_send = new QToolButton(this);
    m_send->setObjectName(QStringLiteral("spaceSendButton"));
    m_send->setToolTip(tr("Send message"));
    m_send->setAccessibleName(tr("Send message"));
    m_send->setFixedSize(36, 36);
    widgets::setButtonRole(m_send, widgets::ButtonRole::Filled);
    m_send->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; }"));
    // Drawn in the colour filled buttons write in, which reads on the accent.
    const auto sendIcon = [this] {
        m_send->setIcon(
            widgets::icon(widgets::IconKind::Send,
                          widgets::toQColor(widgets::currentThemeData().scheme.onPrimary), 20));
    };
    sendIcon();
    // This icon is painted in one fixed colour, so it has to be drawn again whenever the look
    // changes. With the button as the context object the connection ends when the button is
    // destroyed, and the lambda cannot run after that.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, m_send, sendIcon);
    connect(m_send, &QToolButton::clicked, this, &SpaceComposer::sendRequested);
    // The open key's cap (it gives the field the focus) stands before the send button.
    m_inputRow->addWidget(new widgets::KeyboardHintBadge(widgets::KeyboardHintAction::open, this),
                          0, Qt::AlignVCenter);
    m_inputRow->addWidget(m_send, 0, Qt::AlignBottom);
    column->addLayout(m_inputRow);
    // No text change has happened yet, so the empty field needs this call to get its one-line
    // height.
    fitField();
}

// Counts lines as they appear on screen, not paragraphs: three paragraphs, one wrapped into three
// lines, one short and one empty, count 3 + 1 + 1 = 5. A paragraph that has no laid-out lines yet
// counts as one. Beyond five lines the height stays put and the field scrolls.
void SpaceComposer::fitField() {
    // One to five lines high.
    const int line = m_field->fontMetrics().lineSpacing();
    int lines = 0;
    for (QTextBlock b = m_field->document()->begin(); b.isValid(); b = b.next()) {
        lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
    }
    lines = std::clamp(lines, 1, 5);
    const QMargins m = m_field->contentsMargins();
    const int frame = 2 * m_field->frameWidth() + m.top() + m.bottom() +
                      static_cast<int>(2 * m_field->document()->documentMargin());
    // With lines of 17 px and 10 px of frame and margins, three lines give 61 px. One line would
    // give 27 and is raised to 36, the height of the attach and send buttons, so that the row
    // lines up.
    m_field->setFixedHeight(std::max(36, lines * line + frame));
}

// May be called as often as wanted: labels and visibility are set anew on each call, while avatars
// and thumbnails are rebuilt only when their ids differ from those last drawn. The text in the
// field is left alone.
void SpaceComposer::setView(const ComposerView& view) {
    // Kept for eventFilter, because Enter does not go through the button and so is not stopped by
    // disabling it.
    m_sending = view.sending;
    m_send->setEnabled(!view.sending);

    m_reply->setVisible(view.replyTarget.has_value());
    if (view.replyTarget) {
        const QString text = replyBannerText(*view.replyTarget);
        m_replyLabel->setToolTip(text);
        m_replyLabel->setText(text);
    }

    // The comparison includes the order, so the same pictures in another order are laid out anew.
    // Visibility can only change along with the list and is therefore set inside this branch.
    if (view.attachments != m_shownAttachments) {
        m_shownAttachments = view.attachments;
        // A thumbnail's own remove button may be what asked for this.
        widgets::clearLayoutLater(m_attachmentsWrap);
        for (const std::string& id : view.attachments) {
            // The callback runs long after this call, when the view and its strings may be gone,
            // so it captures its own copy of the id.
            const QString qid = toQString(id);
            auto* thumb = new images::ui::AttachedImageThumbnail(
                id, [this, qid] { emit attachmentRemoved(qid); }, m_attachments);
            thumb->setProperty("pictureId", qid);
            m_attachmentsWrap->addWidget(thumb);
        }
        m_attachments->setVisible(!view.attachments.empty());
    }

    const std::optional<std::string> speakerId =
        view.speaker ? std::optional<std::string>(view.speaker->id) : std::nullopt;
    // The flag tells "nothing drawn yet" from "drawn without a speaker", as the id is empty in
    // both cases. Without it, a first view that has no speaker would leave the slot blank instead
    // of showing the placeholder.
    if (!m_shownSpeakerSet || speakerId != m_shownSpeakerId) {
        m_shownSpeakerSet = true;
        m_shownSpeakerId = speakerId;
        replaceIn(m_speakerAvatarSlot, avatarOrPlaceholder(view.speaker, kChipAvatar));
    }
    const QString label = view.speaker ? toQString(view.speaker->shownName()) : tr("System");
    auto* name = m_speaker->findChild<QLabel*>(QStringLiteral("spaceSpeakerName"));
    // At 120 px the name still fits the chip: with the 28 px avatar, the 16 px arrow, two gaps of
    // 6 and margins of 4 and 6 it comes to 186 of the 200 px allowed. The tooltip below carries
    // the whole name.
    name->setText(name->fontMetrics().elidedText(label, Qt::ElideRight, 120));
    m_speaker->setToolTip(tr("Speaking as ") + label + tr(" — tap to change"));
    m_speaker->setAccessibleName(m_speaker->toolTip());
    // The chip's size comes from its inner layout, so after a new name the cached size is dropped
    // and the row is told to ask for it again.
    m_speaker->layout()->invalidate();
    m_speaker->updateGeometry();

    m_proxy->setVisible(view.proxyMatch.has_value());
    if (view.proxyMatch) {
        // The id is kept while the chip is hidden, so a proxy that comes back unchanged finds its
        // avatar still in place.
        if (m_shownProxyId != view.proxyMatch->member.id) {
            m_shownProxyId = view.proxyMatch->member.id;
            replaceIn(m_proxyAvatarSlot, avatarOrPlaceholder(view.proxyMatch->member, kChipAvatar));
        }
        const QString text = tr("Posting as ") + toQString(view.proxyMatch->member.shownName());
        // Together with the avatar, the cross, the gaps and the margins, 160 px of text makes 234,
        // leaving 6 of the chip's 240 px for its frame.
        m_proxyLabel->setText(m_proxyLabel->fontMetrics().elidedText(text, Qt::ElideRight, 160));
        m_proxyLabel->setToolTip(text);
    }
}

// Enter, on the main keys or the keypad, sends; with Shift it breaks the line. Returning true
// keeps the key from the field, which would otherwise add a line break of its own. All other
// events go on as usual.
bool SpaceComposer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier) {
                m_field->textCursor().insertText(QStringLiteral("\n"));
                return true;
            }
            // While a message is being sent, Enter is still swallowed but asks for nothing, so it
            // neither sends twice nor leaves a stray line break.
            if (!m_sending) emit sendRequested();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Speaker sheet ------------------------------------------------------------------------

SpeakerPickerSheet::SpeakerPickerSheet(std::vector<graph::Member> members, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog), m_members(std::move(members)) {
    setObjectName(QStringLiteral("speakerPickerSheet"));
    // The window's corners must be see-through for the rounded shape drawn in paintEvent to show.
    setAttribute(Qt::WA_TranslucentBackground);
    // The sheet deletes itself once chosen from or dismissed, so whoever opened it must not keep
    // using a plain pointer to it afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    auto* head = new QHBoxLayout();
    auto* title = new QLabel(tr("Speaking as"), this);
    widgets::setTextStyle(title, shell::TextRole::TitleSmall, 14, QFont::Bold);
    head->addWidget(title);
    head->addStretch(1);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("speakerPickerCount"));
    widgets::setTextRole(m_count, widgets::TextColorRole::Secondary);
    head->addWidget(m_count);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("speakerPickerClose"));
    close->setToolTip(tr("Close"));
    close->setAccessibleName(tr("Close"));
    close->setAutoRaise(true);
    close->setFixedSize(28, 28);
    close->setIcon(widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::textPrimary, 16));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    head->addWidget(close);
    column->addLayout(head);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("speakerPickerSearch"));
    m_search->setPlaceholderText(tr("Search name, display, or pronouns"));
    m_search->setAccessibleName(tr("Search members"));
    m_search->setMinimumHeight(32);
    m_search->addAction(
        widgets::icon(widgets::IconKind::Search,
                      widgets::toQColor(widgets::currentThemeLook().textSecondary), 16),
        QLineEdit::LeadingPosition);
    connect(m_search, &QLineEdit::textChanged, this, [this] { refresh(); });
    column->addWidget(m_search);
    auto* scroll = new QScrollArea(this);
    // Lets the rows follow the width of the visible area rather than keep their own.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_rows = new QWidget();
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(2);
    scroll->setWidget(m_rows);
    column->addWidget(scroll, 1);
    m_empty = new QLabel(tr("No matches."), this);
    m_empty->setObjectName(QStringLiteral("speakerPickerEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    widgets::setTextRole(m_empty, widgets::TextColorRole::Secondary);
    column->addWidget(m_empty);
    m_search->setFocus();
    // Fills the list for the first time. It has to come last, since refresh uses the count, the
    // rows' layout and the empty notice created above.
    refresh();
}

void SpeakerPickerSheet::refresh() {
    // The matches are kept because each row knows just its index in them; list and rows must
    // therefore be replaced together, as they are here. With 3 of 12 members matching, the count
    // reads "3/12".
    m_shown = filterSpeakers(m_members, toUtf8(m_search->text()));
    m_count->setText(QStringLiteral("%1/%2").arg(m_shown.size()).arg(m_members.size()));
    widgets::clearLayoutLater(m_rowsLayout);
    for (size_t i = 0; i < m_shown.size(); ++i) {
        const graph::Member& m = m_shown[i];
        auto* row = new QPushButton(m_rows);
        row->setObjectName(QStringLiteral("speakerPickerRow"));
        row->setProperty("memberId", toQString(m.id));
        row->setAccessibleName(toQString(m.shownName()));
        widgets::setButtonRole(row, widgets::ButtonRole::Text);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(6, 4, 6, 4);
        auto* avatar = new images::ui::MemberAvatar(m, 36, false, row);
        avatar->setFixedSize(36, 36);
        // The avatar and the labels lie on top of the row's button and have to let clicks through
        // to it.
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(avatar);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(0);
        auto* name = new QLabel(toQString(m.shownName()), row);
        name->setTextFormat(Qt::PlainText);
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        widgets::setTextStyle(name, shell::TextRole::TitleSmall, 14, QFont::DemiBold);
        texts->addWidget(name);
        if (m.pronouns && !m.pronouns->empty()) {
            auto* pronouns = new QLabel(toQString(*m.pronouns), row);
            pronouns->setTextFormat(Qt::PlainText);
            pronouns->setAttribute(Qt::WA_TransparentForMouseEvents);
            widgets::setTextStyle(pronouns, shell::TextRole::BodySmall, 12);
            widgets::setTextRole(pronouns, widgets::TextColorRole::Secondary);
            texts->addWidget(pronouns);
        }
        line->addLayout(texts, 1);
        // A push button does not take its height from a layout inside it, and this one has no
        // text, so the height is set by hand. The 36 px avatar and the 4 px margins make it at
        // least 44.
        row->setMinimumHeight(line->sizeHint().height());
        // The index is captured rather than the member, whose reference points into a list that
        // the next search replaces.
        connect(row, &QPushButton::clicked, this, [this, i] { choose(i); });
        m_rowsLayout->addWidget(row);
    }
    // Takes up the spare height, so that a few matches stay at the top instead of spreading out.
    m_rowsLayout->addStretch(1);
    m_empty->setVisible(m_shown.empty());
}

// An index past the current matches does nothing. The id is stored before the signal, so a
// listener can already read it from the sheet, and accept comes last because closing also sets off
// the sheet's deletion.
void SpeakerPickerSheet::choose(size_t row) {
    if (row >= m_shown.size()) return;
    m_chosen = m_shown[row].id;
    emit speakerChosen(toQString(*m_chosen));
    accept();
}

// The translucent window has no background of its own, so the sheet's surface is painted here.
void SpeakerPickerSheet::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, kSheetRadius, widgets::currentThemeLook().surface);
}

// The limit is taken from the whole window the parent sits in, not from the parent, which may be
// small. A window 800 px high allows 560, and 320 is passed on for placing; one of 400 allows 280,
// and the smaller value keeps the request within that limit. Without a parent the limit is 420.
void SpeakerPickerSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    const int most = host ? static_cast<int>(host->height() * 0.7) : 420;
    setMaximumHeight(most);
    widgets::placeAsBottomSheet(*this, std::min(most, 320));
}

}  // namespace tambrel::journal::ui
