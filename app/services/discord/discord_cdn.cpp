/*
 * Exchanges Discord image links that are about to expire for fresh ones and hooks that exchange
 * into the avatar downloads. A download passes its link to DiscordAttachmentUrls::fresh(), which
 * answers from the link itself or its cache where it can and otherwise asks DiscordCdnClient. The
 * client filters and chunks the links, posts them with the store's access token, and handles
 * rejected tokens and rate limits before it reads the answer. The cache also holds links that
 * could not be exchanged, so a sign-in has to clear it.
 */
#include "services/discord/discord_cdn.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <utility>

#include "core/async/task_helpers.h"
#include "core/async/time_limit.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/net/uri.h"
#include "core/text.h"
#include "images/remote_image_cache.h"
#include "services/discord/discord_oauth.h"
#include "services/discord/discord_presence.h"
#include "systems/clock_provider.h"

namespace tambrel::services {
namespace {

constexpr std::string_view kTag = "DiscordCdn";

// Changes ASCII letters only, whatever the locale, which is enough for comparing host names.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

// "0.75" gives 750 and "45" is cut to 30000; a negative or non-finite number counts as unreadable
// and gives the default of 1000.
int64_t discordRetryAfterMs(const std::optional<std::string>& header) {
    if (!header) return kDiscordRetryAfterDefaultMs;
    bool ok = false;
    const double seconds = toQString(*header).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0) return kDiscordRetryAfterDefaultMs;
    const double ms = std::round(seconds * 1000.0);
    // The cap is tested while the value is still a double, because converting one too large for
    // int64_t is undefined.
    if (ms >= static_cast<double>(kDiscordRetryAfterCapMs)) return kDiscordRetryAfterCapMs;
    return static_cast<int64_t>(ms);
}

// ---- DiscordCdnClient ---------------------------------------------------------------------------

DiscordCdnClient::DiscordCdnClient(std::shared_ptr<DiscordOAuthStore> store,
                                   std::unique_ptr<HttpClient> http, std::string attachmentHost,
                                   std::string mediaHost)
    : m_store(std::move(store)),
      m_http(std::move(http)),
      m_attachmentHost(lower(std::move(attachmentHost))),
      m_mediaHost(lower(std::move(mediaHost))) {}

DiscordCdnClient::~DiscordCdnClient() = default;

bool DiscordCdnClient::isRefreshableDiscordUrl(const std::string& url) const {
    const std::optional<Uri> uri = Uri::parse(url);
    if (!uri || !uri->hasAuthority) return false;
    const std::string host = lower(uri->host);
    // The whole host must match, so a subdomain of a configured host is refused. The empty check
    // keeps a link without a host from matching a host configured as empty.
    return !host.empty() && (host == m_attachmentHost || host == m_mediaHost);
}

// The first "ex" decides: if it is malformed the answer is none, even when another follows. For
// example, ex=6553f100 is 1700000000 seconds and returns 1700000000000.
std::optional<int64_t> DiscordCdnClient::attachmentExpiry(const std::string& url) const {
    if (!isRefreshableDiscordUrl(url)) return std::nullopt;
    const std::optional<Uri> uri = Uri::parse(url);
    if (!uri || !uri->query) return std::nullopt;
    for (const auto& [name, value] : parseQuery(*uri->query)) {
        if (name != "ex") continue;
        if (value.empty() || value.size() > 15) return std::nullopt;
        int64_t seconds = 0;
        const char* end = value.data() + value.size();
        const auto [ptr, ec] = std::from_chars(value.data(), end, seconds, 16);
        // from_chars stops at the first character it can't use, so ptr != end rejects trailing
        // text and a "0x" prefix. It does accept a minus sign, hence the test for negative values.
        if (ec != std::errc() || ptr != end || seconds < 0) return std::nullopt;
        return seconds * 1000;
    }
    return std::nullopt;
}

QCoro::Task<bool> DiscordCdnClient::hasTokens() {
    if (!m_store) co_return false;
    auto asking = m_store->hasTokens();
    co_return co_await std::move(asking);
}

// Links on other hosts are dropped and have no entry in the result. Chunks go out one after
// another, and an exception in one abandons the answers already collected.
QCoro::Task<std::map<std::string, std::string>> DiscordCdnClient::refreshUrls(
    std::vector<std::string> links) {
    std::vector<std::string> kept;
    for (std::string& link : links) {
        if (isRefreshableDiscordUrl(link)) kept.push_back(std::move(link));
    }
    std::map<std::string, std::string> out;
    for (size_t at = 0; at < kept.size(); at += kDiscordRefreshChunk) {
        // With 60 links the ranges are 0–25, 25–50 and 50–60.
        const size_t end = std::min(kept.size(), at + kDiscordRefreshChunk);
        std::vector<std::string> chunk(kept.begin() + static_cast<std::ptrdiff_t>(at),
                                       kept.begin() + static_cast<std::ptrdiff_t>(end));
        auto sending = sendChunk(std::move(chunk));
        for (auto& [original, refreshed] : co_await std::move(sending)) {
            out[original] = std::move(refreshed);
        }
    }
    co_return out;
}

// Both parameters are references held across a suspension, so the caller must keep them alive and
// unchanged until the task finishes; sendChunk() does so by awaiting it at once. m_store is used
// unchecked because sendChunk() has already tested it.
QCoro::Task<HttpResponse> DiscordCdnClient::post(const std::vector<std::string>& links,
                                                 const std::string& token) {
    HttpRequest request;
    request.method = "POST";
    request.url = m_store->webBase() + "/api/v10/attachments/refresh-urls";
    request.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    request.body = Json{{"attachment_urls", links}}.dump();
    request.timeoutMs = kDiscordRefreshLimitMs;
    auto sending = m_http->send(std::move(request));
    // The request carries the same limit as its own timeout; this one is measured on the store's
    // clock.
    auto limited = withTimeLimit<HttpResponse>(m_store->clock(), kDiscordRefreshLimitMs,
                                               std::move(sending), "Discord link refresh");
    HttpResponse response = co_await std::move(limited);
    co_return response;
}

QCoro::Task<std::map<std::string, std::string>> DiscordCdnClient::sendChunk(
    std::vector<std::string> links) {
    if (!m_store) throw DiscordCdnException("Discord is not available on this device");
    auto tokening = m_store->validAccessToken();
    std::string token = co_await std::move(tokening);
    bool renewed = false;
    HttpResponse response;
    // The loop ends only by a status other than 401 and 429, or by an exception. attempt counts
    // the rate-limited tries.
    for (int attempt = 0;; ++attempt) {
        auto posting = post(links, token);
        response = co_await std::move(posting);
        if (response.status == 401) {
            // Discord refused a token that looked valid: renew it once and try again; a second
            // refusal means the link is gone, and the card asks to reconnect.
            if (!renewed) {
                renewed = true;
                auto renewing = m_store->renewRejectedToken();
                token = co_await std::move(renewing);
                // Cancels the loop's ++attempt, so renewing the token doesn't use up one of the
                // rate-limit retries.
                --attempt;
                continue;
            }
            // The grant is dropped before the throw, so the store has already given it up when the
            // caller sees the error.
            auto dropping = m_store->dropRejectedGrant();
            co_await std::move(dropping);
            throw DiscordCdnException(
                "access token rejected (401); credentials wiped, re-auth needed");
        }
        if (response.status != 429) break;
        // Attempts 0, 1 and 2 wait and try again; a 429 on attempt 3, the fourth, gives up.
        if (attempt >= kDiscordRefreshRetries) {
            throw DiscordCdnException("rate-limited after 3 retries");
        }
        co_await m_store->clock().delay(discordRetryAfterMs(response.header("retry-after")));
    }
    if (response.status != 200) {
        throw DiscordCdnException("refresh failed (" + std::to_string(response.status) +
                                  "): " + response.body);
    }
    Json decoded;
    try {
        decoded = parseJson(response.body);
    } catch (const std::exception&) {
        throw DiscordCdnException("unexpected refresh response shape: not JSON");
    }
    // Accepts either a bare array or an object with the array under "refreshed_urls". items points
    // into decoded, which must therefore outlive the loop below.
    const Json* items = nullptr;
    if (decoded.is_array()) {
        items = &decoded;
    } else if (decoded.is_object()) {
        const auto it = decoded.find("refreshed_urls");
        if (it != decoded.end() && it->is_array()) items = &*it;
    }
    if (items == nullptr) {
        throw DiscordCdnException("unexpected refresh response shape: " + decoded.dump());
    }
    std::map<std::string, std::string> out;
    for (const Json& item : *items) {
        // An unusable entry is skipped rather than failing the chunk; its link is then missing
        // from the result, and fresh() keeps the stored one.
        if (!item.is_object()) continue;
        const auto original = item.find("original");
        const auto refreshed = item.find("refreshed");
        if (original == item.end() || refreshed == item.end() || !original->is_string() ||
            !refreshed->is_string()) {
            continue;
        }
        out[original->get<std::string>()] = refreshed->get<std::string>();
    }
    co_return out;
}

// ---- DiscordAttachmentUrls ----------------------------------------------------------------------

DiscordAttachmentUrls::DiscordAttachmentUrls(std::shared_ptr<DiscordCdnClient> cdn, Clock& clock)
    : m_cdn(std::move(cdn)), m_clock(clock) {}

// The map and the order list hold the same keys, so they must be emptied together.
void DiscordAttachmentUrls::clearCache() {
    m_cache.clear();
    m_order.clear();
}

// Keeps each key once in m_order and once in m_cache. Renewing an entry updates its link and time
// but not its place in the order, so eviction goes by first insertion, not by last use.
void DiscordAttachmentUrls::remember(const std::string& url, std::string use, int64_t now) {
    const auto it = m_cache.find(url);
    if (it != m_cache.end()) {
        it->second.url = std::move(use);
        it->second.fetchedAt = now;
        return;
    }
    // The key goes into the list first, since the map entry stores an iterator to it.
    m_order.push_back(url);
    m_cache.emplace(url, Cached{std::move(use), now, std::prev(m_order.end())});
    // The 257th link pushes out the oldest. The map entry is erased first because its key is read
    // from the list's front.
    if (m_cache.size() > kDiscordRememberedLinks) {
        m_cache.erase(m_order.front());
        m_order.pop_front();
    }
}

// The checks run from cheapest to dearest, and only the last step sends a refresh request. The
// cache is keyed by the stored link, never by the fresh one.
QCoro::Task<std::string> DiscordAttachmentUrls::fresh(std::string url) {
    if (!m_cdn->isRefreshableDiscordUrl(url)) co_return url;
    const std::optional<int64_t> expiry = m_cdn->attachmentExpiry(url);
    if (!expiry) co_return url;
    // Taken once, before any wait, so the five minutes count from the start of the request rather
    // than from its answer.
    const int64_t now = m_clock.nowMs();
    // A link with 61 minutes left is used as stored; one with exactly an hour or less goes on.
    if (*expiry > now + kDiscordRefreshWindowMs) co_return url;
    if (const auto it = m_cache.find(url);
        it != m_cache.end() && now - it->second.fetchedAt < kDiscordRememberMs) {
        co_return it->second.url;
    }
    auto asking = m_cdn->hasTokens();
    if (!co_await std::move(asking)) {
        // Remembering the link as its own answer spares the token question for five minutes;
        // afterDiscordSignIn() clears such entries.
        remember(url, url, now);
        co_return url;
    }
    std::string result = url;
    // A DiscordCdnException is remembered like an answer, so the failed link isn't asked for again
    // for five minutes. An exception of another type leaves before remember(), and the next call
    // tries again.
    try {
        auto refreshing = m_cdn->refreshUrls({url});
        const std::map<std::string, std::string> fresh = co_await std::move(refreshing);
        if (const auto it = fresh.find(url); it != fresh.end()) result = it->second;
    } catch (const DiscordCdnException& e) {
        // The stored link stays in use; the reason is in the log, never the token.
        log(LogLevel::Warning, kTag, std::string("link kept: ") + e.what());
        result = url;
    }
    remember(url, result, now);
    co_return result;
}

// ---- Providers and hooks ------------------------------------------------------------------------

const state::Provider<std::shared_ptr<DiscordCdnClient>> discordCdnClientProvider{
    "discordCdnClientProvider", [](state::Ref& ref) -> std::shared_ptr<DiscordCdnClient> {
        std::shared_ptr<DiscordOAuthStore> store = ref.read(discordOAuthStoreProvider);
        // A null store gives a null client, which in turn gives a null DiscordAttachmentUrls;
        // readers of either provider must test for it.
        if (!store) return nullptr;
        const DiscordWebSettings settings = ref.read(discordWebSettingsProvider);
        return std::make_shared<DiscordCdnClient>(std::move(store), makeHttpClient(ref),
                                                  settings.attachmentHost, settings.mediaHost);
    }};

const state::Provider<std::shared_ptr<DiscordAttachmentUrls>> discordAttachmentUrlsProvider{
    "discordAttachmentUrlsProvider", [](state::Ref& ref) -> std::shared_ptr<DiscordAttachmentUrls> {
        std::shared_ptr<DiscordCdnClient> cdn = ref.read(discordCdnClientProvider);
        if (!cdn) return nullptr;
        return std::make_shared<DiscordAttachmentUrls>(std::move(cdn),
                                                       *ref.read(systems::clockProvider));
    }};

void afterDiscordSignIn(state::Container& container) {
    const std::shared_ptr<DiscordAttachmentUrls> urls =
        container.read(discordAttachmentUrlsProvider);
    if (urls) {
        urls->clearCache();
        // A failure here is only logged, so the presence pass below is still requested.
        try {
            if (const auto cache = container.read(images::avatarCacheManagerProvider)) {
                // The predicate holds the client weakly: it doesn't prolong its life, and matches
                // no link once the client is gone.
                std::weak_ptr<DiscordCdnClient> cdn = container.read(discordCdnClientProvider);
                cache->clearRetries([cdn](const std::string& url) {
                    const auto client = cdn.lock();
                    return client && client->isRefreshableDiscordUrl(url);
                });
            }
        } catch (const std::exception& e) {
            log(LogLevel::Warning, kTag, std::string("avatar cache not refreshed: ") + e.what());
        }
    }
    (void)requestDiscordPresencePass(container);
}

void installDiscordImageLinkHook(state::Container& container) {
    const auto cache = container.read(images::avatarCacheManagerProvider);
    std::weak_ptr<DiscordAttachmentUrls> urls = container.read(discordAttachmentUrlsProvider);
    // expired() is also true when the provider returned null, so this covers a missing Discord
    // store.
    if (!cache || urls.expired()) return;
    cache->fetcher().setLinkRefresher([urls](std::string url) -> QCoro::Task<std::string> {
        // The strong pointer lives in the coroutine's frame and keeps the refresher alive across
        // the co_await. Once the refresher is gone, links pass through unchanged.
        const std::shared_ptr<DiscordAttachmentUrls> refresher = urls.lock();
        if (!refresher) co_return url;
        auto refreshing = refresher->fresh(url);
        std::string out = co_await std::move(refreshing);
        co_return out;
    });
}

}  // namespace tambrel::services
