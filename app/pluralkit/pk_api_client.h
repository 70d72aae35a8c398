#pragma once

// The one road to PluralKit's HTTP API (version 2): one client for one token, made for one piece
// of work and closed when it ends. It owns the rules every request shares (base URL, headers,
// the retry after 429, the mapping of error answers to the PkException family) and the typed
// calls that turn answers into records. It keeps nothing between calls but its HTTP client.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/net/api_client.h"
#include "core/net/http_client.h"
#include "pluralkit/pk_errors.h"
#include "pluralkit/pk_records.h"

namespace tambrel {
class Clock;
}

namespace tambrel::pluralkit {

// PluralKit's public API base of this build ("https://…/v2").
[[nodiscard]] const std::string& defaultPkBaseUrl();
// "Tambrel/<version> (+<home page>; <contact>)": what every request says of this build.
[[nodiscard]] const std::string& pkUserAgent();

// Every request: "Authorization" is the token itself, "User-Agent" the build's; POST and PATCH
// send JSON with "Content-Type: application/json". An attempt may take 90 s; only 429 is tried
// again, up to five attempts, after retryDelay. Time-outs and transport failures reach the
// caller at once, unchanged. Error statuses throw the PkException family; a success answer that
// does not read throws FormatError.
//
// An id goes into a path only after it parsed as a PluralKit id (ArgumentError otherwise),
// percent-encoded. UI thread only; the retry waits are timers.
class PkApiClient {
public:
    using Delay = std::function<QCoro::Task<void>(int64_t ms)>;
    static constexpr int kMaxAttempts = 5;
    static constexpr int64_t kRequestTimeoutMs = 90'000;
    static constexpr int kSwitchPageSize = 100;
    // The whole of a token check, its retries after 429 included: a person waits for it, so a
    // server that never answers fails within this, not after a request's 90 s.
    static constexpr int64_t kTokenCheckLimitMs = 15'000;

    // `baseUrl` is PluralKit's own unless a test gives its fake's; `delay` waits between
    // attempts (a timer unless a test gives one that returns at once).
    PkApiClient(std::string token, std::unique_ptr<HttpClient> http,
                std::string baseUrl = defaultPkBaseUrl(), Delay delay = {});
    ~PkApiClient();
    PkApiClient(const PkApiClient&) = delete;
    PkApiClient& operator=(const PkApiClient&) = delete;

    // Ends the HTTP client; later calls fail with StateError.
    void close();
    [[nodiscard]] const std::string& baseUrl() const { return m_baseUrl; }

    // The answer's wait before the next attempt: a positive "retry_after" (milliseconds), else
    // 500 ms × 2^attempt with the exponent at most 4.
    [[nodiscard]] static int64_t retryDelay(const HttpResponse& answer, int attempt);
    // 2xx passes; anything else throws the family member of its status and JSON body.
    static void checkResponse(const HttpResponse& answer);

    // ---- Request primitives ----------------------------------------------------------------
    [[nodiscard]] QCoro::Task<HttpResponse> getRaw(std::string path);
    // An empty or blank body is {}; another JSON value than an object is a FormatError.
    [[nodiscard]] QCoro::Task<Json> getJson(std::string path);
    // An empty or blank body, and any JSON value but an array, give an empty list.
    // A large answer is decoded on a worker.
    [[nodiscard]] QCoro::Task<std::vector<Json>> getJsonList(std::string path);
    // The answer must be a JSON object (an empty body is a FormatError).
    [[nodiscard]] QCoro::Task<Json> postJson(std::string path, Json body);
    // An empty or blank body is {}.
    [[nodiscard]] QCoro::Task<Json> patchJson(std::string path, Json body);
    // 200 and 204 pass without reading the body; any other status goes through checkResponse.
    [[nodiscard]] QCoro::Task<void> postNoContent(std::string path, Json body);
    [[nodiscard]] QCoro::Task<void> deletePath(std::string path);

