/*
 * Ends PluralKit live updates for an address and handles the notices about retired ones. Teardown
 * reads the stored subscription, asks the relay to cancel it, then erases the subscription and the
 * cursor from the preferences. Relay trouble does not stop the local cleanup. Preferences announce
 * no changes to the providers here, so code that alters them bumps a version counter, which the
 * notice provider watches to compute its answer again. The socket class holds only state per
 * address in this code and opens no connection.
 */
#include "pluralkit/pk_dispatch.h"

#include <QtCore/QUrl>
#include <algorithm>
#include <tuple>
#include <vector>

#include "core/log.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "online/integration_pk_wake.h"
#include "online/projection_capability.h"
#include "online/sync_endpoints.h"
#include "systems/system_session.h"

namespace tambrel::pluralkit {

namespace {

bool isAddressKey(const std::string& key) {
    return systems::WillowAddress::parseKey(key).has_value();
}

// Whether two addresses name one server: the same host and port, the secure and plain schemes of
// WebSocket and HTTP taken as one ("wss://h/d" and "https://h" are the same server).
bool sameServer(const std::string& a, const std::string& b) {
    const auto serverOf = [](const std::string& text) {
        const QUrl url(QString::fromStdString(text));
        const QString scheme = url.scheme().toLower();
        const bool secure = scheme == QLatin1String("https") || scheme == QLatin1String("wss");
        const bool plain = scheme == QLatin1String("http") || scheme == QLatin1String("ws");
        return std::tuple(url.isValid() && (secure || plain), secure, url.host().toLower(),
                          url.port(secure ? 443 : 80));
    };
    const auto x = serverOf(a);
    // The validity check comes first because two unusable texts could give equal tuples and would
    // otherwise pass as one server.
    return std::get<0>(x) && x == serverOf(b);
}

}  // namespace

// The status is empty when no HTTP answer came, and the text then reads "(null)" in place of a
// number such as "(404)".
PkDispatchRelayException::PkDispatchRelayException(const std::string& message,
                                                   std::optional<int> status)
    : Error("PkDispatchRelayException(" + (status ? std::to_string(*status) : std::string("null")) +
            "): " + message),
      m_status(status) {}

PkDispatchRelayClient::PkDispatchRelayClient(std::string baseUrl, std::unique_ptr<HttpClient> http)
    : m_baseUrl(std::move(baseUrl)), m_http(std::move(http)) {
    while (!m_baseUrl.empty() && m_baseUrl.back() == '/') m_baseUrl.pop_back();
}

PkDispatchRelayClient::~PkDispatchRelayClient() = default;

// Throws for a request that could not be sent and for any status other than 200, even another
// success code. The parameters are taken by value because the coroutine may outlast the caller's
// own strings.
QCoro::Task<Json> PkDispatchRelayClient::postJson(std::string path, Json body) {
    HttpRequest request;
    request.method = "POST";
    request.url = m_baseUrl + path;
    request.timeoutMs = kTimeoutMs;
    request.headers.emplace_back("content-type", "application/json");
    request.body = toJsonText(body);
    HttpResponse response;
    try {
        auto sending = m_http->send(std::move(request));
        response = co_await std::move(sending);
    } catch (const std::exception& e) {
        throw PkDispatchRelayException(path + " request failed: " + e.what(), std::nullopt);
    }
    if (response.status != 200) {
        throw PkDispatchRelayException(
            path + " failed (" + std::to_string(response.status) + "): " + response.body,
            response.status);
    }
    // A 200 has already settled success, so a body that is not JSON, or not an object, becomes an
    // empty object and not an error.
    try {
        Json answer = parseJson(response.body);
        if (answer.is_object()) co_return answer;
    } catch (const std::exception&) {
    }
    co_return Json::object();
}

QCoro::Task<bool> PkDispatchRelayClient::unsubscribe(std::string subscriberId,
                                                     std::string wakeToken) {
    try {
        auto posting = postJson("/pk/unsubscribe", Json{{"subscriberId", std::move(subscriberId)},
                                                        {"wakeToken", std::move(wakeToken)}});
        co_await std::move(posting);
        co_return true;
    } catch (const PkDispatchRelayException& e) {
        // With 404 the relay has no such subscription, which is as good as cancelled. A request
        // that got no answer has an empty status, which does not equal 404, and so gives false.
        co_return e.status() == 404;
    } catch (const std::exception&) {
        co_return false;
    }
}

std::string defaultPkDispatchRelayBase(const PreferenceStore* preferences) {
    return online::syncHostHttpBase(online::defaultSyncEndpoint(preferences));
}

// Bumped after stored dispatch data changes, so that providers reading the preferences run again.
const state::NotifierProvider<state::VersionCounter> pkDispatchVersionProvider{
    "pkDispatchVersionProvider"};

void PkWakeSockets::forget(const std::string& addressKey) {
    m_live.erase(addressKey);
    // Sets Idle even for an address not seen before, so state() afterwards answers Idle and not
    // empty.
    m_states[addressKey] = State::Idle;
    m_pending.erase(addressKey);
}

void PkWakeSockets::pauseAll() {
    // The states must be set before the live set is cleared, since that set says which addresses
    // to touch. Pending entries stay, unlike in forget.
    for (const std::string& key : m_live) m_states[key] = State::Idle;
    m_live.clear();
}

void PkWakeSockets::stopAll() { pauseAll(); }

void PkWakeSockets::dispose() {
    m_live.clear();
    m_states.clear();
    m_pending.clear();
}

std::optional<PkWakeSockets::State> PkWakeSockets::state(const std::string& addressKey) const {
    const auto it = m_states.find(addressKey);
    return it == m_states.end() ? std::nullopt : std::optional(it->second);
}

const state::Provider<std::shared_ptr<PkWakeSockets>> pkWakeSocketProvider{
    "pkWakeSocketProvider", [](state::Ref& ref) {
        auto sockets = std::make_shared<PkWakeSockets>();
        ref.onDispose([sockets] { sockets->dispose(); });
        return sockets;
    }};

// All cursors share one JSON object keyed by address, so the others must be written back. From
// {"a":1,"b":2}, forgetting "a" stores {"b":2}; forgetting "b" next removes the preference instead
// of storing an empty object.
QCoro::Task<void> forgetPkDispatchCursor(PreferenceStore& preferences, std::string addressKey) {
    try {
        const auto text = preferences.getString(kPkDispatchSinceKey);
        if (!text || text->empty()) co_return;
        Json cursors = parseJson(*text);
        if (!cursors.is_object() || !cursors.contains(addressKey)) co_return;
        cursors.erase(addressKey);
        if (cursors.empty()) {
            auto removing = preferences.remove(kPkDispatchSinceKey);
            co_await std::move(removing);
        } else {
            auto writing = preferences.setString(kPkDispatchSinceKey, toJsonText(cursors));
            co_await std::move(writing);
        }
    } catch (const std::exception&) {
        // The cursor only ever made live updates resume; nothing depends on its removal.
    }
}

// A null relay means local cleanup only. The relay is owned here, so it lives through the awaited
// request whatever the caller does.
QCoro::Task<void> tearDownPkDispatch(state::Container& container, std::string addressKey,
                                     std::unique_ptr<PkDispatchRelayClient> relay) {
    PreferenceStore& preferences = *container.read(preferenceStoreProvider);
    std::optional<online::PkDispatchSubscription> subscription;
    // Read before anything is erased: the subscription holds the id and wake token without which
    // the relay cannot be asked to cancel.
    if (const auto text = preferences.getString(std::string(online::kPkDispatchSubscriptionsKey))) {
        const auto all = online::parsePkDispatchSubscriptions(*text);
        if (const auto it = all.find(addressKey); it != all.end()) subscription = it->second;
    }
    container.read(pkWakeSocketProvider)->forget(addressKey);
    if (subscription && relay && !sameServer(relay->baseUrl(), subscription->dispatchUrl)) {
        // The sync host moved since (a developer override): its wake token stays unsent.
        log("PkDispatch", "the subscription of " + addressKey +
                              " was made with another server; it is forgotten here only");
    } else if (subscription && relay) {
        auto cancelling = relay->unsubscribe(subscription->subscriberId, subscription->wakeToken);
        // A refusal is logged and the cleanup goes on, so the address is forgotten locally even
        // when the relay cannot be reached.
        if (!co_await std::move(cancelling)) {
            log("PkDispatch", "the relay did not cancel the subscription of " + addressKey);
        }
    }
    relay.reset();
    auto forgetting = online::forgetPkDispatchSubscription(preferences, addressKey);
    co_await std::move(forgetting);
    auto cursor = forgetPkDispatchCursor(preferences, addressKey);
    co_await std::move(cursor);
    // Comes last, so whoever runs again because of it reads the preferences after both removals.
    container.notifier(pkDispatchVersionProvider).bump();
}

// Entries that do not parse as an address are skipped and repeated ones collapse in the set. A
// preference of another type throws before anything is inserted, which gives an empty set.
std::set<std::string> retiredPkDispatchNoticeAddresses(const PreferenceStore& preferences) {
    std::set<std::string> out;
    try {
        for (std::string& key : preferences.getStringList(std::string(online::kPkRetiredNoticeKey))
                                    .value_or(std::vector<std::string>{})) {
            if (isAddressKey(key)) out.insert(std::move(key));
        }
    } catch (const PreferenceTypeError&) {
    }
    return out;
}

// True means that no notice is left to remove, which includes an address that was not listed and a
// preference of the wrong type. False comes from a write that did not succeed.
QCoro::Task<bool> dismissRetiredPkDispatchNotice(state::Container& container,
                                                 std::string addressKey) {
    PreferenceStore& preferences = *container.read(preferenceStoreProvider);
    const std::string key(online::kPkRetiredNoticeKey);
    std::vector<std::string> list;
    try {
        list = preferences.getStringList(key).value_or(std::vector<std::string>{});
    } catch (const PreferenceTypeError&) {
        co_return true;
    }
    // Removes every copy of the address, so a duplicate cannot bring the notice back.
    const auto removed = std::erase(list, addressKey);
    if (removed == 0) co_return true;
    bool wrote = false;
    if (list.empty()) {
        auto removing = preferences.remove(key);
        wrote = co_await std::move(removing);
    } else {
        auto writing = preferences.setStringList(key, std::move(list));
        wrote = co_await std::move(writing);
    }
    container.notifier(pkDispatchVersionProvider).bump();
    co_return wrote;
}

const state::AsyncProvider<bool> activePkDispatchRetiredNoticeProvider{
    "activePkDispatchRetiredNoticeProvider", [](state::Ref ref) -> QCoro::Task<bool> {
        // Watched before the early return below, so both dependencies are in place even without an
        // active address. The preferences are merely read; a dismissed notice reaches this
        // provider through the counter.
        ref.watch(pkDispatchVersionProvider);
        const auto active = ref.watch(systems::activeAddressProvider);
        if (!active) co_return false;
        const PreferenceStore& preferences = *ref.read(preferenceStoreProvider);
        co_return retiredPkDispatchNoticeAddresses(preferences).count(active->address.key()) > 0;
    }};

}  // namespace tambrel::pluralkit
