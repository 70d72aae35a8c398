/*
 * Checks the preference holders against a real PreferenceStore that sits on an in-memory file. The
 * fixture opens a store over a JSON text and builds a container whose overrides supply that store
 * and a switchable active key. A holder answers with its default on the first read and takes the
 * stored value only once its load has run, so the tests lean on the order read, drain the events,
 * read again. Table tests over stored values reopen the fixture for each row, so rows share no
 * state. The others cover setters that race a load, per-system keys, migration, refused writes and
 * the update track.
 */
#include "core/preferences/preference_providers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"

namespace tambrel {
namespace {

using state::Container;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

// Exists only inside the memory file systems. The fixture and the read-only test both use it, so
// the contents they plant and the store they open agree on the name.
const QString kPath = "/support/preferences.json";

// The scope the tests switch: stands in for the registry's active address.
inline const auto testActiveKeyProvider =
    state::simpleValueProvider<std::optional<std::string>>("testActiveKeyProvider", std::nullopt);

// A store opened over a file holding `json`, and a root container that uses it.
class Preferences : public ::testing::Test {
public:
    // Can be called again within a test to start over with another file. SetUp has already opened
    // a store over an empty object by then, which is why the old session is closed first.
    void open(const std::string& json = "{}") {
        close();
        // The contents must be in place before the store opens, because the store reads its file
        // only once, in PreferenceStore::open. A later change to the file would not reach the
        // getters.
        m_fs.set_contents(kPath.toStdString(), base::to_bytes(json));
        m_store = runTask(PreferenceStore::open(kPath, &m_fs));
        m_container = std::make_unique<Container>(
            std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(m_store.get()),
                                         activeAddressKeyProvider.overrideWith([](state::Ref& ref) {
                                             // Watched and not just read, so that holders whose
                                             // key depends on the active address are rebuilt when
                                             // setActive changes it.
                                             return ref.watch(testActiveKeyProvider);
                                         })});
    }
    void SetUp() override { open(); }
    void TearDown() override { close(); }
    // Drops the container and lets writes it started reach the file before the file system goes.
    void close() {
        // The container holds the store as a raw pointer, so it goes first. The drain then runs
        // what its holders had queued, and the flush saves whatever generation the file still
        // lacks. A second call is harmless: the pointer is already empty and a flush with nothing
        // unsaved returns true.
        m_container.reset();
        drainEvents();
        // The store is still null when SetUp calls open for the first time.
        if (m_store) (void)runTask(m_store->flush());
    }

    // Dereferences the pointer, so it must not be used between close and the next open.
    Container& c() { return *m_container; }
    PreferenceStore& store() { return *m_store; }
    // An empty optional means that no system is active. Holders that depend on the key show the
    // switch at their next read, first with the default and after a drain with the value loaded
    // for the new key.
    void setActive(std::optional<std::string> key) {
        c().notifier(testActiveKeyProvider).set(std::move(key));
    }
    // Reads `provider`, lets its load run, and reads it again.
    template <typename P>
    typename P::Value loaded(const P& provider) {
        (void)c().read(provider);
        // The first read creates the holder and starts its load, which finishes only while events
        // are processed. Without this drain the second read would still see the default.
        drainEvents();
        return c().read(provider);
    }

