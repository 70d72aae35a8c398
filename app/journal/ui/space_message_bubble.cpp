/*
 * Builds the widgets for one message of a thread: its pictures, the bubble around them, and the
 * sheet of actions a long press leads to. A bubble lays itself out once, in its constructor, from
 * the message and the context it is given, so a change of speaker, theme or clock needs a new
 * bubble. Pictures begin as a placeholder box and ask for their bytes when first shown, because
 * the provider container is found through the widget tree. The hold timer and the context menu
 * both end in openActions, which hands the message to the page's callback; the sheet reports the
 * choice as a signal.
 */
#include "journal/ui/space_message_bubble.h"

#include <QtGui/QContextMenuEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "images/image_store_providers.h"
#include "images/ui/member_avatar.h"
#include "journal/space_composer_rules.h"
#include "journal/ui/poll_card.h"
#include "journal/ui/wrap_layout.h"
#include "widgets/bottom_sheet.h"
#include "widgets/elided_text.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::journal::ui {

namespace {

constexpr int kAvatar = 34;
constexpr int kBubbleMax = 540;
// Bounds both sides of a picture and keeps its shape: 1000 by 500 is shown as 320 by 160, and a
// small 40 by 20 is enlarged to 320 by 160 as well.
constexpr int kPictureMax = 320;
constexpr int kHoldMs = 500;
constexpr double kSheetRadius = 16;

// The round mark in place of an avatar: a sparkle on the raised surface. Painted, not styled:
// a thread makes many of these.
class PlaceholderAvatar : public QWidget {
public:
    PlaceholderAvatar(int size, QWidget* parent) : QWidget(parent), m_size(size) {
        setObjectName(QStringLiteral("spaceAvatarPlaceholder"));
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const shell::ThemeLook& look = widgets::currentThemeLook();
        p.setPen(Qt::NoPen);
        p.setBrush(widgets::toQColor(look.surfaceHigh));
        p.drawEllipse(QRectF(rect()));
        // The mark has half the circle's size; for 34 that is 17, drawn from 8.5, which is why the
        // offset is divided as a floating-point number.
        const int mark = m_size / 2;
        p.drawPixmap(
            QPointF((m_size - mark) / 2.0, (m_size - mark) / 2.0),
            widgets::iconPixmap(widgets::IconKind::Sparkle, widgets::toQColor(look.textSecondary),
                                mark, devicePixelRatioF()));
    }

private:
    int m_size;
};

// The bubble's box: a rounded rectangle with a thin border.
class BubbleBox : public QFrame {
public:
    // Both colours are fixed at construction, unlike QuoteBar's, so a new theme reaches the box
    // when its bubble is built again.
    BubbleBox(shell::Argb fill, shell::Argb border, QWidget* parent)
        : QFrame(parent), m_fill(fill), m_border(border) {
        setObjectName(QStringLiteral("spaceMessageBox"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(widgets::toQColor(m_border), 1));
        p.setBrush(widgets::toQColor(m_fill));
        // Half a pixel in from each side, so the 1 pixel line falls wholly inside the widget and
        // isn't cut at its edges.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }

private:
    shell::Argb m_fill;
    shell::Argb m_border;
};

// The bar on the start side of a quote.
class QuoteBar : public QWidget {
public:
    explicit QuoteBar(QWidget* parent) : QWidget(parent) { setFixedWidth(2); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), widgets::toQColor(widgets::currentThemeLook().accent));
    }
};

// The width a wrapped label takes for its text, at most the bubble's inside width.
int naturalWidth(const QLabel* label, const QString& text) {
    // 540 less the box's 12 pixel margins on the left and right: 516.
    constexpr int kInside = kBubbleMax - 24;
    // Measures with the label's current font, so the text style has to be set before the call. The
    // height of 100000 leaves the wrapped text room to grow downwards.
    const QRect box =
        label->fontMetrics().boundingRect(QRect(0, 0, kInside, 100000), Qt::TextWordWrap, text);
    // Two pixels of slack, then the cap: a text 100 wide asks for 102, one 515 wide for 516.
    return std::min(kInside, box.width() + 2);
}

}  // namespace

