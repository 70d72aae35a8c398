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

inline const auto themeModeProvider =
    detail::enumProvider<ThemeMode>("themeModeProvider", "theme_mode", ThemeMode::System);

// warm; navy when "dark_look" is absent (or names no member) and the older "warm_dark_enabled"
// is stored false. Start-up waits for its first load (waitLoaded).
std::optional<DarkLook> readDarkLook(const PreferenceStore& store, const std::string& key);
inline const auto darkLookProvider = detail::preferenceProvider<DarkLook>("darkLookProvider", [] {
    auto definition = prefs::enumDef<DarkLook>("dark_look", DarkLook::Warm);
    definition.read = readDarkLook;
    return definition;
});

inline const auto highContrastEnabledProvider =
    detail::boolProvider("highContrastEnabledProvider", "high_contrast_enabled", false);

// The decoded JSON object of the colour profiles; an empty object when nothing usable is stored.
// Start-up waits for its first load.
std::optional<Json> parseThemeProfiles(const Json& json);
inline const auto themeProfilesProvider =
    detail::preferenceProvider<Json>("themeProfilesProvider", [] {
        return prefs::jsonDef<Json>("theme_profiles", Json::object(), parseThemeProfiles,
                                    [](const Json& j) { return j; });
    });

inline const auto fontFamilyProvider = detail::preferenceProvider<std::optional<std::string>>(
    "fontFamilyProvider", [] { return prefs::optionalTextDef("font_family"); });
inline const auto emojiFontFamilyProvider = detail::preferenceProvider<std::optional<std::string>>(
    "emojiFontFamilyProvider", [] { return prefs::optionalTextDef("emoji_font_family"); });

inline const auto zoomScaleProvider = detail::preferenceProvider<double>(
    "zoomScaleProvider", [] { return prefs::doubleDef("zoom_scale", 1.0); });

inline const auto markdownFlavorProvider = detail::enumProvider<MarkdownFlavor>(
    "markdownFlavorProvider", "markdown_flavor", MarkdownFlavor::SimplyPlural);

// ---- Deck and cards -------------------------------------------------------------------------

inline const auto deckSortModeProvider = detail::enumProvider<DeckSortMode>(
    "deckSortModeProvider", "deck_sort_mode", DeckSortMode::LastFront, LoadGuard::LiveOnly,
    PreferenceScope::ScopedWithFallback);
inline const auto cardSizeProvider =
    detail::enumProvider<CardSize>("cardSizeProvider", "card_size", CardSize::Portrait,
                                   LoadGuard::LiveOnly, PreferenceScope::ScopedWithFallback);
inline const auto frontCardSizeProvider =
    detail::enumProvider<CardSize>("frontCardSizeProvider", "front_card_size", CardSize::Square);

inline const auto deckOrderLockedProvider =
    detail::preferenceProvider<bool>("deckOrderLockedProvider", [] {
        auto definition = prefs::boolDef("deck_order_locked", true);
        definition.scope = PreferenceScope::ScopedOrLocal;
        return definition;
    });

// One holder per zone name, keyed "zone_collapse_" + zone; not applied once the user changed it.
inline const state::NotifierProviderFamily<EnumPreference<ZoneCollapseLevel>, std::string>
    zoneCollapseProvider{"zoneCollapseProvider", [](const std::string& zone) {
                             auto definition = prefs::enumDef<ZoneCollapseLevel>(
                                 "zone_collapse_" + zone, ZoneCollapseLevel::Expanded);
                             definition.guard = LoadGuard::UnlessTouched;
                             return std::make_unique<EnumPreference<ZoneCollapseLevel>>(definition);
                         }};

int64_t clampPickupDelay(int64_t ms);
inline const auto pickupDelayMsProvider =
    detail::preferenceProvider<int64_t>("pickupDelayMsProvider", [] {
        auto definition = prefs::intDef("pickup_delay_ms", 500, 0, 2000);
        definition.normalize = clampPickupDelay;
        return definition;
    });

inline const auto cardDraggingEnabledProvider =
    detail::boolProvider("cardDraggingEnabledProvider", "card_dragging_enabled", true);