    // Members are destroyed in reverse order, so the container goes before the store and the store
    // before the file system, the same order that close follows.
    tambrel::testing::MemoryFileSystem m_fs;
    std::unique_ptr<PreferenceStore> m_store;
    std::unique_ptr<Container> m_container;
};

// ---- Every key's default ---------------------------------------------------------------

TEST_F(Preferences, EveryHolderStartsWithItsDefaultAndKeepsItWhenNothingIsStored) {
    // The providers have different value types. Each row hides its type behind a function and
    // carries a name, which is all a failure message has to tell the rows apart.
    struct Case {
        const char* provider;
        std::function<bool(Container&)> isDefault;
    };
    // Builds the check of one row. The expected value is copied into it, because the argument is
    // gone by the time the check runs.
    auto is = [](const auto& provider, auto expected) {
        return [&provider, expected](Container& c) { return c.read(provider) == expected; };
    };
    using Text = std::optional<std::string>;
    // Pins the default of each listed holder, so a changed default fails here under the provider's
    // name. Similar settings need not agree: cardSize starts as Portrait, frontCardSize as Square.
    const Case cases[] = {
        {"themeMode", is(themeModeProvider, ThemeMode::System)},
        {"darkLook", is(darkLookProvider, DarkLook::Warm)},
        {"highContrastEnabled", is(highContrastEnabledProvider, false)},
        {"themeProfiles", is(themeProfilesProvider, Json::object())},
        {"fontFamily", is(fontFamilyProvider, Text())},
        {"emojiFontFamily", is(emojiFontFamilyProvider, Text())},
        {"zoomScale", is(zoomScaleProvider, 1.0)},
        {"markdownFlavor", is(markdownFlavorProvider, MarkdownFlavor::SimplyPlural)},
        {"deckSortMode", is(deckSortModeProvider, DeckSortMode::LastFront)},
        {"cardSize", is(cardSizeProvider, CardSize::Portrait)},
        {"frontCardSize", is(frontCardSizeProvider, CardSize::Square)},
        {"deckOrderLocked", is(deckOrderLockedProvider, true)},
        {"zoneCollapse", is(zoneCollapseProvider("front"), ZoneCollapseLevel::Expanded)},
        {"pickupDelayMs", is(pickupDelayMsProvider, int64_t{500})},
        {"cardDraggingEnabled", is(cardDraggingEnabledProvider, true)},
        {"instantGrabHandle", is(instantGrabHandleProvider, false)},
        {"centerGrabZone", is(centerGrabZoneProvider, false)},
        {"sidewaysInstantPickup", is(sidewaysInstantPickupProvider, false)},
        {"cardDetailsMenu", is(cardDetailsMenuProvider, false)},
        {"deckFrontViewEnabled", is(deckFrontViewEnabledProvider, true)},
        {"frontHistoryCollapsed", is(frontHistoryCollapsedProvider, false)},
        {"organizeByLegalName", is(organizeByLegalNameProvider, false)},
        {"collectionState", is(collectionStateProvider, std::set<std::string>())},
        {"systemObservation", is(systemObservationProvider, ObservationMap())},
        {"frontActionMode", is(frontActionModeProvider, FrontActionMode::AddToFront)},
        {"frontConfirmation", is(frontConfirmationProvider, true)},
        {"frontActivityEnabled", is(frontActivityEnabledProvider, false)},
        {"discordPresenceEnabled", is(discordPresenceEnabledProvider, false)},
        {"autoDefaultMemberTags", is(autoDefaultMemberTagsProvider, false)},
        {"preserveLocalEdits", is(preserveLocalEditsProvider, true)},
        {"proxyTagAuthoring", is(proxyTagAuthoringProvider, true)},
        {"importTagsPluralkit", is(importTagsPluralkitProvider, true)},
        {"importTagsSimplyPlural", is(importTagsSimplyPluralProvider, true)},
        {"importTagsFlorality", is(importTagsFloralityProvider, true)},
        {"importTagsAmpersand", is(importTagsAmpersandProvider, true)},
        {"pkImportOptions", is(pkImportOptionsProvider, PkImportOptions{true, true})},
        {"watchDirectPushEnabled", is(watchDirectPushEnabledProvider, true)},
        {"terminology", is(terminologyProvider, Terminology::defaults())},
        {"pkBackgroundSyncEnabled", is(pkBackgroundSyncEnabledProvider, false)},
        {"keyboardNavStyle", is(keyboardNavStyleProvider, KeyboardNavStyle::Off)},
        {"keyboardTextFieldKeys", is(keyboardTextFieldKeysProvider, true)},
        {"keyboardCancelLeavesScreen", is(keyboardCancelLeavesScreenProvider, true)},
        {"keySequenceTimeout", is(keySequenceTimeoutProvider, int64_t{700})},
        {"tableLayoutMode", is(tableLayoutModeProvider, TableLayoutMode::Slide)},
        {"switcherController", is(switcherControllerProvider, SwitcherState{})},
        {"selectedBetaTrack", is(selectedBetaTrackProvider, BetaTrack::Stable)},
        {"hasSeenTour", is(hasSeenTourProvider, false)},
        {"doziTutorialsEnabled", is(doziTutorialsEnabledProvider, true)},
        {"doziSeenViews", is(doziSeenViewsProvider, std::set<std::string>())},
        {"wizmodeUnlocked", is(wizmodeUnlockedProvider, false)},
        {"wizmodeChipHidden", is(wizmodeChipHiddenProvider, false)},
        {"orchardUnlocked", is(orchardUnlockedProvider, false)},
        {"orchardEnabled", is(orchardEnabledProvider, false)},
        {"orchardTheme", is(orchardThemeProvider, OrchardTheme::Woodland)},
        {"fuzzPerItemEma", is(fuzzPerItemEmaProvider, std::optional<double>())},
    };
    // This pass does two jobs: it compares the values before any load could run, and it creates
    // the holders, which starts their loads.
    for (const auto& k : cases) EXPECT_TRUE(k.isDefault(c())) << k.provider << " at first";
    // Lets the loads run over the empty object. The second pass then shows that a load which finds
    // no stored value leaves the default alone.
    drainEvents();
    for (const auto& k : cases) EXPECT_TRUE(k.isDefault(c())) << k.provider << " once loaded";

    // These two functions take the store itself and answer from it directly, so they need no
    // drain.
    EXPECT_EQ(loadTimelineViewMode(store()), TimelineViewMode::Graph);
    EXPECT_EQ(loadNotificationPreferences(store()), NotificationPreferences{});
    EXPECT_EQ(runTask(c().future(notificationPreferencesProvider)), NotificationPreferences{});
    // Private is absent from the list because developer mode is off by default.
    EXPECT_EQ(c().read(availableUpdateTracksProvider),
              (std::vector<BetaTrack>{BetaTrack::Stable, BetaTrack::Beta}));
}

// ---- Stored values, clamps and guards -------------------------------------------------------

TEST_F(Preferences, StoredValuesAreParsedAndGuarded) {
    // A row receives the whole fixture, since some checks ask the store directly and others need
    // loaded() to get past the default.
    struct Case {
        const char* stored;
        std::function<bool(Preferences&)> check;
    };
    using Opt = std::optional<double>;
    // Numbers out of range move to the nearest limit: a pickup delay of 3000 becomes 2000 and -5
    // becomes 0, a key sequence time of 100 becomes 300 and 9000 becomes 2000. Unknown names and
    // values of the wrong type give the default instead, and names are matched with their case, so
    // "Alphabetical" is unknown. For the dark look, an unknown or missing name falls back to the
    // older warm_dark_enabled switch: "purple" with false gives Navy, not the default Warm.
    const Case cases[] = {
        {R"({"pickup_delay_ms":3000})",
         [](Preferences& t) {
             // The default at once, the clamped stored value once loaded.
             return t.c().read(pickupDelayMsProvider) == 500 &&
                    t.loaded(pickupDelayMsProvider) == 2000;
         }},
        {R"({"pickup_delay_ms":-5})",
         [](Preferences& t) { return t.loaded(pickupDelayMsProvider) == 0; }},
        {R"({"keyboard_nav_sequence_ms":100})",
         [](Preferences& t) { return t.loaded(keySequenceTimeoutProvider) == 300; }},
        {R"({"keyboard_nav_sequence_ms":9000})",
         [](Preferences& t) { return t.loaded(keySequenceTimeoutProvider) == 2000; }},
        {R"({"keyboard_nav_style":"nano"})",
         [](Preferences& t) {
             // Off is also the default, so this row alone would pass even if the key were not
             // read. The "vim" row after it shows that it is.
             return t.loaded(keyboardNavStyleProvider) == KeyboardNavStyle::Off;
         }},
        {R"({"keyboard_nav_style":"vim"})",
         [](Preferences& t) {
             // A known name replaces the default, Off.
             return t.loaded(keyboardNavStyleProvider) == KeyboardNavStyle::Vim;
         }},
        {R"({"card_size":"giant"})",
         [](Preferences& t) { return t.loaded(cardSizeProvider) == CardSize::Portrait; }},
        {R"({"deck_sort_mode":"Alphabetical"})",
         [](Preferences& t) { return t.loaded(deckSortModeProvider) == DeckSortMode::LastFront; }},
        {R"({"timeline_view_mode":"tree"})",
         [](Preferences& t) { return loadTimelineViewMode(t.store()) == TimelineViewMode::Graph; }},
        {R"({"timeline_view_mode":"list"})",
         [](Preferences& t) { return loadTimelineViewMode(t.store()) == TimelineViewMode::List; }},
        {R"({"warm_dark_enabled":false})",
         [](Preferences& t) { return t.loaded(darkLookProvider) == DarkLook::Navy; }},
        {R"({"warm_dark_enabled":true})",
         [](Preferences& t) { return t.loaded(darkLookProvider) == DarkLook::Warm; }},
        {R"({"dark_look":"oled","warm_dark_enabled":false})",
         [](Preferences& t) { return t.loaded(darkLookProvider) == DarkLook::Oled; }},
        {R"({"dark_look":"purple","warm_dark_enabled":false})",
         [](Preferences& t) { return t.loaded(darkLookProvider) == DarkLook::Navy; }},
        {R"({"dark_look":"Oled","warm_dark_enabled":false})",
         [](Preferences& t) { return t.loaded(darkLookProvider) == DarkLook::Navy; }},
        {R"({"dark_look":"navy"})",
         [](Preferences& t) { return t.loaded(darkLookProvider) == DarkLook::Navy; }},
        {R"({"pk_import_options":"{\"setFront\":false}"})",
         [](Preferences& t) {
             // A missing member keeps its own default, so {"setFront":false} leaves
             // syncMemberDetails true.
             return t.loaded(pkImportOptionsProvider) == PkImportOptions{false, true};
         }},
        {R"({"pk_import_options":"{\"setFront\":null,\"syncMemberDetails\":false}"})",
         [](Preferences& t) {
             // A null member counts as missing: setFront stays true while syncMemberDetails takes
             // the stored false. A number in place of a truth value, or text that is not JSON,
             // gives the default options in the rows that follow.
             return t.loaded(pkImportOptionsProvider) == PkImportOptions{true, false};
         }},
        {R"({"pk_import_options":"{\"setFront\":3}"})",
         [](Preferences& t) { return t.loaded(pkImportOptionsProvider) == PkImportOptions{}; }},
        {R"({"pk_import_options":"{broken"})",
         [](Preferences& t) { return t.loaded(pkImportOptionsProvider) == PkImportOptions{}; }},
        {R"({"fuzz_per_item_ms_ema":0.0})",
         [](Preferences& t) { return t.loaded(fuzzPerItemEmaProvider) == Opt(); }},
        {R"({"fuzz_per_item_ms_ema":-2.5})",
         [](Preferences& t) { return t.loaded(fuzzPerItemEmaProvider) == Opt(); }},
        {R"({"fuzz_per_item_ms_ema":2.5})",
         [](Preferences& t) { return t.loaded(fuzzPerItemEmaProvider) == Opt(2.5); }},
        {R"({"switcher_kind_filter":["ppGen","userOwned","ppGen"]})",
         [](Preferences& t) {
             // The filter comes back in a fixed order and without repeats: ppGen, userOwned, ppGen
             // is read as userOwned, ppGen. Unknown names are dropped, so the next row ends with
             // an empty filter.
             return t.loaded(switcherControllerProvider).kindFilter ==
                    std::vector<std::string>{"userOwned", "ppGen"};
         }},
        {R"({"switcher_kind_filter":["friends","robots"]})",
         [](Preferences& t) { return t.loaded(switcherControllerProvider).kindFilter.empty(); }},
        {R"({"font_family":"Lexend"})",
         [](Preferences& t) { return t.loaded(fontFamilyProvider) == "Lexend"; }},
        {R"({"zoom_scale":"large"})",
         [](Preferences& t) { return t.loaded(zoomScaleProvider) == 1.0; }},
        {R"({"zoom_scale":1.25})",
         [](Preferences& t) { return t.loaded(zoomScaleProvider) == 1.25; }},
        {R"({"collection_seen_bases":"[\"a\",\"b\",\"a\"]"})",
         [](Preferences& t) {
             // This key holds a text that itself contains a JSON list, hence the escaped quotes.
             // Repeats merge, so a, b, a gives two entries, and an object in place of the list
             // gives an empty set.
             return t.loaded(collectionStateProvider) == std::set<std::string>{"a", "b"};
         }},
        {R"({"collection_seen_bases":"{\"a\":1}"})",
         [](Preferences& t) { return t.loaded(collectionStateProvider).empty(); }},
        {R"({"system_observation_viewed":"{\"x\":[\"a\"],\"y\":5,\"z\":[1]}"})",
         [](Preferences& t) {
             // Entries are judged one by one. "y" is a number and "z" lists a number, so both are
             // dropped, while "x" survives with its one text.
             return t.loaded(systemObservationProvider) ==
                    ObservationMap{{"x", std::set<std::string>{"a"}}};
         }},
        {R"({"terminology":"{\"memberSingular\":\"Alter\"}"})",
         [](Preferences& t) { return t.loaded(terminologyProvider).memberSingular == "Alter"; }},
        {R"({"terminology":"{\"memberSingular\":7}"})",
         [](Preferences& t) { return t.loaded(terminologyProvider) == Terminology::defaults(); }},
        {R"({"orchard_theme":"greek"})",
         [](Preferences& t) { return t.loaded(orchardThemeProvider) == OrchardTheme::Greek; }},
        {R"({"orchard_theme":"Greek"})",
         [](Preferences& t) { return t.loaded(orchardThemeProvider) == OrchardTheme::Woodland; }},
        {R"({"front_activity_enabled":true})",
         [](Preferences& t) { return t.loaded(frontActivityEnabledProvider); }},
        {R"({"import_tags_florality":false})",
         [](Preferences& t) {
             // Turning one import switch off must leave its neighbours on, which shows that they
             // do not share a key.
             return !t.loaded(importTagsFloralityProvider) && t.loaded(importTagsAmpersandProvider);
         }},
        {R"({"dozi_seen_views":["deck","front"]})",
         [](Preferences& t) {
             // Stored as a real JSON list of texts, unlike collection_seen_bases, which is a text
             // with JSON inside. The two forms cannot be swapped without losing stored values.
             return t.loaded(doziSeenViewsProvider) == std::set<std::string>{"deck", "front"};
         }},
        {R"({"notification_preferences_v1":"{\"artwork\":false,\"systemIds\":[\"a\"],\"status\":null}"})",
         [](Preferences& t) {
             // The null status counts as missing and keeps its default of true, while the stored
             // false for artwork is taken. Such a text still counts as readable.
             NotificationPreferences p = loadNotificationPreferences(t.store());
             return !p.artwork && p.status && p.systemIds == std::set<std::string>{"a"} &&
                    !p.storedUnreadable;
         }},
        {R"({"notification_preferences_v1":"{\"artwork\":\"no\",\"status\":false}"})",
         [](Preferences& t) {
             // One member of the wrong type voids the whole value: the valid "status":false is
             // given up together with the bad artwork. The flag is checked apart from the
             // settings, because settings equal to the defaults would not show that something
             // unreadable was stored.
             const NotificationPreferences p = loadNotificationPreferences(t.store());
             // The flag must also survive the way through the provider, not only the direct load.
             return p == NotificationPreferences{} && p.storedUnreadable &&
                    runTask(t.c().future(notificationPreferencesProvider)).storedUnreadable;
         }},
        {R"({"pickup_delay_ms":"fast"})",
         [](Preferences& t) { return t.loaded(pickupDelayMsProvider) == 500; }},
    };
    // A holder that has loaded keeps its value, so each row needs a new file, store and container.
    for (const auto& k : cases) {
        open(k.stored);
        EXPECT_TRUE(k.check(*this)) << k.stored;
    }
}

