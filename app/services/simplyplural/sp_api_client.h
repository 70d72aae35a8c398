#pragma once

// The read-only client of Simply Plural's web API: one client for one token, made for one pull
// or one connection check and closed when it ends.

#include <qcoro/qcorotask.h>

#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/net/api_client.h"
#include "core/net/http_client.h"
#include "core/state/state_container.h"

namespace tambrel::services {

// Simply Plural's API base of this build; the provider is what clients use (tests point it at
// their fake).
[[nodiscard]] const std::string& defaultSpApiBaseUrl();
extern const state::Provider<std::string> spApiBaseUrlProvider;
// The base of avatar links made from an "avatarUuid" (the importer adds "/" and the uuid).
extern const state::Provider<std::string> spAvatarBaseUrlProvider;

// A record as the export files hold it: its "content" when that is an object, else the object
// itself; "_id" the object's text "id" when it has one.
[[nodiscard]] Json flattenSpRecord(const Json& object);
// A list answer: an array as it is, an object's "data" (which must be an array), any other
// object as a one-element list, anything else none; each element flattened. A non-object
// element (or a "data" that is no array) throws SpApiException (UnreadableAnswer).
[[nodiscard]] std::vector<Json> spRecordList(const Json& answer);

// Every request is one GET with "Authorization" = the token as it is and the build's
// User-Agent, no retry, and a time limit of ten minutes. 200 passes; 401 and 403 throw
// SpApiException "Invalid or expired API token (<status>)", any other status "API error <status>:
// <reason>". A body that is no JSON throws FormatError; transport failures pass on unchanged. UI
// thread only.
class SpApiClient {
public:
    SpApiClient(std::string token, std::unique_ptr<HttpClient> http, std::string baseUrl);

    // Ends the HTTP client; later calls fail with StateError.
    void close();

    // GET /v1/me: must be an object (else SpApiException, UnreadableAnswer); flattened.
    [[nodiscard]] QCoro::Task<Json> getMe();
    [[nodiscard]] QCoro::Task<std::vector<Json>> getMembers(std::string userId);
    [[nodiscard]] QCoro::Task<std::vector<Json>> getFrontHistory();
    [[nodiscard]] QCoro::Task<std::vector<Json>> getCustomFields(std::string userId);
    [[nodiscard]] QCoro::Task<std::vector<Json>> getGroups(std::string userId);
    [[nodiscard]] QCoro::Task<std::vector<Json>> getCustomFronts(std::string userId);

private:
    [[nodiscard]] QCoro::Task<Json> getJson(std::string path);
    [[nodiscard]] QCoro::Task<std::vector<Json>> getList(std::string path);

    std::string m_token;
    std::unique_ptr<HttpClient> m_http;
    std::string m_baseUrl;
};

// A client over the container's HTTP client maker and base URL.
[[nodiscard]] std::unique_ptr<SpApiClient> makeSpApiClient(state::Container& container,
                                                           std::string token);

}  // namespace tambrel::services