inline const auto instantGrabHandleProvider =
    detail::boolProvider("instantGrabHandleProvider", "instant_grab_handle", false);
inline const auto centerGrabZoneProvider =
    detail::boolProvider("centerGrabZoneProvider", "center_grab_zone", false);
inline const auto sidewaysInstantPickupProvider =
    detail::boolProvider("sidewaysInstantPickupProvider", "sideways_instant_pickup", false);
inline const auto cardDetailsMenuProvider =
    detail::boolProvider("cardDetailsMenuProvider", "card_details_menu", false);
inline const auto deckFrontViewEnabledProvider =
    detail::boolProvider("deckFrontViewEnabledProvider", "deck_front_view_enabled", true);
inline const auto frontHistoryCollapsedProvider =
    detail::boolProvider("frontHistoryCollapsedProvider", "front_history_collapsed", false);
inline const auto organizeByLegalNameProvider =
    detail::boolProvider("organizeByLegalNameProvider", "organize_by_legal_name", false);

// "collection_seen_bases": a JSON list of texts, kept as a set.
std::optional<std::set<std::string>> parseTextSet(const Json& json);
Json encodeTextSet(const std::set<std::string>& set);
inline const auto collectionStateProvider =
    detail::preferenceProvider<std::set<std::string>>("collectionStateProvider", [] {
        return prefs::jsonDef<std::set<std::string>>("collection_seen_bases", {}, parseTextSet,
                                                     encodeTextSet);
    });

// "system_observation_viewed": a JSON object of text → list of texts.
using ObservationMap = std::map<std::string, std::set<std::string>>;
std::optional<ObservationMap> parseObservationMap(const Json& json);
Json encodeObservationMap(const ObservationMap& map);
inline const auto systemObservationProvider =
    detail::preferenceProvider<ObservationMap>("systemObservationProvider", [] {
        return prefs::jsonDef<ObservationMap>("system_observation_viewed", {}, parseObservationMap,
                                              encodeObservationMap);
    });

// ---- Fronting, integrations and notifications ------------------------------------------------

inline const auto frontActionModeProvider = detail::enumProvider<FrontActionMode>(
    "frontActionModeProvider", "front_action_mode", FrontActionMode::AddToFront);

// On until the user switches it off; a load that ends after the user's change does not apply.
// Start-up waits for its first load.
inline const auto frontConfirmationProvider = detail::boolProvider(
    "frontConfirmationProvider", "front_confirmation", true, LoadGuard::UnlessTouched);

// Unlike other setters, set() stores first and changes the state only once stored; a refused
// write throws StateError("Front display setting could not be saved.").
class FrontActivityEnabledNotifier : public PreferenceNotifier<bool> {
public:
    FrontActivityEnabledNotifier();
    QCoro::Task<void> set(bool value);
};
inline const state::NotifierProvider<FrontActivityEnabledNotifier> frontActivityEnabledProvider{
    "frontActivityEnabledProvider"};

inline const auto discordPresenceEnabledProvider =
    detail::boolProvider("discordPresenceEnabledProvider", "discord_presence_enabled", false);
inline const auto autoDefaultMemberTagsProvider =
    detail::boolProvider("autoDefaultMemberTagsProvider", "auto_default_member_tags", false);
inline const auto preserveLocalEditsProvider =
    detail::boolProvider("preserveLocalEditsProvider", "preserve_local_edits", true);
inline const auto proxyTagAuthoringProvider =
    detail::boolProvider("proxyTagAuthoringProvider", "proxy_tag_authoring", true);

inline const state::NotifierProvider<KeyedFlagNotifier> importTagsPluralkitProvider{
    "importTagsPluralkitProvider",
    [] { return std::make_unique<KeyedFlagNotifier>("import_tags_pluralkit"); }};
inline const state::NotifierProvider<KeyedFlagNotifier> importTagsSimplyPluralProvider{
    "importTagsSimplyPluralProvider",
    [] { return std::make_unique<KeyedFlagNotifier>("import_tags_simplyplural"); }};
inline const state::NotifierProvider<KeyedFlagNotifier> importTagsFloralityProvider{
    "importTagsFloralityProvider",
    [] { return std::make_unique<KeyedFlagNotifier>("import_tags_florality"); }};
