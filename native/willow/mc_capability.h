#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "willow/ranges.h"
#include "willow/willow_address.h"
#include "willow/willow_enums.h"
#include "willow/willow_path.h"
#include "willow/willow_types.h"

namespace tambrel::willow {

class ByteReader;

// One step of a capability's delegation chain: the key it hands the right to, the (narrower)
// area it hands over, and the previous holder's signature over the handover message.
struct McDelegation {
    Id32 delegatee{};
    WillowArea area;
    Signature64 signature{};

    // Copies the bytes; argument errors "delegatee must be 32 bytes", "signature must be 64
    // bytes", in this order.
    [[nodiscard]] static base::Result<McDelegation> create(base::ByteView delegatee,
                                                           WillowArea area,
                                                           base::ByteView signature);

    // {"delegatee": hex, "area": area JSON, "signature": hex}.
    [[nodiscard]] nlohmann::ordered_json toJson() const;

    friend bool operator==(const McDelegation&, const McDelegation&) = default;
};

// Signs a message with one key and returns the 64-byte signature (for example the namespace
// key through the keystore, or a subspace key). Called synchronously.
using MessageSigner = std::function<base::Result<Signature64>(base::ByteView message)>;

// The right to read or write part of a namespace, held by a receiver key. An owned namespace's
// capability carries an initial authorisation signed by the namespace key; a communal
// namespace's capability is rooted in the user's own subspace. Either may be extended by a
// chain of delegations, each signed by the previous holder.
//
// An immutable value. Thread-safe as any const value is.
class McCapability {
public:
    // Copies every byte string. Argument errors, in this order: "grantedNamespace must be 32
    // bytes", "receiver must be 32 bytes", "initialAuthorization must be 64 bytes" (only when
    // present), "initialUserKey must be 32 bytes" (only when present).
    [[nodiscard]] static base::Result<McCapability> create(
        base::ByteView grantedNamespace, McAccessMode accessMode, WillowArea grantedArea,
        base::ByteView receiver, std::vector<McDelegation> delegations = {},
        std::optional<base::ByteView> initialAuthorization = std::nullopt,
        std::optional<base::ByteView> initialUserKey = std::nullopt);

    // Write access over the full area for the namespace id itself as receiver, without initial
    // authorisation or delegations: the token of every record of a Drop file.
    [[nodiscard]] static McCapability namespaceWrite(const Id32& namespaceId);

    [[nodiscard]] const Id32& grantedNamespace() const { return m_namespace; }
    [[nodiscard]] McAccessMode accessMode() const { return m_mode; }
    [[nodiscard]] const WillowArea& grantedArea() const { return m_grantedArea; }
    [[nodiscard]] const Id32& receiver() const { return m_receiver; }
    [[nodiscard]] const std::vector<McDelegation>& delegations() const { return m_delegations; }
    [[nodiscard]] const std::optional<Signature64>& initialAuthorization() const {
        return m_initialAuthorization;
    }
    [[nodiscard]] const std::optional<Id32>& initialUserKey() const { return m_initialUserKey; }

    // Owned exactly when an initial authorisation is present.
    [[nodiscard]] bool is_owned() const { return m_initialAuthorization.has_value(); }
    // The receiver without delegations; else initialUserKey, or the namespace id without one.
    [[nodiscard]] const Id32& userKey() const;
    // The full area when owned, the user key's subspace when communal.
    [[nodiscard]] AreaBounds root_area() const;

    // Header byte (0x80 owned, 0x40 write, the low 6 bits the width-6 CompactU64 tag of the
    // delegation count), namespace id, user key, [initial authorisation], the count's body,
    // then each delegation as area-in-area against the previous area, delegatee, signature.
    // Fails with "area cannot be encoded relative to a non-including area" when a delegation's
    // area is not inside its predecessor's.
    [[nodiscard]] base::Result<base::Bytes> encode() const;

    // The message the holder before delegation `index` signs to hand it over:
    //  - first delegation of an owned capability: its area relative to the full area, the
    //    initial authorisation, the delegatee;
    //  - first delegation of a communal capability: 1 for write or 0 for read, the namespace id,
    //    its area relative to the user key's subspace, the delegatee;
    //  - any later delegation: its area relative to the previous delegation's area, the previous
    //    delegation's signature, the delegatee.
    // Fails with an out-of-range error "delegationIndex: Value not in range" for an index past
    // the chain.
    [[nodiscard]] base::Result<base::Bytes> handover(size_t index) const;

    // A copy extended by one delegation of `area` to `delegatee`, signed by `signAsReceiver`
    // (the current receiver's key) over the handover message.
    [[nodiscard]] base::Result<McCapability> delegate(const WillowArea& area, const Id32& delegatee,
                                                      const MessageSigner& signAsReceiver) const;

    // Whether the capability is valid: the namespace id's ownership bit matches the kind; an
    // owned capability's initial authorisation is the namespace key's signature over the mode
    // byte (0x02 read, 0x03 write) and the user key; the receiver is the last delegatee (or the
    // user key); each delegation's area lies inside the previous area and its signature is the
    // previous holder's over its handover message. Every signature goes through the strict
    // pre-checks first.
    [[nodiscard]] bool is_valid() const;

    // Whether the capability grants the entry at (subspace, path, timestamp): with delegations,
    // the last delegation's area includes it; without, an owned capability grants every entry
    // of its namespace and a communal one the entries in the user key's subspace. A path
    // beyond the path limits is never granted. The namespace is not compared here.
    [[nodiscard]] bool grants_entry(const Id32& subspaceId, const WillowPath& path,
                                    int64_t timestamp) const;

    // "grantedNamespace", "accessMode", "grantedArea", "receiver", "delegations"; the initial
    // authorisation and user key are not written.
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    // "McCapability(ns=" + 16 hex digits + "… " + "read"/"write" + " recv=" + 16 hex + "…)".
    [[nodiscard]] std::string toString() const;

    friend bool operator==(const McCapability&, const McCapability&) = default;

private:
    McCapability() = default;

    Id32 m_namespace{};
    McAccessMode m_mode = McAccessMode::Read;
    WillowArea m_grantedArea;
    Id32 m_receiver{};
    std::vector<McDelegation> m_delegations;
    std::optional<Signature64> m_initialAuthorization;
    std::optional<Id32> m_initialUserKey;
};

// Decodes a capability (see McCapability::encode). No signature is verified. The reader does
// not move on failure; bytes after the capability are left unread.
[[nodiscard]] base::Result<McCapability> readCapability(ByteReader& reader);

// True when the address's namespace is communal.
[[nodiscard]] inline bool isCommunalAddress(const WillowAddress& address) {
    return !address.isOwned();
}

// The 33 bytes the namespace key signs to mint an owned root capability: 0x02 for read or 0x03
// for write, then the subspace id.
[[nodiscard]] base::Bytes minting_message(McAccessMode mode, const Id32& subspaceId);

// The root capability of an address: full area, the namespace id, the subspace id as receiver,
// no delegations; for an owned address the initial authorisation is the namespace key's
// signature (through `signWithNamespaceKey`) of minting_message(). A communal address never
// calls the signer. A signer failure is returned as it is.
[[nodiscard]] base::Result<McCapability> mintCapability(const WillowAddress& address,
                                                        McAccessMode mode,
                                                        const MessageSigner& signWithNamespaceKey);

}  // namespace tambrel::willow
