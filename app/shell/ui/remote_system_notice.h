#pragma once

#include <QtWidgets/QDialog>

namespace tambrel::state {
class Container;
}

namespace tambrel::shell {
class Router;
}

namespace tambrel::shell::ui {

// The bottom sheet telling the user that a remote system (a copy of another person's system)
// is read-only: a drag handle, a chat-bubble outline, "REMOTE SYSTEM" and where to browse or
// remove the copy. It has no buttons; Esc or a click outside closes it. Deletes itself when
// closed.
class RemoteSystemNotice : public QDialog {
    Q_OBJECT
public:
    explicit RemoteSystemNotice(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

// Opens the notice over `context`'s window.
RemoteSystemNotice* showRemoteSystemNotice(QWidget* context);

// Keeps the editors away from remote systems: when `router` opens the member editor ("/member/new",
// "/member/:id/edit") or the system editor ("/system/edit") for a remote system (the page's
// viewed system, else the active one), the page is closed again and the notice shown over
// `window`'s window. Lives as a child of `window`.
//
// Requires: `router` and `container` outlive `window`. UI thread only.
void guardRemoteSystemEditors(QWidget* window, Router& router, state::Container& container);

}  // namespace tambrel::shell::ui
