/*
 * Turns the active system's members into a sealed document on the sync server, and supplies the
 * container wiring that triggers it. A request reaches the scheduler, which runs
 * publishProjection; that checks address, pairing, Discord owner and name, then hands over to
 * publishChanged, which compares fingerprints, takes a revision, opens a session and writes. The
 * hooks are the service's view of the application, so createProjectionPublish binds them to the
 * container while a test can bind its own. The memory of the last publish lives in the service
 * object, so a new service sends once even when the content is unchanged.
 * startProjectionPublishing must have filled the slot before requestProjectionPublish has an
 * effect.
 */
#include "sharing/projection_publish.h"

#include <QtCore/QByteArray>
#include <exception>
#include <utility>

#include "core/async/publish_scheduler.h"
#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/text.h"
#include "graph/member.h"
#include "graph/willow_keystore_interface.h"
#include "members/member_order.h"
#include "online/gate_client.h"
#include "online/integration_secrets.h"
#include "online/integration_token_keys.h"
#include "online/sync_endpoints.h"
#include "services/discord/discord_oauth.h"
#include "sharing/projection_document.h"
#include "sharing/projection_publisher.h"
#include "sharing/projection_revision_counter.h"
#include "sync/wtp/wtp_session.h"
#include "sync/wtp/wtp_websocket_transport.h"
#include "systems/clock_provider.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::sharing {
namespace {

// The switch has no default case, so a compiler with switch warnings on can point out a status
// added later. The return after it covers a value outside the enumerators.
std::string_view nameOf(ProjectionPublishStatus status) {
    switch (status) {
        case ProjectionPublishStatus::noSystem:
            return "noSystem";
        case ProjectionPublishStatus::notPaired:
            return "notPaired";
        case ProjectionPublishStatus::noDiscordOwner:
            return "noDiscordOwner";
        case ProjectionPublishStatus::published:
            return "published";
        case ProjectionPublishStatus::failed:
            return "failed";
    }
    return "failed";
}

// Qt keeps the trailing '=' unless told to omit it, so a 32-byte key becomes 44 characters, the
// last one '='.
std::string paddedBase64Url(const base::Bytes& bytes) {
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()),
                         static_cast<qsizetype>(bytes.size()));
    return raw.toBase64(QByteArray::Base64UrlEncoding).toStdString();
}

// Closes a session without letting its failure replace the one being reported.
QCoro::Task<void> closeQuietly(std::shared_ptr<sync::wtp::WtpSession> session) {
    // The session is taken by value, so the coroutine frame keeps it alive while the close is
    // awaited. A null session is accepted and needs no work.
    if (!session) co_return;
    try {
        auto closing = session->close();
        co_await std::move(closing);
    } catch (...) {
        log(ProjectionPublish::kLogTag,
            "closing the session failed: " + errorMessage(std::current_exception()));
    }
}

}  // namespace

std::string toText(ProjectionPublishStatus status) {
    return "ProjectionPublishStatus." + std::string(nameOf(status));
}

std::string ProjectionPublishOutcome::toText() const {
    return "ProjectionPublishOutcome(" + std::string(nameOf(status)) +
           ", revision: " + revision.value_or("null") + ")";
}

// The full text is compared, not a hash of it, so equal fingerprints mean equal content. Members
// are written in document order, so a reordered list counts as a change. The key is part of the
// text because a reader with a new pairing cannot use what was sealed under the old one.
std::string projectionFingerprint(const online::ProjectionCapability& capability,
                                  const ProjectionDocument& document) {
    std::string out;
    // A size estimate to avoid regrowth: two members reserve 256 + 2 * 256 = 768 bytes. Longer
    // text still fits, since the string grows as needed.
    out.reserve(256 + document.members.size() * 256);
    out.append("{\"projection\":");
    appendJsonString(out, capability.projectionId);
    out.append(",\"key\":");
    appendJsonString(out, paddedBase64Url(capability.contentKey));
    out.append(",\"system\":");
    document.system.appendJsonText(out);
    out.append(",\"members\":[");
    bool first = true;
    for (const ProjectionMember& member : document.members) {
        if (!first) out.push_back(',');
        first = false;
        member.appendJsonText(out);
    }
    out.append("]}");
    return out;
}

