#pragma once

// Every stored setting of the application with its default, parsing, guard and provider. Each
// provider's notifier answers its default at once and loads the stored value (see
// preference_notifier.h); set() changes the state and then stores it. Holders whose feature is
// not built yet are declared here all the same, so that feature only has to read them.

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/setting_enums.h"
#include "core/preferences/terminology.h"
#include "core/state/state_container.h"

namespace tambrel {

// ---- Keys without a holder of their own ---------------------------------------------------
namespace prefkeys {
inline constexpr const char* kWarmDarkEnabled = "warm_dark_enabled";             // bool, older key
inline constexpr const char* kHighContrastAccent = "high_contrast_accent";       // older key
inline constexpr const char* kCardSettingsTourSeen = "card_settings_tour_seen";  // bool, false
inline constexpr const char* kCrashReportingOptIn = "crash_reporting_opt_in";    // bool, false
inline constexpr const char* kCrashReportingInstallId = "crash_reporting_install_id";  // text
inline constexpr const char* kCrashReportingReplayQuality = "crash_reporting_replay_quality";
inline constexpr const char* kCrashReportingPerformanceTraces =
    "crash_reporting_performance_traces";  // bool, false
inline constexpr const char* kCrashReportingHttpFailures =
    "crash_reporting_http_failures";  // string list
inline constexpr const char* kNotificationPreferences = "notification_preferences_v1";
inline constexpr const char* kTimelineViewMode = "timeline_view_mode";
inline constexpr const char* kPkBackgroundSyncMigrated = "pk_background_sync_migrated";
inline constexpr const char* kPkLiveSync = "pk_live_sync";
inline constexpr const char* kFrontSyncSource = "front_sync_source";
}  // namespace prefkeys

// ---- Plain notifiers ------------------------------------------------------------------------

using BoolPreference = PreferenceNotifier<bool>;
using IntPreference = PreferenceNotifier<int64_t>;
template <typename E>
using EnumPreference = PreferenceNotifier<E>;

namespace detail {

template <typename T>
state::NotifierProvider<PreferenceNotifier<T>> preferenceProvider(
    std::string name, std::function<PreferenceDef<T>()> definition, state::ProviderOptions o = {}) {
    return state::NotifierProvider<PreferenceNotifier<T>>(
        std::move(name),
        [definition] { return std::make_unique<PreferenceNotifier<T>>(definition()); },
        std::move(o));
}

inline state::NotifierProvider<BoolPreference> boolProvider(std::string name, std::string key,
                                                            bool initial,
                                                            LoadGuard guard = LoadGuard::LiveOnly) {
    return preferenceProvider<bool>(std::move(name), [key, initial, guard] {
        auto definition = prefs::boolDef(key, initial);
        definition.guard = guard;
        return definition;
    });
}

template <typename E>
state::NotifierProvider<EnumPreference<E>> enumProvider(
    std::string name, std::string key, E initial, LoadGuard guard = LoadGuard::LiveOnly,
    PreferenceScope scope = PreferenceScope::Global) {
    return preferenceProvider<E>(std::move(name), [key, initial, guard, scope] {
        auto definition = prefs::enumDef<E>(key, initial);
        definition.guard = guard;
        definition.scope = scope;
        return definition;
    });
}

}  // namespace detail

// A boolean holder that carries its own key: starts true, loads its key (absent: true).
class KeyedFlagNotifier : public PreferenceNotifier<bool> {
public:
    explicit KeyedFlagNotifier(std::string key)
        : PreferenceNotifier<bool>(prefs::boolDef(std::move(key), true)) {}
};

// ---- Look and feel --------------------------------------------------------------------------

extern const state::NotifierProvider<EnumPreference<ThemeMode>> themeModeProvider;

// warm; navy when "dark_look" is absent (or names no member) and the older "warm_dark_enabled"
// is stored false. Start-up waits for its first load (waitLoaded).
std::optional<DarkLook> readDarkLook(const PreferenceStore& store, const std::string& key);
extern const state::NotifierProvider<PreferenceNotifier<DarkLook>> darkLookProvider;

extern const state::NotifierProvider<BoolPreference> highContrastEnabledProvider;

// The decoded JSON object of the colour profiles; an empty object when nothing usable is stored.
// Start-up waits for its first load.
std::optional<Json> parseThemeProfiles(const Json& json);
extern const state::NotifierProvider<PreferenceNotifier<Json>> themeProfilesProvider;

extern const state::NotifierProvider<PreferenceNotifier<std::optional<std::string>>>
    fontFamilyProvider;
extern const state::NotifierProvider<PreferenceNotifier<std::optional<std::string>>>
    emojiFontFamilyProvider;

extern const state::NotifierProvider<PreferenceNotifier<double>> zoomScaleProvider;

extern const state::NotifierProvider<EnumPreference<MarkdownFlavor>> markdownFlavorProvider;

// ---- Deck and cards -------------------------------------------------------------------------

extern const state::NotifierProvider<EnumPreference<DeckSortMode>> deckSortModeProvider;
extern const state::NotifierProvider<EnumPreference<CardSize>> cardSizeProvider;
extern const state::NotifierProvider<EnumPreference<CardSize>> frontCardSizeProvider;

extern const state::NotifierProvider<PreferenceNotifier<bool>> deckOrderLockedProvider;

// One holder per zone name, keyed "zone_collapse_" + zone; not applied once the user changed it.
extern const state::NotifierProviderFamily<EnumPreference<ZoneCollapseLevel>, std::string>
    zoneCollapseProvider;

int64_t clampPickupDelay(int64_t ms);
extern const state::NotifierProvider<PreferenceNotifier<int64_t>> pickupDelayMsProvider;

extern const state::NotifierProvider<BoolPreference> cardDraggingEnabledProvider;
extern const state::NotifierProvider<BoolPreference> instantGrabHandleProvider;
extern const state::NotifierProvider<BoolPreference> centerGrabZoneProvider;
extern const state::NotifierProvider<BoolPreference> sidewaysInstantPickupProvider;
extern const state::NotifierProvider<BoolPreference> cardDetailsMenuProvider;
extern const state::NotifierProvider<BoolPreference> deckFrontViewEnabledProvider;
extern const state::NotifierProvider<BoolPreference> frontHistoryCollapsedProvider;
extern const state::NotifierProvider<BoolPreference> organizeByLegalNameProvider;

// "collection_seen_bases": a JSON list of texts, kept as a set.
std::optional<std::set<std::string>> parseTextSet(const Json& json);
Json encodeTextSet(const std::set<std::string>& set);
extern const state::NotifierProvider<PreferenceNotifier<std::set<std::string>>>
    collectionStateProvider;

// "system_observation_viewed": a JSON object of text → list of texts.
using ObservationMap = std::map<std::string, std::set<std::string>>;
std::optional<ObservationMap> parseObservationMap(const Json& json);
Json encodeObservationMap(const ObservationMap& map);
extern const state::NotifierProvider<PreferenceNotifier<ObservationMap>> systemObservationProvider;

// ---- Fronting, integrations and notifications ------------------------------------------------

extern const state::NotifierProvider<EnumPreference<FrontActionMode>> frontActionModeProvider;

// On until the user switches it off; a load that ends after the user's change does not apply.
// Start-up waits for its first load.
extern const state::NotifierProvider<BoolPreference> frontConfirmationProvider;

// Unlike other setters, set() stores first and changes the state only once stored; a refused
// write throws StateError("Front display setting could not be saved.").
class FrontActivityEnabledNotifier : public PreferenceNotifier<bool> {
public:
    FrontActivityEnabledNotifier();
    QCoro::Task<void> set(bool value);
};
extern const state::NotifierProvider<FrontActivityEnabledNotifier> frontActivityEnabledProvider;

extern const state::NotifierProvider<BoolPreference> discordPresenceEnabledProvider;
extern const state::NotifierProvider<BoolPreference> autoDefaultMemberTagsProvider;
extern const state::NotifierProvider<BoolPreference> preserveLocalEditsProvider;
extern const state::NotifierProvider<BoolPreference> proxyTagAuthoringProvider;

extern const state::NotifierProvider<KeyedFlagNotifier> importTagsPluralkitProvider;
extern const state::NotifierProvider<KeyedFlagNotifier> importTagsSimplyPluralProvider;
extern const state::NotifierProvider<KeyedFlagNotifier> importTagsFloralityProvider;
extern const state::NotifierProvider<KeyedFlagNotifier> importTagsAmpersandProvider;

// "pk_import_options": {"setFront": bool, "syncMemberDetails": bool}, each absent or null
// meaning true. A load does not apply after a change made while it ran.
struct PkImportOptions {
    bool setFront = true;
    bool syncMemberDetails = true;
    bool operator==(const PkImportOptions&) const = default;
};
std::optional<PkImportOptions> parsePkImportOptions(const Json& json);
Json encodePkImportOptions(const PkImportOptions& options);
extern const state::NotifierProvider<PreferenceNotifier<PkImportOptions>> pkImportOptionsProvider;

extern const state::NotifierProvider<BoolPreference> watchDirectPushEnabledProvider;

// The user's words, stored under "terminology" as JSON text; unreadable text gives the built-in
// words. saveTerminology sets the state, then stores the record.
class TerminologyNotifier : public PreferenceNotifier<Terminology> {
public:
    TerminologyNotifier();
    QCoro::Task<bool> saveTerminology(Terminology terminology) {
        return set(std::move(terminology));
    }
};
extern const state::NotifierProvider<TerminologyNotifier> terminologyProvider;

// "pk_background_sync_enabled" (false), with its one-time migration from the older
// "pk_live_sync" / "front_sync_source" settings before the first load.
class PkBackgroundSyncEnabledNotifier : public PreferenceNotifier<bool> {
public:
    PkBackgroundSyncEnabledNotifier();

protected:
    QCoro::Task<std::optional<bool>> loadValue(PreferenceStore& store) override;
};
extern const state::NotifierProvider<PkBackgroundSyncEnabledNotifier>
    pkBackgroundSyncEnabledProvider;

// The notification settings record of "notification_preferences_v1".
struct NotificationPreferences {
    bool followActive = true;
    std::set<std::string> systemIds;
    bool artwork = true;
    bool status = true;
    bool lockScreenDetails = false;
    bool friendDetails = false;
    bool friendArtwork = true;
    bool friendStatus = false;
    // Not a choice: set by the load when a record is stored but cannot be read, so these are
    // the defaults standing in for it until the next save replaces it. Never stored, and left
    // out of the comparison (two records are equal when they hold the same choices).
    bool storedUnreadable = false;
    bool operator==(const NotificationPreferences& other) const;

