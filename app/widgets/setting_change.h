#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <string>

class QWidget;

namespace tambrel::widgets {

// The sentence a setting change shows when the preferences file refused to keep it.
[[nodiscard]] QString settingNotSavedSentence();

// Lets `change`, one of the settings actions, run by itself. When its write is refused
// (shell::SettingNotSavedError), the failure snack bar nearest `where` says so once, unless
// `where` has gone meanwhile; the new setting holds all the same. Any other failure is logged as
// startDetached logs it, under `scope` and `what`. UI thread only.
void startSettingChange(QWidget* where, QCoro::Task<void> change, std::string scope,
                        std::string what);

// The same for a preference set straight through its notifier, whose answer tells whether the
// file took it: a refused write is said beside `where` once.
void startPreferenceWrite(QWidget* where, QCoro::Task<bool> written, std::string scope,
                          std::string what);

}  // namespace tambrel::widgets
