/*
 * Converts projection grants to and from JSON, derives the projections' base URL from the sync
 * endpoint, and stores the grants in one token slot as a JSON object keyed by address. put and
 * remove each load the whole map, change one entry and save the whole map, inside a job given to
 * m_lock; read takes no lock. Entries are decoded only when read asks for them, so a malformed one
 * stays stored while others are rewritten.
 */
#include "online/projection_capability.h"

#include <QtCore/QByteArray>
#include <QtCore/QUrl>
#include <exception>
#include <utility>

#include "core/errors.h"
#include "core/log.h"
#include "online/integration_token_store.h"

namespace tambrel::online {
namespace {

constexpr std::string_view kTag = "ProjectionCapabilityStore";

// A missing member and one of another type fail alike, with the member's name in the error; an
// empty string passes.
std::string textMember(const Json& json, const char* name) {
    const auto it = json.find(name);
    if (it == json.end() || !it->is_string()) {
        throw FormatError(QStringLiteral("a projection grant needs the text \"%1\"")
                              .arg(QString::fromLatin1(name)));
    }
    return it->get<std::string>();
}

}  // namespace

Json ProjectionCapability::toJson(const std::string& projectionBaseUrl) const {
    const QByteArray raw(reinterpret_cast<const char*>(contentKey.data()),
                         static_cast<qsizetype>(contentKey.size()));
    Json out = Json::object();
    out["projectionId"] = projectionId;
    out["readToken"] = readToken;
    // The URL alphabet uses "-" and "_", and the "=" padding is kept: the single byte 0xFF becomes
    // "_w==".
    out["contentKey"] = raw.toBase64(QByteArray::Base64UrlEncoding).toStdString();
    // Derived from the base and the id; fromJson does not read it back.
    out["readUrl"] = projectionBaseUrl + "/" + projectionId;
    return out;
}

ProjectionCapability ProjectionCapability::fromJson(const Json& json) {
    if (!json.is_object()) throw FormatError(QStringLiteral("a projection grant is an object"));
    ProjectionCapability out;
    out.projectionId = textMember(json, "projectionId");
    out.readToken = textMember(json, "readToken");
    const std::string key = textMember(json, "contentKey");
    // Without the abort flag Qt skips invalid characters and returns whatever remains, so a
    // damaged key would pass as a different one.
    auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(key),
        QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        throw FormatError(QStringLiteral("the content key of a projection grant is not base64url"));
    }
    out.contentKey = base::Bytes((*decoded).begin(), (*decoded).end());
    return out;
}

// Maps wss to https and ws to http, leaves other schemes alone, and keeps host and port. For
// example, a ws endpoint on port 9 with the path /wtp becomes http on port 9 with no path.
std::string syncHostHttpBase(const std::string& syncEndpoint) {
    QUrl url(QString::fromStdString(syncEndpoint));
    if (url.scheme() == QStringLiteral("wss")) url.setScheme(QStringLiteral("https"));
    if (url.scheme() == QStringLiteral("ws")) url.setScheme(QStringLiteral("http"));
    url.setPath(QString());
    url.setQuery(QString());
    url.setFragment(QString());
    return url.toString().toStdString();
}

// Nothing is inserted between the two parts, so the path constant has to bring its own leading
// slash.
std::string projectionBaseUrlFor(const std::string& syncEndpoint) {
    return syncHostHttpBase(syncEndpoint) + std::string(kProjectionPath);
}

// The token store is held by reference and must outlive this object. The base URL is fixed here,
// so a later endpoint change needs a new store.
ProjectionCapabilityStore::ProjectionCapabilityStore(IntegrationTokenStore& tokens,
                                                     std::string projectionBaseUrl,
                                                     std::function<void()> changed)
    : m_tokens(tokens), m_baseUrl(std::move(projectionBaseUrl)), m_changed(std::move(changed)) {}

// An absent, empty, unparsable or non-object slot gives an empty map. A failure of the token store
// itself is outside the try and reaches the caller.
QCoro::Task<std::map<std::string, Json>> ProjectionCapabilityStore::readAll() {
    auto reading = m_tokens.read(std::string(kProjectionCapsKey));
    const std::optional<std::string> text = co_await std::move(reading);
    std::map<std::string, Json> out;
    if (!text || text->empty()) co_return out;
    Json parsed;
    try {
        parsed = parseJson(*text);
    } catch (...) {
        // The slot's text stays as it is for now, but the next put starts from the empty map and
        // replaces it.
        log(kTag, "slot is not JSON, ignoring: " + errorMessage(std::current_exception()));
        co_return out;
    }
    if (!parsed.is_object()) co_return out;
    for (const auto& [key, value] : parsed.items()) out.emplace(key, value);
    co_return out;
}

QCoro::Task<std::optional<ProjectionCapability>> ProjectionCapabilityStore::read(
    std::string addressKey) {
    auto reading = readAll();
    const std::map<std::string, Json> all = co_await std::move(reading);
    const auto it = all.find(addressKey);
    if (it == all.end() || !it->second.is_object()) co_return std::nullopt;
    try {
        co_return ProjectionCapability::fromJson(it->second);
    } catch (...) {
        // Dropped from the answer only; the stored entry is not erased.
        log(kTag, "undecodable entry dropped: " + errorMessage(std::current_exception()));
        co_return std::nullopt;
    }
}

QCoro::Task<void> ProjectionCapabilityStore::save(std::map<std::string, Json> map) {
    // An empty map deletes the slot, so no "{}" is left behind.
    if (map.empty()) {
        auto removing = m_tokens.remove(std::string(kProjectionCapsKey));
        co_await std::move(removing);
        co_return;
    }
    Json out = Json::object();
    for (auto& [key, value] : map) out[key] = std::move(value);
    auto writing = m_tokens.write(std::string(kProjectionCapsKey), out.dump());
    co_await std::move(writing);
}

QCoro::Task<void> ProjectionCapabilityStore::put(std::string addressKey,
                                                 ProjectionCapability capability) {
    auto putting = m_lock.run([this, addressKey, capability]() -> QCoro::Task<void> {
        // The read belongs inside the job. If two puts loaded the map before taking their turn,
        // both would start from the same entries and the later save would lose the earlier one's
        // grant.
        auto reading = readAll();
        std::map<std::string, Json> all = co_await std::move(reading);
        all[addressKey] = capability.toJson(m_baseUrl);
        auto saving = save(std::move(all));
        co_await std::move(saving);
    });
    co_await std::move(putting);
    // Reached only after the save has succeeded, since a failure leaves at the await above. The
    // callback may be empty.
    if (m_changed) m_changed();
}

QCoro::Task<void> ProjectionCapabilityStore::remove(std::string addressKey) {
    auto removing = m_lock.run([this, addressKey]() -> QCoro::Task<void> {
        auto reading = readAll();
        std::map<std::string, Json> all = co_await std::move(reading);
        // An unknown key ends the job without a write. Removing the last grant passes an empty map
        // to save, which deletes the slot.
        if (all.erase(addressKey) == 0) co_return;
        auto saving = save(std::move(all));
        co_await std::move(saving);
    });
    co_await std::move(removing);
}

}  // namespace tambrel::online