// ---- The service -------------------------------------------------------------------------------

ProjectionPublish::ProjectionPublish(Parts parts) : m_parts(std::move(parts)) {
    (void)graph::requireWillowKeystore(m_parts.keystore);
    // The hooks are not checked here. publishProjection treats a missing address, owner or name
    // hook as a missing value, while publishChanged throws for a missing member list or session
    // opener.
    if (m_parts.capabilities == nullptr || m_parts.revisions == nullptr ||
        m_parts.clock == nullptr) {
        throw ArgumentError(
            "the projection publish needs its capability store, revision "
            "counter and clock");
    }
}

// Each precondition that is not met ends the call with its own status, before a revision is taken
// or a session opened. These awaits sit outside the try block below, which is why their errors
// reach the caller. The service must outlive the returned task, because the coroutine works on its
// members.
QCoro::Task<ProjectionPublishOutcome> ProjectionPublish::publishProjection() {
    const ProjectionPublishHooks& hooks = m_parts.hooks;
    const std::optional<willow::WillowAddress> address =
        hooks.activeAddress ? hooks.activeAddress() : std::nullopt;
    if (!address) co_return ProjectionPublishOutcome{ProjectionPublishStatus::noSystem};

    auto reading = m_parts.capabilities->read(address->key());
    const std::optional<online::ProjectionCapability> capability = co_await std::move(reading);
    if (!capability) co_return ProjectionPublishOutcome{ProjectionPublishStatus::notPaired};

    std::optional<std::string> owner;
    if (hooks.discordOwner) {
        auto asking = hooks.discordOwner();
        owner = co_await std::move(asking);
    }
    // An empty id counts as no account, so a document never goes out with a blank owner.
    if (!owner || owner->empty()) {
        co_return ProjectionPublishOutcome{ProjectionPublishStatus::noDiscordOwner};
    }

    const std::optional<std::string> name =
        hooks.systemName ? hooks.systemName(*address) : std::nullopt;
    // The name is trimmed before it enters the document and the fingerprint, so "  The Grove " and
    // "The Grove" are the same content. A name of blanks only gives noSystem, as does an address
    // without a name.
    const std::string trimmedName = name ? trimmedAscii(*name) : std::string();
    if (trimmedName.empty()) co_return ProjectionPublishOutcome{ProjectionPublishStatus::noSystem};

    // Declared outside the try block because publishChanged fills it by reference. The handler can
    // then report the revision if one was taken, or null if the failure came earlier.
    std::optional<std::string> revision;
    try {
        auto publishing = publishChanged(*address, *capability, *owner, trimmedName, revision);
        // The await has to happen inside the try block, since an error in the task is rethrown at
        // this point.
        co_return co_await std::move(publishing);
    } catch (...) {
        const std::string error = errorMessage(std::current_exception());
        log(kLogTag, "revision " + revision.value_or("null") + " failed: " + error);
        co_return ProjectionPublishOutcome{ProjectionPublishStatus::failed, revision, error};
    }
}