// The background sync switch is derived from two older keys, and pk_background_sync_migrated
// records that this was done. Once the marker is set, the older keys no longer count.
TEST_F(Preferences, OlderPluralKitSettingsAreMigratedOnce) {
    struct Case {
        const char* stored;
        bool expected;
    };
    // Either older key alone can turn the switch on: pk_live_sync being true, or front_sync_source
    // being "pushToPk". In the fourth row the marker is already set, so pk_live_sync is ignored
    // and the result is false. In the last row the switch's own stored value stands.
    const Case cases[] = {
        {R"({"pk_live_sync":true})", true},
        {R"({"front_sync_source":"pushToPk"})", true},
        {R"({"front_sync_source":"local","pk_live_sync":false})", false},
        {R"({"pk_live_sync":true,"pk_background_sync_migrated":true})", false},
        {R"({"pk_background_sync_enabled":true,"pk_background_sync_migrated":true})", true},
    };
    for (const auto& k : cases) {
        open(k.stored);
        (void)c().read(pkBackgroundSyncEnabledProvider);
        // The load is what writes the migrated value and the marker, so it has to end before the
        // store is examined.
        runTask(c().notifier(pkBackgroundSyncEnabledProvider).waitLoaded());
        EXPECT_EQ(c().read(pkBackgroundSyncEnabledProvider), k.expected) << k.stored;
        EXPECT_EQ(store().getBool("pk_background_sync_migrated"), true) << k.stored;
        // A missing key is accepted as false. The fourth row stores no value for the switch, and a
        // load that has nothing to migrate need not add one.
        EXPECT_EQ(store().getBool("pk_background_sync_enabled").value_or(false), k.expected)
            << k.stored;
    }
}

