/*
 * Reads Simply Plural's web API and gives its records the shape the importer expects. Each public
 * call builds a path and goes through getJson, the one place that sends a request, adds the token
 * and turns a bad status into an exception. List routes then pass through spRecordList, which
 * accepts several answer shapes and flattens each record; getMe flattens its single object itself.
 * The client holds its HTTP client until close() drops it, after which getJson refuses.
 */
#include "services/simplyplural/sp_api_client.h"

#include <QtCore/QUrl>
#include <utility>

#include "import/sp_shaped_importer.h"
#include "pluralkit/pk_api_client.h"
#include "services/service_sync_support.h"

#ifndef TAMBREL_SP_API_BASE_URL
// Used only when the build does not define its own base; paths are appended directly and begin
// with "/", so the base carries no trailing slash.
#define TAMBREL_SP_API_BASE_URL "https://api.apparyllis.com"
#endif

namespace tambrel::services {

namespace {
// 10 * 60 * 1000 = 600000 milliseconds.
constexpr int64_t kSpRequestTimeoutMs = 10 * 60 * 1000;
}  // namespace

const std::string& defaultSpApiBaseUrl() {
    // Built on the first call, so code that runs during static initialisation can ask for it in
    // any order.
    static const std::string url = TAMBREL_SP_API_BASE_URL;
    return url;
}

const state::Provider<std::string> spApiBaseUrlProvider("spApiBaseUrlProvider", [](state::Ref&) {
    return defaultSpApiBaseUrl();
});
const state::Provider<std::string> spAvatarBaseUrlProvider("spAvatarBaseUrlProvider",
                                                           [](state::Ref&) {
                                                               return std::string(
                                                                   importing::kSpAvatarBaseUrl);
                                                           });

Json flattenSpRecord(const Json& object) {
    const auto content = object.find("content");
    Json out = content != object.end() && content->is_object() ? *content : object;
    const auto id = object.find("id");
    // Written after the content was copied, so the outer id wins over an "_id" inside it. An id
    // that is not text is left where it is and gives no "_id".
    if (id != object.end() && id->is_string()) out["_id"] = *id;
    return out;
}

std::vector<Json> spRecordList(const Json& answer) {
    const Json* list = &answer;
    // Declared out here because list may point at it until the loop below has finished.
    Json single;
    if (answer.is_object()) {
        const auto data = answer.find("data");
        if (data != answer.end()) {
            // A "data" of null or of an object is refused too, not read as an empty list.
            if (!data->is_array())
                throw SpApiException(ServiceFailure::UnreadableAnswer, "\"data\" is no list");
            list = &*data;
        } else {
            // An object without "data" is taken as one record, so {} gives a list with one empty
            // record, not an empty list.
            single = Json::array({answer});
            list = &single;
        }
    } else if (!answer.is_array()) {
        return {};
    }
    std::vector<Json> out;
    out.reserve(list->size());
    for (const Json& item : *list) {
        if (!item.is_object())
            throw SpApiException(ServiceFailure::UnreadableAnswer, "a record is no object");
        out.push_back(flattenSpRecord(item));
    }
    return out;
}

SpApiClient::SpApiClient(std::string token, std::unique_ptr<HttpClient> http, std::string baseUrl)
    : m_token(std::move(token)), m_http(std::move(http)), m_baseUrl(std::move(baseUrl)) {}

void SpApiClient::close() { m_http.reset(); }

QCoro::Task<Json> SpApiClient::getJson(std::string path) {
    // Thrown inside the coroutine, so the caller meets it when awaiting the task.
    if (!m_http) throw StateError(QStringLiteral("the Simply Plural client is closed"));
    HttpRequest request;
    request.url = m_baseUrl + path;
    // The service answers large systems slowly; a request that hangs still ends.
    request.timeoutMs = kSpRequestTimeoutMs;
    request.headers.emplace_back("Authorization", m_token);
    request.headers.emplace_back("User-Agent", pluralkit::pkUserAgent());
    auto sending = m_http->send(std::move(request));
    const HttpResponse answer = co_await std::move(sending);
    // Handled ahead of the general case so that a refused token keeps its own failure kind and can
    // be told from a service problem.
    if (answer.status == 401 || answer.status == 403) {
        throw SpApiException(ServiceFailure::TokenRefused, "Invalid or expired API token (" +
                                                               std::to_string(answer.status) + ")");
    }
    if (answer.status != 200) {
        throw SpApiException(
            serviceFailureOfStatus(answer.status),
            "API error " + std::to_string(answer.status) + ": " + httpReasonPhrase(answer.status));
    }
    co_return parseJson(answer.body);
}

QCoro::Task<std::vector<Json>> SpApiClient::getList(std::string path) {
    auto reading = getJson(std::move(path));
    const Json answer = co_await std::move(reading);
    co_return spRecordList(answer);
}

QCoro::Task<Json> SpApiClient::getMe() {
    auto reading = getJson("/v1/me");
    const Json me = co_await std::move(reading);
    // A body such as [1,2] is valid JSON and passes getJson, so the shape has to be checked here
    // before flattening.
    if (!me.is_object()) {
        throw SpApiException(ServiceFailure::UnreadableAnswer, "/v1/me is no object");
    }
    co_return flattenSpRecord(me);
}

namespace {
// Keeps an id within one path segment: "a/b" becomes "a%2Fb" and cannot change the route. The
// encoded text is plain ASCII, so fromLatin1 loses nothing.
std::string segment(const std::string& id) {
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(id))).toStdString();
}
}  // namespace

QCoro::Task<std::vector<Json>> SpApiClient::getMembers(std::string userId) {
    auto reading = getList("/v1/members/" + segment(userId));
    co_return co_await std::move(reading);
}

// The one list route without a user id in its path.
QCoro::Task<std::vector<Json>> SpApiClient::getFrontHistory() {
    auto reading = getList("/v1/frontHistory");
    co_return co_await std::move(reading);
}

QCoro::Task<std::vector<Json>> SpApiClient::getCustomFields(std::string userId) {
    auto reading = getList("/v1/customFields/" + segment(userId));
    co_return co_await std::move(reading);
}

QCoro::Task<std::vector<Json>> SpApiClient::getGroups(std::string userId) {
    auto reading = getList("/v1/groups/" + segment(userId));
    co_return co_await std::move(reading);
}

QCoro::Task<std::vector<Json>> SpApiClient::getCustomFronts(std::string userId) {
    auto reading = getList("/v1/customFronts/" + segment(userId));
    co_return co_await std::move(reading);
}

std::unique_ptr<SpApiClient> makeSpApiClient(state::Container& container, std::string token) {
    return std::make_unique<SpApiClient>(std::move(token), makeHttpClient(container),
                                         container.read(spApiBaseUrlProvider));
}

}  // namespace tambrel::services
