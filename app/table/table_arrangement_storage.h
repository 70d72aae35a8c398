#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

#include "table/table_arrangement.h"

namespace tambrel {
class PreferenceStore;
}

namespace tambrel::table {

// The preferences key of the home table's arrangement: "card_table_v1_" and the viewed system's
// address text key, or "card_table_v1_local" when no system is viewed. Each system keeps its own
// arrangement.
[[nodiscard]] std::string homeTableStorageKey(const std::optional<std::string>& addressKey);

// Where a workspace reads and writes its stored arrangement text. `read` answers none when
// nothing is stored; `write` completes once the text is stored and throws otherwise.
struct TableArrangementStorage {
    std::function<QCoro::Task<std::optional<std::string>>(std::string key)> read;
    std::function<QCoro::Task<void>(std::string key, std::string text)> write;
};

// The preferences file as a workspace's storage. A value under the key that is not a text reads
// as an unreadable text (the table then parks every container) rather than failing the restore.
// Requires: `store` outlives every task the storage starts.
[[nodiscard]] TableArrangementStorage preferenceArrangementStorage(PreferenceStore& store);

}  // namespace tambrel::table