TEST_F(Preferences, ASwitchFlippedBeforeThePluralKitMigrationRunsIsKept) {
    // Both a file still to migrate and one already migrated: the user's choice made while the
    // stored value loads wins in the holder and in the file.
    for (const char* stored :
         {R"({"front_sync_source":"local"})",
          R"({"pk_background_sync_enabled":false,"pk_background_sync_migrated":true})"}) {
        // Both files would load as false, the first because "local" enables nothing and the second
        // by its stored value. A true at the end can therefore come only from the setter.
        open(stored);
        auto& notifier = c().notifier(pkBackgroundSyncEnabledProvider);
        // Called without a read and before any wait for the load, so the setter acts on a holder
        // that has not loaded yet.
        EXPECT_TRUE(runTask(notifier.set(true))) << stored;
        runTask(notifier.waitLoaded());
        EXPECT_TRUE(c().read(pkBackgroundSyncEnabledProvider)) << stored;
        EXPECT_EQ(store().getBool("pk_background_sync_enabled"), true) << stored;
        // The marker has to be stored even though the load's own result was dropped. Without it,
        // the next start would derive the switch from the older keys again.
        EXPECT_EQ(store().getBool("pk_background_sync_migrated"), true) << stored;
    }
}

// ---- A change made while the load runs --------------------------------------------------

