#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "core/async/serial_queue.h"
#include "core/json.h"

namespace tambrel::online {

class IntegrationTokenStore;

// The path under the sync host at which projections are read.
inline constexpr std::string_view kProjectionPath = "/projection";
inline constexpr std::string_view kProjectionCapsKey = "projection_caps_by_address";

// A read grant of a system's projection: its id, the token that reads it and the key that opens
// it.
struct ProjectionCapability {
    std::string projectionId;
    std::string readToken;
    base::Bytes contentKey;
    bool operator==(const ProjectionCapability&) const = default;

    // {"projectionId", "readToken", "contentKey": padded base64url, "readUrl": base + "/" + id}.
    [[nodiscard]] Json toJson(const std::string& projectionBaseUrl) const;
    // Needs the first three as texts ("readUrl" is ignored); throws FormatError otherwise.
    [[nodiscard]] static ProjectionCapability fromJson(const Json& json);
};

// The projection read grants by address key, kept in the token store under
// "projection_caps_by_address". Puts and removes run one after another, each after the one
// before it has finished whatever its outcome; a failure reaches only its own caller. A put
// raises `changed` (the integration secrets changed). Requires: the token store outlives the
// store. UI thread only.
class ProjectionCapabilityStore {
public:
    ProjectionCapabilityStore(IntegrationTokenStore& tokens, std::string projectionBaseUrl,
                              std::function<void()> changed);

    // Address key → JSON object; empty when the key is absent, not JSON or not an object.
    QCoro::Task<std::map<std::string, Json>> readAll();
    // None when absent or undecodable (which is logged).
    QCoro::Task<std::optional<ProjectionCapability>> read(std::string addressKey);
    QCoro::Task<void> put(std::string addressKey, ProjectionCapability capability);
    QCoro::Task<void> remove(std::string addressKey);
    // Writes the map, or deletes the key when it is empty.
    QCoro::Task<void> save(std::map<std::string, Json> map);

    [[nodiscard]] const std::string& projectionBaseUrl() const { return m_baseUrl; }

private:
    IntegrationTokenStore& m_tokens;
    std::string m_baseUrl;
    std::function<void()> m_changed;
    SerialQueue m_lock;
};

// The HTTP address of a sync endpoint's host: "wss" becomes "https" and "ws" "http", the path,
// query and fragment go ("wss://host/wtp" gives "https://host").
[[nodiscard]] std::string syncHostHttpBase(const std::string& syncEndpoint);
// The base URL of projections on a sync host: its HTTP address with the path "/projection".
[[nodiscard]] std::string projectionBaseUrlFor(const std::string& syncEndpoint);

}  // namespace tambrel::online
