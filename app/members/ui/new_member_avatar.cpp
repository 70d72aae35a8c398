/*
 * Downloads the picture behind a link in the background and paints it in a circle, with a badge as
 * the fallback. Each new link takes the next generation number, the download carries that number
 * along, and its result is stored only if the number is still the current one.
 */
#include "members/ui/new_member_avatar.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <optional>
#include <string>

#include "core/async/task_helpers.h"
#include "images/image_download.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::members::ui {

NewMemberAvatar::NewMemberAvatar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("newMemberAvatar"));
    setFixedSize(kSide, kSide);
}

void NewMemberAvatar::setLink(const QString& link) {
    const QString trimmedLink = link.trimmed();
    // Setting the same link again does nothing, so a download that failed is not retried this way.
    if (trimmedLink == m_link) return;
    m_link = trimmedLink;
    m_picture = {};
    // Counted up before the check for an empty link, so clearing the field also drops a running
    // download: link A takes 1, clearing takes 2, and A's bytes arrive with 1 and are ignored.
    const uint64_t generation = ++m_generation;
    update();
    if (m_link.isEmpty()) return;
    QPointer<NewMemberAvatar> self(this);
    // Everything is passed as a parameter, because parameters live in the coroutine's frame while
    // captures would go with the lambda when setLink returns.
    auto load = [](QPointer<NewMemberAvatar> view, std::string reference,
                   uint64_t g) -> QCoro::Task<void> {
        try {
            auto downloading = images::downloadImageBytes(std::move(reference));
            const std::optional<std::string> bytes = co_await std::move(downloading);
            // The widget may have been destroyed during the wait, so the pointer is tested before
            // the generation is read.
            if (!view || view->m_generation != g || !bytes) co_return;
            QImage picture;
            if (picture.loadFromData(reinterpret_cast<const uchar*>(bytes->data()),
                                     static_cast<int>(bytes->size()))) {
                view->m_picture = std::move(picture);
                view->update();
            }
        } catch (...) {
            // A link that cannot be shown keeps the badge.
        }
    };
    startDetached(load(self, m_link.toStdString(), generation), "members", "new member avatar");
}

void NewMemberAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const shell::ThemeLook& look = widgets::currentThemeLook();
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    painter.setClipPath(circle);
    if (!m_picture.isNull()) {
        // A 200 x 100 picture keeps that size here and is drawn at x = -50, so 50 pixels are cut
        // from each side.
        const QImage cover =
            m_picture.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        painter.drawImage((width() - cover.width()) / 2, (height() - cover.height()) / 2, cover);
        return;
    }
    painter.fillPath(circle, widgets::toQColor(look.surfaceHigh));
    const QPixmap badge = widgets::iconPixmap(
        widgets::IconKind::People, widgets::toQColor(look.textSecondary), 40, devicePixelRatioF());
    painter.drawPixmap((width() - 40) / 2, (height() - 40) / 2, 40, 40, badge);
}

}  // namespace tambrel::members::ui
