#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/state/state_container.h"
#include "drop/payload_digest.h"
#include "sharing/bucket_publisher.h"
#include "sharing/friend_crypto.h"
#include "sharing/friends_store.h"
#include "willow/willow_address.h"

namespace tambrel {
class Clock;
}
namespace tambrel::keys {
class WillowKeystore;
}
namespace tambrel::sync {
class NativeCrypto;
namespace wtp {
class WtpSession;
}
}  // namespace tambrel::sync

namespace tambrel::sharing {

// Categories with their rows, in the order they are published.
using BucketRowsByCategory = std::vector<std::pair<PrivacyBucket, std::vector<BucketRow>>>;
using PublishResults = std::vector<std::pair<PrivacyBucket, PublishResult>>;

// Publishes a system's shared rows and its sealed link messages on the friends' sync server,
// each call over a fresh session that is closed again on every path. Keeps no address: every
// operation names the system it acts for. The ledgers of what was published live in the store.
//
// Requires: the store, the clock and the native crypto (may be null) outlive the service.
// UI thread only; the caller runs one operation at a time.
class FriendsService {
public:
    using OpenSession = std::function<QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>>(
        willow::WillowAddress address, std::string serverUrl)>;
    using SessionBody =
        std::function<QCoro::Task<void>(std::shared_ptr<sync::wtp::WtpSession> session)>;

    struct Parts {
        std::shared_ptr<keys::WillowKeystore> keystore;
        std::shared_ptr<FriendsPrefsStore> store;
        std::string serverUrl;
        OpenSession openSession;       // a live, handshaken session for the address
        const Clock* clock = nullptr;  // none: the system clock
        sync::NativeCrypto* native = nullptr;
        drop::PayloadDigests digests;
        BucketPublisher::PutEntry put;  // none: the publisher's own
    };
    // Throws WillowKeystoreException "WillowKeystore.install(...) must be called before use"
    // without a keystore, ArgumentError without the store or the session opener.
    explicit FriendsService(Parts parts);

    [[nodiscard]] FriendCrypto& crypto() { return m_crypto; }
    [[nodiscard]] const std::string& serverUrl() const { return m_parts.serverUrl; }

    // Opens a session, runs the body and closes the session, also when the body fails (whose
    // failure then passes on). A failure to open passes on with nothing to close.
    [[nodiscard]] QCoro::Task<void> withSession(willow::WillowAddress address, SessionBody body);

    // In one session, for each category in order: its ledger under the scope, the publish with
    // deletion of what is missing, the new ledger stored (also with refused rows). Refused rows
    // are logged and reported; other failures pass on, the ledgers already stored stay. A
    // ledger text that cannot be read is left as it is (every row counts as new then).
    [[nodiscard]] QCoro::Task<PublishResults> publishBuckets(BucketRowsByCategory rows,
                                                             willow::WillowAddress address,
                                                             std::optional<std::string> scope);

    // Seals the message to the friend's key and publishes it as the row "msg" of the friend's
    // link channel (other link rows stay). False, without opening a session, when the friend's
    // address does not parse, its subspace is not the record's subspaceHex, or the key cannot
    // be sealed to; false when the row was refused.
    [[nodiscard]] QCoro::Task<bool> sendLinkMessage(FriendRecord friendRecord, LinkMessage message,
                                                    willow::WillowAddress address);

    // Sessions opened so far.
    [[nodiscard]] int sessionsOpened() const { return m_sessionsOpened; }

    static constexpr std::string_view kLogTag = "FriendsService";

private:
    [[nodiscard]] BucketPublisher publisherFor(std::shared_ptr<sync::wtp::WtpSession> session);

    Parts m_parts;
    FriendCrypto m_crypto;
    int m_sessionsOpened = 0;
};

// ---- In the state container --------------------------------------------------------------------

// The friends store over the container's preferences; none while they are not open.
extern const state::Provider<std::shared_ptr<FriendsPrefsStore>> friendStoreProvider;
// The first saved sync server's URL, trimmed; none when that leaves nothing. Rebuilt when the
// saved servers change.
extern const state::Provider<std::optional<std::string>> friendServerUrlProvider;
// The service of the active system: none without an active system, a server URL or the store.
// Fails with the keystore's "WillowKeystore.install(...) must be called before use" without a
// keystore, and with StateError when libsodium cannot be made ready. Rebuilt when any of them
// changes. Requires: the container outlives the service.
extern const state::Provider<std::shared_ptr<FriendsService>> friendsServiceProvider;

// The friends settings of the active system (see friendsSettingsState), rebuilt when the active
// system, the store or the server URL changes.
extern const state::Provider<FriendsSettingsState> friendsSettingsProvider;

// A session to the friends' server for the address: the online service's access token, the
// WebSocket transport with the token appended and the handshake (a failed handshake closes the
// session and passes on). Requires: the container outlives the task.
[[nodiscard]] QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> openFriendsSession(
    state::Container& container, willow::WillowAddress address, std::string serverUrl);

}  // namespace tambrel::sharing
