#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <optional>

#include "widgets/text_prompt_dialog.h"

class QWidget;

namespace tambrel::widgets {

// Opens the single-line prompt over `parent` (modal, deleted once closed) with the field
// focused, and gives its answer once it has closed: none for Cancel or a closed window.
//
// Requires: UI thread.
[[nodiscard]] QCoro::Task<std::optional<QString>> askText(TextPromptDialog::Options options,
                                                          QWidget* parent);

}  // namespace tambrel::widgets
