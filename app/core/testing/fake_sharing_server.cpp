/*
 * Grants, revokes and serves projections over one list of grants. A grant request is parsed, its
 * signed bytes are rebuilt from its fields and checked against the namespace key, and only then is
 * an entry with a new id and read token added. Revoking flags the entry instead of removing it, so
 * grants() still shows it. A read needs an unrevoked grant, its token, and bytes given to
 * serveProjection. Queued answers go out before any of this and change no grant.
 */
#include "core/testing/fake_sharing_server.h"

#include <QtCore/QByteArray>
#include <algorithm>
#include <cctype>

#include "core/json.h"
#include "crypto/ed25519.h"
#include "crypto/testing/peer_crypto.h"

namespace tambrel::testing {
namespace {

FakeHttpAnswer jsonAnswer(int status, const Json& body) {
    return {status, {{"Content-Type", "application/json"}}, QByteArray::fromStdString(body.dump())};
}

// Accepts exactly size * 2 digits, so a 32-byte key needs 64 characters; the length test also
// guarantees that hex[i + 1] exists. "0f" becomes 0 * 16 + 15 = 15.
std::optional<std::vector<uint8_t>> fromHex(const std::string& hex, size_t size) {
    if (hex.size() != size * 2) return std::nullopt;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;  // the wire form is lower-case
        };
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return out;
}

std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

bool verifies(const std::vector<uint8_t>& publicKey, const std::vector<uint8_t>& message,
              const std::string& signature) {
    // Without the abort option the decoder would skip invalid characters and still return bytes.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(signature),
                                                  QByteArray::Base64UrlEncoding |
                                                      QByteArray::OmitTrailingEquals |
                                                      QByteArray::AbortOnBase64DecodingErrors);
    // OmitTrailingEquals only shapes encoding, so padded signatures have to be refused by looking
    // for '=' here.
    if (!decoded || signature.find('=') != std::string::npos) return false;
    const std::vector<uint8_t> raw((*decoded).begin(), (*decoded).end());
    return crypto::ed25519_verify(publicKey, message, raw);
}

}  // namespace

FakeSharingServer::FakeSharingServer() : m_server(std::make_unique<FakeOnlineServer>()) {
    m_server->setHttpHandler([this](const FakeHttpRequest& request) { return answer(request); });
}

FakeSharingServer::~FakeSharingServer() = default;

std::string FakeSharingServer::projectionBaseUrl() const {
    return m_server->httpUrl("/projection");
}

const std::vector<FakeHttpRequest>& FakeSharingServer::requests() const {
    return m_server->httpRequests();
}

// Compares the whole target, so "/projection" does not count requests to "/projection/grant".
size_t FakeSharingServer::requestsTo(const std::string& path) const {
    const auto& all = requests();
    return static_cast<size_t>(std::count_if(
        all.begin(), all.end(), [&](const FakeHttpRequest& r) { return r.target == path; }));
}

// Revoked grants are found too. The pointer leads into m_grants, which may reallocate when another
// grant is added, so don't hold it across further grant requests.
const FakeSharingServer::Grant* FakeSharingServer::grant(const std::string& projectionId) const {
    for (const Grant& g : m_grants) {
        if (g.projectionId == projectionId) return &g;
    }
    return nullptr;
}

// Length prefixes keep the borders between parts: without them {"ab", "c"} and {"a", "bc"} would
// sign the same bytes. The time needs no prefix because it is always 8 bytes at the end.
std::vector<uint8_t> FakeSharingServer::signedBytes(const std::string& label,
                                                    const std::vector<std::vector<uint8_t>>& parts,
                                                    int64_t timeMs) {
    std::vector<uint8_t> out(label.begin(), label.end());
    out.push_back(0);
    for (const auto& part : parts) {
        const auto n = static_cast<uint32_t>(part.size());
        // Most significant byte first: a part of 300 bytes gets the prefix 0, 0, 1, 44.
        for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(n >> shift));
        out.insert(out.end(), part.begin(), part.end());
    }
    const auto t = static_cast<uint64_t>(timeMs);
    // A time of 1000 becomes six zero bytes, then 3 and 232 (3 * 256 + 232).
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(t >> shift));
    return out;
}

FakeHttpAnswer FakeSharingServer::answer(const FakeHttpRequest& request) {
    // Whatever request comes next takes the front answer, so a grant request answered here creates
    // no grant and uses no id.
    if (!m_queued.empty()) {
        FakeHttpAnswer queued;
        queued = std::move(m_queued.front());
        m_queued.pop_front();
        return queued;
    }
    if (request.method == "POST" && request.target == "/projection/grant") {
        return grantAnswer(request);
    }
    if (request.method == "POST" && request.target == "/projection/revoke") {
        return revokeAnswer(request);
    }
    constexpr std::string_view kReadPrefix = "/projection/";
    // The rest of the target is the id: "/projection/proj-1" reads "proj-1".
    if (request.method == "GET" && request.target.rfind(kReadPrefix, 0) == 0) {
        return readAnswer(request, request.target.substr(kReadPrefix.size()));
    }
    return jsonAnswer(404, Json{{"error", "not-found"}});
}

