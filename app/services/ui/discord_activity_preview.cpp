/*
 * Shows an imitation of Discord's activity panel, built from a FrontPresence. The panel turns that
 * presence into two lines of text and up to two picture addresses, and hands each address to a
 * picture widget together with the shared loader. The picture widget fetches the bytes in a
 * coroutine, decodes them and repaints itself, showing an emoji until that succeeds. The address
 * it stores decides whether a finished fetch still counts, so it has to be set before the fetch
 * starts.
 */
#include "services/ui/discord_activity_preview.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "core/log.h"
#include "core/text.h"
#include "images/ui/member_avatar.h"
#include "widgets/emoji_aware_text.h"
#include "services/ui/wrapped_label.h"
#include "widgets/look.h"

namespace tambrel::services::ui {

namespace {

constexpr int kLargeSize = 64;
constexpr int kSmallSize = 26;
constexpr int kSmallOverlap = 4;

}  // namespace

const state::Provider<PreviewPictureLoader> previewPictureLoaderProvider{
    "previewPictureLoaderProvider", [](state::Ref&) -> PreviewPictureLoader {
        return [](std::string url) { return images::ui::fetchAvatarBytes(std::move(url)); };
    }};

PreviewPicture::PreviewPicture(Shape shape, int size, int emojiSize, QWidget* parent)
    : QWidget(parent), m_shape(shape), m_size(size) {
    setFixedSize(size, size);
    widgets::EmojiAwareText::Style style;
    style.size = emojiSize;
    style.maxLines = 1;
    m_emoji = new widgets::EmojiAwareText(QStringLiteral("\U0001F465"), style, this);
    // The emoji's box is one and a half times its size, but no larger than the picture, and is
    // centred. With size 64 and emoji 40 the side is 60 at offset 2; with 26 and 14 it is 21 at
    // offset 2.
    const int side = std::min(size, emojiSize + emojiSize / 2);
    m_emoji->setGeometry((size - side) / 2, (size - side) / 2, side, side);
}

void PreviewPicture::show(const std::optional<std::string>& url,
                          const PreviewPictureLoader& loader) {
    // Nothing to do when the address is unchanged and its picture is already here, or when there
    // is still no address. An unchanged address without a picture goes on, so a failed download
    // gets another try at the next call.
    if (url == m_url && (!url || !m_image.isNull())) return;
    m_url = url;
    // The old picture goes before the new fetch begins, so it never stands for the new address.
    // The coroutine starts running inside this call, so resetting after it could wipe a picture
    // that arrived at once.
    m_image = QImage();
    m_emoji->setVisible(true);
    update();
    if (url && loader) (void)load(*url, loader);
}

// Both parameters are taken by value because the coroutine outlives the call to show, whose
// references may be gone once it resumes.
QCoro::Task<void> PreviewPicture::load(std::string url, PreviewPictureLoader loader) {
    // The widget can be destroyed while the download is awaited, so after that point members are
    // reached through this pointer and only once it has been checked.
    QPointer<PreviewPicture> self(this);
    std::optional<std::string> bytes;
    try {
        // Called inside the try, so a loader that throws before returning its task is handled like
        // a failed download: bytes stays empty.
        auto fetching = loader(url);
        bytes = co_await std::move(fetching);
    } catch (...) {
        // The emoji stays in place. The address and the failure's text may carry a token, so
        // neither is logged.
        log(LogLevel::Warning, "DiscordPresence", "the preview picture could not be fetched");
    }
    // Drops the result if the widget is gone or another address was set meanwhile. If A is
    // requested and then B, a late A no longer matches m_url and cannot replace B.
    if (!self || self->m_url != url || !bytes) co_return;
    const qreal dpr = self->devicePixelRatioF();
    const QImage image = images::ui::decodeAvatarPicture(
        *bytes, images::ui::avatarPixelSize(self->m_size, dpr));
    // Bytes that do not decode leave the emoji, which show made visible, in place.
    if (image.isNull()) co_return;
    self->m_image = image;
    self->m_emoji->setVisible(false);
    self->update();
}

void PreviewPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const shell::ThemeLook& look = widgets::currentThemeLook();
    QRectF box(0, 0, m_size, m_size);
    QPainterPath clip;
    if (m_shape == Shape::Circle) {
        // The ring is a full disc in the surface colour with the picture drawn inside it: at size
        // 26 the disc is 26 wide and the picture 22.
        painter.setBrush(widgets::toQColor(look.surface));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(box);
        box.adjust(2, 2, -2, -2);
        clip.addEllipse(box);
    } else {
        clip.addRoundedRect(box, 8, 8);
    }
    painter.setClipPath(clip);
    // This fill is the background behind the emoji and shows through transparent parts of a
    // picture. The emoji is a child widget and is painted after this method, so load hides it once
    // a picture is set.
    painter.fillPath(clip, widgets::toQColor(look.surfaceHigh));
    if (!m_image.isNull()) painter.drawImage(box, m_image);
}

