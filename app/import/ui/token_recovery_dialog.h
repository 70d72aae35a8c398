#pragma once

// The dialog that hands a stored integration token back to its owner: what the token is for,
// the token shortened (it is never drawn whole), a button that copies all of it, and a note that
// the clipboard forgets it again after a minute.

#include <QtCore/QString>
#include <cstdint>

#include "import/import_sources.h"

class QDialog;
class QWidget;

namespace tambrel {
class Clock;
}

namespace tambrel::importing::ui {

// How long a copied token stays on the clipboard: the clipboard is emptied after this when it
// still holds the token then.
inline constexpr int64_t kCopiedTokenClearMs = 60'000;

// Opens the recovery dialog for `token` of `source` over `parent`; it deletes itself when
// closed. The copy's clearing runs on `clock`, which must outlive it.
QDialog* openTokenRecoveryDialog(QWidget* parent, IntegrationSource source, const QString& token,
                                 Clock& clock);

}  // namespace tambrel::importing::ui
