#pragma once

#include <QtCore/QPoint>
#include <QtWidgets/QWidget>
#include <functional>
#include <string>

#include "core/state/state_container.h"
#include "widgets/system_summary.h"

class QImage;
class QLabel;
class QMimeData;
class QTimer;

namespace tambrel::members::ui {

// The mime type that carries a dragged system's address between switcher rows.
inline constexpr const char* kSystemAddressMimeType = "application/x-tambrel-system-address";

// Loads the picture at `url` through the container's picture cache for `host` (which owns the
// load and stops it when it goes) and hands each picture that arrives to `apply`. Nothing for an
// empty URL or without a cache: the host keeps its stand-in.
void followSystemPicture(state::Container& container, QWidget* host, const std::string& url,
                         std::function<void(const QImage&)> apply);

// One system in the system switcher: avatar, name and subtitle, the caller's status view, the
// kind icon and the delete button. Tapping runs the tap action. After a 500 ms press the row
// can be dragged (carrying its address); a row with a drop action takes another system dropped
// on it, outlined in the accent while one it would take hovers over it.
class SystemSwitcherRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;

    struct Actions {
        std::function<void()> onTap;
        std::function<void()> onDelete;
        std::function<void(const std::string& address)> onDrop;  // none: takes no drops
        std::function<bool(std::string_view address)> accept;    // none: takes every other system
    };

    // `status` is the per-system status view (the sync subsystem's); the row takes it over.
    SystemSwitcherRow(std::string address, widgets::SystemSummary entry, Actions actions,
                      bool active, bool highlighted, QWidget* status = nullptr,
                      QWidget* parent = nullptr);

    [[nodiscard]] const std::string& address() const { return m_address; }
    [[nodiscard]] QString subtitle() const;
    [[nodiscard]] bool dropHighlighted() const { return m_dropHover; }
    [[nodiscard]] bool dragArmed() const { return m_dragArmed; }
    // The fill and outline the row is drawn with now.
    [[nodiscard]] shell::Argb backgroundColor() const;
    [[nodiscard]] shell::Argb borderColor() const;
    [[nodiscard]] double borderWidth() const;

    // The data a drag of this row carries.
    [[nodiscard]] QMimeData* dragData() const;
    [[nodiscard]] bool acceptsDrop(const QMimeData* mime) const;
    // The system's picture over the avatar circle; a null image brings the people icon back.
    void setPicture(const QImage& picture);
    [[nodiscard]] bool showsPicture() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void startDrag();

    std::string m_address;
    widgets::SystemSummary m_entry;
    Actions m_actions;
    bool m_active;
    bool m_highlighted;
    bool m_dropHover = false;
    bool m_dragArmed = false;
    bool m_dragging = false;
    QPoint m_pressAt;
    QTimer* m_longPress;
    QLabel* m_subtitle;
    QWidget* m_avatar = nullptr;
};

}  // namespace tambrel::members::ui
