#pragma once

#include <QtCore/Qt>
#include <optional>
#include <string_view>

#include "core/preferences/setting_enums.h"

namespace tambrel::shell {

// The answer to "Save your changes before leaving?", in index order.
enum class UnsavedEditsChoice { Save, Discard, Cancel };
// "UnsavedEditsChoice.save", "UnsavedEditsChoice.discard", "UnsavedEditsChoice.cancel".
[[nodiscard]] std::string_view toText(UnsavedEditsChoice choice);

// The choice a key press answers in a style: vim takes S, D and Escape without modifiers; Emacs
// takes Ctrl+S, Ctrl+D and Ctrl+G with Control alone; off takes nothing. Keypad and Num Lock
// state do not matter.
[[nodiscard]] std::optional<UnsavedEditsChoice> unsavedEditsChoiceForKey(
    KeyboardNavStyle style, int key, Qt::KeyboardModifiers modifiers);

}  // namespace tambrel::shell