FakeHttpAnswer FakeSharingServer::readAnswer(const FakeHttpRequest& request,
                                             const std::string& projectionId) {
    const Grant* granted = grant(projectionId);
    const auto served = m_served.find(projectionId);
    // These cases are settled before the token is looked at, so an unknown, revoked or unserved id
    // gives the same 404 with any token.
    if (granted == nullptr || granted->revoked || served == m_served.end()) {
        return jsonAnswer(404, Json{{"error", "not-found"}});
    }
    std::optional<std::string> authorization;
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == "authorization") authorization = value;
    }
    // An empty optional is unequal to every string, so a request without the header also gets 401.
    if (authorization != "Bearer " + granted->readToken) {
        return jsonAnswer(401, Json{{"error", "bad-token"}});
    }
    return {200, {{"Content-Type", "application/octet-stream"}}, served->second};
}

FakeHttpAnswer FakeSharingServer::grantAnswer(const FakeHttpRequest& request) {
    Grant grant;
    std::string signature;
    // at() throws for a missing key and get() for a wrong type; the catch turns either into one
    // 400, before m_grants is touched.
    try {
        const Json body = Json::parse(request.body.toStdString());
        grant.systemId = body.at("system_id").get<std::string>();
        grant.namespaceHex = body.at("namespace_hex").get<std::string>();
        grant.subspaceHex = body.at("subspace_hex").get<std::string>();
        for (const Json& c : body.at("path_components")) {
            grant.pathComponents.push_back(c.get<std::string>());
        }
        // The expiry may be left out, but when the key is present its value must be a number; null
        // ends in 400.
        if (body.contains("expires_at_ms")) {
            grant.expiresAtMs = body.at("expires_at_ms").get<int64_t>();
        }
        grant.issuedAtMs = body.at("issued_at_ms").get<int64_t>();
        signature = body.at("signature").get<std::string>();
    } catch (...) {
        return jsonAnswer(400, Json{{"error", "bad-request"}});
    }
    const auto ns = fromHex(grant.namespaceHex, 32);
    const auto ss = fromHex(grant.subspaceHex, 32);
    if (!ns || !ss) return jsonAnswer(400, Json{{"error", "bad-request"}});
    // The order is part of the signature, so it has to match the signer's. The two ids go in as 32
    // raw bytes each, not as their hex text.
    std::vector<std::vector<uint8_t>> parts{*ns, *ss, bytesOf(grant.systemId)};
    for (const std::string& c : grant.pathComponents) parts.push_back(bytesOf(c));
    if (grant.expiresAtMs) parts.push_back(bytesOf(std::to_string(*grant.expiresAtMs)));
    // The label keeps the two forms apart: component "a" with expiry 5 gives the same parts as
    // components "a" and "5" without one, so under a single label one signature would fit both.
    const std::string label =
        grant.expiresAtMs ? "tambrel/projection/grant-expiring/v1" : "tambrel/projection/grant/v1";
    if (!verifies(*ns, signedBytes(label, parts, grant.issuedAtMs), signature)) {
        return jsonAnswer(401, Json{{"error", "bad-signature"}});
    }
    // Counted only after the signature verifies, so refused requests leave no gaps: the first
    // grant is proj-1.
    ++m_next;
    grant.projectionId = "proj-" + std::to_string(m_next);
    // Read tokens are 43 characters of the URL-safe alphabet, as the real server's are.
    grant.readToken = "read-token-" + std::to_string(m_next);
    // "read-token-1" has 12 characters and gets 31 times 'x'. The number stays in front, so tokens
    // differ between grants.
    grant.readToken.resize(43, 'x');
    m_grants.push_back(grant);
    return jsonAnswer(200,
                      Json{{"projectionId", grant.projectionId}, {"readToken", grant.readToken}});
}

FakeHttpAnswer FakeSharingServer::revokeAnswer(const FakeHttpRequest& request) {
    std::string id;
    std::string namespaceHex;
    int64_t issuedAtMs = 0;
    std::string signature;
    try {
        const Json body = Json::parse(request.body.toStdString());
        id = body.at("projection_id").get<std::string>();
        namespaceHex = body.at("namespace_hex").get<std::string>();
        issuedAtMs = body.at("issued_at_ms").get<int64_t>();
        signature = body.at("signature").get<std::string>();
    } catch (...) {
        return jsonAnswer(400, Json{{"error", "bad-request"}});
    }
    const auto ns = fromHex(namespaceHex, 32);
    if (!ns) return jsonAnswer(400, Json{{"error", "bad-request"}});
    // The key comes from the request itself, so this proves only that the sender holds that
    // namespace's key, not that the projection belongs to it.
    if (!verifies(*ns, signedBytes("tambrel/projection/revoke/v1", {bytesOf(id)}, issuedAtMs),
                  signature)) {
        return jsonAnswer(401, Json{{"error", "bad-signature"}});
    }
    for (Grant& g : m_grants) {
        // Comparing the namespace ties the verified key to the grant. Plain string comparison is
        // enough because fromHex took only lower-case digits on both sides. An already revoked
        // grant is passed over, so revoking twice gives 404.
        if (g.projectionId == id && g.namespaceHex == namespaceHex && !g.revoked) {
            g.revoked = true;
            return {204, {}, {}};
        }
    }
    return jsonAnswer(404, Json{{"error", "not-found"}});
}

}  // namespace tambrel::testing
