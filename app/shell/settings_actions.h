#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <string_view>

#include "core/preferences/setting_enums.h"

namespace tambrel {
struct PkImportOptions;
namespace state {
class Container;
}
}  // namespace tambrel

namespace tambrel::shell {

// The actions of the settings screens. Each sets its holder's state first, so every screen that
// watches it follows at once, and then writes the key (the write's answer is not examined: a
// refused write is logged by the store and the new state stays until the next start).
//
// Clamped on set (state and stored value alike): the zoom to 0.5..2.0, the hold delay to
// 0..2000 ms, the key sequence wait to 300..2000 ms. The same clamps apply when the stored
// values are read.
//
// Ordering against the first load: setFrontConfirmation marks its holder touched before it sets
// the state, and setPkImportOptions counts a change first, so a load still running when the
// user chose does not overwrite the choice.
//
// Requires: `container` holds the opened preferences (preferenceStoreProvider); UI thread.

QCoro::Task<void> setZoomScale(state::Container& container, double zoom);
QCoro::Task<void> setPickupDelay(state::Container& container, int64_t ms);
QCoro::Task<void> setCardDraggingEnabled(state::Container& container, bool enabled);
QCoro::Task<void> setInstantGrabHandle(state::Container& container, bool enabled);
QCoro::Task<void> setCenterGrabZone(state::Container& container, bool enabled);
QCoro::Task<void> setSidewaysInstantPickup(state::Container& container, bool enabled);
QCoro::Task<void> setCardDetailsMenu(state::Container& container, bool enabled);
QCoro::Task<void> setKeyboardNavStyle(state::Container& container, KeyboardNavStyle style);
QCoro::Task<void> setKeySequenceTimeout(state::Container& container, int64_t ms);
QCoro::Task<void> setKeyboardTextFieldKeys(state::Container& container, bool enabled);
QCoro::Task<void> setKeyboardCancelLeavesScreen(state::Container& container, bool enabled);
QCoro::Task<void> setMarkdownFlavor(state::Container& container, MarkdownFlavor flavor);
QCoro::Task<void> setAutoDefaultMemberTags(state::Container& container, bool enabled);
QCoro::Task<void> setProxyTagAuthoring(state::Container& container, bool enabled);

// The tag import switch of one service.
enum class TagImportSource { PluralKit, SimplyPlural, Florality, Ampersand };
QCoro::Task<void> setImportTags(state::Container& container, TagImportSource source, bool enabled);

QCoro::Task<void> setFrontConfirmation(state::Container& container, bool enabled);
// Stored as {"setFront": …, "syncMemberDetails": …}.
QCoro::Task<void> setPkImportOptions(state::Container& container, PkImportOptions options);

// The one-line description shown under a text flavour's name.
[[nodiscard]] std::string_view markdownFlavorDescription(MarkdownFlavor flavor);

}  // namespace tambrel::shell
