#pragma once

#include <QtCore/QTimer>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include "images/image_asset.h"

namespace tambrel::widgets {
class SmallSpinner;
}

namespace tambrel::images::ui {

// The cell of a role gallery: one stored picture drawn to cover the cell with corners rounded by
// 10, and its marks: "PRIMARY" at the top right for the slot's primary picture, "UPLOAD PENDING"
// (or "UPLOADING…" while busy) at the top left while its publication is still to come, a hosted
// mark at the bottom left once it is published, and a small ring at the bottom right while busy.
// A click (or Enter) is a tap; a press held for half a second, a right click or the menu key
// is a long press.
class PictureTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;

    explicit PictureTile(ImageAsset asset, bool busy = false, QWidget* parent = nullptr);

    void setBusy(bool busy);
    [[nodiscard]] const ImageAsset& asset() const { return m_asset; }
    [[nodiscard]] bool isBusy() const { return m_busy; }
    // The marks shown now, for tests and assistive technology: "PRIMARY", "UPLOAD PENDING" or
    // "UPLOADING…", "hosted".
    [[nodiscard]] QStringList marks() const;
    // The upload badge's text, or empty when none shows.
    [[nodiscard]] QString uploadBadge() const;

signals:
    void tapped();
    void longPressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refreshAccessibleName();

    ImageAsset m_asset;
    bool m_busy;
    QPixmap m_picture;
    bool m_pictureRead = false;
    QTimer m_hold;
    bool m_heldLong = false;
    widgets::SmallSpinner* m_spinner;
};

}  // namespace tambrel::images::ui