    // Each absent or null member keeps its default; a member of the wrong type fails the read
    // (FormatError).
    static NotificationPreferences fromJson(const Json& json);
    [[nodiscard]] Json toJson() const;
};
// The stored record, or the defaults when nothing readable is stored (marked storedUnreadable
// when a record is stored but cannot be read).
NotificationPreferences loadNotificationPreferences(const PreferenceStore& store);
extern const state::AsyncProvider<NotificationPreferences> notificationPreferencesProvider;
// Stores the record (StateError "Notification settings could not be saved." when refused) and
// then reloads notificationPreferencesProvider in `container`.
QCoro::Task<void> saveNotificationPreferences(state::Container& container,
                                              NotificationPreferences record);

// ---- Keyboard, views and the system switcher ------------------------------------------------

extern const state::NotifierProvider<EnumPreference<KeyboardNavStyle>> keyboardNavStyleProvider;
extern const state::NotifierProvider<BoolPreference> keyboardTextFieldKeysProvider;
extern const state::NotifierProvider<BoolPreference> keyboardCancelLeavesScreenProvider;
extern const state::NotifierProvider<PreferenceNotifier<int64_t>> keySequenceTimeoutProvider;
extern const state::NotifierProvider<EnumPreference<TableLayoutMode>> tableLayoutModeProvider;

// "timeline_view_mode", read on demand: graph when absent or unrecognised.
TimelineViewMode loadTimelineViewMode(const PreferenceStore& store);
extern const state::AsyncProvider<TimelineViewMode> timelineViewModeProvider;

// The system switcher's state. The kind filter holds system kind member names (in their
// declaration order, see kSystemKindNames); empty means every kind.
struct SwitcherState {
    SwitcherMode mode = SwitcherMode::Collapsed;
    std::string query;
    int selection = 0;
    std::vector<std::string> kindFilter;
    bool flag = true;
    bool operator==(const SwitcherState&) const = default;