inline const state::NotifierProvider<KeyedFlagNotifier> importTagsAmpersandProvider{
    "importTagsAmpersandProvider",
    [] { return std::make_unique<KeyedFlagNotifier>("import_tags_ampersand"); }};

// "pk_import_options": {"setFront": bool, "syncMemberDetails": bool}, each absent or null
// meaning true. A load does not apply after a change made while it ran.
struct PkImportOptions {
    bool setFront = true;
    bool syncMemberDetails = true;
    bool operator==(const PkImportOptions&) const = default;
};
std::optional<PkImportOptions> parsePkImportOptions(const Json& json);
Json encodePkImportOptions(const PkImportOptions& options);
inline const auto pkImportOptionsProvider =
    detail::preferenceProvider<PkImportOptions>("pkImportOptionsProvider", [] {
        auto definition = prefs::jsonDef<PkImportOptions>(
            "pk_import_options", {}, parsePkImportOptions, encodePkImportOptions);
        definition.guard = LoadGuard::UnlessChanged;
        return definition;
    });

inline const auto watchDirectPushEnabledProvider =
    detail::boolProvider("watchDirectPushEnabledProvider", "watch_direct_push_enabled", true);

// The user's words, stored under "terminology" as JSON text; unreadable text gives the built-in
// words. saveTerminology sets the state, then stores the record.
class TerminologyNotifier : public PreferenceNotifier<Terminology> {
public:
    TerminologyNotifier();
    QCoro::Task<bool> saveTerminology(Terminology terminology) {
        return set(std::move(terminology));
    }
};
inline const state::NotifierProvider<TerminologyNotifier> terminologyProvider{
    "terminologyProvider"};

// "pk_background_sync_enabled" (false), with its one-time migration from the older
// "pk_live_sync" / "front_sync_source" settings before the first load.
class PkBackgroundSyncEnabledNotifier : public PreferenceNotifier<bool> {
public:
    PkBackgroundSyncEnabledNotifier();

protected:
    QCoro::Task<std::optional<bool>> loadValue(PreferenceStore& store) override;
};
inline const state::NotifierProvider<PkBackgroundSyncEnabledNotifier>
    pkBackgroundSyncEnabledProvider{"pkBackgroundSyncEnabledProvider"};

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
    bool operator==(const NotificationPreferences&) const = default;

    // Each absent or null member keeps its default; a member of the wrong type fails the read
    // (FormatError).
    static NotificationPreferences fromJson(const Json& json);
    [[nodiscard]] Json toJson() const;
};
// The stored record, or the defaults when nothing readable is stored.
NotificationPreferences loadNotificationPreferences(const PreferenceStore& store);
inline const state::AsyncProvider<NotificationPreferences> notificationPreferencesProvider{
    "notificationPreferencesProvider", [](state::Ref ref) -> QCoro::Task<NotificationPreferences> {
        co_return loadNotificationPreferences(*ref.read(preferenceStoreProvider));
    }};
// Stores the record (StateError "Notification settings could not be saved." when refused) and
// then reloads notificationPreferencesProvider in `container`.
QCoro::Task<void> saveNotificationPreferences(state::Container& container,
                                              NotificationPreferences record);

// ---- Keyboard, views and the system switcher ------------------------------------------------

inline const auto keyboardNavStyleProvider = detail::enumProvider<KeyboardNavStyle>(
    "keyboardNavStyleProvider", "keyboard_nav_style", KeyboardNavStyle::Off);
inline const auto keyboardTextFieldKeysProvider =
    detail::boolProvider("keyboardTextFieldKeysProvider", "keyboard_nav_text_field_keys", true);
inline const auto keyboardCancelLeavesScreenProvider = detail::boolProvider(
    "keyboardCancelLeavesScreenProvider", "keyboard_nav_cancel_leaves_screen", true);
inline const auto keySequenceTimeoutProvider = detail::preferenceProvider<int64_t>(
    "keySequenceTimeoutProvider",
    [] { return prefs::intDef("keyboard_nav_sequence_ms", 700, 300, 2000); });
