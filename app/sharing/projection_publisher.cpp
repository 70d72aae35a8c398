/*
 * Gets read grants and revokes for a projection over HTTP, and writes payloads as signed entries
 * over a WTP session. A grant and a write both start from encryptedPath(), so the path the server
 * is told about is the one the entry lands on. Grant and revoke then sign a labelled message,
 * build the matching JSON body and send it through post(); publishDocument() and put() both end in
 * putAt(). The steps share m_parts, whose gaps the constructor fills. The coroutines use it again
 * after they resume, so the publisher must outlive its running tasks.
 */
#include "sharing/projection_publisher.h"

#include <QtCore/QByteArray>
#include <exception>
#include <span>
#include <utility>

#include "core/clock.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "graph/willow_keystore_interface.h"
#include "keys/envelope_cloud_vault.h"
#include "online/gate_client.h"
#include "sharing/projection_document.h"
#include "sync/owned_content_key.h"
#include "sync/path_encryption.h"
#include "sync/payload_transfer.h"
#include "sync/sealed_payload.h"
#include "sync/wtp/wtp_messages.h"
#include "sync/wtp/wtp_session.h"
#include "willow/mc_capability.h"
#include "willow/willow_entry.h"

namespace tambrel::sharing {
namespace {

// Copies the text byte for byte, with no terminator; empty text gives an empty part.
base::Bytes bytesOf(std::string_view text) { return base::Bytes(text.begin(), text.end()); }

std::string statusText(int status) { return std::to_string(status); }

}  // namespace

// The order and count of parts are what gets signed, so a change here changes the signed message.
// A path of two components gives five parts, or six with an expiry.
std::vector<base::Bytes> projectionGrantParts(const willow::WillowAddress& address,
                                              const std::string& systemId,
                                              const willow::WillowPath& path,
                                              std::optional<int64_t> expiresAtMs) {
    std::vector<base::Bytes> parts;
    parts.emplace_back(address.namespaceId.begin(), address.namespaceId.end());
    parts.emplace_back(address.subspaceId.begin(), address.subspaceId.end());
    parts.push_back(bytesOf(systemId));
    for (std::string_view component : path.components()) parts.push_back(bytesOf(component));
    // The test is for presence, not value: an expiry of 0 is still signed, as the text "0".
    if (expiresAtMs) parts.push_back(bytesOf(std::to_string(*expiresAtMs)));
    return parts;
}

// Carries the values signed by projectionGrantParts() in readable form, so both must be given the
// same address, system id, path and expiry. The ids travel as lowercase hex here but are signed as
// raw bytes.
Json projectionGrantBody(const willow::WillowAddress& address, const std::string& systemId,
                         const willow::WillowPath& path, std::optional<int64_t> expiresAtMs,
                         int64_t issuedAtMs, const std::string& signature) {
    Json body = Json::object();
    body["system_id"] = systemId;
    body["namespace_hex"] = online::hexLower(address.namespaceId);
    body["subspace_hex"] = online::hexLower(address.subspaceId);
    Json components = Json::array();
    for (std::string_view component : path.components()) components.push_back(component);
    body["path_components"] = std::move(components);
    // The key is left out, not set to null, when there is no expiry. It is a JSON number here,
    // while the signed part is its decimal text.
    if (expiresAtMs) body["expires_at_ms"] = *expiresAtMs;
    body["issued_at_ms"] = issuedAtMs;
    body["signature"] = signature;
    return body;
}

// The issue time must be the one that came back with the signature, not a fresh clock reading.
Json projectionRevokeBody(const willow::WillowAddress& address, const std::string& projectionId,
                          int64_t issuedAtMs, const std::string& signature) {
    Json body = Json::object();
    body["projection_id"] = projectionId;
    body["namespace_hex"] = online::hexLower(address.namespaceId);
    body["issued_at_ms"] = issuedAtMs;
    body["signature"] = signature;
    return body;
}

ProjectionPublisher::ProjectionPublisher(Parts parts) : m_parts(std::move(parts)) {
    (void)graph::requireWillowKeystore(m_parts.keystore);
    // The keystore's concrete type is asked for only when no signer was given, so a caller with
    // its own signer can pass another implementation. The lambda holds a shared pointer, which
    // keeps the keystore alive as long as the signer.
    if (!m_parts.sign) {
        std::shared_ptr<keys::WillowKeystore> own =
            keys::WillowKeystore::concrete(m_parts.keystore);
        m_parts.sign = [own](willow::WillowAddress address, base::Bytes message) {
            return own->sign(address, std::move(message));
        };
    }
    // Filled in once here, so pathComponents() reports the path really used and encryptedPath()
    // needs no fallback.
    if (m_parts.pathComponents.empty()) m_parts.pathComponents = defaultProjectionPath();
    if (!m_parts.random) m_parts.random = keys::secureRandom();
}

const Clock& ProjectionPublisher::clock() const {
    return m_parts.clock != nullptr ? *m_parts.clock : systemClock();
}

void ProjectionPublisher::close() { m_parts.http.reset(); }

// Works in two awaited steps: derive the path key for this address, then encrypt the components
// with it. The key stays in this frame until the encryption is done. Errors from either step reach
// the caller.
QCoro::Task<willow::WillowPath> ProjectionPublisher::encryptedPath(willow::WillowAddress address) {
    auto deriving = sync::deriveOwnedContentKey(*m_parts.keystore, address,
                                                std::string(kProjectionPathKeyLabel));
    const SecretBuffer pathKey = co_await std::move(deriving);
    auto encrypting = sync::encryptPathComponents(m_parts.native, m_parts.pathComponents, pathKey);
    co_return co_await std::move(encrypting);
}

QCoro::Task<HttpResponse> ProjectionPublisher::post(std::string url, const Json& body) {
    // This copy keeps the client alive while the request is suspended, even if close() drops the
    // member meanwhile. A call made after close() finds it null and throws.
    const std::shared_ptr<HttpClient> http = m_parts.http;
    if (!http) throw StateError(QStringLiteral("the projection publisher is closed"));
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/json"}};
    // The body is turned into text before the first suspension, so the reference to it isn't
    // needed after that.
    request.body = body.dump();
    auto sending = http->send(std::move(request));
    co_return co_await std::move(sending);
}

// The content key is never sent: the request body has no field for it, and it goes only into the
// returned capability.
QCoro::Task<online::ProjectionCapability> ProjectionPublisher::grant(
    willow::WillowAddress address, std::string systemId, std::optional<base::Bytes> contentKey,
    std::optional<int64_t> expiresAtMs) {
    auto pathing = encryptedPath(address);
    const willow::WillowPath path = co_await std::move(pathing);
    base::Bytes key = contentKey ? std::move(*contentKey)
                                 : keys::randomBytes(m_parts.random, sync::kContentKeySize);
    // The label tells the two message shapes apart. Three components without an expiry and two
    // with one both give six parts, so the count alone would not.
    const std::string label(expiresAtMs ? kProjectionGrantExpiringLabel : kProjectionGrantLabel);
    auto signing =
        keys::signDomainMessage(label, projectionGrantParts(address, systemId, path, expiresAtMs),
                                address, m_parts.sign, clock());
    const keys::DomainSignature signature = co_await std::move(signing);
    // The time in the body is the one returned with the signature, so the two agree.
    const Json body = projectionGrantBody(address, systemId, path, expiresAtMs, signature.timeMs,
                                          signature.signature);
    auto posting = post(m_parts.baseUrl + "/grant", body);
    const HttpResponse response = co_await std::move(posting);
    // Only 200 counts as granted; another success code such as 201 is refused too.
    if (response.status != 200) {
        log(kLogTag, "grant -> " + statusText(response.status) + " " + response.body);
        throw ProjectionPublisherException("The sharing server didn't accept the request (" +
                                           statusText(response.status) +
                                           "). Try again in a moment.");
    }
    Json answer;
    // Turns a parse failure into the publisher's own exception, so callers handle one type for a
    // bad answer.
    try {
        answer = parseJson(response.body);
    } catch (const FormatError&) {
        throw ProjectionPublisherException(std::string(kUnreadableGrantAnswer));
    }
    if (!answer.is_object()) throw ProjectionPublisherException(std::string(kGrantNotObject));
    const auto id = answer.find("projectionId");
    const auto token = answer.find("readToken");
    // Both keys are checked for presence before their iterators are dereferenced. A value of the
    // wrong type, such as a numeric id of 7, is reported like a missing key.
    if (id == answer.end() || token == answer.end() || !id->is_string() || !token->is_string()) {
        throw ProjectionPublisherException(std::string(kGrantMissingKeys));
    }
    co_return online::ProjectionCapability{id->get<std::string>(), token->get<std::string>(),
                                           std::move(key)};
}

QCoro::Task<void> ProjectionPublisher::revoke(std::string projectionId,
                                              willow::WillowAddress address) {
    // The signed message has the projection id as its single part, under a label of its own, so a
    // grant's signature can't stand in for it.
    auto signing = keys::signDomainMessage(std::string(kProjectionRevokeLabel),
                                           {bytesOf(projectionId)}, address, m_parts.sign, clock());
    const keys::DomainSignature signature = co_await std::move(signing);
    auto posting =
        post(m_parts.baseUrl + "/revoke",
             projectionRevokeBody(address, projectionId, signature.timeMs, signature.signature));
    const HttpResponse response = co_await std::move(posting);
    if (response.status == 200 || response.status == 204) co_return;
    log(kLogTag, "revoke -> " + statusText(response.status) + " " + response.body);
    throw ProjectionPublisherException("The sharing server didn't confirm the revoke (" +
                                       statusText(response.status) + "). Try again in a moment.");
}

// Errors while deriving the path or sealing are thrown to the caller, whereas a failure inside
// putAt() after its session check comes back as false.
QCoro::Task<bool> ProjectionPublisher::publishDocument(willow::WillowAddress address,
                                                       base::Bytes contentKey,
                                                       const ProjectionDocument& document) {
    if (!m_parts.session) throw ProjectionPublisherException(std::string(kNeedsSessionForDocument));
    // Serialised before the first suspension, since the document is held only by reference.
    const std::string plaintext = document.toJsonText();
    auto pathing = encryptedPath(address);
    willow::WillowPath path = co_await std::move(pathing);
    const sync::OwnedPayloadCipher cipher(
        SecretBuffer(std::span<const uint8_t>(contentKey.data(), contentKey.size())),
        m_parts.native, m_parts.digests);
    // The nonce context is taken from the encrypted path, so this must come before the path is
    // moved into putAt().
    auto sealing = cipher.encrypt(bytesOf(plaintext), projectionNonceContext(path));
    base::Bytes sealed = co_await std::move(sealing);
    auto putting = putAt(address, std::move(path), std::move(sealed));
    co_return co_await std::move(putting);
}

// Writes the payload bytes as given; nothing here encrypts them, so the caller must pass sealed
// data.
QCoro::Task<bool> ProjectionPublisher::put(willow::WillowAddress address, base::Bytes payload) {
    if (!m_parts.session) throw ProjectionPublisherException(std::string(kNeedsSessionForPut));
    // Path derivation sits inside the try, so a keystore failure is also logged and answered
    // false, unlike in publishDocument().
    try {
        auto pathing = encryptedPath(address);
        willow::WillowPath path = co_await std::move(pathing);
        auto putting = putAt(address, std::move(path), std::move(payload));
        co_return co_await std::move(putting);
    } catch (...) {
        log(kLogTag, "PUT failed: " + errorMessage(std::current_exception()));
    }
    co_return false;
}

QCoro::Task<bool> ProjectionPublisher::putAt(willow::WillowAddress address, willow::WillowPath path,
                                             base::Bytes payload) {
    // Stands outside the try so that a missing session throws instead of being answered false.
    if (!m_parts.session) throw ProjectionPublisherException(std::string(kNeedsSessionForPut));
    try {
        // The digest and the length both describe the payload, so they are taken before it is
        // moved into the transfer below.
        const drop::Digest digest = m_parts.digests.blake3Digest(payload);
        // The timestamp is in microseconds, while expiries and issue times are in milliseconds. In
        // Willow the newer entry at a path replaces the older one, so a revision needs a later
        // clock reading than the one before it.
        auto made = willow::WillowEntry::create(
            address.namespaceId, address.subspaceId, std::move(path), clock().nowMicros(),
            static_cast<int64_t>(payload.size()), willow::PayloadDigest(digest));
        if (!made.ok()) throw StateError(QStringLiteral("could not make the projection entry"));
        willow::WillowEntry entry = std::move(made).value();
        // The signature covers the encoded entry, so the entry must not change between here and
        // the authorised entry built from it.
        auto signingEntry = m_parts.sign(address, entry.encode());
        const crypto::Ed25519Signature entrySignature = co_await std::move(signingEntry);
        // A second signature, over the minting message for write access to this subspace. The
        // access mode and subspace must match those given to mintCapability() below.
        auto signingCap = m_parts.sign(
            address, willow::minting_message(willow::McAccessMode::Write, address.subspaceId));
        const willow::Signature64 minted = co_await std::move(signingCap);
        // Minting takes a signer that answers at once, while the namespace signer has to be
        // awaited. So the signature is made beforehand and this lambda hands it back, ignoring its
        // argument.
        const willow::MessageSigner signer =
            [&minted](base::ByteView) -> base::Result<willow::Signature64> { return minted; };
        auto capability = willow::mintCapability(address, willow::McAccessMode::Write, signer);
        if (!capability.ok()) throw StateError(QStringLiteral("could not mint a capability"));
        auto encoded = capability->encode();
        if (!encoded.ok()) throw StateError(QStringLiteral("could not encode a capability"));
        willow::AuthorisedEntry authorised(std::move(entry), entrySignature);
        auto putting = sync::putPayloadChunked(
            m_parts.session,
            {std::move(authorised), std::move(encoded).value(), 0, std::move(payload)});
        const sync::wtp::WtpPutResponse response = co_await std::move(putting);
        // Any other status is logged and falls through to false, so a refusal by the server
        // doesn't throw.
        if (response.status == sync::wtp::WtpResponsePutStatus::Yay) co_return true;
        log(kLogTag, "PUT -> " + std::string(sync::wtp::toText(response.status)));
    } catch (...) {
        log(kLogTag, "PUT failed: " + errorMessage(std::current_exception()));
    }
    co_return false;
}

}  // namespace tambrel::sharing