// ---- Attachment picture -------------------------------------------------------------------

MessageAttachmentImage::MessageAttachmentImage(std::string pictureId, QWidget* parent)
    : QWidget(parent), m_id(std::move(pictureId)) {
    setObjectName(QStringLiteral("messageAttachmentImage"));
    setAccessibleName(tr("Picture"));
    setFixedSize(sizeHint());
}

QSize MessageAttachmentImage::sizeHint() const {
    if (m_picture.isNull()) return {180, 120};
    return m_picture.size().scaled(kPictureMax, kPictureMax, Qt::KeepAspectRatio);
}

// The binding is made on the first show that finds a container; without one the placeholder stays
// and the next show tries again. Once m_binding is set, later shows add no second watch.
void MessageAttachmentImage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_binding) return;
    state::Container* container = tambrel::ui::containerOf(this);
    if (container == nullptr) return;
    m_binding = new tambrel::ui::ProviderBinding(this, *container);
    m_binding->watch(images::viewImageAssetBytesProvider(m_id),
                     [this](const state::AsyncValue<std::optional<std::string>>& value) {
                         // A value with neither data nor an error leaves the picture as it is.
                         // Data without bytes, an error, and bytes QImage can't decode leave a
                         // null image, which paintEvent draws as the placeholder.
                         if (value.hasData()) {
                             const auto& bytes = value.value();
                             m_picture = bytes ? QImage::fromData(
                                                     reinterpret_cast<const uchar*>(bytes->data()),
                                                     static_cast<int>(bytes->size()))
                                               : QImage();
                         } else if (value.hasError()) {
                             m_picture = QImage();
                         }
                         // The size follows the picture, so the surrounding layout makes room for
                         // it; update() is still needed when the new size equals the old one.
                         setFixedSize(sizeHint());
                         update();
                     });
}

void MessageAttachmentImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const shell::ThemeLook& look = widgets::currentThemeLook();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 10, 10);
    p.setClipPath(clip);
    if (!m_picture.isNull()) {
        p.drawImage(QRectF(rect()), m_picture);
        return;
    }
    p.fillRect(rect(), widgets::toQColor(look.surfaceHigh));
    const QPixmap mark =
        widgets::iconPixmap(widgets::IconKind::BrokenImage, widgets::toQColor(look.textSecondary),
                            32, devicePixelRatioF());
    p.drawPixmap(QPointF((width() - 32) / 2.0, (height() - 32) / 2.0), mark);
}

// ---- Bubble -------------------------------------------------------------------------------

