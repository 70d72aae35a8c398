#pragma once

#include <QtWidgets/QWidget>
#include <functional>

namespace tambrel::widgets {

// The page that shows the front timeline full screen: its body (the timeline in its full-screen
// mode, made by the caller) fills the page inside the safe area. Escape while the page or its
// body has the focus asks the router to close the page, which the page's route may refuse; the
// key is handled either way.
class FullScreenTimelinePage : public QWidget {
    Q_OBJECT
public:
    explicit FullScreenTimelinePage(QWidget* timeline, QWidget* parent = nullptr);

    [[nodiscard]] QWidget* body() const { return m_body; }
    // A page shown over the window rather than as a route closes itself through `closer`,
    // which Escape then runs instead of asking the router.
    void setCloser(std::function<void()> closer) { m_closer = std::move(closer); }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool handleKey(QKeyEvent* event);

    QWidget* m_body;
    std::function<void()> m_closer;
};

}  // namespace tambrel::widgets
