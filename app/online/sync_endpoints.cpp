/*
 * Keeps the user's sync servers in the preferences as one JSON array, with the first entry's URL
 * repeated under an older key. Reading tries the array, then the older URL, then the default
 * endpoint, and unusable data shrinks the result instead of throwing. SyncServerTargets loads the
 * list in `build`, which also sets the preferences pointer that later edits write through. Each
 * edit copies the current state, changes the copy and hands it to `save`, which awaits both writes
 * before publishing the new list.
 */
#include "online/sync_endpoints.h"

#include <algorithm>
#include <utility>

#include "core/async/task_helpers.h"
#include "core/json.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/text.h"
#include "keys/envelope_cloud_vault.h"

namespace tambrel::online {

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    // Blank text has to leave here: `substr` with a start of npos would throw std::out_of_range.
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// Answers nothing for an entry without a usable URL, so the parser can skip it and keep the rest
// of the list.
std::optional<SyncEndpoint> endpointFromJson(const Json& object) {
    const auto url = object.find("url");
    if (url == object.end() || !url->is_string()) return std::nullopt;
    SyncEndpoint endpoint;
    endpoint.url = trimmed(url->get<std::string>());
    if (endpoint.url.empty()) return std::nullopt;
    const auto label = object.find("label");
    // A blank label counts as absent, but any other keeps its outer spaces: " Home " is stored as
    // it is and only trimmed for display.
    if (label != object.end() && label->is_string() &&
        !trimmed(label->get<std::string>()).empty()) {
        endpoint.label = label->get<std::string>();
    }
    return endpoint;
}

}  // namespace

std::string defaultSyncEndpoint(const PreferenceStore* preferences) {
    return keys::configuredSyncEndpoint(preferences);
}

std::string defaultSyncEndpoint(state::Container& container) {
    return defaultSyncEndpoint(container.read(preferenceStoreProvider));
}

std::string displayName(const SyncEndpoint& endpoint) {
    if (endpoint.label) {
        // Trimmed again because a SyncEndpoint built in code, not parsed, can still carry a blank
        // label.
        std::string label = trimmed(*endpoint.label);
        if (!label.empty()) return label;
    }
    // Compares with the built-in endpoint, not the configured one, so an unlabelled override with
    // another URL shows that URL.
    if (endpoint.url == keys::builtInSyncEndpoint()) return kDefaultEndpointName;
    return endpoint.url;
}

std::string toString(const SyncEndpoint& endpoint) {
    const std::string name = displayName(endpoint);
    if (name == endpoint.url) return "SyncEndpoint(" + endpoint.url + ")";
    return "SyncEndpoint(" + name + " · " + endpoint.url + ")";
}

std::vector<SyncEndpoint> parseSyncEndpoints(const std::string& text) {
    Json value;
    try {
        value = parseJson(text);
    } catch (const FormatError&) {
        return {};
    }
    std::vector<SyncEndpoint> endpoints;
    if (!value.is_array()) return endpoints;
    for (const Json& element : value) {
        if (!element.is_object()) continue;
        std::optional<SyncEndpoint> endpoint = endpointFromJson(element);
        if (!endpoint) continue;
        const bool seen =
            std::any_of(endpoints.begin(), endpoints.end(),
                        [&](const SyncEndpoint& e) { return e.url == endpoint->url; });
        if (!seen) endpoints.push_back(std::move(*endpoint));
    }
    return endpoints;
}

std::string encodeSyncEndpoints(const std::vector<SyncEndpoint>& endpoints) {
    Json array = Json::array();
    for (const auto& endpoint : endpoints) {
        Json object = Json::object();
        object["url"] = endpoint.url;
        // An absent label leaves the key out, so reading the text back gives an absent label
        // again.
        if (endpoint.label) object["label"] = *endpoint.label;
        array.push_back(std::move(object));
    }
    return toJsonText(array);
}

namespace {

// A stored value of another type reads as absent: broken preferences never fail a load.
std::optional<std::string> storedText(const PreferenceStore& preferences, const char* key) {
    try {
        return preferences.getString(key);
    } catch (const PreferenceTypeError&) {
        return std::nullopt;
    }
}

}  // namespace

// A stored text decides alone, even when it parses to nothing. That keeps a list the user emptied
// ("[]") empty on the next load instead of bringing the default back.
std::vector<SyncEndpoint> loadSyncEndpoints(const PreferenceStore& preferences) {
    if (const auto stored = storedText(preferences, kSyncEndpointsKey)) {
        return parseSyncEndpoints(*stored);
    }
    if (const auto legacy = storedText(preferences, kSyncServerUrlKey)) {
        std::string url = trimmed(*legacy);
        if (!url.empty()) return {SyncEndpoint{std::move(url), std::nullopt}};
    }
    return {SyncEndpoint{defaultSyncEndpoint(&preferences), std::nullopt}};
}

