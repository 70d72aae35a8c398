#pragma once

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QDialog>
#include <coroutine>
#include <memory>

namespace tambrel::widgets {

// Awaits a dialog opened with open(): resumes once it finished or went away, from the event
// loop and never inside the signal, so no nested event loop runs. Keep it in a named variable:
// g++ 12 destroys temporaries inside a co_await expression twice.
struct DialogDone {
    QPointer<QDialog> dialog;
    bool await_ready() const noexcept { return dialog.isNull(); }
    void await_suspend(std::coroutine_handle<> h) const {
        auto resumed = std::make_shared<bool>(false);
        auto resume = [h, resumed] {
            if (*resumed) return;
            *resumed = true;
            QTimer::singleShot(0, [h] { h.resume(); });
        };
        QObject::connect(dialog.data(), &QDialog::finished, dialog.data(),
                         [resume](int) { resume(); });
        QObject::connect(dialog.data(), &QObject::destroyed, [resume] { resume(); });
    }
    void await_resume() const noexcept {}
};

}  // namespace tambrel::widgets
