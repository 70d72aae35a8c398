/*
 * Turns lookups of the active system into the plain lists a sheet shows, and a failed republish
 * into one readable sentence. The override builds those lookups over the root container, and they
 * read their providers when called, so a change of active system shows at the next call. Failures
 * of the list lookups pass through unchanged, while republish catches a std::exception, logs its
 * technical text and throws only the sentence.
 */
#include "sharing/space_sharing.h"

#include <QtCore/QCoreApplication>
#include <exception>
#include <utility>

#include "core/errors.h"
#include "core/log.h"
#include "core/shown_reason.h"
#include "online/gate_client.h"
#include "sync/wtp/wtp_errors.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::sharing {

std::vector<FriendRecord> activeFriendsOf(const std::vector<FriendRecord>& friends) {
    std::vector<FriendRecord> out;
    for (const FriendRecord& f : friends) {
        if (f.state == FriendState::active) out.push_back(f);
    }
    return out;
}

std::vector<journal::SharingAudience> FriendsSpaceSharing::privacyAudiences() const {
    std::vector<journal::SharingAudience> out;
    // A lookup that was not set gives an empty list, while one that throws passes its exception
    // on.
    if (!m_parts.audiences) return out;
    for (const PrivacyAudience& a : m_parts.audiences()) out.push_back({a.id, a.name});
    return out;
}

std::vector<journal::SharingFriend> FriendsSpaceSharing::activeFriends() const {
    std::vector<journal::SharingFriend> out;
    if (!m_parts.friends) return out;
    for (const FriendRecord& f : activeFriendsOf(m_parts.friends())) out.push_back({f.id, f.label});
    return out;
}

namespace {

// The sentence a person reads of a failed republish. The controller's own failures are written
// for a person already; a session, transport or server failure is said as one, never with its
// technical text (a class name, a status, a server's words).
QString sentenceFor(const std::exception& error) {
    // The text of a StateError carries a lead that shownReason drops, so a person reads only the
    // sentence itself.
    if (const auto* state = dynamic_cast<const StateError*>(&error)) return shownReason(*state);
    if (const auto* friends = dynamic_cast<const FriendsError*>(&error)) return friends->reason();
    // The online service's failures are written to be shown as they stand.
    if (const auto* service = dynamic_cast<const online::OnlineServiceError*>(&error)) {
        return service->reason();
    }
    // Causes that differ technically share one fixed sentence: a refused socket and a 502 reply
    // both read as a server that could not be reached.
    if (dynamic_cast<const SocketError*>(&error) || dynamic_cast<const TimeoutError*>(&error) ||
        dynamic_cast<const HttpProtocolError*>(&error) ||
        dynamic_cast<const sync::wtp::WtpSessionException*>(&error) ||
        dynamic_cast<const sync::wtp::WtpHttpTransportException*>(&error) ||
        dynamic_cast<const sync::wtp::WtpGetFailedException*>(&error)) {
        return QCoreApplication::translate(
            "SpaceSharing",
            "the sync server could not be reached. Check your connection and try "
            "saving again.");
    }
    // An exception type without a branch above ends here, a plain std::runtime_error for instance;
    // its text goes to the log alone.
    return QCoreApplication::translate(
        "SpaceSharing",
        "something went wrong while sharing. Try saving again, and let us know "
        "if it sticks.");
}

}  // namespace

QCoro::Task<void> FriendsSpaceSharing::republish() {
    std::optional<QString> failure;
    try {
        // The local shared_ptr keeps the controller alive while the push is suspended, even if the
        // provider lets go of it meanwhile.
        const std::shared_ptr<FriendsController> controller =
            m_parts.controller ? m_parts.controller() : nullptr;
        if (!controller) {
            // Thrown inside the try, so a missing controller is logged and reworded on the same
            // path as a push that fails.
            throw FriendsError(
                QStringLiteral("Friends need an active system and a configured sync server."));
        }
        auto sharing = controller->shareWithFriends();
        co_await std::move(sharing);
    } catch (const std::exception& error) {
        log(kLogTag, std::string("republish failed: ") + error.what());
        failure = sentenceFor(error);
    }
    if (failure) throw journal::SpaceSharingFailed(*failure);
}

state::Override spaceSharingOverride() {
    return journal::spaceSharingProvider.overrideWith(
        [](state::Ref& ref) -> std::shared_ptr<journal::SpaceSharing> {
            // The root container outlives every sheet that holds this object.
            state::Container* container = &ref.container();
            FriendsSpaceSharing::Parts parts;
            parts.audiences = [container]() -> std::vector<PrivacyAudience> {
                const std::shared_ptr<systems::SystemRegistry> registry =
                    container->read(systems::systemRegistryProvider);
                const std::optional<willow::WillowAddress> active =
                    container->read(systems::activeIssuerProvider);
                // Without a registry or an active system the sheet gets an empty list, not a
                // failure.
                if (!registry || !active) return {};
                return loadAudiences(*registry, *active);
            };
            parts.friends = [container]() -> std::vector<FriendRecord> {
                const std::optional<willow::WillowAddress> active =
                    container->read(systems::activeIssuerProvider);
                const std::shared_ptr<FriendsPrefsStore> store =
                    container->read(friendStoreProvider);
                if (!active || !store) return {};
                // A damaged list would read as nobody: the sheet says it cannot be read instead.
                if (store->friendsListUnreadable(active->namespace_hex())) {
                    throw FriendsStoreException(std::string(kUnreadableFriendsList));
                }
                // The unreadable check above must use this same namespace key, or it would vouch
                // for another system's list.
                return store->loadFriends(active->namespace_hex());
            };
            // May give null; republish answers that with its own sentence.
            parts.controller = [container] { return container->read(friendsControllerProvider); };
            return std::make_shared<FriendsSpaceSharing>(std::move(parts));
        });
}

}  // namespace tambrel::sharing
