#pragma once

// The client of one companion-bot (Tallowquill) instance's API: the switch log, the alter and
// tag listings, guild lookup, and alter create, read and edit. It owns the rules every request
// shares: the bearer token, the status ranges, decoding (numeric alter ids arrive as texts with
// all their digits), paging with the page-size fallback and the page cap, and the mapping of
// error answers to TallowquillApiException.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion_bot/tallowquill_alter.h"
#include "companion_bot/tallowquill_instance.h"
#include "core/json.h"
#include "core/net/http_client.h"
#include "pluralkit/tallowquill_member_push.h"

namespace tambrel {
class Clock;
}

namespace tambrel::companion_bot {

using pluralkit::TallowquillApiException;

// The application's AI/AP application id at the bot (a build setting, empty when the build has
// none): switches the bot records for it are echoes of the application's own.
[[nodiscard]] std::string_view aiApApplicationId();

// ---- Wire records ----------------------------------------------------------------------------

enum class TallowquillSwitchCause {
    command,
    latch,
    latchCleared,
    latchExpired,
    reproxy,
    autoproxyOff,
    integration,
    alterCreated,
    unknown
};
// The member name: "command", "latchCleared", ...
[[nodiscard]] std::string_view nameOf(TallowquillSwitchCause cause);

struct TallowquillSwitchScope {
    std::string kind = "global";
    std::optional<std::string> serverId;
    std::optional<std::string> channelId;
    // "channel <server>/<channel>", "server <server>", else "global".
    [[nodiscard]] std::string toText() const;
    bool operator==(const TallowquillSwitchScope&) const = default;
};

struct TallowquillSwitchEvent {
    std::string eventId;
    int64_t seq = 0;
    int64_t occurredAtMs = 0;  // UTC, epoch milliseconds
    TallowquillSwitchCause cause = TallowquillSwitchCause::unknown;
    TallowquillSwitchScope scope;
    std::optional<std::string> alterId;
    std::optional<std::string> previousAlterId;
    std::string originKind = "discord";
    std::optional<std::string> originClientId;
    std::optional<std::string> originAiApId;
    // "TallowquillSwitchEvent(#<seq> <cause> -> <alter or nobody> @ <scope>)".
    [[nodiscard]] std::string toText() const;
    bool operator==(const TallowquillSwitchEvent&) const = default;
};

struct TallowquillSwitchPage {
    std::vector<TallowquillSwitchEvent> events;
    int64_t nextCursor = 0;
    bool hasMore = false;
};

struct TallowquillAlterSummary {
    std::string alterId;
    std::string username;
    std::string displayName;
    std::optional<std::string> tambrelMemberId;  // the member the bot linked to this alter
    bool operator==(const TallowquillAlterSummary&) const = default;
};

struct TallowquillTag {
    std::string tagId;
    std::string name;
    bool operator==(const TallowquillTag&) const = default;
};

struct TallowquillGuild {
    std::string name;
    std::optional<std::string> iconUrl;
    bool operator==(const TallowquillGuild&) const = default;
};

// A listing and whether it stopped at the page cap with entries left unread.
template <typename T>
struct TallowquillListing {
    std::vector<T> items;
    bool capped = false;
};

// ---- Readers (exposed for the switch sync and for tests) -------------------------------------

// One switch-log entry; `nowMs` stands for a missing or unreadable time. A text member of
// another type fails with FormatError.
[[nodiscard]] TallowquillSwitchEvent readTallowquillSwitchEvent(const Json& object, int64_t nowMs);

// The exception an error answer maps to (status s): the first "errors" entry's type and
// friendly text, else "error_description" / "error", else "http-<s>".
[[nodiscard]] TallowquillApiException tallowquillErrorFromResponse(const HttpResponse& response);

// True when the event came from the API for this client (its client id) or for the
// application's AI/AP application (an empty id matches nothing).
[[nodiscard]] bool isOwnSwitchEvent(const TallowquillSwitchEvent& event, std::string_view clientId,
                                    std::string_view aiApId = aiApApplicationId());

// ---- The client ------------------------------------------------------------------------------

struct TallowquillApiParts {
    TallowquillInstanceId id = TallowquillInstanceId::MossVane;
    // The instance record, read at every request (for the effective base URL).
    std::function<TallowquillInstance()> instance;
    std::unique_ptr<HttpClient> http;
    Clock* clock = nullptr;
    // A usable access token (the instance's validAccessToken).
    std::function<QCoro::Task<std::string>()> accessToken;
    // After the bot refused `rejected` with 401: a renewed token. Empty: 401 is an error answer.
    std::function<QCoro::Task<std::string>(std::string rejected)> renewToken;
    // After the renewed token was refused as well; ends by throwing the needs-reconnect failure.
    std::function<QCoro::Task<void>(std::string reason)> grantRefused;
    // Every exchange must end within this, else TimeoutError.
    int64_t requestLimitMs = 30'000;
};

// Made with create(); a call in flight keeps the client alive. close() releases the HTTP client
// (closeApiClient); later calls fail with StateError. The token never reaches an exception's
// text or a log line. UI thread only.
class TallowquillApi final : public std::enable_shared_from_this<TallowquillApi> {
public:
    static constexpr int kSwitchPageSize = 100;
    static constexpr int kPageCap = 400;
    static constexpr int kWidePage = 250;
    static constexpr int kNarrowPage = 30;

