/*
 * Replays a JSON block of settings into the preference store and then makes the live providers
 * load them again. Control enters at restoreAppState, which takes "appState" out of the envelope
 * and reads the store, the active address key and the theme access from the container;
 * restorePreferencesBlock then walks the nested "preferences" object. One Restorer serves the
 * whole walk: it looks keys up, does the plain text and boolean writes, and gathers the block keys
 * it had to skip. Keys with a shape of their own are handled inline between the table-driven runs.
 * Providers are invalidated only after the last write, as an earlier reload could pick up old
 * values.
 */
#include "export/preferences_restore.h"

#include <cmath>

#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/preferences/preferences_restored.h"
#include "core/preferences/terminology.h"
#include "core/state/state_container.h"

namespace tambrel::exporting {
namespace {

// The JSON type a value must have before cast writes it. Nothing is converted: the text "true"
// under a Bool key is skipped.
enum class Kind { Text, Bool };

// blockKey finds the value in the block and is the name reported on a skip; storedKey is the name
// in the store. One can't be derived from the other ("spLastSyncAt" is stored as "sp_last_sync"),
// so each row spells out both.
struct CastKey {
    const char* blockKey;
    const char* storedKey;
    Kind kind;
};

// The "set, or remove on null" keys, in the block's restore order after the deck sort mode.
constexpr CastKey kLeadingKeys[] = {
    {"frontSyncSource", "front_sync_source", Kind::Text},
    {"frontActionMode", "front_action_mode", Kind::Text},
    {"pkLiveSync", "pk_live_sync", Kind::Bool},
};
constexpr CastKey kFlagKeys[] = {
    {"hasSeenTour", "has_seen_tour", Kind::Bool},
    {"hasSeenCredits", "has_seen_credits", Kind::Bool},
    {"frontActivityEnabled", "front_activity_enabled", Kind::Bool},
    {"frontConfirmation", "front_confirmation", Kind::Bool},
    {"proxyTagAuthoring", "proxy_tag_authoring", Kind::Bool},
};
constexpr CastKey kSyncKeys[] = {
    {"spLastSyncAt", "sp_last_sync", Kind::Text},
    {"pkLastSyncAt", "pk_last_sync", Kind::Text},
    {"icloudBackupEnabled", "icloud_backup_enabled", Kind::Bool},
};
constexpr CastKey kCardKeys[] = {
    {"instantGrabHandle", "instant_grab_handle", Kind::Bool},
    {"centerGrabZone", "center_grab_zone", Kind::Bool},
    {"sidewaysInstantPickup", "sideways_instant_pickup", Kind::Bool},
    {"cardDetailsMenu", "card_details_menu", Kind::Bool},
    {"cardDraggingEnabled", "card_dragging_enabled", Kind::Bool},
    {"deckFrontViewEnabled", "deck_front_view_enabled", Kind::Bool},
    {"frontHistoryCollapsed", "front_history_collapsed", Kind::Bool},
};

// Holds references only, so the store and the values must outlive every await made through it.
class Restorer {
public:
    Restorer(PreferenceStore& prefs, const Json& values) : m_prefs(prefs), m_values(values) {}

    // A null pointer means the key is absent; a JSON null comes back as a valid pointer. Callers
    // need the difference: absent changes nothing, null may remove.
    [[nodiscard]] const Json* value(const char* key) const {
        const auto it = m_values.find(key);
        return it == m_values.end() ? nullptr : &*it;
    }
    void skip(const char* key) { skipped.push_back(key); }

    // Set the cast value or remove on null; another kind is skipped.
    QCoro::Task<void> cast(CastKey key, std::string storedKey) {
        // storedKey is a parameter of its own because the deck sort key is built at run time. It
        // is taken by value so that it lives in the coroutine frame across the awaits.
        const Json* v = value(key.blockKey);
        if (v == nullptr) co_return;
        // Tested before the kind, so null removes the entry for text and boolean keys alike.
        if (v->is_null()) {
            (void)co_await m_prefs.remove(storedKey);
        } else if (key.kind == Kind::Text && v->is_string()) {
            (void)co_await m_prefs.setString(storedKey, v->get<std::string>());
        } else if (key.kind == Kind::Bool && v->is_boolean()) {
            (void)co_await m_prefs.setBool(storedKey, v->get<bool>());
        } else {
            skip(key.blockKey);
        }
    }
    // The span only views its keys; the static tables passed here stay valid while the coroutine
    // is suspended.
    QCoro::Task<void> castAll(std::span<const CastKey> keys) {
        for (const CastKey& key : keys) co_await cast(key, key.storedKey);
    }

