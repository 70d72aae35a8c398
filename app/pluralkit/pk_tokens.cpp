/*
 * Reads, changes and forgets the PluralKit tokens and per-system preferences, both kept as JSON
 * objects keyed by address. An older single token is a fallback, used when the map has no entries.
 * Changes are written first and then announced through version counters; the providers at the end
 * watch these and read again. The connection lookup answers synchronously from what those
 * providers have loaded.
 */
#include "pluralkit/pk_tokens.h"

#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/preferences/preferences_restored.h"
#include "export/portable_time.h"
#include "graph/json_value.h"
#include "graph/system_kind.h"
#include "online/integration_secrets.h"
#include "online/integration_token_store.h"
#include "systems/member_service.h"
#include "systems/system_session.h"

namespace tambrel::pluralkit {

namespace {

bool isAddressKey(const std::string& key) {
    return systems::WillowAddress::parseKey(key).has_value();
}

// Drops entries whose key is no address or whose value is not a non-empty string. A caller that
// writes the result back therefore also removes such entries from the store.
PkTokenMap tokenMapOf(const Json& stored) {
    PkTokenMap out;
    if (!stored.is_object()) return out;
    for (const auto& [key, value] : stored.items()) {
        if (!isAddressKey(key) || !value.is_string()) continue;
        if (value.get_ref<const std::string&>().empty()) continue;
        out.emplace(key, value.get<std::string>());
    }
    return out;
}

// The stored text as a JSON object; none for anything else.
std::optional<Json> storedObject(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    // Text that does not parse and JSON that is not an object both end at the final return, so
    // callers have a single "nothing usable" case.
    try {
        Json value = parseJson(*text);
        if (value.is_object()) return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<std::string> stringPreference(const PreferenceStore& preferences, const char* key) {
    // A preference stored with another type counts as absent.
    try {
        return preferences.getString(key);
    } catch (const PreferenceTypeError&) {
        return std::nullopt;
    }
}

PreferenceStore& preferencesOf(state::Container& container) {
    return *container.read(preferenceStoreProvider);
}

// Throws when the secrets are not open. The returned reference is valid as long as the container
// keeps the secrets, because the local shared pointer ends with this function.
online::IntegrationTokenStore& tokensOf(state::Container& container) {
    const std::shared_ptr<online::IntegrationSecrets> secrets =
        container.read(online::integrationSecretsProvider);
    if (!secrets) throw StateError(QStringLiteral("the integration token store is not open"));
    return secrets->tokens;
}

std::shared_ptr<online::IntegrationSecrets> secretsOf(state::Ref& ref) {
    return ref.read(online::integrationSecretsProvider);
}

std::optional<std::string> activeKey(state::Ref& ref) {
    // Watched rather than read, so a provider using this helper runs again when the active system
    // changes.
    const auto active = ref.watch(systems::activeAddressProvider);
    return active ? std::optional(active->address.key()) : std::nullopt;
}

// Takes the address out of a preference holding an object keyed by address: the key goes when
// nothing is left. Unreadable values are left alone.
QCoro::Task<void> removeAddressEntry(PreferenceStore& preferences, const char* key,
                                     const std::string& addressKey) {
    std::optional<Json> stored = storedObject(stringPreference(preferences, key));
    // Without an entry for the address nothing is written, so the stored text stays exactly as it
    // was.
    if (!stored || !stored->contains(addressKey)) co_return;
    stored->erase(addressKey);
    if (stored->empty()) {
        auto removing = preferences.remove(key);
        co_await std::move(removing);
    } else {
        auto writing = preferences.setString(key, toJsonText(*stored));
        co_await std::move(writing);
    }
}

// Call this after the writes: the providers it wakes would otherwise read the old values again.
void bumpTokenVersions(state::Container& container) {
    container.notifier(pkTokenMapVersionProvider).bump();
    container.invalidate(pkApiTokenProvider);
    container.invalidate(pkLastSyncTimeProvider);
    systems::bumpIntegrationTokenVersion(container);
}

void bumpWritebackVersions(state::Container& container) {
    container.notifier(pkWritebackVersionProvider).bump();
    systems::bumpIntegrationTokenVersion(container);
}

}  // namespace

// For readers that can live with "no tokens": an unreadable store and malformed content both give
// an empty map. Use loadPkTokensByAddress when the difference matters.
QCoro::Task<PkTokenMap> readPkTokensByAddress(online::IntegrationTokenStore& tokens,
                                              PkTokenHost host) {
    try {
        auto reading = tokens.readPkTokenMap(host);
        const Json stored = co_await std::move(reading);
        co_return tokenMapOf(stored);
    } catch (const online::TokenStoreUnreadable&) {
        co_return PkTokenMap{};
    } catch (const FormatError&) {
        co_return PkTokenMap{};
    }
}

// For changes to the map. TokenStoreUnreadable passes through to the caller, since an empty map in
// its place would make stored tokens look absent. Malformed content still counts as empty.
QCoro::Task<PkTokenMap> loadPkTokensByAddress(online::IntegrationTokenStore& tokens) {
    Json stored;
    try {
        auto reading = tokens.readPkTokenMap();
        stored = co_await std::move(reading);
    } catch (const FormatError&) {
        stored = Json::object();
    }
    co_return tokenMapOf(stored);
}

QCoro::Task<std::optional<std::string>> readPkApiToken(online::IntegrationTokenStore& tokens,
                                                       std::optional<std::string> addressKey,
                                                       PkTokenHost host) {
    auto reading = readPkTokensByAddress(tokens, host);
    const PkTokenMap map = co_await std::move(reading);
    if (addressKey) {
        if (const auto it = map.find(*addressKey); it != map.end()) co_return it->second;
    }
    // Once the map has entries, the single token no longer answers. With a token for A only,
    // asking for B gives none, even if an older token is stored.
    if (!map.empty()) co_return std::nullopt;
    // The older token belongs to the built-in host, so clients pointed at another host must not
    // receive it.
    if (host == PkTokenHost::Clients && !tokens.pkClientsUseBuiltInHost()) co_return std::nullopt;
    auto legacy = tokens.read(kPkApiTokenKey);
    std::optional<std::string> token = co_await std::move(legacy);
    // An empty stored token is reported as no token.
    if (token && token->empty()) token.reset();
    co_return token;
}

std::map<std::string, bool> parseWritebackFlagsByAddress(const std::optional<std::string>& stored) {
    std::map<std::string, bool> out;
    const std::optional<Json> object = storedObject(stored);
    if (!object) return out;
    for (const auto& [key, value] : object->items()) {
        if (isAddressKey(key) && value.is_boolean()) out.emplace(key, value.get<bool>());
    }
    return out;
}

bool isPkWritebackEnabled(const PreferenceStore& preferences, const std::string& addressKey) {
    const auto flags =
        parseWritebackFlagsByAddress(stringPreference(preferences, kPkWritebackByAddressKey));
    const auto it = flags.find(addressKey);
    // A system without a stored flag has write-back off.
    return it != flags.end() && it->second;
}

bool pkWritebackEnabledForActiveSystem(state::Container& container) {
    const auto active = container.read(systems::activeAddressProvider);
    if (!active) return false;
    const PreferenceStore* preferences = container.read(preferenceStoreProvider);
    return preferences != nullptr && isPkWritebackEnabled(*preferences, active->address.key());
}

QCoro::Task<bool> isPkWritebackEnabledForActiveSystem(state::Container& container) {
    co_return pkWritebackEnabledForActiveSystem(container);
}

std::optional<int64_t> readPkLastSyncByAddress(const PreferenceStore& preferences,
                                               const std::string& addressKey) {
    const std::optional<Json> object =
        storedObject(stringPreference(preferences, kPkLastSyncByAddressKey));
    if (!object) return std::nullopt;
    const auto text = graph::textAt(*object, addressKey);
    return text ? exporting::parseIsoTime(*text) : std::nullopt;
}

QCoro::Task<bool> setPkWritebackEnabled(state::Container& container, std::string addressKey,
                                        bool enabled) {
    PreferenceStore& preferences = preferencesOf(container);
    Json flags = Json::object();
    // The object is rebuilt from the flags that parse, so entries with another key or type do not
    // survive this write.
    for (const auto& [key, value] :
         parseWritebackFlagsByAddress(stringPreference(preferences, kPkWritebackByAddressKey))) {
        flags[key] = value;
    }
    flags[addressKey] = enabled;
    auto writing = preferences.setString(kPkWritebackByAddressKey, toJsonText(flags));
    const bool wrote = co_await std::move(writing);
    // Announced whether or not the write succeeded; the result goes to the caller separately.
    bumpWritebackVersions(container);
    co_return wrote;
}

QCoro::Task<void> forgetPkWritebackFlag(state::Container& container, std::string addressKey) {
    PreferenceStore& preferences = preferencesOf(container);
    const auto stored = stringPreference(preferences, kPkWritebackByAddressKey);
    if (!stored || stored->empty()) co_return;
    auto flags = parseWritebackFlagsByAddress(stored);
    // No flag for this address means no write and no version bump.
    if (flags.erase(addressKey) == 0) co_return;
    if (flags.empty()) {
        auto removing = preferences.remove(kPkWritebackByAddressKey);
        co_await std::move(removing);
    } else {
        Json out = Json::object();
        for (const auto& [key, value] : flags) out[key] = value;
        auto writing = preferences.setString(kPkWritebackByAddressKey, toJsonText(out));
        co_await std::move(writing);
    }
    bumpWritebackVersions(container);
}

QCoro::Task<void> forgetPkToken(state::Container& container, std::string addressKey) {
    online::IntegrationTokenStore& tokens = tokensOf(container);
    PreferenceStore& preferences = preferencesOf(container);
    // This comes before any removal, so an unreadable store ends the call with everything still in
    // place.
    auto loading = loadPkTokensByAddress(tokens);
    PkTokenMap map = co_await std::move(loading);
    if (map.erase(addressKey) > 0) {
        // The last token takes the whole key with it. For {A: t1}, forgetting A removes the key
        // and does not store an empty object.
        if (map.empty()) {
            auto removing = tokens.remove(tokens.pkTokenMapKey());
            co_await std::move(removing);
        } else {
            Json out = Json::object();
            for (const auto& [key, token] : map) out[key] = token;
            auto writing = tokens.write(tokens.pkTokenMapKey(), toJsonText(out));
            co_await std::move(writing);
        }
    }
    const auto active = container.read(systems::activeAddressProvider);
    // The older single token is the built-in host's: a developer server's disconnect leaves it.
    if (tokens.pkClientsUseBuiltInHost() && active && active->address.key() == addressKey) {
        auto removing = tokens.remove(kPkApiTokenKey);
        co_await std::move(removing);
        auto forgetting = preferences.remove(kPkLastSyncKey);
        co_await std::move(forgetting);
    }
    for (const char* key : {kPkLastSyncByAddressKey, kPkFrontSyncBookkeepingKey}) {
        // The try block is inside the loop, so a failure on one key is logged and the other key is
        // still cleared.
        try {
            auto removing = removeAddressEntry(preferences, key, addressKey);
            co_await std::move(removing);
        } catch (const std::exception& e) {
            log("PluralKit", std::string("could not clear ") + key + ": " + e.what());
        }
    }
    // Done before the write-back flag is cleared: that step can throw, and the token views are
    // then already refreshed.
    bumpTokenVersions(container);
    auto flag = forgetPkWritebackFlag(container, addressKey);
    co_await std::move(flag);
    systems::bumpIntegrationTokenVersion(container);
}

QCoro::Task<void> enablePkSyncOnce(state::Container& container) {
    PreferenceStore& preferences = preferencesOf(container);
    bool done = false;
    try {
        // A value of another type throws and leaves `done` false, so the flag is written anew
        // below.
        done = preferences.getBool(kPkSyncAutoEnabledOnceKey).value_or(false);
    } catch (const PreferenceTypeError&) {
    }
    if (done) co_return;
    // Marked before the switch is turned on. If the call stops in between, sync stays off, but a
    // later call cannot override a user who turned it off.
    auto marking = preferences.setBool(kPkSyncAutoEnabledOnceKey, true);
    co_await std::move(marking);
    auto& background = container.notifier(pkBackgroundSyncEnabledProvider);
    auto loaded = background.waitLoaded();
    // The switch is tested only after its stored value has loaded, so the decision does not rest
    // on a provisional one.
    co_await std::move(loaded);
    if (!container.read(pkBackgroundSyncEnabledProvider)) {
        auto enabling = background.set(true);
        co_await std::move(enabling);
    }
}

state::Override pkConnectionLookupOverride() {
    return systems::pkConnectionLookupProvider.overrideWith([](state::Ref& ref) {
        auto lookup = std::make_shared<systems::PkConnectionLookup>();
        // During a reload the previous map is still used, so a connected system does not briefly
        // look disconnected. An empty optional means that no map has been loaded yet, which
        // tokenFor treats differently from an empty map.
        auto loadedMap = [ref]() mutable -> std::optional<PkTokenMap> {
            const auto value = ref.read(pkTokenMapProvider);
            if (value.hasData()) return value.value();
            return value.previous();
        };
        lookup->tokensByAddress = [loadedMap]() mutable {
            return loadedMap().value_or(PkTokenMap{});
        };
        lookup->tokenFor = [ref,
                            loadedMap](const std::optional<systems::WillowAddress>& address) mutable
            -> std::optional<std::string> {
            const std::optional<PkTokenMap> map = loadedMap();
            const auto active = ref.read(systems::activeAddressProvider);
            // Without an address the question is about the active system; with neither there is no
            // key.
            const std::optional<std::string> key = address  ? std::optional(address->key())
                                                   : active ? std::optional(active->address.key())
                                                            : std::nullopt;
            // A generated system answers to no token: nothing of it is pushed to PluralKit.
            const std::optional<systems::WillowAddress> target =
                address  ? address
                : active ? std::optional(active->address)
                         : std::nullopt;
            if (const auto registry = ref.read(systems::systemRegistryProvider);
                registry && target) {
                const auto entry = registry->entryFor(*target);
                if (entry && graph::isGeneratedSystem(entry->kind, entry->mode))
                    return std::nullopt;
            }
            if (map && key) {
                if (const auto it = map->find(*key); it != map->end()) return it->second;
            }
            // An empty or not yet loaded map goes on to pkApiTokenProvider, which consults the
            // stored map itself for the active address.
            if (map && !map->empty()) return std::nullopt;
            // The older single token answers for the active system only.
            if (!active || (key && *key != active->address.key())) return std::nullopt;
            const auto legacy = ref.read(pkApiTokenProvider);
            // While the token is loading, or after its read failed, the answer is none.
            return legacy.hasData() ? legacy.value() : std::nullopt;
        };
        // Held as a raw pointer, so the lookup must not be called after the container is gone. The
        // flag is read from the preferences at each call and is not cached.
        state::Container* container = &ref.container();
        lookup->writeBackEnabled = [container] {
            return pkWritebackEnabledForActiveSystem(*container);
        };
        return std::shared_ptr<const systems::PkConnectionLookup>(std::move(lookup));
    });
}

const state::NotifierProvider<state::VersionCounter> pkTokenMapVersionProvider{
    "pkTokenMapVersionProvider"};
const state::NotifierProvider<state::VersionCounter> pkWritebackVersionProvider{
    "pkWritebackVersionProvider"};

const state::AsyncProvider<PkTokenMap> pkTokenMapProvider{
    "pkTokenMapProvider", [](state::Ref ref) -> QCoro::Task<PkTokenMap> {
        // Watched before the early return, so the provider runs again after a bump even if the
        // secrets were absent this time.
        ref.watch(pkTokenMapVersionProvider);
        // The shared pointer stays in the coroutine frame and keeps the token store alive across
        // the await.
        const std::shared_ptr<online::IntegrationSecrets> secrets = secretsOf(ref);
        if (!secrets) co_return PkTokenMap{};
        auto reading = readPkTokensByAddress(secrets->tokens);
        PkTokenMap map = co_await std::move(reading);
        co_return map;
    }};

const state::AsyncProvider<std::optional<std::string>> pkApiTokenProvider{
    "pkApiTokenProvider", [](state::Ref ref) -> QCoro::Task<std::optional<std::string>> {
        ref.watch(pkTokenMapVersionProvider);
        const std::optional<std::string> address = activeKey(ref);
        const std::shared_ptr<online::IntegrationSecrets> secrets = secretsOf(ref);
        if (!address || !secrets) co_return std::nullopt;
        auto reading = readPkApiToken(secrets->tokens, address);
        std::optional<std::string> token = co_await std::move(reading);
        co_return token;
    }};

const state::Provider<bool> pkConfiguredProvider{
    "pkConfiguredProvider", [](state::Ref& ref) {
        const auto token = ref.watch(pkApiTokenProvider);
        // False while the token is loading or could not be read, not only when there is none.
        return token.hasData() && token.value() && !token.value()->empty();
    }};

const state::AsyncProvider<std::optional<int64_t>> pkLastSyncTimeProvider{
    "pkLastSyncTimeProvider", [](state::Ref ref) -> QCoro::Task<std::optional<int64_t>> {
        ref.watch(pkTokenMapVersionProvider);
        ref.watch(preferencesRestoredProvider);
        const std::optional<std::string> address = activeKey(ref);
        const PreferenceStore& preferences = *ref.read(preferenceStoreProvider);
        // With an active system only its own entry counts: a missing one gives no time and does
        // not fall back to the older single value.
        if (address) co_return readPkLastSyncByAddress(preferences, *address);
        const auto text = stringPreference(preferences, kPkLastSyncKey);
        co_return text ? exporting::parseIsoTime(*text) : std::nullopt;
    }};

const state::AsyncProvider<bool> pkTokenStoreUnreadableProvider{
    "pkTokenStoreUnreadableProvider", [](state::Ref ref) -> QCoro::Task<bool> {
        ref.watch(pkTokenMapVersionProvider);
        const std::shared_ptr<online::IntegrationSecrets> secrets = secretsOf(ref);
        if (!secrets) co_return false;
        auto reading = readPkTokensByAddress(secrets->tokens);
        // The map is discarded. The read makes the store try, readPkTokensByAddress swallows a
        // failure, and unreadable() is asked afterwards.
        co_await std::move(reading);
        co_return secrets->tokens.unreadable();
    }};

}  // namespace tambrel::pluralkit