SpaceMessageBubble::SpaceMessageBubble(const SpaceMessage& message, const BubbleContext& context,
                                       QWidget* parent)
    : QWidget(parent), m_message(message), m_onActions(context.onActions) {
    setObjectName(QStringLiteral("spaceMessageBubble"));
    const shell::ThemeLook& look = widgets::currentThemeLook();
    // Stays null for a message without an author and for an author who isn't in the member map;
    // both get the placeholder avatar and the name "System". The bubble uses the pointer during
    // construction and doesn't store it.
    const graph::Member* author = nullptr;
    if (m_message.authorMemberId && context.members) {
        const auto it = context.members->find(*m_message.authorMemberId);
        if (it != context.members->end()) author = it->second;
    }
    // The check that a speaker is set matters: without it, an authorless message would equal an
    // absent speaker and be shown as the speaker's own.
    m_own = context.speakerId && m_message.authorMemberId == context.speakerId;
    const Qt::Alignment side = m_own ? Qt::AlignRight : Qt::AlignLeft;

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(8);
    QWidget* avatar = nullptr;
    if (author) {
        avatar = new images::ui::MemberAvatar(*author, kAvatar, false, this);
        m_hasAvatar = true;
    } else {
        avatar = new PlaceholderAvatar(kAvatar, this);
    }
    avatar->setFixedSize(kAvatar, kAvatar);

    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    auto* authorRow = new QHBoxLayout();
    authorRow->setSpacing(4);
    if (m_message.pinned) {
        auto* pin = new QLabel(this);
        pin->setObjectName(QStringLiteral("spaceMessagePin"));
        pin->setAccessibleName(tr("Pinned"));
        pin->setPixmap(
            widgets::iconPixmap(widgets::IconKind::PushPin, widgets::toQColor(look.accent), 14));
        authorRow->addWidget(pin);
    }
    m_author = new QLabel(this);
    m_author->setObjectName(QStringLiteral("spaceMessageAuthor"));
    m_author->setTextFormat(Qt::PlainText);
    widgets::setTextStyle(m_author, shell::TextRole::LabelMedium, 12, QFont::Bold);
    const QString name = author ? toQString(author->shownName()) : tr("System");
    // The font is set above because the cut is measured with it. The label shows at most 500
    // pixels of the name; the tooltip holds the whole name, and authorText() reads it from there.
    m_author->setText(m_author->fontMetrics().elidedText(name, Qt::ElideRight, kBubbleMax - 40));
    m_author->setToolTip(name);
    authorRow->addWidget(m_author);
    column->addLayout(authorRow);
    column->setAlignment(authorRow, side);

    const shell::Argb fill = m_own ? shell::withAlpha(look.accent, 28) : look.surface;
    // Someone else's pinned message takes the accent border but keeps the plain fill; an own
    // message has both in the accent colour.
    const shell::Argb border = (m_own || m_message.pinned) ? shell::withAlpha(look.accent, 140)
                                                           : shell::withAlpha(look.border, 100);
    auto* box = new BubbleBox(fill, border, this);
    box->setMaximumWidth(kBubbleMax);
    auto* inside = new QVBoxLayout(box);
    inside->setContentsMargins(12, 8, 12, 8);
    inside->setSpacing(6);

    // The quote of the message answered, when it is still there.
    if (m_message.replyToId && context.messages) {
        // A reply whose target isn't in the map is built without a quote: m_quote stays null and
        // quoteText() returns an empty string.
        const auto it = context.messages->find(*m_message.replyToId);
        if (it != context.messages->end()) {
            QString text = toQString(messageQuoteText(*it->second));
            if (text.isEmpty()) text = tr("Message");
            auto* quote = new QWidget(box);
            quote->setObjectName(QStringLiteral("spaceMessageQuoteBox"));
            auto* quoteRow = new QHBoxLayout(quote);
            quoteRow->setContentsMargins(0, 0, 0, 0);
            quoteRow->setSpacing(6);
            auto* bar = new QuoteBar(quote);
            quoteRow->addWidget(bar);
            // Two lines of the message answered, the second cut with an ellipsis.
            m_quote = new widgets::ElidedLabel(text, 2, quote);
            m_quote->setObjectName(QStringLiteral("spaceMessageQuote"));
            m_quote->setTextFormat(Qt::PlainText);
            widgets::setTextStyle(m_quote, shell::TextRole::BodySmall, 12);
            // At most 500, while the inside of the box leaves 516 - 2 - 6 = 508 beside the bar and
            // the gap, so the quote fits without widening the box.
            m_quote->setMinimumWidth(std::min(naturalWidth(m_quote, text), kBubbleMax - 40));
            widgets::setTextRole(m_quote, widgets::TextColorRole::Secondary);
            quoteRow->addWidget(m_quote, 1);
            inside->addWidget(quote);
        }
    }

    if (const TextMessageBody* text = m_message.body.text()) {
        auto* body = new QLabel(box);
        body->setObjectName(QStringLiteral("spaceMessageText"));
        body->setTextFormat(Qt::PlainText);
        body->setWordWrap(true);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        widgets::setTextStyle(body, shell::TextRole::BodyMedium, 14);
        body->setText(toQString(text->markdown));
        body->setAccessibleName(body->text());
        // As wide as the text wants, up to the bubble's width, before it wraps.
        body->setMinimumWidth(naturalWidth(body, body->text()));
        inside->addWidget(body);
    } else if (const Poll* poll = m_message.body.poll()) {
        // The card gets the speaker and the time as they are now; the page builds its rows again
        // after a sweep and when the speaker changes, which brings both up to date.
        m_pollCard = new PollCard(m_message.id, *poll, context.speakerId, context.nowMs,
                                  context.pollActions, box);
        inside->addWidget(m_pollCard);
    }

    if (!m_message.attachments.empty()) {
        inside->addSpacing(2);
        auto* pictures = new QWidget(box);
        pictures->setObjectName(QStringLiteral("spaceMessageAttachments"));
        auto* wrap = new WrapLayout(pictures, 8);
        for (const std::string& id : m_message.attachments) {
            wrap->addWidget(new MessageAttachmentImage(id, pictures));
        }
        inside->addWidget(pictures);
    }
    column->addWidget(box, 0, side);

    // The stretch takes the free width on the far side, which pushes an own message with its
    // avatar to the right and the others to the left.
    if (m_own) {
        row->addStretch(1);
        row->addLayout(column, 0);
        row->addWidget(avatar, 0, Qt::AlignTop);
    } else {
        row->addWidget(avatar, 0, Qt::AlignTop);
        row->addLayout(column, 0);
        row->addStretch(1);
    }

    m_hold.setSingleShot(true);
    m_hold.setInterval(kHoldMs);
    connect(&m_hold, &QTimer::timeout, this, [this] { openActions(); });
}

