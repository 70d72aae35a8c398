/*
 * Streams a picture's files from the cache, decodes them on a worker thread, paints the result and
 * plans the next load. reload() raises m_generation and starts a detached coroutine; onFile()
 * takes what the stream gives, and onDone() sets the timer that calls reload() again. The
 * callbacks carry the generation they started with and give up when it no longer matches or their
 * QPointer has gone null, so a late result cannot touch a newer load or a deleted view.
 */
#include "images/ui/remote_image_view.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QPointer>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <algorithm>

#include "core/async/task_helpers.h"
#include "core/shown_reason.h"

namespace tambrel::images::ui {

namespace {

// The picture of a saved file, no wider than `width` (its ratio kept). Safe on a worker.
QImage decodeFile(const QString& path, int width) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && width > 0 && size.width() > width) {
        // A 4000 by 3000 file at width 1024 is read as 1024 by 768. The lower bound of 1 matters
        // for very flat pictures: 5000 by 2 would otherwise give a height of 0.
        reader.setScaledSize(QSize(width, std::max(1, size.height() * width / size.width())));
    }
    return reader.read();
}

}  // namespace

RemoteImageView::RemoteImageView(std::shared_ptr<RemoteImageCache> cache, std::string url,
                                 HeaderList headers, QWidget* parent)
    : QWidget(parent),
      m_cache(std::move(cache)),
      m_url(std::move(url)),
      m_headers(std::move(headers)) {
    setObjectName(QStringLiteral("remoteImageView"));
    connect(m_cache.get(), &RemoteImageCache::retryGenerationChanged, this, [this] {
        if (m_error && !m_loaded) reload();
    });
    reload();
}

RemoteImageView::~RemoteImageView() {
    ++m_generation;
    cancelTimer();
}

void RemoteImageView::setUrl(std::string url) {
    if (url == m_url) return;
    m_url = std::move(url);
    m_loaded.reset();
    m_error.reset();
    m_picture = QImage();
    refreshChildren();
    update();
    reload();
}

void RemoteImageView::setPlaceholder(Builder builder) {
    m_placeholderBuilder = std::move(builder);
    delete m_placeholder;
    m_placeholder = m_placeholderBuilder ? m_placeholderBuilder(this) : nullptr;
    refreshChildren();
}

void RemoteImageView::setErrorView(Builder builder) {
    m_errorBuilder = std::move(builder);
    delete m_errorView;
    m_errorView = m_errorBuilder ? m_errorBuilder(this) : nullptr;
    refreshChildren();
}

void RemoteImageView::cancelTimer() {
    if (m_timer) m_cache->clock().cancelTimer(*m_timer);
    m_timer.reset();
    m_reloadDelay.reset();
}

void RemoteImageView::reload() {
    cancelTimer();
    // The running stream sees the new generation at its next item and stops there.
    const uint64_t generation = ++m_generation;
    // Captures nothing: the coroutine outlives this lambda object, so what it needs comes in as
    // parameters, which are copied into its frame.
    auto run = [](QPointer<RemoteImageView> self, std::shared_ptr<RemoteImageCache> cache,
                  std::string url, HeaderList headers, uint64_t g) -> QCoro::Task<void> {
        std::optional<std::string> error;
        try {
            auto streaming =
                cache->getFileStream(url, headers, [self, g](const RemoteImageFile& f) {
                    if (!self || self->m_generation != g) return false;
                    self->onFile(f, g);
                    return true;
                });
            co_await std::move(streaming);
        } catch (const Error& e) {
            error = shownReason(e).toStdString();
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!self || self->m_generation != g) co_return;
        // An error can follow a delivered file, as when a refresh fails after the saved copy was
        // shown. m_loaded then stays, and refreshChildren() keeps the error view hidden.
        if (error) self->m_error = error;
        self->refreshChildren();
        self->onDone(g);
    };
    startDetached(run(QPointer<RemoteImageView>(this), m_cache, m_url, m_headers, generation),
                  "images", "remote picture load");
}

void RemoteImageView::onFile(const RemoteImageFile& file, uint64_t generation) {
    // A later item with the same path is stored for its nextCheckMs but not decoded again, unless
    // m_picture is still null.
    const bool samePicture = m_loaded && m_loaded->path == file.path && !m_picture.isNull();
    m_loaded = file;
    m_error.reset();
    refreshChildren();
    if (samePicture) return;
    // The previous picture stays until the new one is decoded.
    auto decode = [](QPointer<RemoteImageView> self, QString path, int width,
                     uint64_t g) -> QCoro::Task<void> {
        QFuture<QImage> future =
            QtConcurrent::run([](QString p, int w) { return decodeFile(p, w); }, path, width);
        QImage picture = co_await future;
        // One stream may deliver two files in the same generation, so the path is compared too: a
        // slow decode of the first must not replace the second.
        if (!self || self->m_generation != g || !self->m_loaded || self->m_loaded->path != path) {
            co_return;
        }
        self->m_picture = std::move(picture);
        self->update();
        emit self->pictureChanged();
    };
    startDetached(decode(QPointer<RemoteImageView>(this), file.path, m_decodeWidth, generation),
                  "images", "remote picture decode");
}

void RemoteImageView::onDone(uint64_t generation) {
    if (generation != m_generation) return;
    const int64_t now = m_cache->clock().nowMs();
    int64_t delay = kRetryDelayMs;
    // A retry time from the cache wins over the file's next check. A check due in 10 s, or already
    // past, is raised to kMinReloadDelayMs, 60 s, which keeps an overdue copy from reloading in a
    // tight loop.
    if (auto at = m_cache->retryAt(m_url)) {
        delay = *at - now;
    } else if (m_loaded) {
        delay = m_loaded->nextCheckMs - now;
    }
    delay = std::max(delay, kMinReloadDelayMs);
    m_reloadDelay = delay;
    QPointer<RemoteImageView> self(this);
    m_timer = m_cache->clock().startTimer(delay, [self, generation] {
        if (!self || self->m_generation != generation) return;
        // This timer has fired, so its id is dropped before reload() would cancel it.
        self->m_timer.reset();
        self->reload();
    });
    emit loadFinished();
}

void RemoteImageView::refreshChildren() {
    // When no error view is set, a failure leaves the placeholder showing.
    const bool showError = !m_loaded && m_error.has_value() && m_errorView;
    const bool showPlaceholder = !m_loaded && !showError && m_placeholder;
    if (m_errorView) {
        m_errorView->setGeometry(rect());
        m_errorView->setVisible(showError);
    }
    if (m_placeholder) {
        m_placeholder->setGeometry(rect());
        m_placeholder->setVisible(showPlaceholder);
    }
}

void RemoteImageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refreshChildren();
}

void RemoteImageView::paintEvent(QPaintEvent*) {
    if (m_picture.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Cover: the picture fills the view, cut at the longer side.
    const QSizeF target = QSizeF(m_picture.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
    // A 200 by 100 picture in a 100 by 100 view keeps its size and starts at x = -50, so 50 are
    // cut at each side.
    const QRectF drawn((width() - target.width()) / 2, (height() - target.height()) / 2,
                       target.width(), target.height());
    p.setClipRect(rect());
    p.drawImage(drawn, m_picture);
}

}  // namespace tambrel::images::ui