// A holder whose load always reads 42, as a load that read the file before a setter wrote it.
PreferenceDef<int64_t> fixedDef(LoadGuard guard) {
    // The load ignores the store and returns 42, while the default is 0 and the test sets 7. Three
    // different numbers make it plain which of them had the last word.
    PreferenceDef<int64_t> definition(
        "fixed", 0, [](const PreferenceStore&, const std::string&) { return int64_t{42}; },
        [](PreferenceStore& s, std::string k, int64_t v) { return s.setInt(std::move(k), v); });
    // The guard is the only thing in which the three providers below differ. They share the key
    // "fixed", so a test must reopen the store between them.
    definition.guard = guard;
    return definition;
}
inline const auto liveOnlyProvider = detail::preferenceProvider<int64_t>(
    "liveOnlyProvider", [] { return fixedDef(LoadGuard::LiveOnly); });
inline const auto touchedProvider = detail::preferenceProvider<int64_t>(
    "touchedProvider", [] { return fixedDef(LoadGuard::UnlessTouched); });
inline const auto counterProvider = detail::preferenceProvider<int64_t>(
    "counterProvider", [] { return fixedDef(LoadGuard::UnlessChanged); });

TEST_F(Preferences, ASetDuringTheLoadWinsWhateverTheGuard) {
    for (const auto* provider : {&liveOnlyProvider, &touchedProvider, &counterProvider}) {
        // Clears the 7 that the round before stored under the shared key.
        open();
        // A 0 here proves that the load has not been applied yet, so the setter that follows
        // really comes in between.
        EXPECT_EQ(c().read(*provider), 0);
        (void)c().notifier(*provider).set(7);
        // The load now delivers its 42, which must be thrown away.
        drainEvents();
        // Tells a load that ran and was ignored from one that never ran. The value 7 alone would
        // fit both.
        EXPECT_TRUE(c().notifier(*provider).isLoaded()) << provider->name();
        EXPECT_EQ(c().read(*provider), 7) << provider->name();
        EXPECT_EQ(store().getInt("fixed"), 7) << provider->name();
    }
    // Without a change meanwhile the load applies.
    open();
    // The counterpart to the loop, which would also pass if loads were never applied at all.
    EXPECT_EQ(loaded(liveOnlyProvider), 42);
}

