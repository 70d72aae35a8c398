#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <functional>

namespace tambrel::widgets {

// The editor's save action: completes with true when the record was saved. May throw.
using SaveAction = std::function<QCoro::Task<bool>()>;

// The save button of an editor's top bar. A tap saves and closes the editor, a long press
// (500 ms) saves and stays; one save at a time, a spinner while it runs. It runs the editor's
// own save action and never saves anything itself. A save that throws is logged and told as
// "Couldn't save this — …" in the snack bar; the editor stays open.
//
// With an unavailable reason the button is a disabled save icon whose tooltip says why; when
// not visible (and not saving) it takes no room.
class EditorSaveButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;
    static constexpr const char* kTooltip = QT_TR_NOOP("Save (long press to save and stay)");

    EditorSaveButton(SaveAction onSave, QWidget* parent = nullptr);

    void setShown(bool visible);                       // the editor has changes to save
    void setUnavailableReason(const QString& reason);  // empty: saving is possible
    // What closes the editor after a tap saved: by default the page is popped (or "/" shown);
    // an editor in a sheet closes the sheet instead.
    void setCloseAction(std::function<void()> close) { m_close = std::move(close); }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool unavailable() const { return !m_reason.isEmpty(); }

    // One save; `closeAfter` is true for a tap and false for a long press.
    QCoro::Task<void> runSave(bool closeAfter);
    // The save of Ctrl+S: as a long press, when there is something to save; when saving is not
    // possible the snack bar says why.
    void saveAndStay();

    QSize sizeHint() const override;

signals:
    void saveFinished(bool saved);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void start(bool closeAfter);

    SaveAction m_onSave;
    std::function<void()> m_close;
    QString m_reason;
    bool m_shown = true;
    bool m_busy = false;
    bool m_pressed = false;
    bool m_longPressed = false;
    QTimer m_longPress;
    QTimer m_spin;
    int m_spinAngle = 0;
};

}  // namespace tambrel::widgets