DiscordActivityPreview::DiscordActivityPreview(PreviewPictureLoader loader, QWidget* parent)
    : QFrame(parent), m_loader(std::move(loader)) {
    setObjectName(QStringLiteral("discordActivityPreview"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Raised);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(10);

    auto* heading = newWrappedLabel(this, widgets::TextColorRole::Tertiary, shell::TextRole::LabelSmall);
    heading->setText(tr("DISCORD ACTIVITY · PREVIEW"));
    column->addWidget(heading);

    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    // The large picture with the small one over its lower right corner.
    auto* pictures = new QWidget(this);
    // 64 + 26 - 4 = 86. The small picture starts at 60 in both directions and ends at 86, exactly
    // the container's edge; a smaller container would cut it off.
    const int span = kLargeSize + kSmallSize - kSmallOverlap;
    pictures->setFixedSize(span, span);
    m_large = new PreviewPicture(PreviewPicture::Shape::RoundedSquare, kLargeSize, 40, pictures);
    m_large->setObjectName(QStringLiteral("discordPreviewLargeImage"));
    m_large->move(0, 0);
    m_small = new PreviewPicture(PreviewPicture::Shape::Circle, kSmallSize, 14, pictures);
    m_small->setObjectName(QStringLiteral("discordPreviewSmallImage"));
    m_small->move(kLargeSize - kSmallOverlap, kLargeSize - kSmallOverlap);
    m_small->hide();
    row->addWidget(pictures, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* name = newWrappedLabel(this, widgets::TextColorRole::Primary, shell::TextRole::TitleSmall);
    name->setText(QStringLiteral("Mossvane"));
    widgets::setTextStyle(name, shell::TextRole::TitleSmall, -1, 700);
    texts->addWidget(name);
    m_headline = newWrappedLabel(this, widgets::TextColorRole::Primary, shell::TextRole::BodyMedium);
    m_headline->setObjectName(QStringLiteral("discordPreviewHeadline"));
    texts->addWidget(m_headline);
    m_detail = newWrappedLabel(this, widgets::TextColorRole::Secondary, shell::TextRole::BodySmall);
    m_detail->setObjectName(QStringLiteral("discordPreviewDetail"));
    texts->addWidget(m_detail);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    column->addLayout(row);

    auto* footnote = newWrappedLabel(this, widgets::TextColorRole::Tertiary, shell::TextRole::BodySmall);
    footnote->setText(tr("Preview · names and profile picture are shared when Publish front is on."));
    column->addWidget(footnote);
    // Comes last because setContent uses the labels and pictures created above. Until real content
    // arrives, the panel reads as unavailable.
    setContent(FrontPresence{}, false);
}

void DiscordActivityPreview::setContent(const FrontPresence& presence, bool ready) {
    if (!ready) {
        m_headline->setText(tr("Front preview unavailable"));
        m_detail->hide();
        m_large->show(std::nullopt, m_loader);
        // Only hidden: it keeps its address and picture, so the same system picture can return
        // without a new download. The large one was given no address and has to fetch again.
        m_small->hide();
        return;
    }
    const auto headline = presenceHeadline(presence);
    m_headline->setText(headline ? toQString(*headline) : tr("No activity to share"));
    const auto detail = presenceDetailLine(presence);
    m_detail->setText(detail ? toQString(*detail) : QString());
    m_detail->setVisible(detail.has_value());
    m_large->show(leadingAvatarUrl(presence), m_loader);
    // Visibility is set separately because the two-argument show only changes the picture; it does
    // not make the widget visible as QWidget's own show does.
    m_small->setVisible(presence.systemAvatarUrl.has_value());
    m_small->show(presence.systemAvatarUrl, m_loader);
}

}  // namespace tambrel::services::ui