// Setting a value equal to the default still counts as a choice. front_confirmation starts as true
// and is set to true, so comparing values would show no change, yet the stored false must not come
// back.
TEST_F(Preferences, UserChoiceMadeBeforeTheFirstLoadIsKept) {
    open(
        R"({"front_confirmation":false,"table_layout_mode":"scroll","zone_collapse_front":"collapsed"})");
    (void)c().read(frontConfirmationProvider);
    (void)c().read(tableLayoutModeProvider);
    (void)c().read(zoneCollapseProvider("front"));
    (void)c().notifier(frontConfirmationProvider).set(true);
    (void)c().notifier(tableLayoutModeProvider).set(TableLayoutMode::Strip);
    (void)c().notifier(zoneCollapseProvider("front")).set(ZoneCollapseLevel::SuperCollapsed);
    // One drain covers both the pending loads and the writes that the setters started without
    // being awaited.
    drainEvents();
    EXPECT_TRUE(c().read(frontConfirmationProvider));
    EXPECT_EQ(c().read(tableLayoutModeProvider), TableLayoutMode::Strip);
    EXPECT_EQ(c().read(zoneCollapseProvider("front")), ZoneCollapseLevel::SuperCollapsed);
    EXPECT_EQ(store().getBool("front_confirmation"), true);
    // The key is made of zone_collapse_ and the zone's name, and the level is stored as a name,
    // not a number.
    EXPECT_EQ(store().getString("zone_collapse_front"), "superCollapsed");
}

TEST_F(Preferences, SettersChangeTheStateAtOnceAndStoreTheStoredForm) {
    auto& zoom = c().notifier(zoomScaleProvider);
    // The task is kept and not run to its end, so that the next line can look at the state while
    // the write is still pending.
    auto task = zoom.set(1.5);
    EXPECT_EQ(c().read(zoomScaleProvider), 1.5);  // before the write completed
    EXPECT_TRUE(runTask(std::move(task)));
    EXPECT_EQ(store().getDouble("zoom_scale"), 1.5);

    // The limit used for loading applies to setting too: 9000 becomes 2000 in the state and in the
    // store alike, so a later load gives the same value.
    EXPECT_TRUE(runTask(c().notifier(pickupDelayMsProvider).set(9000)));
    EXPECT_EQ(c().read(pickupDelayMsProvider), 2000);
    EXPECT_EQ(store().getInt("pickup_delay_ms"), 2000);

    EXPECT_TRUE(runTask(c().notifier(markdownFlavorProvider).set(MarkdownFlavor::CommonMark)));
    EXPECT_EQ(store().getString("markdown_flavor"), "commonMark");

    EXPECT_TRUE(runTask(c().notifier(fontFamilyProvider).set(std::string("Lexend"))));
    EXPECT_EQ(store().getString("font_family"), "Lexend");
    // An empty optional removes the key. A stored null would count as present for contains.
    EXPECT_TRUE(runTask(c().notifier(fontFamilyProvider).set(std::nullopt)));
    EXPECT_FALSE(store().contains("font_family"));

    // Both members are written, even the one that equals its default, and the exact text is part
    // of the stored form.
    EXPECT_TRUE(runTask(c().notifier(pkImportOptionsProvider).set(PkImportOptions{false, true})));
    EXPECT_EQ(store().getString("pk_import_options"),
              R"({"setFront":false,"syncMemberDetails":true})");

    // Compared after parsing and not as text, so the check does not depend on how the members are
    // laid out.
    Terminology t;
    t.frontingVerb = "Driving";
    EXPECT_TRUE(runTask(c().notifier(terminologyProvider).saveTerminology(t)));
    EXPECT_EQ(parseTerminologyText(*store().getString("terminology")), t);

    // An unknown kind is dropped before the list is stored, just as it is on loading.
    EXPECT_TRUE(runTask(c().notifier(switcherControllerProvider).setKindFilter({"ppGen", "x"})));
    EXPECT_EQ(store().getStringList("switcher_kind_filter"), std::vector<std::string>{"ppGen"});
}

