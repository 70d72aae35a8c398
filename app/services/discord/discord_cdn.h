#pragma once

// Discord's image links (attachment CDN and media proxy) carry their own expiry (the query
// parameter "ex": hexadecimal epoch seconds, UTC) and stop loading about a day after they were
// copied. While Discord is linked, a link that expires within the hour is exchanged, just before
// a download, for a fresh one through Discord's attachment refresh endpoint; the answer is
// reused for five minutes. The stored link is never rewritten: only the download uses the fresh
// one.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/state/state_container.h"

namespace tambrel {
class Clock;
}  // namespace tambrel

namespace tambrel::services {

class DiscordOAuthStore;

// The refresh endpoint gave no usable answer. Text form "DiscordCdnException: " + message.
class DiscordCdnException : public Error {
    TAMBREL_ERROR_CLASS(DiscordCdnException)
public:
    explicit DiscordCdnException(const std::string& message)
        : Error("DiscordCdnException: " + message), m_message(message) {}
    [[nodiscard]] const std::string& message() const { return m_message; }

private:
    std::string m_message;
};

inline constexpr size_t kDiscordRefreshChunk = 25;
inline constexpr int kDiscordRefreshRetries = 3;
inline constexpr int64_t kDiscordRetryAfterCapMs = 30'000;
inline constexpr int64_t kDiscordRetryAfterDefaultMs = 1'000;
// A hung refresh request gives up after this long, like the other integration clients.
inline constexpr int64_t kDiscordRefreshLimitMs = 30'000;
// Links expiring later than this are used as stored.
inline constexpr int64_t kDiscordRefreshWindowMs = 3'600'000;
inline constexpr int64_t kDiscordRememberMs = 300'000;
inline constexpr size_t kDiscordRememberedLinks = 256;

// How long a 429 answer asks to wait: "retry-after" as decimal seconds, rounded to the nearest
// millisecond, at most 30 s; 1 s when absent or not a number.
[[nodiscard]] int64_t discordRetryAfterMs(const std::optional<std::string>& header);

// The requests to Discord's attachment refresh endpoint. Requires: the store outlives it (the
// container holds both). UI thread only.
class DiscordCdnClient {
public:
    DiscordCdnClient(std::shared_ptr<DiscordOAuthStore> store, std::unique_ptr<HttpClient> http,
                     std::string attachmentHost, std::string mediaHost);
    ~DiscordCdnClient();
    DiscordCdnClient(const DiscordCdnClient&) = delete;
    DiscordCdnClient& operator=(const DiscordCdnClient&) = delete;

    // The link parses and its host is one of the two CDN hosts.
    [[nodiscard]] bool isRefreshableDiscordUrl(const std::string& url) const;
    // The "ex" time of a Discord CDN link in epoch milliseconds; none when absent or not hex.
    [[nodiscard]] std::optional<int64_t> attachmentExpiry(const std::string& url) const;
    [[nodiscard]] QCoro::Task<bool> hasTokens();
    // Original link → fresh link, for the refreshable ones, sent 25 at a time. Token failures
    // and network errors pass through; anything else is a DiscordCdnException.
    [[nodiscard]] QCoro::Task<std::map<std::string, std::string>> refreshUrls(
        std::vector<std::string> links);

private:
    QCoro::Task<std::map<std::string, std::string>> sendChunk(std::vector<std::string> links);
    QCoro::Task<HttpResponse> post(const std::vector<std::string>& links, const std::string& token);

    std::shared_ptr<DiscordOAuthStore> m_store;
    std::unique_ptr<HttpClient> m_http;
    std::string m_attachmentHost;
    std::string m_mediaHost;
};

// The link to download now for a stored link, remembered for five minutes (at most 256 links,
// the oldest remembered first to go). Requires: the client and clock outlive it. UI thread.
class DiscordAttachmentUrls {
public:
    DiscordAttachmentUrls(std::shared_ptr<DiscordCdnClient> cdn, Clock& clock);

    [[nodiscard]] QCoro::Task<std::string> fresh(std::string url);
    void clearCache();
    [[nodiscard]] size_t cachedLinks() const { return m_cache.size(); }
    [[nodiscard]] bool remembers(const std::string& url) const { return m_cache.count(url) != 0; }
    [[nodiscard]] DiscordCdnClient& cdn() { return *m_cdn; }

private:
    struct Cached {
        std::string url;
        int64_t fetchedAt = 0;
        std::list<std::string>::iterator order;
    };
    void remember(const std::string& url, std::string use, int64_t now);

    std::shared_ptr<DiscordCdnClient> m_cdn;
    Clock& m_clock;
    std::list<std::string> m_order;  // insertion order of the keys
    std::unordered_map<std::string, Cached> m_cache;
};

extern const state::Provider<std::shared_ptr<DiscordCdnClient>> discordCdnClientProvider;
// None without a Discord store (no secure storage).
extern const state::Provider<std::shared_ptr<DiscordAttachmentUrls>> discordAttachmentUrlsProvider;

// After a Discord sign-in: links remembered while unlinked are decided again, the avatar cache
// lets Discord pictures that failed load again, and the presence asks for a pass.
void afterDiscordSignIn(state::Container& container);
// Passes every avatar download through the refresher, for the container's life.
void installDiscordImageLinkHook(state::Container& container);

}  // namespace tambrel::services
