/*
 * Builds, encodes, decodes and checks capabilities, which are chains of signed rights over areas
 * of a namespace. A chain starts at a root area, and each delegation's area is encoded relative to
 * the one before it, so encode(), readCapability(), handover() and is_valid() must agree on that
 * predecessor. delegate() and is_valid() both take the signed message from handover(), which keeps
 * signing and checking on the same bytes. create() and readCapability() check form only; a decoded
 * capability proves nothing until is_valid() has run.
 */
#include "willow/mc_capability.h"

#include <algorithm>

#include "willow/byte_reader.h"
#include "willow/codec_error.h"
#include "willow/ed25519_strict.h"
#include "willow/willow_codec.h"

namespace tambrel::willow {

namespace {

// The two flags sit above the 6-bit count tag: an owned write header with tag 2 is 0x80 | 0x40 |
// 0x02 = 0xc2.
constexpr uint8_t kOwnedBit = 0x80;
constexpr uint8_t kWriteBit = 0x40;

// Has no bound of its own: callers check the size first, since a longer view would write past the
// array.
template <typename Array>
Array copy_array(base::ByteView bytes) {
    Array out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

template <typename Array>
void append(base::Bytes& out, const Array& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

base::Result<McDelegation> McDelegation::create(base::ByteView delegatee, WillowArea area,
                                                base::ByteView signature) {
    if (delegatee.size() != 32) return argument_error("delegatee must be 32 bytes");
    if (signature.size() != 64) return argument_error("signature must be 64 bytes");
    return McDelegation{copy_array<Id32>(delegatee), std::move(area),
                        copy_array<Signature64>(signature)};
}

nlohmann::ordered_json McDelegation::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["delegatee"] = base::to_hex(delegatee);
    // Qualified because the member toJson() hides the free function of that name.
    json["area"] = willow::toJson(area);
    json["signature"] = base::to_hex(signature);
    return json;
}

base::Result<McCapability> McCapability::create(base::ByteView grantedNamespace,
                                                McAccessMode accessMode, WillowArea grantedArea,
                                                base::ByteView receiver,
                                                std::vector<McDelegation> delegations,
                                                std::optional<base::ByteView> initialAuthorization,
                                                std::optional<base::ByteView> initialUserKey) {
    // Only lengths are checked here. Signatures, the chain and the match between receiver and last
    // delegatee are left to is_valid().
    if (grantedNamespace.size() != 32) return argument_error("grantedNamespace must be 32 bytes");
    if (receiver.size() != 32) return argument_error("receiver must be 32 bytes");
    if (initialAuthorization && initialAuthorization->size() != 64) {
        return argument_error("initialAuthorization must be 64 bytes");
    }
    if (initialUserKey && initialUserKey->size() != 32) {
        return argument_error("initialUserKey must be 32 bytes");
    }
    McCapability cap;
    cap.m_namespace = copy_array<Id32>(grantedNamespace);
    cap.m_mode = accessMode;
    cap.m_grantedArea = std::move(grantedArea);
    cap.m_receiver = copy_array<Id32>(receiver);
    cap.m_delegations = std::move(delegations);
    if (initialAuthorization) {
        cap.m_initialAuthorization = copy_array<Signature64>(*initialAuthorization);
    }
    if (initialUserKey) cap.m_initialUserKey = copy_array<Id32>(*initialUserKey);
    return cap;
}

// With no initial authorisation the result counts as communal: userKey() is the namespace id, and
// is_valid() accepts it only when that id's ownership bit is clear.
McCapability McCapability::namespaceWrite(const Id32& namespaceId) {
    McCapability cap;
    cap.m_namespace = namespaceId;
    cap.m_mode = McAccessMode::Write;
    cap.m_grantedArea = WillowArea::full();
    cap.m_receiver = namespaceId;
    return cap;
}

// Delegation replaces m_receiver, so once the chain is non-empty the first holder has to come from
// m_initialUserKey. is_valid() checks the first delegation's signature against this key.
const Id32& McCapability::userKey() const {
    if (m_delegations.empty()) return m_receiver;
    if (m_initialUserKey) return *m_initialUserKey;
    return m_namespace;
}

AreaBounds McCapability::root_area() const {
    return is_owned() ? AreaBounds::full() : AreaBounds::ofSubspace(userKey());
}

// m_grantedArea and m_receiver are not written; readCapability() derives them from the last
// delegation, or from the root area and user key when there is none.
base::Result<base::Bytes> McCapability::encode() const {
    auto counted = encodeCompactU64(static_cast<int64_t>(m_delegations.size()), 6);
    if (!counted) return std::move(counted).error();
    const CompactU64 count = *counted;
    uint8_t header = count.tag;
    if (is_owned()) header |= kOwnedBit;
    if (m_mode == McAccessMode::Write) header |= kWriteBit;

    base::Bytes out{header};
    append(out, m_namespace);
    append(out, userKey());
    if (m_initialAuthorization) append(out, *m_initialAuthorization);
    // The count's tag is already in the header, but its body comes only after the keys and the
    // optional signature; the reader depends on this order.
    append(out, count.body);

    AreaBounds previous = root_area();
    for (const McDelegation& delegation : m_delegations) {
        AreaBounds current = AreaBounds::fromArea(delegation.area);
        auto area = encodeInArea(current, previous);
        if (!area) return std::move(area).error();
        append(out, *area);
        append(out, delegation.delegatee);
        append(out, delegation.signature);
        // The next area is encoded against this one, in step with the reader; a fixed reference
        // area would decode to other bounds.
        previous = std::move(current);
    }
    return out;
}

base::Result<base::Bytes> McCapability::handover(size_t index) const {
    if (index >= m_delegations.size()) {
        return base::Error::out_of_range("delegationIndex: Value not in range");
    }
    const McDelegation& delegation = m_delegations[index];
    const AreaBounds area = AreaBounds::fromArea(delegation.area);
    base::Bytes out;
    if (index == 0) {
        if (is_owned()) {
            auto relative = encodeInArea(area, AreaBounds::full());
            if (!relative) return std::move(relative).error();
            append(out, *relative);
            // is_owned() means the optional holds a value. That signature already covers the mode
            // and user key under the namespace key, so the message does not repeat them.
            append(out, *m_initialAuthorization);
        } else {
            // A communal chain has no earlier signature to fix the mode and namespace, so the
            // message states them. The mode byte is 1 or 0 here, not the 0x03 or 0x02 of
            // minting_message().
            out.push_back(m_mode == McAccessMode::Write ? 1 : 0);
            append(out, m_namespace);
            auto relative = encodeInArea(area, AreaBounds::ofSubspace(userKey()));
            if (!relative) return std::move(relative).error();
            append(out, *relative);
        }
    } else {
        const McDelegation& previous = m_delegations[index - 1];
        auto relative = encodeInArea(area, AreaBounds::fromArea(previous.area));
        if (!relative) return std::move(relative).error();
        append(out, *relative);
        // Including the previous signature ties this step to the chain before it: the same
        // delegation placed after a different signature yields another message and fails to
        // verify.
        append(out, previous.signature);
    }
    append(out, delegation.delegatee);
    return out;
}

base::Result<McCapability> McCapability::delegate(const WillowArea& area, const Id32& delegatee,
                                                  const MessageSigner& signAsReceiver) const {
    McCapability next = *this;
    // Must be set before handover() runs, because next.userKey() stops using m_receiver once a
    // delegation exists. For a first delegation this is the current receiver.
    next.m_initialUserKey = userKey();
    // The signature stays zero until the signer has run; handover() reads the new entry's area and
    // delegatee but not its own signature.
    next.m_delegations.push_back(McDelegation{delegatee, area, Signature64{}});
    auto message = next.handover(next.m_delegations.size() - 1);
    if (!message) return std::move(message).error();
    auto signature = signAsReceiver(*message);
    if (!signature) return std::move(signature).error();
    next.m_delegations.back().signature = *signature;
    next.m_receiver = delegatee;
    next.m_grantedArea = area;
    return next;
}

bool McCapability::is_valid() const {
    // The lowest bit of the last byte marks ownership: a final byte of 0x1b means owned, 0x1a
    // communal.
    const bool namespaceOwned = (m_namespace[31] & 1) != 0;
    if (namespaceOwned != is_owned()) return false;

    const Id32& user = userKey();
    const Id32& lastHolder = m_delegations.empty() ? user : m_delegations.back().delegatee;
    if (m_receiver != lastHolder) return false;

    // A communal capability without delegations has no signature to check and passes on the two
    // comparisons above.
    if (is_owned()) {
        if (!verify_ed25519_strict(m_namespace, minting_message(m_mode, user),
                                   *m_initialAuthorization)) {
            return false;
        }
    }

    AreaBounds previousArea = root_area();
    // Points into this object's own fields, so stepping along the chain copies no keys.
    const Id32* previousHolder = &user;
    for (size_t i = 0; i < m_delegations.size(); ++i) {
        const McDelegation& delegation = m_delegations[i];
        AreaBounds area = AreaBounds::fromArea(delegation.area);
        // Each area is held against its direct predecessor; since inclusion carries over, the last
        // area then lies within the root area too.
        if (!previousArea.includes(area)) return false;
        auto message = handover(i);
        if (!message) return false;
        // Delegation 0 must be signed by the user key, delegation 1 by the delegatee of delegation
        // 0, and so on.
        if (!verify_ed25519_strict(*previousHolder, *message, delegation.signature)) return false;
        previousArea = std::move(area);
        previousHolder = &delegation.delegatee;
    }
    return true;
}

// Judged by the chain, not by m_grantedArea. Signatures and the access mode are not looked at, so
// callers need is_valid() and accessMode() as well.
bool McCapability::grants_entry(const Id32& subspaceId, const WillowPath& path,
                                int64_t timestamp) const {
    if (!path.within_limits()) return false;
    if (!m_delegations.empty()) {
        return AreaBounds::fromArea(m_delegations.back().area)
            .includes_entry(subspaceId, path, timestamp);
    }
    if (is_owned()) return true;
    return subspaceId == userKey();
}

nlohmann::ordered_json McCapability::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["grantedNamespace"] = base::to_hex(m_namespace);
    json["accessMode"] = std::string(member_name(m_mode));
    json["grantedArea"] = willow::toJson(m_grantedArea);
    json["receiver"] = base::to_hex(m_receiver);
    json["delegations"] = nlohmann::ordered_json::array();
    for (const McDelegation& delegation : m_delegations) {
        json["delegations"].push_back(delegation.toJson());
    }
    return json;
}

std::string McCapability::toString() const {
    return "McCapability(ns=" + base::to_hex(m_namespace).substr(0, 16) + "\u2026 " +
           std::string(member_name(m_mode)) + " recv=" + base::to_hex(m_receiver).substr(0, 16) +
           "\u2026)";
}

base::Result<McCapability> readCapability(ByteReader& reader) {
    // Reads go through a copy, and the caller's reader is assigned once, at the end, so an early
    // return leaves it where it was.
    ByteReader r = reader;
    auto header = r.readByte();
    if (!header) return std::move(header).error();
    const bool owned = (*header & kOwnedBit) != 0;
    const McAccessMode mode = (*header & kWriteBit) ? McAccessMode::Write : McAccessMode::Read;

    auto ns = r.read_id32();
    if (!ns) return std::move(ns).error();
    auto user = r.read_id32();
    if (!user) return std::move(user).error();
    std::optional<Signature64> initialAuthorization;
    if (owned) {
        auto auth = r.read_signature64();
        if (!auth) return std::move(auth).error();
        initialAuthorization = *auth;
    }
    // The mask drops the two flag bits: a header of 0xc2 leaves tag 2.
    auto count = r.readCompactU64(*header & 0x3F, 6);
    if (!count) return std::move(count).error();

    AreaBounds previous = owned ? AreaBounds::full() : AreaBounds::ofSubspace(*user);
    std::vector<McDelegation> delegations;
    // No reservation by the claimed count: each delegation takes at least 97 bytes, so the list
    // never outgrows the input.
    for (uint64_t i = 0; i < *count; ++i) {
        // An area decodes only against its predecessor. At least one byte for it, 32 for the key
        // and 64 for the signature make up the 97 above.
        auto area = readAreaInArea(r, previous);
        if (!area) return std::move(area).error();
        auto delegatee = r.read_id32();
        if (!delegatee) return std::move(delegatee).error();
        auto signature = r.read_signature64();
        if (!signature) return std::move(signature).error();
        previous = std::move(*area);
        delegations.push_back(McDelegation{*delegatee, previous.toArea(), *signature});
    }

    // Receiver and area are copied out before the list is moved into create().
    const Id32 receiver = delegations.empty() ? *user : delegations.back().delegatee;
    const WillowArea granted = delegations.empty() ? previous.toArea() : delegations.back().area;
    std::optional<base::ByteView> auth;
    if (initialAuthorization) auth = base::ByteView(*initialAuthorization);
    // The user key is passed even without delegations, where mintCapability() leaves that field
    // empty; operator== compares it.
    auto cap = McCapability::create(*ns, mode, granted, receiver, std::move(delegations), auth,
                                    base::ByteView(*user));
    if (!cap) return std::move(cap).error();
    reader = r;
    return cap;
}

base::Bytes minting_message(McAccessMode mode, const Id32& subspaceId) {
    base::Bytes message{static_cast<uint8_t>(mode == McAccessMode::Write ? 0x03 : 0x02)};
    append(message, subspaceId);
    return message;
}

base::Result<McCapability> mintCapability(const WillowAddress& address, McAccessMode mode,
                                          const MessageSigner& signWithNamespaceKey) {
    if (isCommunalAddress(address)) {
        return McCapability::create(address.namespaceId, mode, WillowArea::full(),
                                    address.subspaceId);
    }
    // Passing this signature to create() is what makes the capability owned. It is not verified
    // here, so a signer using the wrong key shows up only in is_valid().
    auto signature = signWithNamespaceKey(minting_message(mode, address.subspaceId));
    if (!signature) return std::move(signature).error();
    return McCapability::create(address.namespaceId, mode, WillowArea::full(), address.subspaceId,
                                {}, base::ByteView(*signature));
}

}  // namespace tambrel::willow
