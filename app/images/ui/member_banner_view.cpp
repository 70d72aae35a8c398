/*
 * Draws an owner's banner from two possible sources: a local file named by the image slot's
 * summary, and an optional child view that loads the owner's link. A summary change runs
 * refresh(), which decodes the file when its path differs from the last one and hides the child
 * while a stored picture exists. Both sources report through pictureChanged, after which
 * hasPicture() gives the current answer.
 */
#include "images/ui/member_banner_view.h"

#include <QtGui/QImageReader>
#include <QtGui/QPainter>

#include "core/async/task_helpers.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "images/image_download.h"
#include "images/image_slot_reload.h"
#include "images/remote_image_cache.h"
#include "images/ui/remote_image_view.h"

namespace tambrel::images::ui {

MemberBannerView::MemberBannerView(state::Container& container, std::string ownerId,
                                   std::optional<std::string> bannerUrl, QWidget* parent)
    : QWidget(parent), m_container(container), m_url(std::move(bannerUrl)) {
    setObjectName(QStringLiteral("memberBanner"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_slot = new ImageSlotState(ImageSlotState::viewStoreOf(container), std::move(ownerId),
                                ImageRole::Banner, this);
    connect(m_slot, &ImageSlotState::summaryChanged, this, [this] { refresh(); });
    // A missing link and one made only of spaces both end as an empty string here, so no child
    // view is made and m_remote stays null; later uses check for that.
    const std::string url = trimmedAscii(m_url.value_or(""));
    if (!url.empty()) {
        if (auto cache = container.read(avatarCacheManagerProvider)) {
            m_remote = new RemoteImageView(cache, url, browserImageHeaders(), this);
            m_remote->setAttribute(Qt::WA_TransparentForMouseEvents);
            // Neither a spinner nor an error mark: the header's backdrop stands in.
            m_remote->setPlaceholder([](QWidget* p) { return new QWidget(p); });
            m_remote->setErrorView([](QWidget* p) { return new QWidget(p); });
            connect(m_remote, &RemoteImageView::pictureChanged, this, [this] {
                update();
                emit pictureChanged();
            });
        }
    }
    // Started last, so that summaryChanged is already connected and m_remote is settled by the
    // time a result reaches refresh().
    startDetached(m_slot->reload(), "images", "banner load");
}

bool MemberBannerView::hasPicture() const {
    // isHidden() tells whether refresh() hid the child, while isVisible() would also be false
    // whenever the window itself is not on screen yet.
    return !m_stored.isNull() ||
           (m_remote != nullptr && !m_remote->isHidden() && !m_remote->picture().isNull());
}

void MemberBannerView::refresh() {
    const auto& summary = m_slot->summary();
    const std::string path = summary && summary->primary ? summary->primary->localPath : "";
    if (path != m_storedPath) {
        m_storedPath = path;
        m_stored = QPixmap();
        if (!path.empty()) {
            QImageReader reader(toQString(path));
            reader.setAutoTransform(true);
            // A file that cannot be decoded gives a null pixmap, so the link's view stays shown,
            // just as with no stored path.
            m_stored = QPixmap::fromImage(reader.read());
        }
    }
    // The stored picture wins over the link's.
    if (m_remote != nullptr) m_remote->setVisible(m_stored.isNull());
    update();
    emit pictureChanged();
}

void MemberBannerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_remote != nullptr) m_remote->setGeometry(rect());
}

void MemberBannerView::paintEvent(QPaintEvent*) {
    if (m_stored.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Scales to cover, cropping evenly on both sides: a 100x100 picture in a 300x100 widget
    // becomes 300x300 and is drawn from y = (100 - 300) / 2 = -100.
    const QSizeF scaled =
        QSizeF(m_stored.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
    const QRectF target(QPointF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2),
                        scaled);
    painter.drawPixmap(target, m_stored, QRectF(m_stored.rect()));
}

}  // namespace tambrel::images::ui
