/*
 * Exchanges integration secrets with a peer as encrypted Willow entries, one path per slot, each
 * device writing in its own subspace. A run derives keys, seals the ledger's view into entries,
 * reconciles them with the peer, decodes what only the peer has and merges the best entry of each
 * slot into the ledger. A push then lists the ledger again, so that merged values are included,
 * and writes what the peer does not yet hold. Sealed and decoded results are cached, which keeps
 * an unchanged secret's digest stable between listings. An entry that cannot be read or written is
 * logged and skipped, and pull and push turn a failed run into 0.
 */
#include "online/integration_secret_sync.h"

#include <QtCore/QByteArray>
#include <algorithm>
#include <exception>
#include <set>
#include <unordered_map>

#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "drop/verified_stream.h"
#include "graph/willow_keystore_interface.h"
#include "keys/willow_keystore.h"
#include "online/integration_token_store.h"
#include "sync/owned_content_key.h"
#include "sync/path_encryption.h"
#include "sync/range_reconciliation.h"
#include "sync/remote_wtp_sync.h"
#include "sync/sealed_payload.h"
#include "sync/wtp/wtp_errors.h"
#include "sync/wtp/wtp_session.h"
#include "willow/mc_capability.h"
#include "willow/ranges.h"

namespace tambrel::online {

namespace {

constexpr std::string_view kTag = "IntegrationSecretSync";

base::Bytes bytesOf(std::string_view text) { return base::Bytes(text.begin(), text.end()); }
std::string textOf(const base::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The gate for slot names that arrive in payloads: decodeEntry drops an entry whose slot is not
// listed here, so it never reaches the ledger.
bool knownSlot(std::string_view slot) {
    return slot == kSlotPk || slot == kSlotProjectionCaps ||
           std::find(kGlobalIntegrationSlots.begin(), kGlobalIntegrationSlots.end(), slot) !=
               kGlobalIntegrationSlots.end();
}

// Turns a digest into text for a cache key. Raw digest bytes may contain zero bytes, which joinKey
// uses as its separator.
std::string base64Url(const willow::Id32& bytes) {
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()),
                         static_cast<qsizetype>(bytes.size()));
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

// The separator keeps different splits apart: {"ab", "c"} and {"a", "bc"} give different keys. The
// flag, rather than a test for empty output, keeps the separator after an empty first part too.
std::string joinKey(std::initializer_list<std::string_view> parts) {
    std::string out;
    bool first = true;
    for (std::string_view part : parts) {
        if (!first) out.push_back('\0');
        out.append(part);
        first = false;
    }
    return out;
}

// What kind of failure skipped an entry: the type only, never the message (which may quote
// content).
std::string failureKind(const std::exception_ptr& error) {
    // Rethrowing lets the handlers sort the error by type. The specific handlers must stay above
    // std::exception, which would take any type derived from it.
    try {
        std::rethrow_exception(error);
    } catch (const sync::wtp::WtpGetFailedException&) {
        return "fetch failed";
    } catch (const drop::BabVerificationException&) {
        return "payload did not verify";
    } catch (const sync::PayloadCipherException&) {
        return "payload did not open";
    } catch (const sync::PathCryptoException&) {
        return "path did not decrypt";
    } catch (const FormatError&) {
        return "malformed data";
    } catch (const std::exception&) {
        return "error";
    } catch (...) {
        return "unknown error";
    }
}

// The better of two entries of one slot: the later time, or at the same time the value greater
// or equal as text; the one kept first wins a full tie.
bool receivedBeats(const IntegrationLedgerEntry& kept, const IntegrationLedgerEntry& candidate) {
    // Time comes first, so a disconnect {6, ""} beats {5, "z"}. At equal times {5, "b"} replaces
    // {5, "a"}, and an identical entry replaces nothing, so the result does not depend on the
    // order of arrival.
    if (candidate.at != kept.at) return candidate.at > kept.at;
    return candidate.value > kept.value;
}

}  // namespace

// The slot is written inside the payload as well as in the path, so that a reader can check one
// against the other. The shape must stay in step with parseSecretPayload, which refuses any "v"
// but 1.
std::string encodeSecretPayload(const std::string& slot, const IntegrationLedgerEntry& entry) {
    Json payload = Json::object();
    payload["at"] = entry.at;
    payload["slot"] = slot;
    payload["v"] = 1;
    payload["value"] = entry.value;
    return payload.dump();
}

// Answers nothing, instead of throwing, for text that is not JSON or lacks a member of the right
// type. An "at" of "5" is refused, an empty "value" is accepted because it means a disconnect, and
// extra members are ignored.
std::optional<SecretPayload> parseSecretPayload(const std::string& text) {
    Json parsed;
    try {
        parsed = parseJson(text);
    } catch (...) {
        return std::nullopt;
    }
    if (!parsed.is_object()) return std::nullopt;
    const auto v = parsed.find("v");
    const auto slot = parsed.find("slot");
    const auto at = parsed.find("at");
    const auto value = parsed.find("value");
    if (v == parsed.end() || !v->is_number_integer() || v->get<int64_t>() != 1) return std::nullopt;
    if (slot == parsed.end() || !slot->is_string()) return std::nullopt;
    if (at == parsed.end() || !at->is_number_integer()) return std::nullopt;
    if (value == parsed.end() || !value->is_string()) return std::nullopt;
    return SecretPayload{slot->get<std::string>(), {at->get<int64_t>(), value->get<std::string>()}};
}

// Handing this one instance to successive syncs lets them reuse each other's sealed and decoded
// entries; a sync without it starts with empty caches of its own.
const state::Provider<std::shared_ptr<IntegrationSecretCaches>> integrationSecretCachesProvider{
    "integrationSecretCachesProvider",
    [](state::Ref&) { return std::make_shared<IntegrationSecretCaches>(); }};

// What one run needs for one address. The namespace text starts each cache key, so results of one
// system are not served for another.
struct IntegrationSecretSync::Keys {
    std::string namespaceHex;
    SecretBuffer pathKey;
    std::unique_ptr<sync::OwnedPayloadCipher> cipher;
    base::Bytes readCap;
    // Stays empty unless keysFor was called with withWrite.
    base::Bytes writeCap;
};

IntegrationSecretSync::IntegrationSecretSync(Parts parts) : m_parts(std::move(parts)) {
    // From here on the caches pointer is never null, and the methods below use it unchecked.
    if (m_parts.caches == nullptr) {
        m_ownCaches = std::make_unique<IntegrationSecretCaches>();
        m_parts.caches = m_ownCaches.get();
    }
    // A null keystore gives null here and is refused below. The fallback signer keeps the raw
    // pointer, so the keystore must outlive this object.
    auto* own = dynamic_cast<keys::WillowKeystore*>(m_parts.keystore);
    if (!m_parts.signNamespace && own != nullptr) {
        m_parts.signNamespace = [own](willow::WillowAddress address, base::Bytes message) {
            return own->sign(address, std::move(message));
        };
    }
    // Checked after the fallback is filled in: a keystore of another type is accepted only if the
    // caller supplied a signer.
    if (m_parts.keystore == nullptr || m_parts.ledger == nullptr || !m_parts.session ||
        m_parts.listing.clock == nullptr || !m_parts.signNamespace) {
        throw ArgumentError(
            QStringLiteral("the integration secret sync needs its session, keys and ledger"));
    }
}

QCoro::Task<std::shared_ptr<IntegrationSecretSync::Keys>> IntegrationSecretSync::keysFor(
    willow::WillowAddress address, bool withWrite) {
    // Thrown to the caller by outgoingEntries; the pulls, push and localEntries catch and log it.
    if (!address.isOwned()) {
        throw StateError(QStringLiteral("integration secrets travel only in owned systems"));
    }
    auto keys = std::make_shared<Keys>();
    keys->namespaceHex = address.namespace_hex();
    // Payloads and paths get separate keys, derived under two labels. Devices must derive the same
    // path key to arrive at the same path for a slot.
    auto deriving = sync::deriveOwnedContentKey(*m_parts.keystore, address,
                                                std::string(kIntegrationContentKeyLabel));
    SecretBuffer content = co_await std::move(deriving);
    auto derivingPath = sync::deriveOwnedContentKey(*m_parts.keystore, address,
                                                    std::string(kIntegrationPathKeyLabel));
    keys->pathKey = co_await std::move(derivingPath);
    keys->cipher = std::make_unique<sync::OwnedPayloadCipher>(std::move(content), m_parts.native,
                                                              m_parts.listing.digests);
    std::vector<willow::McAccessMode> modes{willow::McAccessMode::Read};
    if (withWrite) modes.push_back(willow::McAccessMode::Write);
    for (const willow::McAccessMode mode : modes) {
        auto signing =
            m_parts.signNamespace(address, willow::minting_message(mode, address.subspaceId));
        const willow::Signature64 minted = co_await std::move(signing);
        // Minting takes a signer that answers at once, while signNamespace is a task. The
        // signature is therefore made beforehand and the signer just hands it over, ignoring its
        // argument, so the message signed above must be exactly the one mintCapability asks to
        // have signed.
        const willow::MessageSigner signer =
            [&minted](base::ByteView) -> base::Result<willow::Signature64> { return minted; };
        auto capability = willow::mintCapability(address, mode, signer);
        if (!capability.ok()) throw StateError(QStringLiteral("could not mint a capability"));
        auto encoded = capability->encode();
        if (!encoded.ok()) throw StateError(QStringLiteral("could not encode a capability"));
        (mode == willow::McAccessMode::Read ? keys->readCap : keys->writeCap) =
            std::move(encoded).value();
    }
    co_return keys;
}

// Seals the ledger's view into entries of this device's subspace, optionally for one slot. With
// record set, values changed locally enter the ledger first.
QCoro::Task<std::vector<OutgoingSecret>> IntegrationSecretSync::outgoingWith(
    willow::WillowAddress address, bool record, std::optional<std::string> slot,
    std::shared_ptr<Keys> keys) {
    auto viewing = m_parts.ledger->viewFor(address.key(), record);
    const SlotEntries view = co_await std::move(viewing);
    std::vector<OutgoingSecret> out;
    // Entries get successive times: with the clock at 1,000 they are stamped 1,000, 1,001, 1,002.
    // These times serve the listing only, since run stamps an entry anew before it is written.
    int64_t t = m_parts.listing.clock->nowMicros();
    for (const auto& [name, entry] : view) {
        if (slot && name != *slot) continue;
        // Time and value are both part of the key, so a change to either seals the secret again.
        // Otherwise the same bytes and digest come back, which is what lets run see that the peer
        // already holds them.
        const std::string cacheKey =
            joinKey({keys->namespaceHex, name, std::to_string(entry.at), entry.value});
        const SealedSecret* cached = m_parts.caches->sealed.find(cacheKey);
        SealedSecret sealed;
        if (cached != nullptr) {
            // A copy is needed: the sealed bytes are moved out at the end of the loop, which would
            // otherwise empty the cached ones.
            sealed = *cached;
        } else {
            // The path has to be encrypted before the payload, because its text goes into the
            // sealing.
            auto encrypting = sync::encryptPathComponents(
                m_parts.native, {std::string(kSecretPathRoot), name}, keys->pathKey);
            sealed.path = co_await std::move(encrypting);
            auto sealing = keys->cipher->encryptWithDigest(
                bytesOf(encodeSecretPayload(name, entry)), bytesOf(sealed.path.textKey()), true);
            sync::SealedDigest digest = co_await std::move(sealing);
            sealed.digest = digest.digest;
            sealed.sealed = digest.envelope.value_or(base::Bytes{});
            m_parts.caches->sealed.put(cacheKey, sealed);
        }
        auto made =
            willow::WillowEntry::create(address.namespaceId, address.subspaceId, sealed.path, t++,
                                        static_cast<int64_t>(sealed.sealed.size()), sealed.digest);
        if (!made.ok()) continue;
        out.push_back({std::move(made).value(), std::move(sealed.sealed), name});
    }
    co_return out;
}

QCoro::Task<std::vector<OutgoingSecret>> IntegrationSecretSync::outgoingEntries(
    willow::WillowAddress address, bool record, std::optional<std::string> slot) {
    auto keying = keysFor(address, false);
    std::shared_ptr<Keys> keys = co_await std::move(keying);
    auto listing = outgoingWith(address, record, std::move(slot), keys);
    co_return co_await std::move(listing);
}

// Fetches, opens and checks one of the peer's entries. Every failure gives nullopt, and only
// successes are cached, so a failed entry is tried again by the next run.
QCoro::Task<std::optional<DecodedSecret>> IntegrationSecretSync::decodeEntry(
    willow::WillowAddress address, willow::WillowEntry entry, std::shared_ptr<Keys> keys) {
    // The path belongs in the key: the same payload found under another path must go through the
    // path check below again.
    const std::string cacheKey = joinKey(
        {keys->namespaceHex, entry.path().textKey(), base64Url(entry.payloadDigest().bytes())});
    if (const DecodedSecret* cached = m_parts.caches->decoded.find(cacheKey)) co_return *cached;
    try {
        // The announced length is checked before anything is fetched, and the same limit is passed
        // on to the fetch.
        const uint64_t limit = sync::payloadSizeLimit(sync::PayloadKind::Secret);
        if (entry.payloadLength() < 0 || static_cast<uint64_t>(entry.payloadLength()) > limit) {
            log(kTag, "skip an entry: its payload is larger than a secret can be");
            co_return std::nullopt;
        }
        auto request = sync::wtp::WtpGetRequest::create(address.namespaceId, entry.subspaceId(),
                                                        entry.path(), keys->readCap);
        // Ties the fetched bytes to the entry that was listed.
        request.expectedDigest = entry.payloadDigest().bytes();
        auto fetching =
            sync::fetchPayloadVerified(m_parts.session, request, m_parts.verification, {limit});
        base::Bytes payload = co_await std::move(fetching);
        auto opening = keys->cipher->open(std::move(payload));
        const std::optional<SecretPayload> parsed =
            parseSecretPayload(textOf(co_await std::move(opening)));
        if (!parsed) {
            log(kTag, "skip an entry: not a secret payload");
            co_return std::nullopt;
        }
        if (!knownSlot(parsed->slot)) {
            log(kTag, "skip an entry: a slot this version does not know");
            co_return std::nullopt;
        }
        // The path is built again from the slot named in the payload and must match the entry's
        // path. A payload naming "sp" under the path of "flor" is refused. This relies on path
        // encryption giving the same result for the same key and parts.
        auto encrypting = sync::encryptPathComponents(
            m_parts.native, {std::string(kSecretPathRoot), parsed->slot}, keys->pathKey);
        const willow::WillowPath expected = co_await std::move(encrypting);
        if (expected.textKey() != entry.path().textKey()) {
            log(kTag, "skip an entry: its path belongs to another slot");
            co_return std::nullopt;
        }
        DecodedSecret decoded{parsed->entry, parsed->slot};
        m_parts.caches->decoded.put(cacheKey, decoded);
        co_return decoded;
    } catch (...) {
        log(kTag, "skip an entry: " + failureKind(std::current_exception()));
        co_return std::nullopt;
    }
}

// Answers false for a refusal or an error instead of throwing, so one failed slot does not stop
// the rest of the push.
QCoro::Task<bool> IntegrationSecretSync::putEntry(willow::WillowAddress address,
                                                  base::Bytes writeCap, willow::WillowEntry entry,
                                                  base::Bytes sealed, std::string slot) {
    try {
        // The signature covers the encoded entry, so its time, length and digest must be final
        // before this call.
        auto signing = m_parts.signNamespace(address, entry.encode());
        const crypto::Ed25519Signature signature = co_await std::move(signing);
        willow::AuthorisedEntry authorised(std::move(entry), signature);
        auto putting = sync::putPayloadChunked(
            m_parts.session, {std::move(authorised), std::move(writeCap), 0, std::move(sealed)});
        const sync::wtp::WtpPutResponse response = co_await std::move(putting);
        if (response.status == sync::wtp::WtpResponsePutStatus::Yay) co_return true;
        log(kTag, "PUT " + slot + " -> " + std::string(sync::wtp::toText(response.status)));
        co_return false;
    } catch (...) {
        log(kTag, "PUT " + slot + " failed: " + errorMessage(std::current_exception()));
        co_return false;
    }
}

// Answers the number of slots applied for a pull, but the number of entries the peer accepted for
// a push, even though a push merges received values too.
QCoro::Task<int64_t> IntegrationSecretSync::run(willow::WillowAddress address, bool push,
                                                std::optional<std::string> slot) {
    auto keying = keysFor(address, push);
    std::shared_ptr<Keys> keys = co_await std::move(keying);
    // The root alone covers all slots, and adding a slot narrows the area to that one. The
    // encrypted root has to equal the first component of the encrypted secret paths for this
    // prefix to match them.
    std::vector<std::string> prefixComponents{std::string(kSecretPathRoot)};
    if (slot) prefixComponents.push_back(*slot);
    auto encrypting = sync::encryptPathComponents(m_parts.native, prefixComponents, keys->pathKey);
    const willow::WillowPath prefix = co_await std::move(encrypting);

    // Recording here gives a value changed on this device its own ledger time before received
    // entries compete with it.
    auto listing = outgoingWith(address, true, slot, keys);
    const std::vector<OutgoingSecret> outgoing = co_await std::move(listing);
    std::vector<willow::WillowEntry> local;
    local.reserve(outgoing.size());
    for (const OutgoingSecret& o : outgoing) local.push_back(o.entry);

    // Every device of the system writes in its own subspace: the area spans all of them.
    willow::Range3d area;
    area.path = willow::PathRangePrefix{prefix};
    sync::ReconcileOptions options;
    options.ownSubspace = address.subspaceId;
    auto reconciling =
        sync::reconcileArea(std::move(local), address.namespaceId, area, keys->readCap,
                            m_parts.session, m_parts.listing, options);
    const sync::ReconcileResult result = co_await std::move(reconciling);

    // What the peer holds in this device's subspace, by path: the digest and the time.
    struct Held {
        willow::PayloadDigest digest;
        int64_t timestamp = 0;
    };
    std::unordered_map<std::string, Held> held;
    std::set<std::string> lacking;
    for (const willow::WillowEntry& e : result.localOnly) lacking.insert(e.path().textKey());
    // A listed entry that is not in localOnly is already with the peer, so its own digest and time
    // describe the peer's copy.
    for (const OutgoingSecret& o : outgoing) {
        const std::string key = o.entry.path().textKey();
        if (!lacking.count(key)) held[key] = {o.entry.payloadDigest(), o.entry.timestamp()};
    }
    std::set<std::string> undecodable;
    std::map<std::string, IntegrationLedgerEntry> best;
    const int64_t limit = m_parts.listing.clock->nowMs() + kLedgerFutureLimitMs;
    for (const willow::WillowEntry& remote : result.remoteOnly) {
        const std::string key = remote.path().textKey();
        // Here the peer holds another version at a path of this device's own subspace, and that
        // version is the one a push has to replace.
        if (remote.subspaceId() == address.subspaceId) {
            held[key] = {remote.payloadDigest(), remote.timestamp()};
        }
        auto decoding = decodeEntry(address, remote, keys);
        const std::optional<DecodedSecret> decoded = co_await std::move(decoding);
        if (!decoded) {
            undecodable.insert(key);
            continue;
        }
        // With the clock at 1,000,000 an entry at 1,300,000 passes and one at 1,300,001 does not.
        // Its path is not marked undecodable, so a push may still write this device's value for
        // the slot.
        if (decoded->entry.at > limit) {
            log(kTag,
                "skip an entry: " + decoded->slot + " is stamped ahead of this device's clock");
            continue;
        }
        // Several devices may each hold an entry for one slot. Only the best goes on, so the
        // ledger is not led through older values on the way.
        auto it = best.find(decoded->slot);
        if (it == best.end() || receivedBeats(it->second, decoded->entry)) {
            best[decoded->slot] = decoded->entry;
        }
    }
    std::set<std::string> applied;
    if (!best.empty()) {
        auto merging =
            m_parts.ledger->mergeRemote(address.key(), SlotEntries(best.begin(), best.end()));
        applied = co_await std::move(merging);
    }
    if (!push) co_return static_cast<int64_t>(applied.size());
    // With an incomplete listing, held may lack copies the peer has, and the decisions below would
    // be wrong. Values received so far have been merged all the same.
    if (result.truncated) {
        log(kTag, "mirror not fully listed; no push");
        co_return 0;
    }

    // The merge may have changed the ledger, so the first listing is out of date. Recording is not
    // repeated, as it was done above.
    auto relisting = outgoingWith(address, false, slot, keys);
    std::vector<OutgoingSecret> fresh = co_await std::move(relisting);
    int64_t written = 0;
    for (OutgoingSecret& o : fresh) {
        const std::string key = o.entry.path().textKey();
        // The peer has something at this path that could not be read, in whichever subspace, so
        // the slot is left out of this push.
        if (undecodable.count(key)) continue;
        auto there = held.find(key);
        // Digests are compared, not times, because each listing stamps its entries anew.
        if (there != held.end() && there->second.digest == o.entry.payloadDigest()) continue;
        // Between entries at one path of one subspace Willow keeps the newer, so the time of the
        // peer's copy is taken into account when the new stamp is chosen.
        const std::optional<int64_t> stamp = sync::pushTimestampFor(
            m_parts.listing.clock->nowMicros(),
            there != held.end() ? std::optional<int64_t>(there->second.timestamp) : std::nullopt);
        if (!stamp) {
            log(kTag, "PUT " + o.slot + " skipped: the peer's copy is stamped too far ahead");
            continue;
        }
        // Same path, length and digest as the listed entry; only the time is replaced by the
        // stamp.
        auto made =
            willow::WillowEntry::create(address.namespaceId, address.subspaceId, o.entry.path(),
                                        *stamp, o.entry.payloadLength(), o.entry.payloadDigest());
        if (!made.ok()) continue;
        auto putting =
            putEntry(address, keys->writeCap, std::move(made).value(), std::move(o.sealed), o.slot);
        if (co_await std::move(putting)) ++written;
    }
    co_return written;
}

// An unset carries check admits every address. A caller cannot tell a failed run from one with
// nothing to do, as both answer 0.
QCoro::Task<int64_t> IntegrationSecretSync::runLogged(willow::WillowAddress address, bool push,
                                                      std::optional<std::string> slot) {
    if (m_parts.carries && !m_parts.carries(address)) co_return 0;
    try {
        auto running = run(std::move(address), push, std::move(slot));
        co_return co_await std::move(running);
    } catch (...) {
        log(kTag,
            std::string(push ? "push" : "pull") + ": " + errorMessage(std::current_exception()));
        co_return 0;
    }
}

QCoro::Task<int64_t> IntegrationSecretSync::pull(willow::WillowAddress address) {
    auto pulling = runLogged(std::move(address), false, std::nullopt);
    co_return co_await std::move(pulling);
}

// Without a slot this does the same as pull.
QCoro::Task<int64_t> IntegrationSecretSync::pullSlot(willow::WillowAddress address,
                                                     std::optional<std::string> slot) {
    auto pulling = runLogged(std::move(address), false, std::move(slot));
    co_return co_await std::move(pulling);
}

QCoro::Task<int64_t> IntegrationSecretSync::push(willow::WillowAddress address) {
    auto pushing = runLogged(std::move(address), true, std::nullopt);
    co_return co_await std::move(pushing);
}

QCoro::Task<std::vector<willow::WillowEntry>> IntegrationSecretSync::localEntries(
    willow::WillowAddress address) {
    std::vector<willow::WillowEntry> out;
    if (m_parts.carries && !m_parts.carries(address)) co_return out;
    try {
        // Recording first: a token changed here since the last exchange must change the listing,
        // or a pass that decides on it would never send the token.
        auto listing = outgoingEntries(std::move(address), true, std::nullopt);
        std::vector<OutgoingSecret> outgoing = co_await std::move(listing);
        for (OutgoingSecret& o : outgoing) out.push_back(std::move(o.entry));
    } catch (...) {
        // A failure lists nothing rather than part of the secrets.
        log(kTag, "not listed: " + errorMessage(std::current_exception()));
        out.clear();
    }
    co_return out;
}

}  // namespace tambrel::online