QString SpaceMessageBubble::authorText() const { return m_author->toolTip(); }

QString SpaceMessageBubble::quoteText() const { return m_quote ? m_quote->text() : QString(); }

// Stopping the timer first keeps a context menu that opens during a hold from asking for the
// actions a second time when the 500 ms run out.
void SpaceMessageBubble::openActions() {
    m_hold.stop();
    if (m_onActions) m_onActions(m_message);
}

void SpaceMessageBubble::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) m_hold.start();
}

// A release within the 500 ms cancels the hold; after that the timer has already fired and
// stopping it does nothing.
void SpaceMessageBubble::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    m_hold.stop();
}

void SpaceMessageBubble::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    openActions();
}

// ---- Action sheet -------------------------------------------------------------------------

MessageActionsSheet::MessageActionsSheet(const SpaceMessage& message, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog) {
    setObjectName(QStringLiteral("messageActionsSheet"));
    // Lets the area outside the rounded corners stay see-through; paintEvent draws the surface.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    // Adds one button and records it under its action. Buttons stand in the order of the calls
    // below; an action that is left out has no entry, so button() returns null for it.
    const auto add = [this, column](MessageAction action, widgets::IconKind icon,
                                    const QString& label, const char* name) {
        auto* button = new QPushButton(
            widgets::icon(icon, widgets::toQColor(widgets::currentThemeLook().textSecondary), 20),
            label, this);
        button->setObjectName(QString::fromLatin1(name));
        widgets::setButtonRole(button, widgets::ButtonRole::Text);
        button->setStyleSheet(QStringLiteral("text-align: left;"));
        column->addWidget(button);
        m_buttons[static_cast<int>(action)] = button;
        connect(button, &QPushButton::clicked, this, [this, action] {
            // The sheet closes first, then the choice acts.
            hide();
            emit chosen(action);
            // hide() alone wouldn't delete the sheet; close() does, through WA_DeleteOnClose, and
            // it comes last so that slots called directly by `chosen` run while the sheet still
            // exists.
            close();
        });
    };
    if (canReplyTo(message)) {
        add(MessageAction::Reply, widgets::IconKind::Reply, tr("Reply"), "messageActionReply");
    }
    add(MessageAction::TogglePin, widgets::IconKind::PushPin,
        message.pinned ? tr("Unpin") : tr("Pin"), "messageActionPin");
    if (message.body.text()) {
        add(MessageAction::Copy, widgets::IconKind::Copy, tr("Copy"), "messageActionCopy");
    }
    add(MessageAction::Delete, widgets::IconKind::Delete, tr("Delete"), "messageActionDelete");
}

QPushButton* MessageActionsSheet::button(MessageAction action) const {
    const auto it = m_buttons.find(static_cast<int>(action));
    return it == m_buttons.end() ? nullptr : it->second;
}

void MessageActionsSheet::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, kSheetRadius, widgets::currentThemeLook().surface);
}

void MessageActionsSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    widgets::placeAsBottomSheet(*this);
}

}  // namespace tambrel::journal::ui
