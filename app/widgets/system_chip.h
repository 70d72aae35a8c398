#pragma once

#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "widgets/system_summary.h"

class QPainter;

namespace tambrel::widgets {

// The compact chip of a system: avatar, name ("Tambrel" without an entry) and, as width allows,
// the kind icon and (for the switcher) an expand arrow. The whole chip is one button. The avatar
// is the system's picture, which the host loads and hands in (the remote pictures live above
// this room); without one the people icon stands in.
class SystemChip : public QWidget {
    Q_OBJECT
public:
    SystemChip(std::optional<SystemSummary> entry, bool switcher, std::function<void()> onTap,
               QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // The name the chip shows (before it is cut to its width).
    [[nodiscard]] QString shownName() const;
    // The name's lines as the chip draws them at its width: at most two, the second ending in an
    // ellipsis when the name needs more.
    [[nodiscard]] std::vector<QString> nameLines() const;
    // The system's picture, covering the avatar circle; a null image brings the icon back.
    void setPicture(QImage picture);
    [[nodiscard]] bool showsPicture() const { return !m_picture.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    [[nodiscard]] QFont nameFont() const;
    [[nodiscard]] int nameWidth() const;

    std::optional<SystemSummary> m_entry;
    bool m_switcher;
    std::function<void()> m_onTap;
    QImage m_picture;
};

// Paints a picture covering `circle` (cut at its longer side), clipped to the circle.
void paintCirclePicture(QPainter& painter, const QRectF& circle, const QImage& picture);

}  // namespace tambrel::widgets
