/*
 * Connects an arrangement's stored text to the preference store through a pair of callbacks that
 * capture the store by reference.
 */
#include "table/table_arrangement_storage.h"

#include <utility>

#include "core/errors.h"
#include "core/preferences/preference_store.h"

namespace tambrel::table {

namespace {

// Key and text are taken by value so that the coroutine owns them while it is suspended. A refused
// write, reported as false, becomes an exception.
QCoro::Task<void> writeText(PreferenceStore& store, std::string key, std::string text) {
    QCoro::Task<bool> write = store.setString(std::move(key), std::move(text));
    const bool written = co_await std::move(write);
    if (!written) throw StateError(QStringLiteral("Table layout was not saved"));
}

}  // namespace

std::string homeTableStorageKey(const std::optional<std::string>& addressKey) {
    return "card_table_v1_" + addressKey.value_or("local");
}

TableArrangementStorage preferenceArrangementStorage(PreferenceStore& store) {
    TableArrangementStorage storage;
    storage.read = [&store](std::string key) -> QCoro::Task<std::optional<std::string>> {
        try {
            co_return store.getString(key);
        } catch (const PreferenceTypeError&) {
            co_return std::string();
        }
    };
    // Not a coroutine itself: the store is handed on as a parameter, so a suspended write does not
    // depend on this closure staying alive.
    storage.write = [&store](std::string key, std::string text) -> QCoro::Task<void> {
        return writeText(store, std::move(key), std::move(text));
    };
    return storage;
}

}  // namespace tambrel::table
