#pragma once

#include <QtGui/QImage>
#include <QtWidgets/QWidget>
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
// `onRemove`. It follows the store of the container above it.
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
    std::string m_id;
    QImage m_picture;
    QToolButton* m_remove;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
};

}  // namespace tambrel::images::ui
