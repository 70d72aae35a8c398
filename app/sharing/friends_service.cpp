/*
 * Runs each exchange with the friends' server as one short session: open it, run a body over it,
 * close it, then pass on the body's failure if there was one. publishBuckets and sendLinkMessage
 * both wrap their work in such a body and keep the same order inside it: load the ledger, publish
 * against it, store the ledger that comes back. The providers at the end build the service from
 * the active system, the saved server URL and the preferences, and give it openFriendsSession as
 * its way to connect.
 */
#include "sharing/friends_service.h"

#include <exception>
#include <utility>

#include "base/bytes.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "crypto/init.h"
#include "graph/willow_keystore_interface.h"
#include "keys/byte_text.h"
#include "keys/willow_keystore.h"
#include "online/gate_client.h"
#include "online/sync_endpoints.h"
#include "sync/wtp/wtp_session.h"
#include "sync/wtp/wtp_websocket_transport.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"

namespace tambrel::sharing {
namespace {

// Logs and swallows whatever close throws, so that a failed close can't take the place of the
// body's or the handshake's own failure, which the callers rethrow afterwards. A null session has
// nothing to close.
QCoro::Task<void> closeQuietly(std::shared_ptr<sync::wtp::WtpSession> session) {
    if (!session) co_return;
    try {
        auto closing = session->close();
        co_await std::move(closing);
    } catch (...) {
        log(FriendsService::kLogTag,
            "closing the session failed: " + errorMessage(std::current_exception()));
    }
}

// Called from the constructor's initializer list, so a missing keystore is reported before the
// store and the opener are looked at.
std::shared_ptr<keys::WillowKeystore> requireKeystore(std::shared_ptr<keys::WillowKeystore> k) {
    if (!k) throw graph::WillowKeystoreException(graph::kKeystoreNotInstalledMessage);
    return k;
}

}  // namespace

// m_crypto is built from m_parts because the parameter has already been moved from. This relies on
// m_parts being declared before m_crypto in the class.
FriendsService::FriendsService(Parts parts)
    : m_parts(std::move(parts)),
      m_crypto(requireKeystore(m_parts.keystore), m_parts.native, m_parts.clock) {
    if (!m_parts.store || !m_parts.openSession) {
        throw ArgumentError("the friends service needs its store and a way to open sessions");
    }
}

// A publisher is tied to one session, so each body makes its own. The other parts are copied from
// m_parts, which keeps them for the next session.
BucketPublisher FriendsService::publisherFor(std::shared_ptr<sync::wtp::WtpSession> session) {
    BucketPublisher::Parts parts;
    parts.session = std::move(session);
    parts.keystore = m_parts.keystore;
    parts.clock = m_parts.clock;
    parts.native = m_parts.native;
    parts.digests = m_parts.digests;
    parts.put = m_parts.put;
    return BucketPublisher(std::move(parts));
}

// The body is taken by value and so lives in this coroutine's frame until the session is closed. A
// body that is a capturing lambda coroutine needs that: its captures sit in the closure object and
// not in its own frame.
QCoro::Task<void> FriendsService::withSession(willow::WillowAddress address, SessionBody body) {
    auto opening = m_parts.openSession(address, m_parts.serverUrl);
    std::shared_ptr<sync::wtp::WtpSession> session = co_await std::move(opening);
    // Counted only once the opener has delivered, so a failed opening leaves the count as it was.
    ++m_sessionsOpened;
    // co_await is not allowed inside a catch handler. The failure is parked here, the session
    // closed after the try block, and only then is the failure rethrown.
    std::exception_ptr failure;
    try {
        auto running = body(session);
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    auto closing = closeQuietly(session);
    co_await std::move(closing);
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<PublishResults> FriendsService::publishBuckets(BucketRowsByCategory rows,
                                                           willow::WillowAddress address,
                                                           std::optional<std::string> scope) {
    auto results = std::make_shared<PublishResults>();
    const std::string ns = address.namespace_hex();
    // rows is captured by reference and its lists are moved out, so this body can run only once.
    // The reference holds because publishBuckets waits for withSession before its frame, and rows
    // with it, goes away.
    SessionBody body = [this, &rows, address, ns, scope, results](
                           std::shared_ptr<sync::wtp::WtpSession> session) -> QCoro::Task<void> {
        BucketPublisher publisher = publisherFor(std::move(session));
        for (auto& [bucket, bucketRows] : rows) {
            // With an unreadable text the entries are empty, so the publisher gets no earlier
            // state to compare the rows with.
            const StoredLedger stored = m_parts.store->loadPublishedStored(ns, bucket, scope);
            if (stored.unreadable) {
                log(kLogTag, std::string(nameOf(bucket)) +
                                 ": the published-row ledger can't be read; it is kept as it "
                                 "is and every row is sent again");
            }
            auto publishing = publisher.publish(bucket, std::move(bucketRows), address,
                                                stored.entries, scope, /*deleteMissing=*/true);
            PublishResult result = co_await std::move(publishing);
            // Stored before the next category starts, so a failure in "member" leaves the ledger
            // of a finished "front" in place. The returned flag is dropped: it is false, for one,
            // when the old text was unreadable and is being kept.
            auto saving = m_parts.store->savePublished(ns, bucket, result.ledger, scope);
            (void)co_await std::move(saving);
            if (!result.refused.empty()) {
                log(kLogTag, std::string(nameOf(bucket)) + ": " +
                                 std::to_string(result.refused.size()) + " row(s) refused");
            }
            // Moved only here, after the ledger was stored and the refused rows were counted from
            // the same result.
            results->emplace_back(bucket, std::move(result));
        }
    };
    auto running = withSession(address, std::move(body));
    co_await std::move(running);
    co_return std::move(*results);
}

// All checks and the sealing come before withSession, so a friend who can't be reached this way
// costs no connection. Failures of the session or the publish are not turned into false; they pass
// on to the caller.
QCoro::Task<bool> FriendsService::sendLinkMessage(FriendRecord friendRecord, LinkMessage message,
                                                  willow::WillowAddress address) {
    const std::optional<willow::WillowAddress> friendAddress =
        willow::WillowAddress::parseKey(friendRecord.address);
    if (!friendAddress) {
        log(kLogTag, "link message not sent: the friend's address is not usable");
        co_return false;
    }
    // The channel is named by the record's subspace and the message sealed to the address's:
    // they must be one key, or the grant would reach someone other than the channel's reader.
    if (base::to_hex(friendAddress->subspaceId) != friendRecord.subspaceHex) {
        log(kLogTag, "link message not sent: the friend's address does not match its key");
        co_return false;
    }
    base::Bytes sealed;
    try {
        sealed = m_crypto.sealLinkMessage(message, friendAddress->subspaceId);
    } catch (const ArgumentError& error) {
        // Only ArgumentError means that the key can't be sealed to. Other exceptions from the
        // sealing leave this method.
        log(kLogTag, std::string("link message not sent: ") + error.what());
        co_return false;
    }

    Json data = Json::object();
    data["sealed"] = keys::base64Encode(sealed);
    // The row id is the same for each message, so a new message takes the place of the previous
    // one in the channel instead of adding a row.
    std::vector<BucketRow> rows{BucketRow{PrivacyBucket::link, "msg", std::move(data)}};
    const std::string ns = address.namespace_hex();
    const std::string channel = friendRecord.subspaceHex;
    // Starts as refused, so the result turns to true only after a publish has come back with an
    // empty refused list.
    auto refused = std::make_shared<bool>(true);
    SessionBody body = [this, &rows, address, ns, channel, refused](
                           std::shared_ptr<sync::wtp::WtpSession> session) -> QCoro::Task<void> {
        BucketPublisher publisher = publisherFor(std::move(session));
        const StoredLedger stored = m_parts.store->loadLinkPublishedStored(ns, channel);
        // The list holds just this one row. With deleteMissing set, the channel's other published
        // rows would count as missing and be withdrawn.
        auto publishing = publisher.publish(PrivacyBucket::link, std::move(rows), address,
                                            stored.entries, channel, /*deleteMissing=*/false);
        PublishResult result = co_await std::move(publishing);
        auto saving = m_parts.store->saveLinkPublished(ns, channel, result.ledger);
        (void)co_await std::move(saving);
        *refused = !result.refused.empty();
    };
    auto running = withSession(address, std::move(body));
    co_await std::move(running);
    co_return !*refused;
}

const state::Provider<std::shared_ptr<FriendsPrefsStore>> friendStoreProvider{
    "friendStoreProvider", [](state::Ref& ref) -> std::shared_ptr<FriendsPrefsStore> {
        // Stays null when the provider gives no store. A StateError from the read is treated the
        // same way, so whoever depends on this provider sees "no store" instead of a failure.
        PreferenceStore* preferences = nullptr;
        try {
            preferences = ref.read(preferenceStoreProvider);
        } catch (const StateError&) {
            return nullptr;
        }
        if (preferences == nullptr) return nullptr;
        return std::make_shared<FriendsPrefsStore>(*preferences);
    }};

const state::Provider<std::optional<std::string>> friendServerUrlProvider{
    "friendServerUrlProvider", [](state::Ref& ref) -> std::optional<std::string> {
        const PreferenceStore* preferences = nullptr;
        try {
            (void)ref.watch(online::syncServerTargetsProvider);
            // The watch above is made for its dependency alone and its value is dropped: the URL
            // is read from the preferences, and the watch is what rebuilds this provider when the
            // saved servers change.
            preferences = ref.read(preferenceStoreProvider);
        } catch (const StateError&) {
            return std::nullopt;
        }
        if (preferences == nullptr) return std::nullopt;
        // Trimmed before the emptiness check, so a saved URL made only of spaces counts as no URL.
        std::string url = trimmedAscii(online::loadSyncServerUrl(*preferences));
        if (url.empty()) return std::nullopt;
        return url;
    }};

const state::Provider<std::shared_ptr<FriendsService>> friendsServiceProvider{
    "friendsServiceProvider", [](state::Ref& ref) -> std::shared_ptr<FriendsService> {
        // The order of the checks decides what a caller sees. Without an active system, URL or
        // store the answer is null, while a failing libsodium or a missing keystore throws. The
        // null checks for system and URL come first, so an unconfigured app gets null even when no
        // keystore is installed.
        const std::optional<willow::WillowAddress> active =
            ref.watch(systems::activeIssuerProvider);
        if (!active) return nullptr;
        const std::optional<std::string> url = ref.watch(friendServerUrlProvider);
        if (!url) return nullptr;
        if (!crypto::initialize().ok()) {
            throw StateError(QStringLiteral("libsodium could not be initialised"));
        }
        std::shared_ptr<FriendsPrefsStore> store = ref.watch(friendStoreProvider);
        if (!store) return nullptr;
        FriendsService::Parts parts;
        parts.keystore = keys::WillowKeystore::installedIn(ref);
        parts.store = std::move(store);
        parts.serverUrl = *url;
        parts.clock = ref.read(systems::clockProvider);
        // The opener keeps a plain pointer to the container, since it reads the keystore, clock
        // and HTTP client from it again for each session.
        state::Container* container = &ref.container();
        parts.openSession = [container](willow::WillowAddress address, std::string serverUrl) {
            return openFriendsSession(*container, address, std::move(serverUrl));
        };
        return std::make_shared<FriendsService>(std::move(parts));
    }};

const state::Provider<FriendsSettingsState> friendsSettingsProvider{
    "friendsSettingsProvider", [](state::Ref& ref) -> FriendsSettingsState {
        const std::optional<willow::WillowAddress> active =
            ref.watch(systems::activeIssuerProvider);
        // Returns before the store and the URL are watched, so in this state only a change of the
        // active system triggers a rebuild.
        if (!active) return friendsSettingsState(std::nullopt, nullptr, std::nullopt);
        const std::shared_ptr<FriendsPrefsStore> store = ref.watch(friendStoreProvider);
        const std::optional<std::string> url = ref.watch(friendServerUrlProvider);
        return friendsSettingsState(active->namespace_hex(), store.get(), url);
    }};

QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> openFriendsSession(
    state::Container& container, willow::WillowAddress address, std::string serverUrl) {
    const std::shared_ptr<keys::WillowKeystore> keystore =
        keys::WillowKeystore::installedIn(container);
    Clock& clock = *container.read(systems::clockProvider);
    // Declared before the gate client, which holds on to it by reference, so it is destroyed after
    // it.
    std::unique_ptr<HttpClient> http = makeHttpClient(container);
    online::GateClient gate(
        serverUrl,
        [keystore](willow::WillowAddress a, base::Bytes message) {
            return keystore->sign(a, std::move(message));
        },
        *http, clock);
    auto asking = gate.accessToken(address);
    const std::optional<std::string> token = co_await std::move(asking);
    auto connecting = sync::wtp::openWtpWebSocketTransport(gate.urlWithToken(token));
    std::shared_ptr<sync::wtp::WtpWebSocketTransport> transport = co_await std::move(connecting);
    // The session's signer signs with signAsSubspace, while the token request above signs with
    // sign; the two are not interchangeable. Both lambdas share ownership of the keystore, so it
    // lives as long as they do.
    sync::wtp::SubspaceSigner signer = [keystore](willow::WillowAddress a, base::Bytes message) {
        return keystore->signAsSubspace(a, std::move(message));
    };
    std::shared_ptr<sync::wtp::WtpSession> session =
        sync::wtp::WtpSession::create(transport, std::move(signer), clock);
    // A failure to get the token or to open the transport has already left the function by now,
    // with no session to close. From here on the session exists and has to be closed before the
    // failure goes on.
    std::exception_ptr failure;
    try {
        auto shaking = session->handshake(address);
        (void)co_await std::move(shaking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto closing = closeQuietly(session);
        co_await std::move(closing);
        std::rethrow_exception(failure);
    }
    co_return session;
}

}  // namespace tambrel::sharing
