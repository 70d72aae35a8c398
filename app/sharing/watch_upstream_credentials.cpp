/*
 * Collects the credentials the wearable needs for pushing by itself and hands them to a sink, or
 * tells the sink to forget them. A refresh runs one gathering at a time, and requests made
 * meanwhile merge into a single rerun. The gathering reads tokens through hooks that may suspend,
 * so it checks liveness, address, enablement and a generation counter before it stores anything.
 * The provider at the end binds these hooks to the container's registry, preferences, secrets and
 * platform.
 */
#include "sharing/watch_upstream_credentials.h"

#include <exception>

#include "companion_bot/tallowquill_instance.h"
#include "companion_bot/tallowquill_providers.h"
#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "online/integration_secrets.h"
#include "pluralkit/pk_tokens.h"
#include "sharing/watch_platform.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"

namespace tambrel::sharing {

namespace {

constexpr const char* kTag = "WatchUpstreamCredentials";

std::string failureOf(const std::exception_ptr& e) { return errorMessage(e); }

}  // namespace

bool WatchUpstreamCredentials::sameAsLast(const Json& credentials) const {
    if (!m_last) return false;
    // A missing key reads as null, so two sets without a pkToken match, while gaining or losing
    // one counts as a change. The rev is left out on purpose: it comes from the clock and would
    // make nearly every set look new.
    const auto part = [](const Json& j, const char* key) {
        const auto it = j.find(key);
        return it == j.end() ? Json(nullptr) : *it;
    };
    return part(*m_last, "systemAddress") == part(credentials, "systemAddress") &&
           part(*m_last, "pkToken") == part(credentials, "pkToken") &&
           toJsonText(part(*m_last, "providers")) == toJsonText(part(credentials, "providers"));
}

QCoro::Task<void> WatchUpstreamCredentials::refresh() {
    // Returns without waiting for the gathering under way, so the end of this call does not mean
    // that credentials were stored. Three calls during one run cause one rerun, not three.
    if (m_state == State::Running) {
        m_state = State::RerunRequested;
        co_return;
    }
    if (m_state == State::RerunRequested) co_return;
    m_state = State::Running;
    // Keeps the object, and with it the hooks, alive across the suspensions even if the container
    // lets go of it.
    const std::shared_ptr<WatchUpstreamCredentials> self = shared_from_this();
    try {
        QCoro::Task<void> gathering = gather();
        // Failures stop here so that the state below is reset; otherwise it would stay Running and
        // later refreshes would only ask for a rerun.
        co_await std::move(gathering);
    } catch (...) {
        log(LogLevel::Error, kTag, "refresh failed: " + failureOf(std::current_exception()));
    }
    // The state must be Idle before refresh is called again, or that call would return at once, so
    // the request is remembered first.
    const State previous = m_state;
    m_state = State::Idle;
    if (previous == State::RerunRequested) {
        startDetached(refresh(), kTag, "credential refresh");
    }
}

QCoro::Task<void> WatchUpstreamCredentials::clear() {
    // Raised before the sink is awaited, so a gathering still waiting for tokens notices the
    // clear. Forgetting the last set makes the next one go out even if it is identical.
    ++m_generation;
    m_last.reset();
    if (m_hooks.sink) {
        QCoro::Task<void> sinking = m_hooks.sink(std::nullopt);
        co_await std::move(sinking);
    }
}

QCoro::Task<void> WatchUpstreamCredentials::gather() {
    // The container's hooks reach it through a plain pointer, so this is checked again after the
    // token reads and before further hooks are called. Without an alive hook the answer is yes,
    // whereas a missing enabled hook means off.
    const auto live = [this] { return !m_hooks.alive || m_hooks.alive(); };
    if (!live()) co_return;
    // Taken before the first suspension, to be compared after the tokens are read and again after
    // the sink.
    const int64_t g = m_generation;
    const auto enabled = [this] { return m_hooks.enabled && m_hooks.enabled(); };
    const auto address = [this]() -> std::optional<std::string> {
        return m_hooks.address ? m_hooks.address() : std::nullopt;
    };
    if (!enabled()) {
        QCoro::Task<void> clearing = clear();
        co_await std::move(clearing);
        co_return;
    }
    const std::optional<std::string> a = address();
    if (!a || a->empty()) {
        QCoro::Task<void> clearing = clear();
        co_await std::move(clearing);
        co_return;
    }
    std::optional<std::string> pk;
    try {
        if (m_hooks.pkToken) {
            QCoro::Task<std::optional<std::string>> reading = m_hooks.pkToken();
            pk = co_await std::move(reading);
        }
    } catch (...) {
        // A token that cannot be read does not end the gathering: the providers may still have
        // credentials to hand over.
        log(LogLevel::Warning, kTag, "no PluralKit token: " + failureOf(std::current_exception()));
        pk.reset();
    }
    if (!live()) co_return;
    Json providers = Json::object();
    struct Instance {
        const char* word;
        const std::function<QCoro::Task<std::optional<WatchProviderCredential>>()>* hook;
    };
    for (const Instance& instance :
         {Instance{"mossvane", &m_hooks.mossvane}, Instance{"tallowquill", &m_hooks.tallowquill}}) {
        // An unset hook leaves its provider out, as does one that throws or gives an empty access
        // token.
        if (!*instance.hook) continue;
        std::optional<WatchProviderCredential> credential;
        try {
            QCoro::Task<std::optional<WatchProviderCredential>> asking = (*instance.hook)();
            credential = co_await std::move(asking);
        } catch (...) {
            if (!live()) co_return;
            log(LogLevel::Warning, kTag, std::string(instance.word) + " unavailable");
            continue;
        }
        if (!live()) co_return;
        if (!credential || credential->accessToken.empty()) continue;
        Json entry = Json::object();
        entry["baseUrl"] = credential->baseUrl;
        entry["accessToken"] = credential->accessToken;
        if (credential->expiresAtMs) entry["expiresAtMs"] = *credential->expiresAtMs;
        providers[instance.word] = std::move(entry);
    }
    // The world moved on while the tokens were read: start again for the new one.
    if (address() != a || !enabled()) {
        // The tokens belong to the earlier address or setting, so none are stored and the wearable
        // forgets what it had.
        QCoro::Task<void> clearing = clear();
        co_await std::move(clearing);
        // Read by refresh once this returns, which then starts a new gathering.
        m_state = State::RerunRequested;
        co_return;
    }
    // A clear ran during the reads, and storing now would bring back what it removed.
    if (m_generation != g) co_return;
    const bool hasPk = pk && !pk->empty();
    if (!hasPk && providers.empty()) {
        // Having nothing to hand over is treated like being switched off, so old tokens do not
        // linger on the wearable.
        QCoro::Task<void> clearing = clear();
        co_await std::move(clearing);
        co_return;
    }
    Json credentials = Json::object();
    credentials["systemAddress"] = *a;
    credentials["rev"] = m_hooks.nowMs ? m_hooks.nowMs() : 0;
    if (hasPk) credentials["pkToken"] = *pk;
    credentials["providers"] = std::move(providers);
    // Spares the wearable a store that would differ in rev alone.
    if (sameAsLast(credentials)) co_return;
    if (m_hooks.sink) {
        QCoro::Task<void> sinking = m_hooks.sink(credentials);
        co_await std::move(sinking);
    }
    // Recorded only after the sink succeeded, so a failed store is tried again by the next
    // refresh. If a clear ran during the store, the last set stays empty.
    if (m_generation == g) m_last = std::move(credentials);
}

// ---- The container's hooks ------------------------------------------------------------------

namespace {

// Gives one instance's token with its base URL and expiry, or nothing when it is switched off,
// signed out, gone or moved to another host. A throw from the token calls goes to gather, which
// skips this provider. The liveness is taken by value because it must outlast the suspensions.
QCoro::Task<std::optional<WatchProviderCredential>> instanceCredential(
    state::Container& container, state::Liveness alive, fronts::TallowquillInstanceId id,
    bool needsAiAp) {
    if (needsAiAp) {
        QCoro::Task<bool> reading =
            container.future(companion_bot::tallowQuillAiApEnabledProvider(id));
        const bool on = co_await std::move(reading);
        // Liveness is tested before the container is read again below.
        if (!on || !alive) co_return std::nullopt;
    }
    const std::shared_ptr<companion_bot::TallowquillOAuth> oauth =
        container.read(companion_bot::tallowQuillOAuthProvider(id));
    if (!oauth) co_return std::nullopt;
    const auto baseNow = [&container, id] {
        return companion_bot::tallowquillInstanceFor(id, container.read(preferenceStoreProvider))
            .baseUrl();
    };
    // The wearable sends the token to the base URL it is handed with: both must be the same
    // host's, so a token read while an override changed is not handed on.
    const std::string host = baseNow();
    QCoro::Task<bool> asking = oauth->hasTokens();
    const bool signedIn = co_await std::move(asking);
    // The order matters: baseNow reads the container, so it may run only once liveness is
    // confirmed.
    if (!signedIn || !alive || baseNow() != host) co_return std::nullopt;
    QCoro::Task<std::string> token = oauth->validAccessToken();
    WatchProviderCredential credential;
    credential.accessToken = co_await std::move(token);
    if (!alive) co_return std::nullopt;
    // Read after the token: a renewal on the way there stored the new expiry.
    try {
        QCoro::Task<std::optional<int64_t>> expiry = oauth->accessTokenExpiresAtMs();
        credential.expiresAtMs = co_await std::move(expiry);
    } catch (...) {
        credential.expiresAtMs.reset();  // unreadable: the wearable renews when refused
    }
    // Compared a second time because the override may have changed while the token or its expiry
    // was read. If the host was A at the start and is B now, the token is dropped.
    if (!alive || baseNow() != host) co_return std::nullopt;
    credential.baseUrl = host;
    co_return credential;
}

}  // namespace

const state::Provider<std::shared_ptr<WatchUpstreamCredentials>> watchUpstreamCredentialsProvider{
    "watchUpstreamCredentialsProvider", [](state::Ref& ref) {
        state::Container* c = &ref.container();
        const state::Liveness alive = ref.liveness();
        WatchCredentialHooks hooks;
        hooks.alive = [alive] { return alive.isAlive(); };
        hooks.address = [c]() -> std::optional<std::string> {
            const auto& active = c->read(systems::systemRegistryProvider)->activeAddress();
            if (!active) return std::nullopt;
            return active->key();
        };
        hooks.enabled = [c] { return c->read(watchDirectPushEnabledProvider); };
        hooks.pkToken = [c]() -> QCoro::Task<std::optional<std::string>> {
            const auto& active = c->read(systems::systemRegistryProvider)->activeAddress();
            // Needs an active system and background sync here, then write-back for that system's
            // key below; if one is missing there is no token, which is not an error.
            if (!active || !c->read(pkBackgroundSyncEnabledProvider)) co_return std::nullopt;
            PreferenceStore* prefs = c->read(preferenceStoreProvider);
            const std::string key = active->key();
            if (!prefs || !pluralkit::isPkWritebackEnabled(*prefs, key)) co_return std::nullopt;
            // Held by this coroutine so that the secrets stay alive until the token has been read.
            const std::shared_ptr<online::IntegrationSecrets> secrets =
                c->read(online::integrationSecretsProvider);
            if (!secrets) co_return std::nullopt;
            // The wearable talks to the built-in PluralKit host: it gets that host's token.
            QCoro::Task<std::optional<std::string>> reading =
                pluralkit::readPkApiToken(secrets->tokens, key, pluralkit::PkTokenHost::BuiltIn);
            co_return co_await std::move(reading);
        };
        hooks.mossvane = [c, alive] {
            // This instance must also pass the flag check at the start of instanceCredential; the
            // other one skips it.
            return instanceCredential(*c, alive, fronts::TallowquillInstanceId::MossVane, true);
        };
        hooks.tallowquill = [c, alive] {
            return instanceCredential(*c, alive, fronts::TallowquillInstanceId::Upstream, false);
        };
        hooks.sink = [c](std::optional<Json> credentials) {
            // The platform is looked up for each store, and an empty optional passes through as
            // the request to forget.
            return c->read(watchPlatformProvider)->storeCredentials(std::move(credentials));
        };
        hooks.nowMs = [c] { return c->read(systems::clockProvider)->nowMs(); };
        return std::make_shared<WatchUpstreamCredentials>(std::move(hooks));
    }};

}  // namespace tambrel::sharing
