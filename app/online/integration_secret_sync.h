#pragma once

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/state/state_container.h"
#include "online/integration_secret_ledger.h"
#include "sync/dripdrop_listing.h"
#include "sync/pass_side_sync.h"
#include "sync/payload_transfer.h"
#include "willow/willow_address.h"
#include "willow/willow_entry.h"
#include "willow/willow_path.h"

namespace tambrel::graph {
class WillowKeystoreInterface;
}
namespace tambrel::sync {
class NativeCrypto;
namespace wtp {
class WtpSession;
}
}  // namespace tambrel::sync

namespace tambrel::online {

// The labels of the two keys that seal a system's integration secrets, derived from its
// namespace secret.
inline constexpr std::string_view kIntegrationPathKeyLabel = "tambrel/secrets/integrations/path/v1";
inline constexpr std::string_view kIntegrationContentKeyLabel =
    "tambrel/secrets/integrations/content/v1";
// The first path component of every secret entry.
inline constexpr std::string_view kSecretPathRoot = "s";

// One received secret as its payload carries it.
struct SecretPayload {
    std::string slot;
    IntegrationLedgerEntry entry;
    bool operator==(const SecretPayload&) const = default;
};

// {"at", "slot", "v": 1, "value"}, in this order, as UTF-8 JSON.
[[nodiscard]] std::string encodeSecretPayload(const std::string& slot,
                                              const IntegrationLedgerEntry& entry);
// The slot and entry of a payload; none unless it is a JSON object with "v" 1, a text "slot", an
// integer "at" and a text "value".
[[nodiscard]] std::optional<SecretPayload> parseSecretPayload(const std::string& text);

// A map that empties itself when an insertion finds it holding more than 511 items, so it never
// grows without bound over a long session.
template <typename Item>
class BoundedCache {
public:
    static constexpr size_t kLimit = 511;
    [[nodiscard]] const Item* find(const std::string& key) const {
        auto it = m_items.find(key);
        return it == m_items.end() ? nullptr : &it->second;
    }
    void put(const std::string& key, Item item) {
        if (m_items.size() > kLimit) m_items.clear();
        m_items.insert_or_assign(key, std::move(item));
    }
    [[nodiscard]] size_t size() const { return m_items.size(); }

private:
    std::map<std::string, Item> m_items;
};

// One ledger entry sealed for sending.
struct SealedSecret {
    willow::PayloadDigest digest;
    base::Bytes sealed;
    willow::WillowPath path;
};

// A received entry that opened: its entry and slot.
struct DecodedSecret {
    IntegrationLedgerEntry entry;
    std::string slot;
};

// Caches of sealed outgoing and decoded received secrets (sealing is deterministic, so a cached
// seal equals a fresh one). The container holds the application's, shared by every pass.
// UI thread only.
struct IntegrationSecretCaches {
    BoundedCache<SealedSecret> sealed;    // ns hex, NUL, slot, NUL, at, NUL, value
    BoundedCache<DecodedSecret> decoded;  // ns hex, NUL, path key, NUL, base64url digest
};

extern const state::Provider<std::shared_ptr<IntegrationSecretCaches>>
    integrationSecretCachesProvider;

// One outgoing secret: the entry to send, its sealed payload and its slot.
struct OutgoingSecret {
    willow::WillowEntry entry;
    base::Bytes sealed;
    std::string slot;
};

// Exchanges a system's integration secrets with one peer (the sync server or a LAN device) as
// end-to-end encrypted entries of the system's namespace: one entry per slot at the encrypted
// path ("s", slot), its payload the sealed secret. Every device writes in its own subspace and
// reads all of them; for each slot the newest entry wins (the ledger decides). A received entry
// that does not open, parse, match its path or names a slot this build does not know is skipped
// and logged without its content; one stamped more than 300 s ahead of this device's clock is
// refused. Entries are signed with the system's namespace key, which the peers verify.
//
// Made for one session. Requires: the keystore, the ledger, the native crypto (may be null) and
// the listing context's clock outlive the object and its tasks. UI thread only.
class IntegrationSecretSync final : public sync::PassSideSync {
public:
    struct Parts {
        std::shared_ptr<sync::wtp::WtpSession> session;
        graph::WillowKeystoreInterface* keystore = nullptr;
        IntegrationSecretLedger* ledger = nullptr;
        // Signs with the namespace key (entries, capabilities); none: the sign of the keystore,
        // which must then be the application's.
        std::function<QCoro::Task<std::array<uint8_t, 64>>(willow::WillowAddress, base::Bytes)>
            signNamespace;
        sync::NativeCrypto* native = nullptr;
        sync::PayloadVerification verification;
        sync::ListingContext listing;               // its clock gives the times
        IntegrationSecretCaches* caches = nullptr;  // none: caches of this object's own
        // Whether a system's secrets travel at all (the systems the user owns); none: all.
        std::function<bool(const willow::WillowAddress&)> carries;
        std::shared_ptr<void> keepAlive;  // keeps what the pointers refer to
    };
    // Throws ArgumentError without a session, a keystore, a ledger, a clock or a signer.
    explicit IntegrationSecretSync(Parts parts);

    // Slots applied from the peer; a failure is logged and gives 0.
    [[nodiscard]] QCoro::Task<int64_t> pull(willow::WillowAddress address) override;
    [[nodiscard]] QCoro::Task<int64_t> pullSlot(willow::WillowAddress address,
                                                std::optional<std::string> slot);
    // Entries the peer accepted; a failure is logged and gives 0.
    [[nodiscard]] QCoro::Task<int64_t> push(willow::WillowAddress address) override;
    // The entries a push would send now, local values recorded first; a failure gives none.
    [[nodiscard]] QCoro::Task<std::vector<willow::WillowEntry>> localEntries(
        willow::WillowAddress address) override;

    // One exchange: merge what the peer holds, then (push mode) write what it lacks. Throws.
    [[nodiscard]] QCoro::Task<int64_t> run(willow::WillowAddress address, bool push,
                                           std::optional<std::string> slot);
    // The ledger's entries for the address, sealed (recording local values first when asked).
    [[nodiscard]] QCoro::Task<std::vector<OutgoingSecret>> outgoingEntries(
        willow::WillowAddress address, bool record, std::optional<std::string> slot);

private:
    struct Keys;
    [[nodiscard]] QCoro::Task<std::shared_ptr<Keys>> keysFor(willow::WillowAddress address,
                                                             bool withWrite);
    [[nodiscard]] QCoro::Task<std::vector<OutgoingSecret>> outgoingWith(
        willow::WillowAddress address, bool record, std::optional<std::string> slot,
        std::shared_ptr<Keys> keys);
    [[nodiscard]] QCoro::Task<std::optional<DecodedSecret>> decodeEntry(
        willow::WillowAddress address, willow::WillowEntry entry, std::shared_ptr<Keys> keys);
    [[nodiscard]] QCoro::Task<bool> putEntry(willow::WillowAddress address, base::Bytes writeCap,
                                             willow::WillowEntry entry, base::Bytes sealed,
                                             std::string slot);
    [[nodiscard]] QCoro::Task<int64_t> runLogged(willow::WillowAddress address, bool push,
                                                 std::optional<std::string> slot);

    Parts m_parts;
    std::unique_ptr<IntegrationSecretCaches> m_ownCaches;
};

}  // namespace tambrel::online
