/*
 * Lets the user pick a part of a picture at a fixed ratio and hands it back as PNG bytes. Free
 * functions do the geometry in the coordinates of the square crop area, and one of them maps the
 * result to picture pixels. The dialog owns the picture, the crop box and the drag state; the area
 * widget paints from these and passes mouse positions back. Decoding starts in the constructor and
 * encoding on "Crop", both on workers whose results return through a QPointer to the dialog. The
 * awaitable function at the end opens the dialog, waits for it and collects the result.
 */
#include "images/ui/crop_image_dialog.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QBuffer>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "shell/theme_look.h"
#include "widgets/dialog_done.h"
#include "widgets/loading_screen.h"
#include "widgets/look.h"
#include "widgets/tool_painters.h"

namespace tambrel::images::ui {

namespace {

// Within [low, high]; when the bounds cross (a picture narrower than the box), the upper one
// wins, so the box never leaves the drawn picture.
double within(double value, double low, double high) {
    // std::clamp is undefined when the bounds cross. Here min has the last word: within(5, 10, 8)
    // first becomes 10, then 8.
    return std::min(std::max(value, low), high);
}

// Bytes that are no picture give a null QImage, and the dialog takes that null as its sign of
// failure.
QImage decodePicture(const std::string& bytes) {
    return QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()));
}

std::string encodePngBytes(const QImage& picture) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return out.toStdString();
}

