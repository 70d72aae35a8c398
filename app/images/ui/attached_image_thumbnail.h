#pragma once

#include <qcoro/qcorotask.h>

#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <functional>
#include <string>

class QToolButton;

namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::images::ui {

// One stored picture waiting to go out with a message: 56 by 56, rounded at 10, the picture
// cut to cover the square, or a picture mark while the viewed store gives no bytes for it
// (loading, missing or failed). A small round close button over its top-right corner runs
// `onRemove`. It follows the store of the container above it; the picture decodes on a worker,
// the mark showing until it is done.
//
// UI thread only.
class AttachedImageThumbnail : public QWidget {
    Q_OBJECT
public:
    AttachedImageThumbnail(std::string pictureId, std::function<void()> onRemove,
                           QWidget* parent = nullptr);

    [[nodiscard]] const std::string& pictureId() const { return m_id; }
    [[nodiscard]] QToolButton* removeButton() const { return m_remove; }
    // True once the picture's bytes decoded; false while the placeholder shows.
    [[nodiscard]] bool hasPicture() const { return !m_picture.isNull(); }
    [[nodiscard]] QSize sizeHint() const override { return {56, 56}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Decodes on a worker and shows the picture unless a newer answer of the store came first.
    QCoro::Task<void> decode(std::string bytes, int pixels, uint64_t generation);

    std::string m_id;
    QImage m_picture;
    QToolButton* m_remove;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    // Counts the store's answers, so a slow decode of an older one is dropped.
    uint64_t m_generation = 0;
};

}  // namespace tambrel::images::ui