    // ---- Endpoints -------------------------------------------------------------------------
    // Throws PkException "PluralKit returned no system data. Try connecting again." when the
    // answer names no system.
    [[nodiscard]] QCoro::Task<PkSystem> getSystem();
    // getSystem as a token check: done within kTokenCheckLimitMs on `clock`, else TimeoutError.
    // Requires: the clock outlives the task.
    [[nodiscard]] QCoro::Task<PkSystem> checkToken(Clock& clock);
    [[nodiscard]] QCoro::Task<PkSystem> updateSystem(Json patch);
    [[nodiscard]] QCoro::Task<PkSystem> getSystemById(std::string id);
    [[nodiscard]] QCoro::Task<PkSystemSettings> getSystemSettings();
    [[nodiscard]] QCoro::Task<std::vector<PkMember>> listMembers();
    [[nodiscard]] QCoro::Task<PkMember> createMember(Json body);
    [[nodiscard]] QCoro::Task<PkMember> getMember(std::string id);
    [[nodiscard]] QCoro::Task<PkMember> updateMember(std::string id, Json body);
    // An answer that is not a list (a blank one too) is a FormatError, never "no groups".
    [[nodiscard]] QCoro::Task<std::vector<PkGroup>> listGroups();
    [[nodiscard]] QCoro::Task<PkGroup> createGroup(Json body);
    [[nodiscard]] QCoro::Task<PkGroup> updateGroup(std::string id, Json body);
    [[nodiscard]] QCoro::Task<void> deleteGroup(std::string id);
    [[nodiscard]] QCoro::Task<void> setGroupMembers(std::string id,
                                                    std::vector<std::string> memberIds);
    [[nodiscard]] QCoro::Task<PkSwitch> createSwitch(std::vector<std::string> memberIds,
                                                     PkTime at);
    // One page, newest first: at most 100 switches, those before `before` when given.
    [[nodiscard]] QCoro::Task<std::vector<PkSwitch>> listSwitches(
        std::optional<std::string> before = std::nullopt);
    [[nodiscard]] QCoro::Task<void> moveSwitch(std::string id, PkTime at);
    [[nodiscard]] QCoro::Task<void> setSwitchMembers(std::string id,
                                                     std::vector<std::string> memberIds);
    [[nodiscard]] QCoro::Task<void> deleteSwitch(std::string id);
    // The current fronters with whole member objects; none for 204 or a blank body.
    [[nodiscard]] QCoro::Task<std::optional<PkSwitch>> getFronters();

private:
    [[nodiscard]] HttpRequest requestFor(const std::string& method, const std::string& path,
                                         const std::optional<std::string>& body) const;
    // A GET whose answer passed checkResponse.
    [[nodiscard]] QCoro::Task<HttpResponse> getOk(std::string path);
    [[nodiscard]] QCoro::Task<HttpResponse> withRetry(std::string method, std::string path,
                                                      std::optional<std::string> body);

    std::string m_token;
    std::unique_ptr<HttpClient> m_http;
    std::string m_baseUrl;
    Delay m_delay;
};

// Closes a client when it goes out of scope, also when an exception leaves the scope.
struct PkClientCloser {
    PkApiClient* client = nullptr;
    ~PkClientCloser() {
        if (client) closeApiClient(*client);
    }
};

// Every switch not earlier than `days` days before now, newest first, paging back 100 at a
// time. `progress` hears the number collected after each page. A page whose last time equals
// the previous cursor ends the paging.
[[nodiscard]] QCoro::Task<std::vector<PkSwitch>> fetchPkSwitchesSince(
    PkApiClient& client, int days, std::function<void(size_t)> progress, const Clock& clock);

// The switch time as PluralKit takes it: UTC, milliseconds and microseconds when not zero.
[[nodiscard]] std::string pkSwitchTimeText(const PkTime& at);

}  // namespace tambrel::pluralkit