    [[nodiscard]] static std::shared_ptr<TallowquillApi> create(TallowquillApiParts parts);
    TallowquillApi(const TallowquillApi&) = delete;
    TallowquillApi& operator=(const TallowquillApi&) = delete;
    ~TallowquillApi();

    void close();
    [[nodiscard]] TallowquillInstanceId id() const { return m_parts.id; }
    [[nodiscard]] TallowquillInstance instance() const { return m_parts.instance(); }

    [[nodiscard]] QCoro::Task<TallowquillSwitchPage> fetchSwitches(int64_t after);
    [[nodiscard]] QCoro::Task<TallowquillListing<TallowquillAlterSummary>> listAlters(int pageSize);
    [[nodiscard]] QCoro::Task<TallowquillListing<TallowquillTag>> listTags(int pageSize);
    // None for an id that is not 1 to 20 digits (nothing is sent), and for 403, 404 and 503.
    [[nodiscard]] QCoro::Task<std::optional<TallowquillGuild>> fetchGuild(std::string guildId);
    [[nodiscard]] QCoro::Task<std::optional<TallowquillAlter>> createAlter(
        std::string displayName, std::string username);
    // None for 404 (or a reply without an alter).
    [[nodiscard]] QCoro::Task<std::optional<TallowquillAlter>> getAlter(std::string alterId);
    // An empty alter id fails with "no-alter-id"; an empty `fields` object sends nothing and
    // gives none.
    [[nodiscard]] QCoro::Task<std::optional<TallowquillAlter>> updateAlter(std::string alterId,
                                                                           Json fields);

    // Tells the bot who fronts now, for its auto-proxy. An empty alter id fails with
    // "no-alter-id" and sends nothing.
    [[nodiscard]] QCoro::Task<void> pushFront(std::string alterId);

    // Where the bot takes a projection's capability: the effective base URL + kProjectionPath.
    static constexpr std::string_view kProjectionPath = "/api/v1/users/@me/system/projection";
    [[nodiscard]] static std::string projectionUrl(const TallowquillInstance& instance);
    // Hands the bot a projection's capability (a JSON object): true for 2xx, false for 404 and
    // 501 (an instance without projections); any other status fails with the bot's API error.
    [[nodiscard]] QCoro::Task<bool> postProjection(Json capability);

private:
    explicit TallowquillApi(TallowquillApiParts parts);

    struct Call {
        std::string method = "GET";
        std::string path;  // with its query
        std::optional<Json> body;
    };
    // An access token and the base URL of the host it was given for: it goes to no other.
    struct Bearer {
        std::string token;
        std::string host;
    };
    // Sends with `bearer` (renewing it once after a 401); answers whatever status came. Fails
    // with TallowquillOAuthRetryableFailure, sending nothing, when the instance no longer points
    // at the token's host.
    QCoro::Task<HttpResponse> authorized(Call call, Bearer& bearer);
    QCoro::Task<HttpResponse> exchange(HttpRequest request);
    [[nodiscard]] QCoro::Task<Bearer> token();
    // The token `get` gives, with the host the instance pointed at while it was read.
    [[nodiscard]] QCoro::Task<Bearer> hostToken(std::function<QCoro::Task<std::string>()> get);
    // A 2xx answer's text, else the mapped error; the token is kept out of every text.
    [[nodiscard]] std::string successBody(const HttpResponse& response, const std::string& token,
                                          int exactly = 0) const;
    template <typename T>
    QCoro::Task<TallowquillListing<T>> listPages(std::string path, int pageSize, bool alters);

    TallowquillApiParts m_parts;
    std::shared_ptr<HttpClient> m_http;
};

// The alter listing at 250 per page, at 30 when the server refuses that ("max-too-high").
[[nodiscard]] QCoro::Task<TallowquillListing<TallowquillAlterSummary>> listTallowquillAlters(
    std::shared_ptr<TallowquillApi> api);
// The tag listing likewise; a scope refusal gives an empty list (tag rows show raw ids).
[[nodiscard]] QCoro::Task<TallowquillListing<TallowquillTag>> listTallowquillTags(
    std::shared_ptr<TallowquillApi> api);

}  // namespace tambrel::companion_bot