    struct Changes {
        std::optional<SwitcherMode> mode;
        std::optional<std::string> query;
        std::optional<int> selection;
        std::optional<std::vector<std::string>> kindFilter;
        std::optional<bool> flag;
    };
    [[nodiscard]] SwitcherState copyWith(Changes changes) const;
};

// Loads "switcher_kind_filter" (a list of kind names; unknown names ignored, an empty result
// keeps the empty filter; not applied once the user changed the filter).
class SwitcherControllerNotifier : public state::Notifier<SwitcherState> {
public:
    // Every change replaces the state and notifies.
    void replace(SwitcherState next) { setState(std::move(next)); }
    // Sets the filter and stores it.
    QCoro::Task<bool> setKindFilter(std::vector<std::string> kindNames);

protected:
    SwitcherState build(state::Ref& ref) override;

private:
    QCoro::Task<void> restoreKindFilter(state::Liveness alive);

    PreferenceStore* m_store = nullptr;
    bool m_touched = false;
    std::optional<QCoro::Task<void>> m_running;
};
extern const state::NotifierProvider<SwitcherControllerNotifier> switcherControllerProvider;
// The kind names of `stored` that are system kinds, in declaration order, without repeats.
std::vector<std::string> kindFilterFromNames(const std::vector<std::string>& stored);

// ---- Updates -----------------------------------------------------------------------------

extern const state::NotifierProvider<BoolPreference> wizmodeUnlockedProvider;

// stable and beta always; private only while developer mode is unlocked.
extern const state::Provider<std::vector<BetaTrack>> availableUpdateTracksProvider;

// The selected update track: the stored "beta_track" once read (stable for other texts or a
// failed read, which is logged under "update"), narrowed to the offered tracks (stable when the
// remembered one is not offered). waitLoaded() completes when the first load ended.
class SelectedBetaTrackNotifier : public state::Notifier<BetaTrack> {
public:
    // Selects `track` (stable when it is not offered) and stores its name.
    QCoro::Task<bool> setSelectedUpdateTrack(BetaTrack track);
    [[nodiscard]] bool isLoaded() const { return m_loaded; }
    QCoro::Task<void> waitLoaded();
    ~SelectedBetaTrackNotifier() override;

protected:
    BetaTrack build(state::Ref& ref) override;

private:
    QCoro::Task<void> load(state::Liveness alive);
    [[nodiscard]] BetaTrack narrowed(BetaTrack track) const;

