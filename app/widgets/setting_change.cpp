/*
 * Runs setting writes detached from the caller and tells the person when one was not stored. The
 * two wrappers differ in how they learn of it: one catches SettingNotSavedError, the other reads a
 * false result.
 */
#include "widgets/setting_change.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "core/async/task_helpers.h"
#include "shell/settings_actions.h"
#include "widgets/snack_bar.h"

namespace tambrel::widgets {

namespace {

// Parameters are taken by value because the coroutine outlives the call that started it. Other
// exceptions pass through to startDetached.
QCoro::Task<void> awaitSettingChange(QPointer<QWidget> where, QCoro::Task<void> change) {
    try {
        co_await std::move(change);
    } catch (const shell::SettingNotSavedError&) {
        // The store has logged why; the person learns that the change lasts this session only.
        if (where) showFailureSnackBar(where, settingNotSavedSentence());
    }
}

QCoro::Task<void> awaitPreferenceWrite(QPointer<QWidget> where, QCoro::Task<bool> written) {
    const bool stored = co_await std::move(written);
    // `where` is tested after the wait, as the widget may be destroyed while the write is pending.
    if (!stored && where) showFailureSnackBar(where, settingNotSavedSentence());
}

}  // namespace

QString settingNotSavedSentence() {
    // Translations are looked up by this context and the exact source text, so changing either one
    // loses them.
    return QCoreApplication::translate("SettingChange",
                                       "Couldn't save this choice — it applies until you restart.");
}

void startSettingChange(QWidget* where, QCoro::Task<void> change, std::string scope,
                        std::string what) {
    startDetached(awaitSettingChange(QPointer<QWidget>(where), std::move(change)), std::move(scope),
                  std::move(what));
}

void startPreferenceWrite(QWidget* where, QCoro::Task<bool> written, std::string scope,
                          std::string what) {
    startDetached(awaitPreferenceWrite(QPointer<QWidget>(where), std::move(written)),
                  std::move(scope), std::move(what));
}

}  // namespace tambrel::widgets