// The turning ring "Crop" shows while it works: 16 x 16, stroke 2.
class ProgressRing : public QWidget {
public:
    explicit ProgressRing(QWidget* parent) : QWidget(parent) {
        setFixedSize(16, 16);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // 30 degrees every 80 ms make a full turn in 12 steps, just under a second.
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override {
        // With reduced motion the timer never starts and the arc stands still. Otherwise it runs
        // only while the ring is visible.
        if (!widgets::lookNotifier().reducedMotion()) m_timer.start(80);
    }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(palette().color(QPalette::ButtonText), 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Qt counts arc angles in sixteenths of a degree, counterclockwise, so the negative start
        // turns the ring clockwise. The rectangle is inset by 1 because half of the 2-pixel stroke
        // falls outside it.
        p.drawArc(QRectF(1, 1, 14, 14), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

}  // namespace

// ---- Geometry -----------------------------------------------------------------------------

double cropBoxSide(double screenWidth) { return std::clamp(screenWidth - 48 - 40, 160.0, 480.0); }

// Needs a height and an aspect above zero. For side 300, a 600 x 400 picture and aspect 1, r is
// 1.5, so the picture is drawn 300 x 200 at (0, 50). It is wider than the ratio, so its height
// sets the box: 200 x 200 at (50, 50).
CropLayout fitCropImage(double side, int width, int height, double aspect) {
    const double r = double(width) / double(height);
    const double drawnWidth = r > 1 ? side : r * side;
    const double drawnHeight = r > 1 ? side / r : side;
    const QRectF picture((side - drawnWidth) / 2, (side - drawnHeight) / 2, drawnWidth,
                         drawnHeight);
    double cropWidth = 0;
    double cropHeight = 0;
    if (drawnWidth / drawnHeight > aspect) {
        cropHeight = drawnHeight;
        cropWidth = aspect * cropHeight;
    } else {
        cropWidth = drawnWidth;
        cropHeight = cropWidth / aspect;
    }
    const QRectF crop(picture.left() + (drawnWidth - cropWidth) / 2,
                      picture.top() + (drawnHeight - cropHeight) / 2, cropWidth, cropHeight);
    return CropLayout{picture, crop};
}

// The reach is a circle around the corner, so a press a little outside the box resizes as well. A
// distance of exactly 24 still counts.
bool dragResizes(QPointF start, const QRectF& crop) {
    const QPointF d = start - crop.bottomRight();
    return std::hypot(d.x(), d.y()) <= kCropResizeReach;
}

// The delta is the whole way since the press, not the last step. The size never changes: with a
// picture from 0 to 480 and a box 360 wide, the left edge can go from 0 to 120.
QRectF movedCropBox(QPointF delta, const QRectF& start, const QRectF& picture) {
    const double left =
        within(start.left() + delta.x(), picture.left(), picture.right() - start.width());
    const double top =
        within(start.top() + delta.y(), picture.top(), picture.bottom() - start.height());
    return QRectF(left, top, start.width(), start.height());
}

// Height always follows from width, so the bottom check comes last and can only shrink the width,
// which keeps the right edge inside. Both edge checks come after the minimum width and win over
// it. With a picture of 480 x 360 at (0, 60), aspect 2 and a box at (40, 300), a far drag gives
// 480, then 440 for the right edge. Its height of 220 would pass 420, so the result is 240 x 120.
QRectF resizedCropBox(double deltaX, const QRectF& start, const QRectF& picture, double aspect) {
    double width = within(start.width() + deltaX, kCropMinWidth, picture.width());
    if (start.left() + width > picture.right()) width = picture.right() - start.left();
    double height = width / aspect;
    if (start.top() + height > picture.bottom()) {
        height = picture.bottom() - start.top();
        width = aspect * height;
    }
    return QRectF(start.left(), start.top(), width, height);
}

// Takes off the drawn picture's offset, then scales each axis on its own. A 600 x 400 picture
// drawn 300 x 200 at (0, 50) has a scale of 2, so the box (50, 50, 200, 200) becomes the pixels
// (100, 0, 400, 400). The picture must have at least one pixel each way, or the clamp bounds would
// cross.
QRect cropPixelRect(QSize size, const QRectF& picture, const QRectF& crop) {
    const int w = size.width();
    const int h = size.height();
    const double sx = w / picture.width();
    const double sy = h / picture.height();
    // std::round takes halves away from zero.
    const int x = std::clamp(int(std::round((crop.left() - picture.left()) * sx)), 0, w - 1);
    const int y = std::clamp(int(std::round((crop.top() - picture.top()) * sy)), 0, h - 1);
    // With fewer than 2 pixels left the lower bound gives way: the rectangle stays inside.
    const int cw = std::min(std::max(int(std::round(crop.width() * sx)), 2), w - x);
    const int ch = std::min(std::max(int(std::round(crop.height() * sy)), 2), h - y);
    return QRect(x, y, cw, ch);
}

// ---- The crop area ------------------------------------------------------------------------

class CropArea : public QWidget {
public:
    // The area keeps no crop box of its own to edit; it asks the dialog for the current one. Its
    // local mouse positions are already the box coordinates that the geometry functions use.
    explicit CropArea(CropImageDialog& dialog) : QWidget(&dialog), m_dialog(dialog) {
        setObjectName(QStringLiteral("cropArea"));
        setAccessibleName(tr("Crop area"));
    }
    // Borrowed, not copied: it points at the dialog's own image and stays null until a decode
    // succeeds.
    void setPicture(const QImage* picture) { m_picture = picture; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!m_picture || m_picture->isNull()) return;
        QPainter p(this);
        p.setClipRect(rect());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(m_dialog.pictureRect(), *m_picture);
        widgets::CropOverlayPainter(m_dialog.cropRect()).paint(p, QSizeF(size()));
        // Remembers the box as last drawn, for the repaint question in mouseMoveEvent.
        m_painted = m_dialog.cropRect();
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        m_dialog.onPanStart(event->position());
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // A move event names no button of its own; the held ones are in buttons().
        if (!(event->buttons() & Qt::LeftButton)) return;
        m_dialog.onPanUpdate(event->position());
        if (widgets::CropOverlayPainter(m_dialog.cropRect()).shouldRepaint(m_painted)) {
            update();
        }
    }

private:
    CropImageDialog& m_dialog;
    const QImage* m_picture = nullptr;
    QRectF m_painted;
};

// ---- The dialog ---------------------------------------------------------------------------

CropImageDialog::CropImageDialog(std::string bytes, double aspect, double screenWidth,
                                 QWidget* parent)
    : QDialog(parent), m_bytes(std::move(bytes)), m_aspect(aspect), m_screenWidth(screenWidth) {
    setObjectName(QStringLiteral("cropImageDialog"));
    setWindowTitle(tr("Crop image"));
    setModal(true);
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Dialog);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(0);
    // Ties the dialog to its layout's size, so it follows by itself when applyDecoded() gives the
    // area its final side.
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto* title = new QLabel(tr("Crop image"), this);
    title->setObjectName(QStringLiteral("cropTitle"));
    widgets::setTextRole(title, widgets::TextColorRole::Primary);
    widgets::setTextStyle(title, shell::TextRole::TitleLarge);
    column->addWidget(title);
    column->addSpacing(4);
    auto* hint = new QLabel(tr("Drag to reposition · drag corner handle to resize"), this);
    hint->setObjectName(QStringLiteral("cropHint"));
    hint->setWordWrap(true);
    widgets::setTextRole(hint, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(hint, shell::TextRole::BodySmall);
    column->addWidget(hint);
    column->addSpacing(12);

    m_area = new CropArea(*this);
    // m_side is still its initial 480 here; the side that fits the screen is set once decoding
    // ends.
    m_area->setFixedSize(int(m_side), int(m_side));
    auto* areaLayout = new QVBoxLayout(m_area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    m_loadingView = new widgets::LoadingScreen(tr("Loading image"), m_area);
    areaLayout->addWidget(m_loadingView);
    m_failed = new QLabel(tr("Failed to decode image"), m_area);
    m_failed->setObjectName(QStringLiteral("cropFailed"));
    m_failed->setAlignment(Qt::AlignCenter);
    widgets::setTextRole(m_failed, widgets::TextColorRole::Secondary);
    m_failed->hide();
    areaLayout->addWidget(m_failed);
    column->addWidget(m_area, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(0);
    buttons->addStretch(1);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    widgets::setButtonRole(m_cancel, widgets::ButtonRole::Text);
    m_cancel->setMinimumSize(72, 40);
    buttons->addWidget(m_cancel);
    buttons->addSpacing(8);
    m_crop = new QPushButton(tr("Crop"), this);
    m_crop->setObjectName(QStringLiteral("cropButton"));
    widgets::setButtonRole(m_crop, widgets::ButtonRole::Filled);
    m_crop->setMinimumSize(72, 40);
    // The ring is a child of the button but in no layout, so refreshButtons() places it by hand.
    m_ring = new ProgressRing(m_crop);
    m_ring->hide();
    buttons->addWidget(m_crop);
    column->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (!m_cropping) reject();
    });
    connect(m_crop, &QPushButton::clicked, this, [this] { crop(); });
    refreshButtons();
    // Must stay last. If the worker finishes before it is awaited, applyDecoded() runs inside this
    // call and touches the widgets made above. loaded() is then emitted before a caller can
    // connect, so callers should look at isLoading() first.
    start();
}

CropImageDialog::~CropImageDialog() = default;

// Defined here because the header only declares CropArea, and turning it into a QWidget pointer
// needs the full class.
QWidget* CropImageDialog::cropArea() const { return m_area; }

// The lambda captures nothing on purpose: captures would die with the lambda object when this
// function returns, while parameters live in the coroutine's frame. Dropping the returned task
// does not stop the coroutine.
void CropImageDialog::start() {
    auto decode = [](QPointer<CropImageDialog> self, std::string bytes) -> QCoro::Task<void> {
        QFuture<QImage> future =
            QtConcurrent::run([](std::string b) { return decodePicture(b); }, std::move(bytes));
        QImage picture = co_await future;
        // The dialog may have been destroyed while the worker ran; the picture is then thrown
        // away.
        if (!self) co_return;
        self->applyDecoded(std::move(picture));
    };
    (void)decode(QPointer<CropImageDialog>(this), m_bytes);
}

// Ends the loading state with or without a picture. The side comes first because the layout is
// computed from it, and m_loading is cleared before refreshButtons() reads it. For a null picture
// both rectangles stay empty and the failure text shows.
void CropImageDialog::applyDecoded(QImage picture) {
    m_side = cropBoxSide(m_screenWidth);
    m_picture = std::move(picture);
    m_loading = false;
    if (!m_picture.isNull()) {
        const CropLayout layout =
            fitCropImage(m_side, m_picture.width(), m_picture.height(), m_aspect);
        m_pictureRect = layout.picture;
        m_cropRect = layout.crop;
        m_area->setPicture(&m_picture);
    }
    m_area->setFixedSize(int(m_side), int(m_side));
    m_loadingView->hide();
    m_failed->setVisible(m_picture.isNull());
    refreshButtons();
    m_area->update();
    // Emitted last, so a listener finds the sizes, the boxes and the buttons already settled.
    emit loaded();
}

// Derives the look of both buttons from m_loading and m_cropping, so call it after changing
// either. The ring is centred anew each time because the button's width can have changed since.
void CropImageDialog::refreshButtons() {
    m_cancel->setEnabled(!m_cropping);
    m_crop->setEnabled(!m_loading && !m_cropping);
    m_crop->setText(m_cropping ? QString() : tr("Crop"));
    m_ring->move((m_crop->width() - m_ring->width()) / 2,
                 (m_crop->height() - m_ring->height()) / 2);
    m_ring->setVisible(m_cropping);
}

// Whether the drag moves or resizes is settled at the press and holds until the next one, even if
// the pointer later leaves the corner.
void CropImageDialog::onPanStart(QPointF position) {
    if (m_picture.isNull()) return;
    m_dragStart = position;
    m_dragRect = m_cropRect;
    m_resizing = dragResizes(position, m_cropRect);
}

// Works from the box as it was at the press, so clamping leaves no drift. With a box at left 60
// that can go no further than 120, a drag of 100 stops at 120, and going back to 10 gives 70.
void CropImageDialog::onPanUpdate(QPointF position) {
    if (m_picture.isNull()) return;
    const QPointF d = position - m_dragStart;
    m_cropRect = m_resizing ? resizedCropBox(d.x(), m_dragRect, m_pictureRect, m_aspect)
                            : movedCropBox(d, m_dragRect, m_pictureRect);
    m_area->update();
}

void CropImageDialog::crop() {
    // "Crop" is enabled after a failed decode too; the null check is what makes that click do
    // nothing. The m_cropping check keeps a second call from starting another encode.
    if (m_picture.isNull() || m_loading || m_cropping) return;
    m_cropping = true;
    refreshButtons();
    // copy() takes the pixels on the UI thread, so the worker gets an image of its own and never
    // touches m_picture.
    const QImage part = m_picture.copy(cropPixelRect(m_picture.size(), m_pictureRect, m_cropRect));
    auto encode = [](QPointer<CropImageDialog> self, QImage picture) -> QCoro::Task<void> {
        QFuture<std::string> future =
            QtConcurrent::run([](QImage p) { return encodePngBytes(p); }, std::move(picture));
        std::string bytes = co_await future;
        if (!self) co_return;
        // Stored before accept(), because whoever waits for the dialog to close reads the result
        // right after.
        self->m_result = std::move(bytes);
        self->accept();
    };
    (void)encode(QPointer<CropImageDialog>(this), part);
}

QCoro::Task<std::optional<std::string>> showCropDialog(QWidget* parent, std::string bytes,
                                                       double aspect) {
    QScreen* screen = parent ? parent->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    // Without a screen the width is taken as 568, the smallest that still gives the full 480 side.
    const double width = screen ? screen->availableGeometry().width() : 480 + 88;
    // The parent owns the dialog and may destroy it during the wait; the pointer is then null and
    // the answer is none.
    QPointer<CropImageDialog> dialog = new CropImageDialog(std::move(bytes), aspect, width, parent);
    // open() returns at once, unlike exec(), so no nested event loop runs; the coroutine does the
    // waiting.
    dialog->open();
    widgets::DialogDone done{dialog.data()};
    co_await done;
    std::optional<std::string> result;
    if (dialog) {
        result = dialog->croppedBytes();
        // Deleted from the event loop, so code of the dialog that may still be on the stack can
        // finish first. The result has been copied by then.
        dialog->deleteLater();
    }
    co_return result;
}

}  // namespace tambrel::images::ui