    PreferenceStore* m_store = nullptr;
    std::vector<BetaTrack> m_offered;
    BetaTrack m_remembered = BetaTrack::Stable;
    bool m_chosen = false;
    bool m_loadStarted = false;
    bool m_loaded = false;
    std::optional<QCoro::Task<void>> m_running;
    std::vector<std::coroutine_handle<>> m_waiters;
};
extern const state::NotifierProvider<SelectedBetaTrackNotifier> selectedBetaTrackProvider;

// ---- Tours and developer mode ---------------------------------------------------------------

extern const state::NotifierProvider<BoolPreference> hasSeenTourProvider;
extern const state::NotifierProvider<BoolPreference> doziTutorialsEnabledProvider;
// "dozi_seen_views": a string list, kept as a set.
extern const state::NotifierProvider<PreferenceNotifier<std::set<std::string>>>
    doziSeenViewsProvider;
extern const state::NotifierProvider<BoolPreference> wizmodeChipHiddenProvider;
extern const state::NotifierProvider<BoolPreference> orchardUnlockedProvider;
extern const state::NotifierProvider<BoolPreference> orchardEnabledProvider;
extern const state::NotifierProvider<EnumPreference<OrchardTheme>> orchardThemeProvider;

// none; a stored value is taken only when it is a finite real number above 0.
extern const state::NotifierProvider<PreferenceNotifier<std::optional<double>>>
    fuzzPerItemEmaProvider;

}  // namespace tambrel