    PreferenceStore& m_prefs;
    const Json& m_values;
    std::vector<std::string> skipped;
};

}  // namespace

// The block is taken by value so that the coroutine frame owns it; prefs is only referenced and
// must outlive the task.
QCoro::Task<std::vector<std::string>> restorePreferencesBlock(PreferenceStore& prefs, Json block,
                                                              std::optional<std::string> addressKey,
                                                              ThemeProfilesAccess themes) {
    // Neither of these early returns writes anything or reports a skipped key.
    if (!block.is_object()) co_return std::vector<std::string>{};
    const auto valuesIt = block.find("preferences");
    if (valuesIt == block.end() || !valuesIt->is_object()) co_return std::vector<std::string>{};
    const Json values = *valuesIt;
    Restorer r(prefs, values);

    // (Built before the await: gcc mis-destroys temporaries of a conditional in a co_await.)
    std::string deckKey = "deck_sort_mode";
    // With the address key "ab12" the sort mode goes to "deck_sort_mode_ab12".
    if (addressKey) deckKey += "_" + *addressKey;
    // The stored name is left empty because cast writes under its second argument instead.
    const CastKey deckSort{"deckSortMode", "", Kind::Text};
    co_await r.cast(deckSort, std::move(deckKey));
    co_await r.castAll(kLeadingKeys);

    // Unlike the keys that go through cast, null leaves the stored flag alone here and isn't
    // reported.
    if (const Json* v = r.value("doziTutorialsEnabled"); v && v->is_boolean()) {
        (void)co_await prefs.setBool("dozi_tutorials_enabled", v->get<bool>());
    } else if (v && !v->is_null()) {
        r.skip("doziTutorialsEnabled");
    }
    if (const Json* v = r.value("doziSeenViews"); v && v->is_array()) {
        std::vector<std::string> views;
        // The list is restored whole or not at all: ["a", 3, "b"] writes nothing and reports the
        // key. Once false, the flag stops further reads, so get<std::string> never meets an entry
        // of another type.
        bool allText = true;
        for (const Json& e : *v) {
            if (!e.is_string()) allText = false;
            if (allText) views.push_back(e.get<std::string>());
        }
        if (allText) {
            (void)co_await prefs.setStringList("dozi_seen_views", std::move(views));
        } else {
            r.skip("doziSeenViews");
        }
    }
    co_await r.castAll(kFlagKeys);

    if (const Json* v = r.value("terminology")) {
        // Means "dealt with" rather than "written". It stays false for null, which then removes
        // the stored terminology.
        bool restored = false;
        if (v->is_object()) {
            try {
                // The round trip through Terminology stores the form its toJson produces, not the
                // block's own text.
                const Terminology terms = Terminology::fromJson(*v);
                (void)co_await prefs.setString("terminology", terms.toJson().dump());
                restored = true;
            } catch (const std::exception&) {
                r.skip("terminology");
                // An object that can't be read must not fall through to the removal below, so the
                // stored terminology survives.
                restored = true;
            }
        }
        if (!restored) (void)co_await prefs.remove("terminology");
    }
    if (const Json* v = r.value("pkImportOptions"); v && v->is_object()) {
        if (!prefs.contains("pk_import_options")) {
            // Both options start as true and only these two keys are copied over: {"setFront":
            // false} is stored with "syncMemberDetails" still true, and other keys of the block
            // are left out.
            Json options = {{"setFront", true}, {"syncMemberDetails", true}};
            bool typed = true;
            for (const char* key : {"setFront", "syncMemberDetails"}) {
                const auto it = v->find(key);
                if (it == v->end()) continue;
                // One option of the wrong type rejects the pair, so a half-read set is never
                // stored.
                if (!it->is_boolean())
                    typed = false;
                else
                    options[key] = *it;
            }
            if (typed) {
                (void)co_await prefs.setString("pk_import_options", options.dump());
            } else {
                r.skip("pkImportOptions");
            }
        }
    }
    co_await r.castAll(kSyncKeys);

    if (const Json* v = r.value("cardCustomOrder")) {
        if (v->is_array()) {
            // The order is stored as one JSON text holding strings only: ["a", 7] becomes
            // ["a","7"].
            Json order = Json::array();
            for (const Json& e : *v)
                order.push_back(e.is_string() ? e.get<std::string>() : e.dump());
            (void)co_await prefs.setString("card_custom_order", order.dump());
        } else {
            (void)co_await prefs.remove("card_custom_order");
        }
    }
    if (const Json* v = r.value("pickupDelayMs")) {
        if (v->is_number() && std::isfinite(v->get<double>())) {
            // Integers are read directly because a double is exact only up to 2^53. Fractions are
            // cut towards zero, so 250.9 gives 250.
            const int64_t ms = v->is_number_integer()
                                   ? v->get<int64_t>()
                                   : static_cast<int64_t>(std::trunc(v->get<double>()));
            (void)co_await prefs.setInt("pickup_delay_ms", ms);
        } else {
            (void)co_await prefs.remove("pickup_delay_ms");
        }
    }
    co_await r.castAll(kCardKeys);

    if (const Json* v = r.value("themeProfiles")) {
        if (v->is_object()) {
            // A supplied restore function takes over the writing of the profiles; without one
            // their JSON text is stored as it came. "high_contrast_accent" is removed after
            // either.
            if (themes.restore) {
                co_await themes.restore(prefs, *v);
            } else {
                (void)co_await prefs.setString("theme_profiles", v->dump());
            }
            (void)co_await prefs.remove("high_contrast_accent");
        } else {
            (void)co_await prefs.remove("theme_profiles");
            (void)co_await prefs.remove("high_contrast_accent");
        }
    }
    std::vector<std::string> skipped = std::move(r.skipped);
    co_return skipped;
}

QCoro::Task<std::vector<std::string>> restoreAppState(state::Container& container, Json envelope) {
    if (!envelope.is_object()) co_return std::vector<std::string>{};
    const auto appState = envelope.find("appState");
    if (appState == envelope.end() || !appState->is_object()) co_return std::vector<std::string>{};
    PreferenceStore* prefs = container.read(preferenceStoreProvider);
    // Copied before the first write, so a change of the active system during the awaits can't
    // redirect the deck sort mode.
    const std::optional<std::string> addressKey = container.read(activeAddressKeyProvider);
    std::vector<std::string> skipped = co_await restorePreferencesBlock(
        *prefs, *appState, addressKey, container.read(themeProfilesAccessProvider));
    // The holders of the restored settings load them again (those of settings read straight
    // from the file pick them up at their next read).
    const state::ProviderBase* reloaded[] = {
        &terminologyProvider,
        &deckSortModeProvider,
        &pkBackgroundSyncEnabledProvider,
        &frontActionModeProvider,
        &hasSeenTourProvider,
        &doziTutorialsEnabledProvider,
        &doziSeenViewsProvider,
        &frontActivityEnabledProvider,
        &frontConfirmationProvider,
        &proxyTagAuthoringProvider,
        &pkImportOptionsProvider,
        &pickupDelayMsProvider,
        &cardDraggingEnabledProvider,
        &instantGrabHandleProvider,
        &centerGrabZoneProvider,
        &sidewaysInstantPickupProvider,
        &cardDetailsMenuProvider,
        &themeProfilesProvider,
    };
    for (const state::ProviderBase* provider : reloaded) container.invalidate(*provider);
    // Comes after the invalidations, so whoever reacts to the bump finds the providers already due
    // for a reload.
    container.notifier(preferencesRestoredProvider).bump();
    co_return skipped;
}

}  // namespace tambrel::exporting
