/*
 * Keeps a ledger of integration secrets, each with the time of its last change, so that devices
 * can agree on the newest value. The ledger is stored as JSON text in the token store; it is
 * loaded, changed and saved inside m_lock, so two operations do not overwrite each other's result.
 * Local values are stamped when they are found to differ from the ledger, and received entries are
 * applied to the token store only if they win over the local ones. A disconnect is kept as an
 * entry with an empty value, so it can win like any other change. Reconnect flags are cleared
 * after a slot was applied or disconnected.
 */
#include "online/integration_secret_ledger.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "core/preferences/preference_store.h"
#include "online/integration_token_store.h"

namespace tambrel::online {
namespace {

constexpr std::string_view kLedgerTag = "IntegrationSecretLedger";
constexpr std::string_view kLedgerKey = "integration_sync_ledger";
constexpr std::string_view kReconnectPrefix = "integration_needs_reconnect.";

// These two slots hold a value per system; the remaining known slots are shared by all systems and
// live in the global scope.
bool perAddress(std::string_view slot) { return slot == kSlotPk || slot == kSlotProjectionCaps; }

bool knownSlot(std::string_view slot) {
    return perAddress(slot) || std::find(kGlobalIntegrationSlots.begin(),
                                         kGlobalIntegrationSlots.end(),
                                         slot) != kGlobalIntegrationSlots.end();
}

// For a global slot the address is ignored, so callers may pass an empty one.
std::string scopeOf(std::string_view slot, const std::string& addressKey) {
    return perAddress(slot) ? addressKey : std::string(kGlobalScope);
}

// The local entry is kept when it is newer, or as new with a value greater or equal as text.
bool localWins(const IntegrationLedgerEntry& local, const IntegrationLedgerEntry& received) {
    // The tie rule does not depend on which side is local: for "a" and "b" at time 100, both
    // devices end with "b". An empty value, meaning a disconnect, loses such a tie to any text.
    // Equal entries count as a local win, so receiving one again applies nothing.
    return local.at > received.at || (local.at == received.at && local.value >= received.value);
}

}  // namespace

std::string encodeLedger(const IntegrationLedger& ledger) {
    Json out = Json::object();
    for (const auto& [scope, entries] : ledger) {
        Json slotNames = Json::object();
        for (const auto& [slot, entry] : entries) {
            slotNames[slot] = Json{{"at", entry.at}, {"value", entry.value}};
        }
        out[scope] = std::move(slotNames);
    }
    return out.dump();
}

// Never fails on bad content: unreadable text gives an empty ledger, and a malformed entry is
// skipped without losing its neighbours. The time must be a JSON integer, so 5.0 or "5" drops the
// entry.
IntegrationLedger decodeLedger(const std::string& text) {
    IntegrationLedger out;
    Json parsed;
    try {
        parsed = parseJson(text);
    } catch (...) {
        logError(kLedgerTag,
                 "unreadable ledger ignored: " + errorMessage(std::current_exception()));
        return out;
    }
    if (!parsed.is_object()) return out;
    for (const auto& [scope, slotNames] : parsed.items()) {
        if (!slotNames.is_object()) continue;
        for (const auto& [slot, entry] : slotNames.items()) {
            if (!entry.is_object()) continue;
            const auto at = entry.find("at");
            const auto value = entry.find("value");
            if (at == entry.end() || !at->is_number_integer() || value == entry.end() ||
                !value->is_string()) {
                continue;
            }
            // The scope is created only here, so one without a valid entry does not appear in the
            // result.
            out[scope][slot] = {at->get<int64_t>(), value->get<std::string>()};
        }
    }
    return out;
}

// Keeps the times of a slot strictly rising even if the clock stands still or goes back; otherwise
// a new value could lose to the one it replaces. With a previous time of 1000, a clock at 900 or
// 1000 gives 1001, and a clock at 1500 gives 1500.
int64_t nextLedgerTime(const std::optional<IntegrationLedgerEntry>& previous, int64_t nowMs) {
    if (previous && previous->at >= nowMs) return previous->at + 1;
    return nowMs;
}

IntegrationReconnect::IntegrationReconnect(PreferenceStore& preferences,
                                           std::function<void(std::string)> onChanged)
    : m_prefs(preferences), m_onChanged(std::move(onChanged)) {}

// A flag that is missing or cannot be read counts as not set.
bool IntegrationReconnect::flag(const std::string& kind) const {
    try {
        return m_prefs.getBool(std::string(kReconnectPrefix) + kind).value_or(false);
    } catch (...) {
        return false;
    }
}

QCoro::Task<void> IntegrationReconnect::setFlag(std::string kind, bool wanted) {
    // Asking for the value the flag already has writes nothing and does not run the callback.
    if (flag(kind) == wanted) co_return;
    const std::string key = std::string(kReconnectPrefix) + kind;
    bool saved = false;
    if (wanted) {
        auto setting = m_prefs.setBool(key, true);
        saved = co_await std::move(setting);
    } else {
        // Clearing removes the key instead of storing false; flag reads a missing key as false, so
        // the two mean the same.
        auto removing = m_prefs.remove(key);
        saved = co_await std::move(removing);
    }
    if (!saved) {
        logError("IntegrationReconnect", "flag for " + kind + " not saved: the preferences file "
                                                              "could not be written");
    }
    if (m_onChanged) m_onChanged(kind);
}

IntegrationSecretLedger::IntegrationSecretLedger(IntegrationTokenStore& tokens,
                                                 IntegrationReconnect& reconnect,
                                                 const Clock& clock, Hooks hooks)
    : m_tokens(tokens), m_reconnect(reconnect), m_clock(clock), m_hooks(std::move(hooks)) {}

// Missing or empty text is an empty ledger, but a failed read raises. Treating that as empty would
// let the caller's next save replace the stored ledger with a nearly empty one.
QCoro::Task<IntegrationLedger> IntegrationSecretLedger::load() {
    auto reading = m_tokens.readOrThrow(std::string(kLedgerKey));
    const std::optional<std::string> text = co_await std::move(reading);
    if (!text || text->empty()) co_return IntegrationLedger{};
    co_return decodeLedger(*text);
}

QCoro::Task<void> IntegrationSecretLedger::save(const IntegrationLedger& ledger) {
    auto writing = m_tokens.write(std::string(kLedgerKey), encodeLedger(ledger));
    co_await std::move(writing);
}

// Brings the ledger up to date with the token store and returns whether it needs saving. It
// neither locks nor saves by itself, so the caller must hold m_lock and save on true.
QCoro::Task<bool> IntegrationSecretLedger::recordLocalValues(IntegrationLedger& ledger,
                                                             std::string addressKey) {
    std::vector<std::string> slotNames(kGlobalIntegrationSlots.begin(), kGlobalIntegrationSlots.end());
    slotNames.emplace_back(kSlotPk);
    slotNames.emplace_back(kSlotProjectionCaps);
    bool changed = false;
    for (const std::string& slot : slotNames) {
        std::optional<std::string> value;
        try {
            auto reading = m_tokens.readSlotValue(slot, addressKey);
            value = co_await std::move(reading);
        } catch (...) {
            logError(kLedgerTag, slot + " unreadable, not synced: " +
                                     errorMessage(std::current_exception()));
            // An unreadable slot keeps the entry it had; it is not taken for a disconnect.
            continue;
        }
        // An empty local value never writes an entry: disconnects are noted on their own.
        if (!value || value->empty()) continue;
        SlotEntries& scope = ledger[scopeOf(slot, addressKey)];
        const auto it = scope.find(slot);
        // An unchanged value keeps its old time. Stamping it anew would make an old secret look
        // newer than a real change made on another device.
        if (it != scope.end() && it->second.value == *value) continue;
        const std::optional<IntegrationLedgerEntry> previous =
            it == scope.end() ? std::nullopt : std::optional(it->second);
        scope[slot] = {nextLedgerTime(previous, m_clock.nowMs()), *value};
        changed = true;
    }
    co_return changed;
}

// Returns the global entries together with those of one system. With record set, local changes are
// stamped and saved first, so the view shows the current values; without it the stored ledger is
// only read.
QCoro::Task<SlotEntries> IntegrationSecretLedger::viewFor(std::string addressKey, bool record) {
    auto viewing = m_lock.run([this, addressKey, record]() -> QCoro::Task<SlotEntries> {
        auto loading = load();
        IntegrationLedger ledger = co_await std::move(loading);
        if (record) {
            auto recording = recordLocalValues(ledger, addressKey);
            if (co_await std::move(recording)) {
                auto saving = save(ledger);
                co_await std::move(saving);
            }
        }
        SlotEntries view = ledger[std::string(kGlobalScope)];
        for (const auto& [slot, entry] : ledger[addressKey]) {
            // A global slot that stands under an address is left out, so it cannot replace the
            // entry from the global scope.
            if (perAddress(slot)) view[slot] = entry;
        }
        co_return view;
    });
    co_return co_await std::move(viewing);
}

// Returns the slots whose received value was written to the token store. A slot that fails is
// logged and skipped, so the others still go through.
QCoro::Task<std::set<std::string>> IntegrationSecretLedger::mergeRemote(std::string addressKey,
                                                                         SlotEntries received) {
    auto merging = m_lock.run([this, addressKey,
                               received]() -> QCoro::Task<std::set<std::string>> {
        auto loading = load();
        IntegrationLedger ledger = co_await std::move(loading);
        // Local changes are stamped before the comparison. Otherwise a secret changed since the
        // last recording would be judged by its old time and could be overwritten by an older
        // received one.
        auto recording = recordLocalValues(ledger, addressKey);
        bool changed = co_await std::move(recording);
        std::set<std::string> applied;
        // Entries further ahead than this are refused. Once accepted, such a time would carry over
        // to every later local change of the slot, because nextLedgerTime steps on from it rather
        // than going back to the clock.
        const int64_t limit = m_clock.nowMs() + kLedgerFutureLimitMs;
        for (const auto& [slot, entry] : received) {
            if (!knownSlot(slot)) continue;
            if (entry.at > limit) {
                logError(kLedgerTag, slot + " received with a time ahead of this device's clock; "
                                            "not applied");
                continue;
            }
            SlotEntries& scope = ledger[scopeOf(slot, addressKey)];
            const auto it = scope.find(slot);
            if (it != scope.end() && localWins(it->second, entry)) continue;
            if (it != scope.end() && it->second == entry) continue;
            // Raised during the write so that notifySecretsChanged stays silent and a received
            // value is not announced as a local change. Both ways out of the write must lower it
            // again, or the hook would stay muted.
            ++m_applyDepth;
            try {
                auto applying = m_tokens.applySlotValue(
                    slot, entry.value,
                    perAddress(slot) ? std::optional<std::string>(addressKey) : std::nullopt);
                co_await std::move(applying);
            } catch (...) {
                --m_applyDepth;
                logError(kLedgerTag,
                         slot + " not applied: " + errorMessage(std::current_exception()));
                continue;
            }
            --m_applyDepth;
            // Recorded only after the write succeeded; after a failure the old entry stays and the
            // same received entry can win again at the next merge. The received time is kept as it
            // is, so the devices hold equal entries.
            scope[slot] = entry;
            applied.insert(slot);
            changed = true;
        }
        // Also true if only the recording of local values changed something, even when no received
        // entry was applied.
        if (changed) {
            auto saving = save(ledger);
            co_await std::move(saving);
        }
        co_return applied;
    });
    // Flags and the hook are dealt with after the locked part has ended, so a hook that comes back
    // to the ledger finds it saved.
    std::set<std::string> applied = co_await std::move(merging);
    for (const std::string& slot : applied) {
        auto clearing = m_reconnect.setFlag(slot, false);
        co_await std::move(clearing);
    }
    if (!applied.empty() && m_hooks.applied) m_hooks.applied({addressKey, applied});
    co_return applied;
}

// Erases the slots from every scope and leaves no entry behind. Unlike a disconnect this does not
// count as a change: a received entry can fill the slot again, and a value still in the token
// store is recorded anew. Failures are logged, not thrown.
QCoro::Task<void> IntegrationSecretLedger::forget(std::set<std::string> slotNames) {
    try {
        auto forgetting = m_lock.run([this, slotNames]() -> QCoro::Task<void> {
            auto loading = load();
            IntegrationLedger ledger = co_await std::move(loading);
            for (auto& [scope, entries] : ledger) {
                for (const std::string& slot : slotNames) entries.erase(slot);
            }
            auto saving = save(ledger);
            co_await std::move(saving);
        });
        co_await std::move(forgetting);
    } catch (...) {
        logError(kLedgerTag, "forget failed: " + errorMessage(std::current_exception()));
    }
}

// Stores an empty value under a fresh time. recordLocalValues skips empty values, so a local
// disconnect gets into the ledger only through here. For an entry at 1000 and a clock at 900, the
// disconnect is stamped 1001 and still wins over the old value.
QCoro::Task<void> IntegrationSecretLedger::noteDisconnect(std::string slot,
                                                          std::optional<std::string> addressKey) {
    try {
        if (perAddress(slot) && !addressKey) {
            // Caught by the handler below, so a missing address is logged and the caller sees no
            // exception.
            throw ArgumentError("the slot is kept per system and no system was given");
        }
        auto noting = m_lock.run([this, slot, addressKey]() -> QCoro::Task<void> {
            auto loading = load();
            IntegrationLedger ledger = co_await std::move(loading);
            // The empty fallback is reached only for global slots, where scopeOf does not use the
            // address.
            SlotEntries& scope = ledger[scopeOf(slot, addressKey.value_or(""))];
            const auto it = scope.find(slot);
            const std::optional<IntegrationLedgerEntry> previous =
                it == scope.end() ? std::nullopt : std::optional(it->second);
            scope[slot] = {nextLedgerTime(previous, m_clock.nowMs()), ""};
            auto saving = save(ledger);
            co_await std::move(saving);
        });
        co_await std::move(noting);
        auto clearing = m_reconnect.setFlag(slot, false);
        co_await std::move(clearing);
        // Comes after the save, so a hook that reads the ledger already sees the disconnect; if
        // noting it failed, the hook is not run.
        notifySecretsChanged();
    } catch (...) {
        logError(kLedgerTag, "disconnect of " + slot + " not noted: " +
                                 errorMessage(std::current_exception()));
    }
}

void IntegrationSecretLedger::notifySecretsChanged() {
    // Above zero while mergeRemote writes a received value; passing that on would report another
    // device's change as one made here.
    if (m_applyDepth > 0) return;
    if (m_hooks.secretsChanged) m_hooks.secretsChanged();
}

}  // namespace tambrel::online
