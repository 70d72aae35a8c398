/*
 * Draws one stored picture as a rounded tile with a button over it that calls back to the owner.
 * The first show event that finds a container starts watching the store. An answer with data or an
 * error raises m_generation, then either starts a decode on a worker or clears m_picture. A
 * finished decode is kept only if its generation is still the current one. Painting looks at
 * m_picture alone, and a null image means the placeholder.
 */
#include "images/ui/attached_image_thumbnail.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QToolButton>

#include "core/async/task_helpers.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "images/image_store_providers.h"
#include "images/ui/member_avatar.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::images::ui {

namespace {
constexpr int kSide = 56;
constexpr double kRadius = 10;
constexpr int kCloseSide = 24;
constexpr int kInset = 2;
}  // namespace

AttachedImageThumbnail::AttachedImageThumbnail(std::string pictureId,
                                               std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent), m_id(std::move(pictureId)) {
    setObjectName(QStringLiteral("attachedImageThumbnail"));
    setFixedSize(kSide, kSide);
    m_remove = new QToolButton(this);
    m_remove->setObjectName(QStringLiteral("attachedImageRemove"));
    m_remove->setToolTip(tr("Remove attachment"));
    m_remove->setAccessibleName(tr("Remove attachment"));
    m_remove->setAutoRaise(true);
    m_remove->setFixedSize(kCloseSide, kCloseSide);
    m_remove->setIcon(
        widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::textPrimary, 14));
    // 56 - 24 - 2 puts the button at x = 30, so it covers x 30 to 53 and leaves 2 pixels free at
    // the right, as at the top.
    m_remove->move(kSide - kCloseSide - kInset, kInset);
    // The style sheet holds the colour as text, so a new look needs the text built again. The
    // radius of 24 / 2 = 12 turns the square button into a disc.
    const auto paintBack = [this] {
        const shell::ThemeLook& look = widgets::currentThemeLook();
        m_remove->setStyleSheet(
            QStringLiteral("QToolButton { background: %1; border-radius: %2px; border: none; }")
                .arg(widgets::cssColor(shell::withAlpha(look.surface, 200)))
                .arg(kCloseSide / 2));
        update();
    };
    paintBack();
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this, paintBack);
    // An empty callback is allowed. The tile does not remove itself; that is left to the callback.
    connect(m_remove, &QToolButton::clicked, this, [onRemove = std::move(onRemove)] {
        if (onRemove) onRemove();
    });
}

void AttachedImageThumbnail::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again after a hide, and the binding must be made once. Without a container
    // m_binding stays null, so the next show tries again.
    if (m_binding) return;
    state::Container* container = tambrel::ui::containerOf(this);
    if (container == nullptr) return;
    m_binding = new tambrel::ui::ProviderBinding(this, *container);
    m_binding->watch(viewImageAssetBytesProvider(m_id),
                     [this](const state::AsyncValue<std::optional<std::string>>& value) {
                         const int pixels = avatarPixelSize(
                             kSide, devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0);
                         // While it reloads the last picture stays.
                         if (value.hasData()) {
                             // Raised before the decode starts: if answer 2 arrives while the
                             // decode of answer 1 runs, that decode later finds 1 != 2 and drops
                             // its picture.
                             const uint64_t generation = ++m_generation;
                             if (value.value()) {
                                 startDetached(decode(*value.value(), pixels, generation), "images",
                                               "decode attached picture");
                                 // No repaint here, so the earlier picture stays until decode()
                                 // replaces it.
                                 return;
                             }
                             m_picture = QImage();
                         } else if (value.hasError()) {
                             // The error counts as an answer too, otherwise a decode still running
                             // could bring back the picture cleared here.
                             ++m_generation;
                             m_picture = QImage();
                         }
                         update();
                     });
}

QCoro::Task<void> AttachedImageThumbnail::decode(std::string bytes, int pixels,
                                                 uint64_t generation) {
    // The widget can be destroyed while the worker runs, so after the co_await members are reached
    // through this pointer, once it is known not to be null.
    QPointer<AttachedImageThumbnail> self(this);
    auto decoding = QtConcurrent::run(
        [](std::string b, int px) { return decodeAvatarPicture(b, px); }, std::move(bytes), pixels);
    QImage picture = co_await std::move(decoding);
    if (!self || self->m_generation != generation) co_return;
    self->m_picture = std::move(picture);
    self->update();
}

void AttachedImageThumbnail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    p.setClipPath(clip);
    const shell::ThemeLook& look = widgets::currentThemeLook();
    if (!m_picture.isNull()) {
        p.drawImage(QRectF(rect()), m_picture);
        return;
    }
    p.fillRect(rect(), widgets::toQColor(look.surfaceHigh));
    const QPixmap mark = widgets::iconPixmap(
        widgets::IconKind::Image, widgets::toQColor(look.textSecondary), 24, devicePixelRatioF());
    // (56 - 24) / 2 = 16 pixels on every side centre the mark.
    p.drawPixmap(QPointF((kSide - 24) / 2.0, (kSide - 24) / 2.0), mark);
}

}  // namespace tambrel::images::ui
