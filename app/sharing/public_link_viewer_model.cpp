/*
 * Handles a public link from its raw parameters to a checked snapshot. checkPublicLink turns the
 * parameters into a target or throws, and classifyPublicLinkHost decides whether the host is
 * refused, trusted or merely shown. fetchPublicSnapshot then downloads the sealed bytes, opens
 * them with the link's key and passes the plain text to validateSnapshotText. The key is used only
 * on this side: the request carries the id and the token. Pictures stay base64 text in the
 * snapshot until decodeSnapshotPicture is called on them.
 */
#include "sharing/public_link_viewer_model.h"

#include <QtCore/QString>
#include <QtNetwork/QHostAddress>

#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/net/uri.h"
#include "keys/byte_text.h"
#include "keys/envelope_cloud_vault.h"
#include "sharing/friends_service.h"
#include "sharing/public_share_links.h"

namespace tambrel::sharing {

namespace {

constexpr std::string_view kLogTag = "PublicLinkViewer";
// The whole answer: generous, since the pauses are bounded on their own.
constexpr int64_t kWholeFetchMs = 10 * 60 * 1000;

// True for an empty text as well, so callers check for emptiness or an exact length themselves.
bool isIdText(std::string_view text) {
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// One wording for all link checks, so the message doesn't tell which part was wrong.
FormatError invalidLink() { return FormatError("Invalid public link"); }

// URL-safe base64 with its padding optional: the bare alphabet, then at most the padding the
// length asks for.
std::optional<base::Bytes> decodeLinkKey(std::string_view text) {
    size_t pads = 0;
    while (!text.empty() && text.back() == '=') {
        text.remove_suffix(1);
        ++pads;
    }
    // A single character left over after groups of four holds 6 bits, less than a byte, so no
    // encoding has that length.
    if (text.empty() || !isIdText(text) || text.size() % 4 == 1) return std::nullopt;
    // 43 characters with one "=" make 44 and pass; with two they make 45 and are refused.
    if (pads > 0 && (text.size() + pads) % 4 != 0) return std::nullopt;
    return keys::base64UrlDecode(text);
}

std::string hostOf(const std::string& url) {
    const std::optional<Uri> uri = Uri::parse(url);
    return uri ? uri->host : std::string();
}

}  // namespace

PublicLinkTarget checkPublicLink(const PublicLinkArgs& args) {
    // A missing parameter reads as empty text, which the checks below refuse like any other bad
    // value.
    const auto param = [&](const char* name) {
        const auto it = args.parameters.find(name);
        return it == args.parameters.end() ? std::string() : it->second;
    };
    const std::string e = param("e");
    const std::string t = param("t");
    const std::optional<base::Bytes> key = decodeLinkKey(param("k"));
    if (!key) throw invalidLink();
    if (args.id.empty() || args.id.size() > 64 || !isIdText(args.id)) throw invalidLink();
    if (t.size() != 43 || !isIdText(t)) throw invalidLink();
    if (key->size() != kPublicLinkKeyBytes) throw invalidLink();
    const std::optional<Uri> uri = Uri::parse(e);
    if (!uri || !uri->hasAuthority || uri->host.empty()) throw invalidLink();
    // The id is later appended to this address as text, so a query or fragment would swallow it.
    // User info could make another name look like the host.
    if (uri->hasUserInfo || uri->query || uri->fragment) throw invalidLink();
    // An exact match: "/projection/" with a slash at the end is refused too.
    if (uri->path != "/projection") throw invalidLink();
    const bool loopback = uri->host == "localhost" || uri->host == "127.0.0.1";
    // Plain http is accepted for the two loopback spellings above; other hosts need https.
    if (!(uri->scheme == "https" || (uri->scheme == "http" && loopback))) throw invalidLink();
    return PublicLinkTarget{args.id, t, *key, e, uri->host};
}

PublicLinkHost classifyPublicLinkHost(const std::string& host, const std::set<std::string>& trusted,
                                      bool developerMode) {
    QString bare = QString::fromStdString(host);
    // An IPv6 host in a URL stands in brackets, which QHostAddress doesn't parse. The lookup in
    // the trusted set below still uses the host as given.
    if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']'))) {
        bare = bare.mid(1, bare.size() - 2);
    }
    const QHostAddress address(bare);
    if (!address.isNull() && !address.isLoopback() && !developerMode) {
        const bool privateRange =
            address.isInSubnet(QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8"))) ||
            address.isInSubnet(QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12"))) ||
            address.isInSubnet(QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16"))) ||
            address.isInSubnet(QHostAddress::parseSubnet(QStringLiteral("100.64.0.0/10"))) ||
            address.isInSubnet(QHostAddress::parseSubnet(QStringLiteral("0.0.0.0/8"))) ||
            address.isLinkLocal() || address.isSiteLocal() || address.isUniqueLocalUnicast();
        if (privateRange) return PublicLinkHost::Refused;
    }
    return trusted.contains(host) ? PublicLinkHost::Trusted : PublicLinkHost::Shown;
}

const state::Provider<std::set<std::string>> publicLinkTrustedHostsProvider{
    "publicLinkTrustedHostsProvider", [](state::Ref& ref) -> std::set<std::string> {
        std::set<std::string> hosts;
        const std::string builtIn = hostOf(keys::builtInSyncEndpoint());
        if (!builtIn.empty()) hosts.insert(builtIn);
        // If the friend server's address can't be read, the set keeps the built-in host instead of
        // the whole provider failing.
        try {
            if (const auto own = ref.watch(friendServerUrlProvider)) {
                const std::string host = hostOf(*own);
                if (!host.empty()) hosts.insert(host);
            }
        } catch (const std::exception&) {
        }
        return hosts;
    }};

Json validateSnapshotText(base::ByteView plaintext, int64_t nowMicros) {
    const QByteArray raw(reinterpret_cast<const char*>(plaintext.data()),
                         qsizetype(plaintext.size()));
    const auto expired = [] { return FormatError("Invalid or expired snapshot"); };
    // Strict UTF-8: a text that does not survive the round trip held malformed sequences.
    const QString decoded = QString::fromUtf8(raw);
    if (decoded.toUtf8() != raw) throw expired();
    // With exceptions off, text that isn't JSON gives a discarded value, which the object check
    // below turns away.
    Json value = Json::parse(raw.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) throw expired();
    const auto version = value.find("version");
    if (version == value.end() || !version->is_number_integer() || version->get<int64_t>() != 1) {
        throw expired();
    }
    const auto kind = value.find("kind");
    if (kind == value.end() || !kind->is_string() ||
        (kind->get<std::string>() != "member" && kind->get<std::string>() != "system")) {
        throw expired();
    }
    const auto name = value.find("name");
    if (name == value.end() || !name->is_string()) throw expired();
    const QString nameText = QString::fromStdString(name->get<std::string>());
    // Blank names are found after trimming, but the length is that of the untrimmed name in UTF-16
    // units, so a character outside the basic plane counts as two.
    if (nameText.trimmed().isEmpty() || nameText.size() > kSnapshotNameMaxUnits) throw expired();
    const auto expires = value.find("expiresAt");
    if (expires == value.end() || !expires->is_string()) throw expired();
    const std::optional<int64_t> at = parseIsoDateTimeMicros(expires->get<std::string>());
    // A snapshot that expires exactly now already counts as expired.
    if (!at || *at <= nowMicros) throw expired();
    // These fields may be missing or null; a value of another type fails the whole snapshot.
    for (const char* key :
         {"pronouns", "description", "portrait", "portraitType", "banner", "bannerType"}) {
        const auto it = value.find(key);
        if (it == value.end() || it->is_null()) continue;
        if (!it->is_string()) throw FormatError("Invalid snapshot");
    }
    return value;
}

QCoro::Task<Json> fetchPublicSnapshot(PublicLinkTarget target, HttpClient& http,
                                      const Clock& clock) {
    HttpRequest request;
    request.method = "GET";
    // Plain joining works because checkPublicLink has fixed the path: an endpoint ending in
    // "/projection" and the id "abc" give "/projection/abc".
    request.url = target.endpoint + "/" + target.id;
    request.headers = {{"Authorization", "Bearer " + target.token}};
    request.timeoutMs = kWholeFetchMs;
    request.idleTimeoutMs = kPublicSnapshotWaitMs;
    // A redirect stays a 3xx answer and ends as an unavailable link, so the bearer token isn't
    // sent on to another address.
    request.followRedirects = false;
    request.maxBodyBytes = kPublicSnapshotMaxBytes;
    HttpResponse response;
    try {
        auto sending = http.send(std::move(request));
        response = co_await std::move(sending);
    } catch (const HttpBodyTooLargeError&) {
        throw FormatError("Snapshot too large");
    }
    if (response.status != 200) {
        log(kLogTag, "snapshot -> " + std::to_string(response.status));
        throw StateError(QStringLiteral("Link unavailable"));
    }
    // Applies the same limit to the body actually received, in case the client returned a larger
    // one without throwing.
    if (response.body.size() > static_cast<size_t>(kPublicSnapshotMaxBytes)) {
        throw FormatError("Snapshot too large");
    }
    if (response.body.size() < kSealedSnapshotMinBytes) throw FormatError("Invalid snapshot");
    const base::Bytes sealed(response.body.begin(), response.body.end());
    const base::Bytes plain = openSealedSnapshot(sealed, target.key);
    // The clock is read after the download, so a snapshot that expired while it was being fetched
    // is refused.
    co_return validateSnapshotText(plain, clock.nowMicros());
}

std::optional<std::string> decodeSnapshotPicture(const Json& value, size_t limit) {
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    // The limit counts base64 characters, not decoded bytes: every 4 characters give at most 3
    // bytes, so a limit of 400 allows 300.
    if (text.empty() || text.size() > limit) return std::nullopt;
    for (const char c : text) {
        // This is the standard alphabet with "+" and "/"; the link's own "-" and "_" are refused
        // here, as are spaces and line breaks.
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!ok) return std::nullopt;
    }
    const std::optional<base::Bytes> bytes = keys::base64Decode(text);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace tambrel::sharing
