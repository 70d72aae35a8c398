#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QPointF>
#include <QtCore/QRect>
#include <QtCore/QRectF>
#include <QtGui/QImage>
#include <QtWidgets/QDialog>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QPainter;

namespace tambrel::widgets {
class LoadingScreen;
}

namespace tambrel::images::ui {

// ---- The geometry of the crop, in box coordinates -------------------------------------------

// A drag that starts this close to the crop box's bottom-right corner resizes it.
inline constexpr double kCropResizeReach = 24;
inline constexpr double kCropMinWidth = 40;

// The side of the square crop area for a screen this wide: its width less the dialog's insets
// (2 x 24) and inner space (2 x 20), kept within 160..480.
[[nodiscard]] double cropBoxSide(double screenWidth);

// Where the whole picture is drawn in the box (fitted, centred) and the first crop box: the
// largest box of the ratio inside the drawn picture, centred on it.
struct CropLayout {
    QRectF picture;
    QRectF crop;
};
[[nodiscard]] CropLayout fitCropImage(double boxSide, int width, int height, double aspect);

[[nodiscard]] bool dragResizes(QPointF start, const QRectF& crop);
// The crop box moved by `delta` from where the drag started, kept inside the drawn picture.
[[nodiscard]] QRectF movedCropBox(QPointF delta, const QRectF& start, const QRectF& picture);
// The crop box resized by the horizontal part of the drag, its top-left corner fixed, its ratio
// kept, at least 40 wide and never past the drawn picture.
[[nodiscard]] QRectF resizedCropBox(double deltaX, const QRectF& start, const QRectF& picture,
                                    double aspect);
// The pixels of a picture of `size` that the crop box covers.
[[nodiscard]] QRect cropPixelRect(QSize size, const QRectF& picture, const QRectF& crop);

class CropArea;

// The dialog that lets the user choose the part of a picture to keep, at a fixed ratio: drag the
// box to move it, drag its bottom-right corner to resize it. "Crop" closes it with that part as
// PNG bytes at the picture's own resolution; "Cancel" closes it with nothing. Bytes that are no
// picture show "Failed to decode image" and only "Cancel" does anything.
//
// Decoding and PNG encoding run on workers; a dialog closed meanwhile drops their results.
// UI thread only.
class CropImageDialog : public QDialog {
    Q_OBJECT
public:
    // `screenWidth` decides the size of the crop area.
    CropImageDialog(std::string bytes, double aspect, double screenWidth,
                    QWidget* parent = nullptr);
    ~CropImageDialog() override;

    [[nodiscard]] const std::optional<std::string>& croppedBytes() const { return m_result; }
    [[nodiscard]] bool isLoading() const { return m_loading; }
    [[nodiscard]] bool isCropping() const { return m_cropping; }
    [[nodiscard]] bool hasPicture() const { return !m_picture.isNull(); }
    [[nodiscard]] double boxSide() const { return m_side; }
    [[nodiscard]] const QRectF& pictureRect() const { return m_pictureRect; }
    [[nodiscard]] const QRectF& cropRect() const { return m_cropRect; }
    [[nodiscard]] QPushButton* cropButton() const { return m_crop; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }
    [[nodiscard]] QWidget* cropArea() const;

    void onPanStart(QPointF position);
    void onPanUpdate(QPointF position);
    void crop();

signals:
    // Decoding finished (with a picture or without).
    void loaded();

private:
    void start();
    void applyDecoded(QImage picture);
    void refreshButtons();

    std::string m_bytes;
    double m_aspect;
    double m_screenWidth;
    QImage m_picture;
    double m_side = 480;
    bool m_loading = true;
    bool m_cropping = false;
    QRectF m_pictureRect;
    QRectF m_cropRect;
    QPointF m_dragStart;
    QRectF m_dragRect;
    bool m_resizing = false;
    std::optional<std::string> m_result;

    CropArea* m_area;
    widgets::LoadingScreen* m_loadingView;
    QLabel* m_failed;
    QPushButton* m_cancel;
    QPushButton* m_crop;
    QWidget* m_ring;
};

// Opens the crop dialog over `parent` (modal) and answers the cropped PNG bytes, or none when
// it was cancelled or went away.
QCoro::Task<std::optional<std::string>> showCropDialog(QWidget* parent, std::string bytes,
                                                       double aspect);

}  // namespace tambrel::images::ui