inline const auto tableLayoutModeProvider =
    detail::enumProvider<TableLayoutMode>("tableLayoutModeProvider", "table_layout_mode",
                                          TableLayoutMode::Slide, LoadGuard::UnlessTouched);

// "timeline_view_mode", read on demand: graph when absent or unrecognised.
TimelineViewMode loadTimelineViewMode(const PreferenceStore& store);
inline const state::AsyncProvider<TimelineViewMode> timelineViewModeProvider{
    "timelineViewModeProvider", [](state::Ref ref) -> QCoro::Task<TimelineViewMode> {
        co_return loadTimelineViewMode(*ref.read(preferenceStoreProvider));
    }};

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
inline const state::NotifierProvider<SwitcherControllerNotifier> switcherControllerProvider{
    "switcherControllerProvider"};
// The kind names of `stored` that are system kinds, in declaration order, without repeats.
std::vector<std::string> kindFilterFromNames(const std::vector<std::string>& stored);

// ---- Updates -----------------------------------------------------------------------------

inline const auto wizmodeUnlockedProvider =
    detail::boolProvider("wizmodeUnlockedProvider", "wizmode_unlocked", false);

// stable and beta always; private only while developer mode is unlocked.
inline const state::Provider<std::vector<BetaTrack>> availableUpdateTracksProvider{
    "availableUpdateTracksProvider", [](state::Ref& ref) {
        std::vector<BetaTrack> tracks{BetaTrack::Stable, BetaTrack::Beta};
        if (ref.watch(wizmodeUnlockedProvider)) tracks.push_back(BetaTrack::Private);
        return tracks;
    }};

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
inline const state::NotifierProvider<SelectedBetaTrackNotifier> selectedBetaTrackProvider{
    "selectedBetaTrackProvider"};

// ---- Tours and developer mode ---------------------------------------------------------------

inline const auto hasSeenTourProvider =
    detail::boolProvider("hasSeenTourProvider", "has_seen_tour", false);
inline const auto doziTutorialsEnabledProvider =
    detail::boolProvider("doziTutorialsEnabledProvider", "dozi_tutorials_enabled", true);
// "dozi_seen_views": a string list, kept as a set.
inline const auto doziSeenViewsProvider =
    detail::preferenceProvider<std::set<std::string>>("doziSeenViewsProvider", [] {
        return PreferenceDef<std::set<std::string>>{
            "dozi_seen_views",
            {},
            [](const PreferenceStore& s,
               const std::string& k) -> std::optional<std::set<std::string>> {
                auto list = s.getStringList(k);
                if (!list) return std::nullopt;
                return std::set<std::string>(list->begin(), list->end());
            },
            [](PreferenceStore& s, std::string k, std::set<std::string> v) {
                return s.setStringList(std::move(k), {v.begin(), v.end()});
            }};
    });
inline const auto wizmodeChipHiddenProvider =
    detail::boolProvider("wizmodeChipHiddenProvider", "wizmode_chip_hidden", false);
inline const auto orchardUnlockedProvider =
    detail::boolProvider("orchardUnlockedProvider", "orchard_unlocked", false);
inline const auto orchardEnabledProvider =
    detail::boolProvider("orchardEnabledProvider", "orchard_enabled", false);
inline const auto orchardThemeProvider = detail::enumProvider<OrchardTheme>(
    "orchardThemeProvider", "orchard_theme", OrchardTheme::Woodland);

// none; a stored value is taken only when it is a finite real number above 0.
inline const auto fuzzPerItemEmaProvider =
    detail::preferenceProvider<std::optional<double>>("fuzzPerItemEmaProvider", [] {
        return PreferenceDef<std::optional<double>>{
            "fuzz_per_item_ms_ema", std::nullopt,
            [](const PreferenceStore& s,
               const std::string& k) -> std::optional<std::optional<double>> {
                auto v = s.getDouble(k);
                if (!v || !std::isfinite(*v) || *v <= 0) return std::nullopt;
                return std::optional<double>(*v);
            },
            [](PreferenceStore& s, std::string k, std::optional<double> v) {
                return v ? s.setDouble(std::move(k), *v) : s.remove(std::move(k));
            }};
    });

}  // namespace tambrel
