#pragma once

#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "images/remote_image_cache.h"

namespace tambrel::images::ui {

// A picture referred to by URL, shown through the remote image cache: the saved copy at once,
// the refreshed one when it arrives, and a new load whenever the copy falls due again (never
// sooner than a minute). Without a copy it shows the error view after a failure, else the
// placeholder; a failed view loads again at once when the cache's retry generation moves.
//
// `cache` is shared with the container that made it. UI thread only.
class RemoteImageView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultDecodeWidth = 1024;
    static constexpr int64_t kMinReloadDelayMs = 60 * 1000;

    using Builder = std::function<QWidget*(QWidget* parent)>;

    // Requires: cache non-null.
    RemoteImageView(std::shared_ptr<RemoteImageCache> cache, std::string url, HeaderList headers,
                    QWidget* parent = nullptr);
    ~RemoteImageView() override;

    void setUrl(std::string url);
    void setDecodeWidth(int width) { m_decodeWidth = width; }
    void setPlaceholder(Builder builder);
    void setErrorView(Builder builder);

    [[nodiscard]] const std::string& url() const { return m_url; }
    [[nodiscard]] const std::optional<RemoteImageFile>& loadedFile() const { return m_loaded; }
    [[nodiscard]] const std::optional<std::string>& error() const { return m_error; }
    [[nodiscard]] const QImage& picture() const { return m_picture; }
    // The delay of the pending reload, when one is scheduled.
    [[nodiscard]] std::optional<int64_t> reloadDelay() const { return m_reloadDelay; }

    void reload();

signals:
    // A stream of the cache ended (after its items, or with its error).
    void loadFinished();
    void pictureChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onFile(const RemoteImageFile& file, uint64_t generation);
    void onDone(uint64_t generation);
    void cancelTimer();
    void refreshChildren();

    std::shared_ptr<RemoteImageCache> m_cache;
    std::string m_url;
    HeaderList m_headers;
    int m_decodeWidth = kDefaultDecodeWidth;
    Builder m_placeholderBuilder;
    Builder m_errorBuilder;
    QWidget* m_placeholder = nullptr;
    QWidget* m_errorView = nullptr;

    std::optional<RemoteImageFile> m_loaded;
    std::optional<std::string> m_error;
    QImage m_picture;
    uint64_t m_generation = 0;
    std::optional<Clock::TimerId> m_timer;
    std::optional<int64_t> m_reloadDelay;
};

}  // namespace tambrel::images::ui