TEST_F(Preferences, FrontActivitySettingIsStoredBeforeItIsShown) {
    (void)c().read(frontActivityEnabledProvider);
    // Ends the load first, so that it cannot be mistaken for the change the listener waits for.
    drainEvents();
    std::string fileWhenShown;
    // Reads the file at the very moment the new state is announced. Most setters show their value
    // before the write ends; this one must do the reverse.
    auto sub = c().listen(frontActivityEnabledProvider, [&](const bool&) {
        auto bytes = m_fs.read_file(kPath.toStdString());
        fileWhenShown = bytes.ok() ? base::to_string(bytes.value()) : "";
    });
    runTask(c().notifier(frontActivityEnabledProvider).set(true));
    EXPECT_TRUE(c().read(frontActivityEnabledProvider));
    // The file's text is searched because the store would prove nothing: its getters return a new
    // value from memory before the write has finished.
    EXPECT_NE(fileWhenShown.find(R"("front_activity_enabled":true)"), std::string::npos)
        << fileWhenShown;
}

TEST_F(Preferences, RefusedWritesThatMustBeReportedThrowStateErrors) {
    // A store that opens read-only: its file could not be set aside.
    close();
    m_fs.set_contents(kPath.toStdString(), base::to_bytes("{broken"));
    m_fs.set_contents(kPath.toStdString() + ".unreadable", base::to_bytes("taken"));
    // Refuses each rename, which leaves the store no way to move the broken file aside, so it
    // opens read-only.
    struct NoRename : tambrel::testing::MemoryFileSystem {
        base::Status rename_file(const std::string&, const std::string&) override {
            return base::Error::io_error("refused");
        }
    };
    // Declared before the store and the container, so it is destroyed after both.
    NoRename fs;
    fs.set_contents(kPath.toStdString(), base::to_bytes("{broken"));
    auto readOnly = runTask(PreferenceStore::open(kPath, &fs));
    ASSERT_TRUE(readOnly->isReadOnly());
    Container container({preferenceStoreProvider.overrideWithValue(readOnly.get())});

    (void)container.read(frontActivityEnabledProvider);
    drainEvents();
    // Written out instead of using EXPECT_THROW because the wording of the reason is checked as
    // well.
    try {
        runTask(container.notifier(frontActivityEnabledProvider).set(true));
        FAIL() << "expected a StateError";
    } catch (const StateError& e) {
        EXPECT_EQ(e.reason(), "Bad state: Front display setting could not be saved.");
    }
    // The refused write must leave the shown state alone, which follows from storing before
    // showing.
    EXPECT_FALSE(container.read(frontActivityEnabledProvider));
    EXPECT_THROW(runTask(saveNotificationPreferences(container, NotificationPreferences{})),
                 StateError);
    EXPECT_FALSE(runTask(container.notifier(hasSeenTourProvider).set(true)));  // silent setter
}

TEST_F(Preferences, SavedNotificationPreferencesReachTheProvider) {
    // Makes the provider hold the old value before the save. The second await then shows that
    // saving refreshes it, not merely that a first load finds the new text.
    EXPECT_EQ(runTask(c().future(notificationPreferencesProvider)), NotificationPreferences{});
    NotificationPreferences p;
    p.friendStatus = true;
    p.systemIds = {"a:b:o"};
    runTask(saveNotificationPreferences(c(), p));
    EXPECT_EQ(runTask(c().future(notificationPreferencesProvider)), p);
    EXPECT_EQ(loadNotificationPreferences(store()), p);
}

// ---- Per-system keys ------------------------------------------------------------------------