std::string loadSyncServerUrl(const PreferenceStore& preferences) {
    if (const auto stored = storedText(preferences, kSyncEndpointsKey)) {
        const std::vector<SyncEndpoint> endpoints = parseSyncEndpoints(*stored);
        if (!endpoints.empty()) return endpoints.front().url;
    }
    if (const auto legacy = storedText(preferences, kSyncServerUrlKey)) {
        std::string url = trimmed(*legacy);
        if (!url.empty()) return url;
    }
    return defaultSyncEndpoint(&preferences);
}

// The list is taken by value and lives in the coroutine frame; `preferences` is only a reference
// and must outlive both writes.
QCoro::Task<bool> storeSyncEndpoints(PreferenceStore& preferences,
                                     std::vector<SyncEndpoint> endpoints) {
    // Both keys change in memory before either write is awaited, so no reader ever sees the
    // list and the legacy URL disagree.
    auto writingList = preferences.setString(kSyncEndpointsKey, encodeSyncEndpoints(endpoints));
    auto writingUrl = endpoints.empty()
                          ? preferences.remove(kSyncServerUrlKey)
                          : preferences.setString(kSyncServerUrlKey, endpoints.front().url);
    // Both writes are awaited before their results are combined, so a failed list write does not
    // skip waiting for the URL.
    const bool listWritten = co_await std::move(writingList);
    const bool urlWritten = co_await std::move(writingUrl);
    co_return listWritten&& urlWritten;
}

std::vector<SyncEndpoint> SyncServerTargets::build(state::Ref& ref) {
    m_preferences = ref.read(preferenceStoreProvider);
    std::vector<SyncEndpoint> loaded = loadSyncEndpoints(*m_preferences);
    // Looks at the raw stored text, not at the loaded list: "[]" or unparsable text is left
    // untouched, while a value of the wrong type reads as absent and is replaced.
    if (!storedText(*m_preferences, kSyncEndpointsKey)) {
        // Migrates a legacy URL, or writes the default, so the file holds what the list shows.
        startDetached(
            [](PreferenceStore* preferences, std::vector<SyncEndpoint> list) -> QCoro::Task<void> {
                // The pointer and the list arrive as parameters, which a coroutine copies into its
                // frame. Lambda captures would be gone with the temporary lambda after the first
                // suspension.
                auto storing = storeSyncEndpoints(*preferences, std::move(list));
                static_cast<void>(co_await std::move(storing));
            }(m_preferences, loaded),
            "online", "store the sync servers");
    }
    return loaded;
}

QCoro::Task<bool> SyncServerTargets::save(std::vector<SyncEndpoint> next) {
    // Taken before the await, since this notifier may go away while the writes are pending. The
    // state is then left alone, but the caller still gets its answer.
    const state::Liveness alive = liveness();
    // `next` is copied here because it is published after the writes.
    auto storing = storeSyncEndpoints(*m_preferences, next);
    const bool stored = co_await std::move(storing);
    if (!stored) {
        // A refused write does not undo the change: it is logged, published below and reported to
        // the caller as false.
        log("SyncServerTargets", "the sync servers were changed but not written to the file");
    }
    if (alive) setState(std::move(next));
    co_return stored;
}

QCoro::Task<bool> SyncServerTargets::put(SyncEndpoint endpoint, bool moveToFront) {
    endpoint.url = trimmed(endpoint.url);
    if (endpoint.url.empty()) co_return true;
    if (endpoint.label && trimmed(*endpoint.label).empty()) endpoint.label.reset();
    std::vector<SyncEndpoint> next = state();
    auto same = std::find_if(next.begin(), next.end(),
                             [&](const SyncEndpoint& e) { return e.url == endpoint.url; });
    if (same != next.end()) {
        // The old label is copied into `endpoint` itself, because that object replaces the entry
        // whole and may be inserted again at the front.
        if (!endpoint.label) endpoint.label = same->label;
        *same = endpoint;
    } else {
        next.push_back(endpoint);
    }
    if (moveToFront) {
        // The entry is already in the list by now, so it is taken out before going in front. With
        // [a, b, c], moving b gives [a, c] and then [b, a, c].
        std::erase_if(next, [&](const SyncEndpoint& e) { return e.url == endpoint.url; });
        next.insert(next.begin(), endpoint);
    }
    auto saving = save(std::move(next));
    co_return co_await std::move(saving);
}

// The URL is compared as given, without trimming. One that matches nothing still saves and
// publishes the unchanged list.
QCoro::Task<bool> SyncServerTargets::remove(std::string url) {
    std::vector<SyncEndpoint> next = state();
    std::erase_if(next, [&](const SyncEndpoint& e) { return e.url == url; });
    auto saving = save(std::move(next));
    co_return co_await std::move(saving);
}

const state::NotifierProvider<SyncServerTargets> syncServerTargetsProvider{
    "syncServerTargetsProvider"};

}  // namespace tambrel::online