// The order of steps matters: list, document, fingerprint, revision, session, write. The revision
// reference points into the caller's frame, which stays suspended until this task ends.
QCoro::Task<ProjectionPublishOutcome> ProjectionPublish::publishChanged(
    willow::WillowAddress address, online::ProjectionCapability capability, std::string owner,
    std::string name, std::optional<std::string>& revision) {
    if (!m_parts.hooks.members) throw StateError(QStringLiteral("no member list to project"));
    auto listing = m_parts.hooks.members();
    const MemberList members = co_await std::move(listing);
    // Stands in for a null list, which is thus projected as a system without members. Being
    // static, it can be bound by reference like the real list, with no copy of either.
    static const std::vector<graph::Member> kNone;
    const int64_t now = m_parts.clock->nowMicros();
    ProjectionDocument document = buildProjectionDocument(
        now, members ? *members : kNone, ProjectionSystem{address.key(), owner, name});
    // Taken while the document has no revision yet. Neither the revision nor the time is in the
    // text, otherwise no two publishes would ever compare equal.
    std::string fingerprint = projectionFingerprint(capability, document);

    const std::string key = address.key();
    // The memory is kept for each address key, so switching to another system and back does not
    // force a publish of unchanged content. The outcome then repeats the earlier revision.
    const auto last = m_lastPublished.find(key);
    if (last != m_lastPublished.end() && last->second.fingerprint == fingerprint) {
        co_return ProjectionPublishOutcome{ProjectionPublishStatus::published,
                                           last->second.revision};
    }

    // Taken before the session is opened, so a counter that refuses leaves no session to close.
    // Once assigned, the revision is part of every later outcome of this call, failed ones
    // included.
    auto taking = m_parts.revisions->next(key);
    revision = co_await std::move(taking);
    document.revision = *revision;

    if (!m_parts.hooks.openSession) throw StateError(QStringLiteral("no session opener"));
    auto opening = m_parts.hooks.openSession(address);
    std::shared_ptr<sync::wtp::WtpSession> session = co_await std::move(opening);
    // Reached only when the opener returned, so failed connection attempts are not counted.
    ++m_sessionsOpened;

    bool ok = false;
    // C++ does not allow co_await inside a catch handler, so the error is stored here, the session
    // closed, and the error rethrown afterwards.
    std::exception_ptr failure;
    try {
        ProjectionPublisher::Parts parts;
        parts.keystore = m_parts.keystore;
        parts.sign = m_parts.sign;
        parts.session = session;
        parts.clock = m_parts.clock;
        // The publisher is local to the try block and is therefore gone before the session is
        // closed below.
        ProjectionPublisher publisher(std::move(parts));
        auto writing = publisher.publishDocument(address, capability.contentKey, document);
        ok = co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    auto closing = closeQuietly(std::move(session));
    co_await std::move(closing);
    if (failure) std::rethrow_exception(failure);

    // The publisher reports a refused write as false, not as an exception. This path returns
    // normally, so the handler in publishProjection does not log it.
    if (!ok) {
        co_return ProjectionPublishOutcome{ProjectionPublishStatus::failed, revision,
                                           std::string(kServerRejectedEntry)};
    }
    // Recorded only after a successful write. After a failure the old entry stays, so the next
    // call with the new content does not match it and tries again.
    m_lastPublished[key] = Published{std::move(fingerprint), *revision};
    co_return ProjectionPublishOutcome{ProjectionPublishStatus::published, revision};
}

// ---- In the state container --------------------------------------------------------------------

const state::Provider<std::optional<willow::WillowAddress>> projectionActiveAddressProvider{
    "projectionActiveAddressProvider", [](state::Ref& ref) -> std::optional<willow::WillowAddress> {
        const std::optional<systems::SystemId> active = ref.watch(systems::activeAddressProvider);
        if (!active) return std::nullopt;
        return active->address;
    }};

const state::Provider<std::shared_ptr<ProjectionRevisionCounter>> projectionRevisionCounterProvider{
    "projectionRevisionCounterProvider",
    [](state::Ref& ref) -> std::shared_ptr<ProjectionRevisionCounter> {
        // A provider that throws StateError and one that holds a null store both end as a null
        // counter, which createProjectionPublish turns into its own error.
        PreferenceStore* preferences = nullptr;
        try {
            preferences = ref.read(preferenceStoreProvider);
        } catch (const StateError&) {
            return nullptr;
        }
        if (preferences == nullptr) return nullptr;
        return std::make_shared<ProjectionRevisionCounter>(*preferences,
                                                           *ref.read(systems::clockProvider));
    }};

const state::Provider<online::ProjectionCapabilityStore*> projectionCapabilityStoreProvider{
    "projectionCapabilityStoreProvider", [](state::Ref& ref) -> online::ProjectionCapabilityStore* {
        const std::shared_ptr<online::IntegrationSecrets> secrets =
            ref.watch(online::integrationSecretsProvider);
        // A plain pointer into the secrets object. It does not keep that object alive, so another
        // owner has to hold it for as long as the pointer is used.
        return secrets ? &secrets->projections : nullptr;
    }};

QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> openProjectionSession(
    state::Container& container, willow::WillowAddress address) {
    const std::shared_ptr<keys::WillowKeystore> keystore =
        keys::WillowKeystore::installedIn(container);
    const PreferenceStore* preferences = container.read(preferenceStoreProvider);
    if (preferences == nullptr) throw StateError(QStringLiteral("the preferences are not open"));
    Clock& clock = *container.read(systems::clockProvider);
    const std::string endpoint = online::loadSyncServerUrl(*preferences);

    // Declared before the gate client that uses it, so it is destroyed after it.
    std::unique_ptr<HttpClient> http = makeHttpClient(container);
    online::GateClient gate(
        endpoint,
        [keystore](willow::WillowAddress a, base::Bytes message) {
            return keystore->sign(a, std::move(message));
        },
        *http, clock);
    auto asking = gate.accessToken(address);
    const std::optional<std::string> token = co_await std::move(asking);

    auto connecting = sync::wtp::openWtpWebSocketTransport(gate.urlWithToken(token));
    std::shared_ptr<sync::wtp::WtpWebSocketTransport> transport = co_await std::move(connecting);
    // Session messages are signed with signAsSubspace, while the gate client above uses sign. The
    // signer moves into the session and outlives this call, so it holds the keystore by shared
    // pointer.
    sync::wtp::SubspaceSigner signer = [keystore](willow::WillowAddress a, base::Bytes message) {
        return keystore->signAsSubspace(a, std::move(message));
    };
    std::shared_ptr<sync::wtp::WtpSession> session =
        sync::wtp::WtpSession::create(transport, std::move(signer), clock);
    std::exception_ptr failure;
    try {
        auto shaking = session->handshake(address);
        (void)co_await std::move(shaking);
    } catch (...) {
        failure = std::current_exception();
    }
    // The close swallows its own errors, so the caller gets the handshake error. As
    // publishProjection logs what it catches, a failed handshake during a publish appears in the
    // log twice.
    if (failure) {
        auto closing = closeQuietly(session);
        co_await std::move(closing);
        log(ProjectionPublish::kLogTag, "handshake failed: " + errorMessage(failure));
        std::rethrow_exception(failure);
    }
    co_return session;
}

namespace {

// Without tokens there is no owner, even if an id is still stored. A stored id that is not empty
// spares the account fetch; an empty one is treated like a missing one. Errors are not caught here
// and pass through publishProjection as well.
QCoro::Task<std::optional<std::string>> discordOwnerOf(state::Container& container) {
    const std::shared_ptr<services::DiscordOAuthStore> discord =
        container.read(services::discordOAuthStoreProvider);
    if (!discord) co_return std::nullopt;
    auto asking = discord->hasTokens();
    if (!co_await std::move(asking)) co_return std::nullopt;
    auto reading = discord->storage().read(std::string(online::kDiscordUserIdKey));
    const std::optional<std::string> stored = co_await std::move(reading);
    if (stored && !stored->empty()) co_return stored;
    auto fetching = discord->fetchDiscordUser();
    const std::optional<services::DiscordUser> user = co_await std::move(fetching);
    if (user && user->id && !user->id->empty()) co_return user->id;
    co_return std::nullopt;
}

}  // namespace

std::unique_ptr<ProjectionPublish> createProjectionPublish(state::Container& container) {
    ProjectionPublish::Parts parts;
    parts.keystore = graph::installedWillowKeystore(container);
    parts.capabilities = container.read(projectionCapabilityStoreProvider);
    if (parts.capabilities == nullptr) {
        throw StateError(QStringLiteral("the integration secrets are not installed"));
    }
    const std::shared_ptr<ProjectionRevisionCounter> revisions =
        container.read(projectionRevisionCounterProvider);
    if (!revisions) throw StateError(QStringLiteral("the preferences are not open"));
    // The service gets a plain pointer and the local shared pointer ends with this function. The
    // caller has to keep the counter alive, as startProjectionPublishing does.
    parts.revisions = revisions.get();
    parts.clock = container.read(systems::clockProvider);
    // The hooks keep this pointer and read the container anew at each publish, so a changed active
    // system or name is picked up without a new service. The container must outlive the service.
    state::Container* c = &container;
    parts.hooks.activeAddress = [c] { return c->read(projectionActiveAddressProvider); };
    parts.hooks.systemName =
        [c](const willow::WillowAddress& address) -> std::optional<std::string> {
        const std::shared_ptr<systems::SystemRegistry> registry =
            c->read(systems::systemRegistryProvider);
        if (!registry) return std::nullopt;
        const std::optional<systems::SystemRegistryEntry> entry = registry->entryFor(address);
        if (!entry) return std::nullopt;
        return entry->name;
    };
    // The capture belongs to the lambda object, not to the coroutine frame, so the service that
    // stores this hook must exist until the task has finished.
    parts.hooks.members = [c]() -> QCoro::Task<MemberList> {
        auto loading = c->future(members::membersProvider);
        const graph::SharedMembers list = co_await std::move(loading);
        co_return std::make_shared<const std::vector<graph::Member>>(list.toVector());
    };
    parts.hooks.discordOwner = [c] { return discordOwnerOf(*c); };
    parts.hooks.openSession = [c](willow::WillowAddress address) {
        return openProjectionSession(*c, address);
    };
    return std::make_unique<ProjectionPublish>(std::move(parts));
}

// Constructor and destructor are defined here because the header only declares PublishScheduler,
// and destroying its unique_ptr needs the full type.
ProjectionPublishing::ProjectionPublishing() = default;
ProjectionPublishing::~ProjectionPublishing() {
    // The subscription ends first so that no list update can reach a scheduler that is being
    // destroyed.
    members.cancel();
    scheduler.reset();
}

const state::Provider<std::shared_ptr<ProjectionPublishing>> projectionPublishingProvider{
    "projectionPublishingProvider",
    [](state::Ref&) { return std::make_shared<ProjectionPublishing>(); }};

void startProjectionPublishing(state::Container& container) {
    const std::shared_ptr<ProjectionPublishing> slot = container.read(projectionPublishingProvider);
    // The scheduler marks a started slot. If creating the service throws, it is still empty, so a
    // later call can try again.
    if (slot->scheduler) return;
    try {
        // The revision counter lives in the container, which outlives the slot's scheduler.
        std::shared_ptr<ProjectionPublish> service = createProjectionPublish(container);
        // Held by the scheduler's callback together with the service, which itself has only a
        // plain pointer to the counter.
        std::shared_ptr<ProjectionRevisionCounter> keepCounter =
            container.read(projectionRevisionCounterProvider);
        Clock& clock = *container.read(systems::clockProvider);
        slot->scheduler = PublishScheduler::dropping<ProjectionPublishOutcome>(
            clock, kProjectionPublishDebounceMs,
            [service, keepCounter]() -> QCoro::Task<ProjectionPublishOutcome> {
                auto publishing = service->publishProjection();
                co_return co_await std::move(publishing);
            });
        slot->service = std::move(service);
        // The slot owns the subscription and the subscription owns the listener, so a strong
        // pointer in the listener would form a cycle that keeps the slot alive.
        std::weak_ptr<ProjectionPublishing> weakSlot = slot;
        state::ListenOptions options;
        // Also delivers the present value, so a list that was loaded before the start leads to a
        // publish.
        options.fireImmediately = true;
        // Load errors are dropped here. A publish requested by other means awaits the list itself
        // and reports the error in its outcome.
        options.onError = [](std::exception_ptr) {};
        slot->members = container.listen(
            members::membersProvider,
            [weakSlot](const state::AsyncValue<graph::SharedMembers>& value) {
                if (!value.hasData()) return;
                if (const auto s = weakSlot.lock(); s && s->scheduler) s->scheduler->request();
            },
            std::move(options));
    } catch (...) {
        log(LogLevel::Warning, ProjectionPublish::kLogTag,
            "publishing did not start: " + errorMessage(std::current_exception()));
    }
}

void requestProjectionPublish(state::Container& container) {
    const std::shared_ptr<ProjectionPublishing> slot = container.read(projectionPublishingProvider);
    // Before a successful start the slot has no scheduler and the request is dropped.
    if (slot->scheduler) slot->scheduler->request();
}

}  // namespace tambrel::sharing