TEST_F(Preferences, ScopedKeysFallBackToTheBaseKey) {
    // A system's own key is the base key, an underscore and the active key, so card_size_B belongs
    // to B. There is no card_size_A, and neither system has a sort mode of its own.
    open(R"({"card_size":"row","card_size_B":"list","deck_sort_mode":"alphabetical"})");
    EXPECT_EQ(loaded(cardSizeProvider), CardSize::Row);  // no active system: the base key

    setActive("A");                                             // no value of its own
    EXPECT_EQ(c().read(cardSizeProvider), CardSize::Portrait);  // rebuilt with the default
    drainEvents();
    EXPECT_EQ(c().read(cardSizeProvider), CardSize::Row);

    // Fallback is decided per key: B has its own card size but takes the sort mode from the base
    // key.
    setActive("B");
    EXPECT_EQ(loaded(cardSizeProvider), CardSize::List);
    EXPECT_EQ(loaded(deckSortModeProvider), DeckSortMode::Alphabetical);

    // Setters write the active system's own key, or the base key without one.
    EXPECT_TRUE(runTask(c().notifier(cardSizeProvider).set(CardSize::Chibi)));
    // The write goes to card_size_B and leaves the base key at "row", which A and other systems
    // without a value still read.
    EXPECT_EQ(store().getString("card_size_B"), "chibi");
    EXPECT_EQ(store().getString("card_size"), "row");
    setActive(std::nullopt);
    drainEvents();
    EXPECT_TRUE(runTask(c().notifier(cardSizeProvider).set(CardSize::Square)));
    EXPECT_EQ(store().getString("card_size"), "square");
}

TEST_F(Preferences, DeckOrderLockUsesTheLocalScopeWithoutASystem) {
    // Without a system this lock is read from a key ending in _local, not from the base key. The
    // base key holds true here, so the false below can come only from the _local key.
    open(
        R"({"deck_order_locked_local":false,"deck_order_locked":true,"deck_order_locked_A":true})");
    EXPECT_FALSE(loaded(deckOrderLockedProvider));
    setActive("A");
    EXPECT_TRUE(loaded(deckOrderLockedProvider));
    setActive("C");
    EXPECT_TRUE(loaded(deckOrderLockedProvider));  // its own key is absent: the default
    EXPECT_TRUE(runTask(c().notifier(deckOrderLockedProvider).set(false)));
    // A set gives C a key of its own, as it does for the other per-system settings.
    EXPECT_EQ(store().getBool("deck_order_locked_C"), false);
}

TEST_F(Preferences, LoadOfAScopeSwitchedAwayFromIsDropped) {
    open(R"({"deck_sort_mode_A":"alphabetical","deck_sort_mode_B":"customOrder"})");
    (void)c().read(deckSortModeProvider);
    // The read after this switch starts a load for A, which is deliberately not drained.
    setActive("A");
    (void)c().read(deckSortModeProvider);
    setActive("B");  // before A's load ran
    // A late result from A would show up as Alphabetical, and no result at all as the default
    // LastFront.
    EXPECT_EQ(loaded(deckSortModeProvider), DeckSortMode::CustomOrder);
    // Gives a leftover load one more chance to overwrite the value before the last check.
    drainEvents();
    EXPECT_EQ(c().read(deckSortModeProvider), DeckSortMode::CustomOrder);
}

// ---- Update track -------------------------------------------------------------------------

TEST_F(Preferences, PrivateTrackIsOfferedOnlyInDeveloperMode) {
    open(R"({"beta_track":"private"})");
    (void)c().read(selectedBetaTrackProvider);
    runTask(c().notifier(selectedBetaTrackProvider).waitLoaded());
    // The stored track is loaded but shown as Stable while developer mode is locked.
    EXPECT_EQ(c().read(selectedBetaTrackProvider), BetaTrack::Stable);

    runTask(c().notifier(wizmodeUnlockedProvider).set(true));
    // Unlocking brings Private back without choosing it again, so the stored choice was only
    // masked.
    EXPECT_EQ(c().read(selectedBetaTrackProvider), BetaTrack::Private);

    runTask(c().notifier(wizmodeUnlockedProvider).set(false));
    EXPECT_EQ(c().read(selectedBetaTrackProvider), BetaTrack::Stable);
    EXPECT_TRUE(runTask(
        c().notifier(selectedBetaTrackProvider).setSelectedUpdateTrack(BetaTrack::Private)));
    // Choosing Private while locked is different from masking: "stable" is what gets stored, so
    // unlocking later would not bring Private back.
    EXPECT_EQ(store().getString("beta_track"), "stable");
}

TEST_F(Preferences, UnreadableTrackIsStableAndLogged) {
    // A number stands where a track name belongs. The load must still come to an end, or
    // waitLoaded would not return, and Stable is the result.
    open(R"({"beta_track":12})");
    (void)c().read(selectedBetaTrackProvider);
    runTask(c().notifier(selectedBetaTrackProvider).waitLoaded());
    EXPECT_EQ(c().read(selectedBetaTrackProvider), BetaTrack::Stable);
}

TEST_F(Preferences, WithoutTheStoreEveryHolderFailsClearly) {
    // Has no overrides at all, so no store can be found. The error has to name the provider that
    // needs one.
    Container bare;
    try {
        (void)bare.read(themeModeProvider);
        FAIL() << "expected a StateError";
    } catch (const StateError& e) {
        EXPECT_NE(std::string(e.what()).find("preferenceStoreProvider"), std::string::npos);
    }
}

}  // namespace
}  // namespace tambrel
