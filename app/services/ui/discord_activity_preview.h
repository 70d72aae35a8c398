#pragma once

#include <QtGui/QImage>
#include <QtWidgets/QFrame>

#include <functional>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "core/state/state_container.h"
#include "services/discord/front_presence.h"

class QLabel;

namespace tambrel::widgets {
class EmojiAwareText;
}

namespace tambrel::services::ui {

// Fetches the bytes of a picture address; none when there is no picture to be had.
using PreviewPictureLoader =
    std::function<QCoro::Task<std::optional<std::string>>(std::string url)>;
// The preview's picture loader: the bounded avatar download by default; tests override it.
extern const state::Provider<PreviewPictureLoader> previewPictureLoaderProvider;

// A picture in the preview: the image cut to fill `size` (a rounded square of radius 8, or a
// circle with a 2-unit ring), or the 👥 emoji while there is none or it does not load.
class PreviewPicture : public QWidget {
    Q_OBJECT
public:
    enum class Shape { RoundedSquare, Circle };
    PreviewPicture(Shape shape, int size, int emojiSize, QWidget* parent = nullptr);

    // Loads `url` (none: the emoji); a result for an earlier address is dropped.
    void show(const std::optional<std::string>& url, const PreviewPictureLoader& loader);
    [[nodiscard]] bool hasPicture() const { return !m_image.isNull(); }
    [[nodiscard]] const std::optional<std::string>& url() const { return m_url; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> load(std::string url, PreviewPictureLoader loader);

    Shape m_shape;
    int m_size;
    std::optional<std::string> m_url;
    QImage m_image;
    widgets::EmojiAwareText* m_emoji;
};

// Discord's activity panel imitated from the presence texts Discord would receive: heading,
// the leading fronter's picture with the system's in a small circle, the application's name,
// the headline and detail line, and a footnote. `ready` false (the front data could not be read)
// shows "Front preview unavailable" and the emoji. Addresses are used as they are.
class DiscordActivityPreview : public QFrame {
    Q_OBJECT
public:
    DiscordActivityPreview(PreviewPictureLoader loader, QWidget* parent = nullptr);

    void setContent(const FrontPresence& presence, bool ready);

    [[nodiscard]] QLabel* headlineLabel() const { return m_headline; }
    [[nodiscard]] QLabel* detailLabel() const { return m_detail; }
    [[nodiscard]] PreviewPicture* largePicture() const { return m_large; }
    [[nodiscard]] PreviewPicture* smallPicture() const { return m_small; }

private:
    PreviewPictureLoader m_loader;
    PreviewPicture* m_large;
    PreviewPicture* m_small;
    QLabel* m_headline;
    QLabel* m_detail;
};

}  // namespace tambrel::services::ui
