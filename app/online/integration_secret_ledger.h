#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/serial_queue.h"

namespace tambrel {
class Clock;
class PreferenceStore;
}  // namespace tambrel

namespace tambrel::online {

class IntegrationTokenStore;

// One slot's last known value and when it was set (epoch ms); an empty value means disconnected.
struct IntegrationLedgerEntry {
    int64_t at = 0;
    std::string value;
    bool operator==(const IntegrationLedgerEntry&) const = default;
};

using SlotEntries = std::map<std::string, IntegrationLedgerEntry>;
// Scope ("global", or an address key for the per-address slotNames) → slot → entry.
using IntegrationLedger = std::map<std::string, SlotEntries>;

inline constexpr std::string_view kGlobalScope = "global";
// Received entries stamped further ahead than this are refused.
inline constexpr int64_t kLedgerFutureLimitMs = 300'000;

// The ledger's text form ({"scope": {"slot": {"at", "value"}}}) and back. Reading skips what is
// not of that shape; text that is not a JSON object reads as an empty ledger.
[[nodiscard]] std::string encodeLedger(const IntegrationLedger& ledger);
[[nodiscard]] IntegrationLedger decodeLedger(const std::string& text);

// The next time of a slot's entry: now, or the previous entry's time + 1 when now is not later,
// so one device's times for a slot strictly increase.
[[nodiscard]] int64_t nextLedgerTime(const std::optional<IntegrationLedgerEntry>& previous,
                                     int64_t nowMs);

// The per-integration "needs reconnect" marks ("integration_needs_reconnect." + kind).
class IntegrationReconnect {
public:
    IntegrationReconnect(PreferenceStore& preferences, std::function<void(std::string)> onChanged);
    [[nodiscard]] bool flag(const std::string& kind) const;
    // True stores the mark, false removes it; nothing when it already holds the value.
    QCoro::Task<void> setFlag(std::string kind, bool flag);

private:
    PreferenceStore& m_prefs;
    std::function<void(std::string)> m_onChanged;
};

// What an exchange wrote locally: the address and the slotNames applied.
struct SecretsApplied {
    std::string addressKey;
    std::set<std::string> slotNames;
};

// The device's ledger of integration secrets, kept in the token store. For each slot the newest
// entry wins on every device (equal times: the value greater as text); a disconnect is an empty
// value with a new time, so it spreads like any change. Every read-modify-write runs after the
// one before it. UI thread only; everything given must outlive the ledger.
class IntegrationSecretLedger {
public:
    struct Hooks {
        // Announced after received values were written locally.
        std::function<void(const SecretsApplied&)> applied;
        // The integration secrets changed here (not while received values are being applied).
        std::function<void()> secretsChanged;
    };
    IntegrationSecretLedger(IntegrationTokenStore& tokens, IntegrationReconnect& reconnect,
                            const Clock& clock, Hooks hooks);

    QCoro::Task<IntegrationLedger> load();
    QCoro::Task<void> save(const IntegrationLedger& ledger);
    // Records the local value of every slot (global ones, then the address's) that is set and
    // differs from its entry. An unreadable slot is skipped. True when an entry changed.
    QCoro::Task<bool> recordLocalValues(IntegrationLedger& ledger, std::string addressKey);
    // The global entries and the address's, recording local values first when asked.
    QCoro::Task<SlotEntries> viewFor(std::string addressKey, bool record);
    // Applies the received entries that win and answers their slotNames. A value that cannot be
    // applied keeps the old entry, to be tried again.
    QCoro::Task<std::set<std::string>> mergeRemote(std::string addressKey, SlotEntries received);
    // Removes these slotNames from every scope (exact names).
    QCoro::Task<void> forget(std::set<std::string> slotNames);
    // Records that this device disconnected a slot (the address for a per-address slot).
    QCoro::Task<void> noteDisconnect(std::string slot, std::optional<std::string> addressKey);

    // Raised by the stores when they change a secret; silent while received values are applied.
    void notifySecretsChanged();
    [[nodiscard]] int applyDepth() const { return m_applyDepth; }

private:
    IntegrationTokenStore& m_tokens;
    IntegrationReconnect& m_reconnect;
    const Clock& m_clock;
    Hooks m_hooks;
    SerialQueue m_lock;
    int m_applyDepth = 0;
};

}  // namespace tambrel::online
