/*
 * Turns entries of the preferences file into watchable state: definitions pair a file key with a
 * default, a parser and an encoder, and PreferenceNotifier loads and stores through them. A parser
 * that answers none, or throws during a load, leaves the default in place, so a damaged entry does
 * not stop the application. Settings that need more bring their own flow: a store-first setter, a
 * migration while loading, a notification record with a flag for unreadable text, the switcher's
 * filter and the update track. Their setters mark the change before the write begins, so that a
 * load still under way cannot put the file's value over the user's choice.
 */
#include "core/preferences/preference_providers.h"

#include <algorithm>
#include <exception>
#include <tuple>

#include "core/errors.h"
#include "core/log.h"

namespace tambrel {

namespace {

// The zoom is held to the slider's 0.5..2.0 whether it is read or set: a hand-edited file with a
// zoom far outside would make the window unusable. A value that is no finite number gives 1.0.
double clampZoomScale(double zoom) {
    // The test comes before the clamp because comparisons with NaN are false, so std::clamp would
    // hand NaN through. An infinity gives 1.0 here too, not the bound it lies beyond.
    if (!std::isfinite(zoom)) return 1.0;
    return std::clamp(zoom, 0.5, 2.0);
}

// The key sequence wait, 300..2000 ms, whether it is read or set.
int64_t clampKeySequenceTimeout(int64_t ms) { return std::clamp<int64_t>(ms, 300, 2000); }

}  // namespace

// ---- Look and feel --------------------------------------------------------------------------

std::optional<DarkLook> readDarkLook(const PreferenceStore& store, const std::string& key) {
    // The name stored under `key` decides when it is a DarkLook member. When it is absent, unknown
    // or of another type, the warm-dark switch below is asked instead.
    try {
        if (auto text = store.getString(key)) {
            if (auto look = enumFromName<DarkLook>(*text)) return look;
        }
    } catch (const PreferenceTypeError&) {
        // Treated as absent, like a name that is no member.
    }
    // Outside the try on purpose or not, a throw from here leaves the function; when it runs as
    // the read of darkLookProvider, readNow catches it and the default stays.
    auto warm = store.getBool(prefkeys::kWarmDarkEnabled);
    // Only a stored false names a look. A stored true and an absent switch both give none, which
    // leaves darkLookProvider at its default, Warm.
    if (warm && !*warm) return DarkLook::Navy;
    return std::nullopt;
}

// Checks the outer shape alone: an object, even an empty one, is taken as it stands, and what its
// entries hold is not looked at. An array, a text or null gives none.
std::optional<Json> parseThemeProfiles(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    return json;
}

// ---- Deck -----------------------------------------------------------------------------------

int64_t clampPickupDelay(int64_t ms) { return std::clamp<int64_t>(ms, 0, 2000); }

// The result is a sorted set, so the order and the duplicates of the file are lost: ["b","a","b"]
// gives {a, b}. An empty array gives an empty set, which is a value to apply and not the same as
// none.
std::optional<std::set<std::string>> parseTextSet(const Json& json) {
    if (!json.is_array()) return std::nullopt;
    std::set<std::string> out;
    for (const auto& item : json) {
        if (!item.is_string()) return std::nullopt;  // the list is taken whole or not at all
        out.insert(item.get<std::string>());
    }
    return out;
}

Json encodeTextSet(const std::set<std::string>& set) {
    // Starts as an explicit array so that an empty set is written as []. A default-made Json is
    // null, and parseTextSet refuses null.
    Json out = Json::array();
    for (const auto& s : set) out.push_back(s);
    return out;
}

// Damage is confined to its own entry, unlike in parseTextSet: {"a":["x"],"b":["y",1],"c":3} gives
// only a with {x}. Just a value that is no object at all gives none.
std::optional<ObservationMap> parseObservationMap(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    ObservationMap out;
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (!it->is_array()) continue;
        std::set<std::string> values;
        bool texts = true;
        for (const auto& item : *it) {
            if (!item.is_string()) {
                texts = false;
                break;
            }
            values.insert(item.get<std::string>());
        }
        // One item that is not a text drops its whole key, including the texts already gathered
        // from the list. An empty list passes and keeps the key with an empty set.
        if (texts) out.emplace(it.key(), std::move(values));
    }
    return out;
}

Json encodeObservationMap(const ObservationMap& map) {
    // An explicit object for the same reason as the array in encodeTextSet: an empty map must come
    // out as {} and not as null, which parseObservationMap would refuse.
    Json out = Json::object();
    for (const auto& [key, values] : map) out[key] = encodeTextSet(values);
    return out;
}

// ---- Fronting and integrations --------------------------------------------------------------

FrontActivityEnabledNotifier::FrontActivityEnabledNotifier()
    : PreferenceNotifier<bool>([] {
          auto definition = prefs::boolDef("front_activity_enabled", false);
          definition.guard = LoadGuard::UnlessChanged;
          return definition;
      }()) {}

// Stores first and changes the state afterwards, the reverse of the base class's set(). A refused
// write therefore leaves the shown value alone and reaches the caller as a StateError, not as a
// false answer.
QCoro::Task<void> FrontActivityEnabledNotifier::set(bool value) {
    // This setter goes round the base set(), which would have counted the change, so it counts
    // here, before the write starts. A load begun at count 0 then finds 1 and does not apply the
    // value it read.
    markChanged();
    // Taken before the co_await, because this notifier may be rebuilt or disposed while the write
    // runs. Afterwards no member is touched until this has been asked.
    const state::Liveness alive = liveness();
    PreferenceStore& file = store();
    QCoro::Task<bool> write = file.setBool(definition().key, value);
    const bool stored = co_await std::move(write);
    // Comes before the check of `alive`, so the caller hears of a refused write even when the
    // notifier has gone meanwhile.
    if (!stored) throw StateError(QStringLiteral("Front display setting could not be saved."));
    if (alive) setState(value);
}

// An absent or null option keeps the struct's own default, and unknown names are ignored. A value
// of another type refuses the whole record, so no half-read mix of options is applied.
std::optional<PkImportOptions> parsePkImportOptions(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    PkImportOptions out;
    // Binds each JSON name to the member it fills, so one loop body serves both. An option added
    // here needs its entry in encodePkImportOptions too, under the same name, or it would not come
    // back after a restart.
    for (auto [name, field] :
         {std::pair{"setFront", &PkImportOptions::setFront},
          std::pair{"syncMemberDetails", &PkImportOptions::syncMemberDetails}}) {
        auto it = json.find(name);
        if (it == json.end() || it->is_null()) continue;
        if (!it->is_boolean()) return std::nullopt;
        out.*field = it->get<bool>();
    }
    return out;
}

Json encodePkImportOptions(const PkImportOptions& options) {
    return Json{{"setFront", options.setFront}, {"syncMemberDetails", options.syncMemberDetails}};
}

TerminologyNotifier::TerminologyNotifier()
    : PreferenceNotifier<Terminology>(PreferenceDef<Terminology>{
          "terminology", Terminology::defaults(),
          [](const PreferenceStore& s, const std::string& k) -> std::optional<Terminology> {
              auto text = s.getString(k);
              if (!text) return std::nullopt;
              // The parser's answer is passed on unchanged. Should it throw, readNow swallows the
              // exception and Terminology::defaults() stays.
              return parseTerminologyText(*text);
          },
          [](PreferenceStore& s, std::string k, Terminology t) {
              return s.setString(std::move(k), terminologyToJsonText(t));
          }}) {}

namespace {

// The guard chosen here is also what makes the base set() raise the touched flag. loadValue asks
// that flag before it writes, so with another guard the migration could overwrite the user's
// choice in the file.
PreferenceDef<bool> pkBackgroundSyncDef() {
    auto definition = prefs::boolDef("pk_background_sync_enabled", false);
    // The switch flipped while the stored value loads (or migrates) is the one that counts.
    definition.guard = LoadGuard::UnlessTouched;
    return definition;
}

}  // namespace

PkBackgroundSyncEnabledNotifier::PkBackgroundSyncEnabledNotifier()
    : PreferenceNotifier<bool>(pkBackgroundSyncDef()) {}

// Once the migrated flag is stored, the setting's own key is the only source. Until then the value
// is derived from the live-sync flag and the front sync source, and written together with the
// migrated flag so that later loads take the short path.
QCoro::Task<std::optional<bool>> PkBackgroundSyncEnabledNotifier::loadValue(
    PreferenceStore& store) {
    const std::string key = definition().key;
    // Absent and of another type both count as false. A damaged live-sync flag thus cannot end the
    // migration with an exception, and a damaged migrated flag makes it run again.
    auto readBool = [&store](const char* k) {
        try {
            return store.getBool(k).value_or(false);
        } catch (const PreferenceTypeError&) {
            return false;
        }
    };
    if (readBool(prefkeys::kPkBackgroundSyncMigrated)) {
        try {
            // An absent key after the migration means off. A value of another type gives none
            // below, which ends at the same false because that is the default.
            co_return store.getBool(key).value_or(false);
        } catch (const PreferenceTypeError&) {
            co_return std::nullopt;
        }
    }
    // Stays none when the entry is absent or no text. A none compares unequal to both names below,
    // so it adds nothing to the result.
    std::optional<std::string> source;
    try {
        source = store.getString(prefkeys::kFrontSyncSource);
    } catch (const PreferenceTypeError&) {
    }
    // Either sign is enough: with the live-sync flag absent and the source "pushToPk" the switch
    // comes out on, while another source text without the flag leaves it off.
    const bool enabled =
        readBool(prefkeys::kPkLiveSync) || source == "pullFromPk" || source == "pushToPk";
    // A choice the user made before the migration ran is already stored: only the flag is set.
    if (touched()) {
        QCoro::Task<bool> writeMigrated = store.setBool(prefkeys::kPkBackgroundSyncMigrated, true);
        co_await std::move(writeMigrated);
        // None means there is nothing to apply: the state already holds what the user chose.
        co_return std::nullopt;
    }
    // Nothing is touched after a co_await but the results: the store and this notifier may be
    // gone by then.
    QCoro::Task<bool> writeEnabled = store.setBool(key, enabled);
    // Called before the first write is awaited, because the call needs the store. The value goes
    // first and the flag second, so the flag is not requested ahead of the value it vouches for.
    QCoro::Task<bool> writeMigrated = store.setBool(prefkeys::kPkBackgroundSyncMigrated, true);
    co_await std::move(writeEnabled);
    co_await std::move(writeMigrated);
    // The answers of the two writes are dropped, so the derived value is handed on even if one was
    // refused. runLoad still compares the change counter afterwards, so a switch flipped during
    // the writes wins.
    co_return enabled;
}

// Strict about types and lenient about gaps: an absent or null entry keeps its default and an
// unknown name is ignored, but a wrong type throws a FormatError that says what is wrong.
// loadNotificationPreferences turns that into a warning and the defaults.
NotificationPreferences NotificationPreferences::fromJson(const Json& json) {
    if (!json.is_object()) throw FormatError("notification preferences are not a JSON object");
    NotificationPreferences out;
    // The names must match those toJson writes. A flag that stands in only one of the two places
    // would fall back to its default after saving and loading.
    const std::pair<const char*, bool NotificationPreferences::*> flags[] = {
        {"followActive", &NotificationPreferences::followActive},
        {"artwork", &NotificationPreferences::artwork},
        {"status", &NotificationPreferences::status},
        {"lockScreenDetails", &NotificationPreferences::lockScreenDetails},
        {"friendDetails", &NotificationPreferences::friendDetails},
        {"friendArtwork", &NotificationPreferences::friendArtwork},
        {"friendStatus", &NotificationPreferences::friendStatus},
    };
    for (const auto& [name, field] : flags) {
        auto it = json.find(name);
        if (it == json.end() || it->is_null()) continue;
        if (!it->is_boolean())
            throw FormatError(QStringLiteral("%1 is not a truth value").arg(name));
        out.*field = it->get<bool>();
    }
    // Handled apart from the table because it is a list. Repeated ids collapse in the set, and one
    // id that is not a text refuses the whole record.
    auto ids = json.find("systemIds");
    if (ids != json.end() && !ids->is_null()) {
        if (!ids->is_array()) throw FormatError("systemIds is not a list");
        for (const auto& id : *ids) {
            if (!id.is_string()) throw FormatError("systemIds holds a value that is not a text");
            out.systemIds.insert(id.get<std::string>());
        }
    }
    return out;
}

// Compares the user's choices through tuples of references, without copying the set of ids.
// storedUnreadable is left out, since it tells how the record was loaded: defaults shown for an
// unreadable entry equal plain defaults. A new choice must be added to the tie, or changes to it
// go unnoticed here.
bool NotificationPreferences::operator==(const NotificationPreferences& other) const {
    const auto choices = [](const NotificationPreferences& p) {
        return std::tie(p.followActive, p.systemIds, p.artwork, p.status, p.lockScreenDetails,
                        p.friendDetails, p.friendArtwork, p.friendStatus);
    };
    return choices(*this) == choices(other);
}

// Writes the eight entries fromJson knows, defaults included. storedUnreadable is not among them,
// so saving a record that was shown in place of an unreadable one stores an ordinary, readable
// record.
Json NotificationPreferences::toJson() const {
    Json ids = Json::array();
    for (const auto& id : systemIds) ids.push_back(id);
    return Json{{"followActive", followActive},
                {"systemIds", std::move(ids)},
                {"artwork", artwork},
                {"status", status},
                {"lockScreenDetails", lockScreenDetails},
                {"friendDetails", friendDetails},
                {"friendArtwork", friendArtwork},
                {"friendStatus", friendStatus}};
}

namespace {

// The stored record; none when nothing is stored, and the reason when what is stored is unreadable.
std::optional<NotificationPreferences> readNotificationPreferences(const PreferenceStore& store,
                                                                   std::string* unreadable) {
    try {
        auto text = store.getString(prefkeys::kNotificationPreferences);
        if (!text) return std::nullopt;
        // The last argument asks for a discarded value on bad text in place of the parser's own
        // exception, which the catch for Error below would not take.
        Json json = Json::parse(*text, nullptr, false);
        if (json.is_discarded()) {
            *unreadable = "the stored text is not JSON";
            return std::nullopt;
        }
        return NotificationPreferences::fromJson(json);
    } catch (const Error& e) {
        *unreadable = e.what();
        // None alone would mean that nothing is stored; the reason set beside it is what tells the
        // caller the two cases apart.
        return std::nullopt;
    }
}

}  // namespace

// Nothing stored and an unreadable entry both show the defaults, but only the second is logged and
// marked with storedUnreadable. The entry in the file is left as it is.
NotificationPreferences loadNotificationPreferences(const PreferenceStore& store) {
    std::string unreadable;
    auto stored = readNotificationPreferences(store, &unreadable);
    // Asked before `stored` is used, because that is none in both cases. The reason is the only
    // sign that something was there.
    if (!unreadable.empty()) {
        log(LogLevel::Warning, "Preferences",
            "notification settings unreadable, showing the defaults: " + unreadable);
        NotificationPreferences defaults;
        defaults.storedUnreadable = true;
        return defaults;
    }
    return stored.value_or(NotificationPreferences{});
}

// The container is used again after the write, so it must outlive this task. The record is turned
// into text before the wait and is not needed afterwards.
QCoro::Task<void> saveNotificationPreferences(state::Container& container,
                                              NotificationPreferences record) {
    PreferenceStore* store = container.read(preferenceStoreProvider);
    QCoro::Task<bool> write =
        store->setString(prefkeys::kNotificationPreferences, toJsonText(record.toJson()));
    const bool stored = co_await std::move(write);
    if (!stored) throw StateError(QStringLiteral("Notification settings could not be saved."));
    // Comes after the write, so that the rebuilt provider reads the new record from the store. A
    // refused write throws above and leaves the provider with what it showed.
    container.invalidate(notificationPreferencesProvider);
}

// ---- Keyboard, views and the switcher -------------------------------------------------------

TimelineViewMode loadTimelineViewMode(const PreferenceStore& store) {
    // An absent entry, an unknown name and a value of another type all end at Graph, so callers
    // need no failure path for these.
    try {
        if (auto text = store.getString(prefkeys::kTimelineViewMode)) {
            return enumFromName<TimelineViewMode>(*text).value_or(TimelineViewMode::Graph);
        }
    } catch (const PreferenceTypeError&) {
    }
    return TimelineViewMode::Graph;
}

// A change that is none keeps the current value, while one that is present but empty replaces it:
// an empty kindFilter clears the filter and a none leaves it. `changes` is taken by value so that
// the text and the list can be moved out.
SwitcherState SwitcherState::copyWith(Changes changes) const {
    SwitcherState out = *this;
    if (changes.mode) out.mode = *changes.mode;
    if (changes.query) out.query = std::move(*changes.query);
    if (changes.selection) out.selection = *changes.selection;
    if (changes.kindFilter) out.kindFilter = std::move(*changes.kindFilter);
    if (changes.flag) out.flag = *changes.flag;
    return out;
}

// Walks the known kinds and not the stored list, so the result follows their order, unknown names
// fall away and repeats collapse. With known kinds A, B, C, the stored list C, x, A, C gives A, C.
std::vector<std::string> kindFilterFromNames(const std::vector<std::string>& stored) {
    std::vector<std::string> out;
    for (std::string_view kind : kSystemKindNames) {
        if (std::find(stored.begin(), stored.end(), kind) != stored.end()) {
            out.emplace_back(kind);
        }
    }
    return out;
}

// Answers a fresh state at once and leaves the stored filter to the restore. The store and the
// cleared touched flag must be in place before the restore starts, since it relies on both when it
// wakes.
SwitcherState SwitcherControllerNotifier::build(state::Ref& ref) {
    m_store = ref.read(preferenceStoreProvider);
    m_touched = false;
    m_running = restoreKindFilter(liveness());
    return SwitcherState{};
}

QCoro::Task<void> SwitcherControllerNotifier::restoreKindFilter(state::Liveness alive) {
    // Lets build() return first: the restore copies from state(), which needs the value build()
    // answers.
    co_await NextTurn{};
    // Asked before a member is touched, since the notifier may have been rebuilt or disposed
    // during the wait.
    if (!alive) co_return;
    std::vector<std::string> filter;
    try {
        if (auto stored = m_store->getStringList("switcher_kind_filter")) {
            filter = kindFilterFromNames(*stored);
        }
    } catch (...) {
        log("SwitcherController",
            "restore kind filter failed: " + errorMessage(std::current_exception()));
        // A failed read ends the restore and leaves the state as it is; the failure is only
        // logged.
        co_return;
    }
    // Nothing stored and a list without a known kind both come out empty and set nothing. A filter
    // picked since the build has raised m_touched and is kept.
    if (filter.empty() || m_touched) co_return;
    SwitcherState::Changes changes;
    changes.kindFilter = std::move(filter);
    // Starts from the current state and not from a new one, so a mode or query set since the build
    // survives the restore.
    setState(state().copyWith(std::move(changes)));
}

QCoro::Task<bool> SwitcherControllerNotifier::setKindFilter(std::vector<std::string> kindNames) {
    // Raised first, so that a restore still waiting for its turn gives way to this choice.
    m_touched = true;
    // The same narrowing the restore applies, so what is shown, what is stored and what a later
    // start reads back agree.
    std::vector<std::string> filter = kindFilterFromNames(kindNames);
    SwitcherState::Changes changes;
    // A copy, because the list itself moves into the write below.
    changes.kindFilter = filter;
    setState(state().copyWith(std::move(changes)));
    PreferenceStore* store = m_store;
    QCoro::Task<bool> write = store->setStringList("switcher_kind_filter", std::move(filter));
    co_return co_await std::move(write);
}

// ---- Updates ------------------------------------------------------------------------------

BetaTrack SelectedBetaTrackNotifier::narrowed(BetaTrack track) const {
    // Answers Stable for a track that is not offered and leaves m_remembered alone. Private with
    // only Stable and Beta offered gives Stable. m_offered must be filled before this is called,
    // as build() does.
    return std::find(m_offered.begin(), m_offered.end(), track) != m_offered.end()
               ? track
               : BetaTrack::Stable;
}

BetaTrack SelectedBetaTrackNotifier::build(state::Ref& ref) {
    m_store = ref.read(preferenceStoreProvider);
    // Watched, not just read: when the offered tracks change, this builds again and narrows the
    // remembered track against the new list.
    m_offered = ref.watch(availableUpdateTracksProvider);
    // The stored track is read once; later builds (developer mode switched) narrow what was
    // remembered again.
    if (!m_loadStarted) {
        m_loadStarted = true;
        m_running = load(liveness());
    }
    return narrowed(m_remembered);
}

QCoro::Task<void> SelectedBetaTrackNotifier::load(state::Liveness alive) {
    co_await NextTurn{};
    if (!alive) co_return;
    // Stands for an absent entry, and also for a read that throws; an unknown name is turned into
    // Stable below.
    BetaTrack stored = BetaTrack::Stable;
    try {
        if (auto text = m_store->getString("beta_track")) {
            stored = enumFromName<BetaTrack>(*text).value_or(BetaTrack::Stable);
        }
    } catch (...) {
        logError("update",
                 "could not load selected track: " + errorMessage(std::current_exception()));
    }
    // A track chosen while the load waited wins, and the stored one is dropped.
    if (!m_chosen) {
        // Remembered as stored and narrowed only for showing. A stored Private shows as Stable
        // while it is not offered and appears as Private once a rebuild finds it in the list.
        m_remembered = stored;
        setState(narrowed(m_remembered));
    }
    m_loaded = true;
    // The list is emptied before the resumes are posted, and each waiter runs in its own turn of
    // the event loop. No waiter's code, which might dispose this notifier, runs inside the load.
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (auto h : waiters) QTimer::singleShot(0, [h] { h.resume(); });
}

QCoro::Task<void> SelectedBetaTrackNotifier::waitLoaded() {
    // The load releases the waiters as it ends, so a caller that joined the list after that would
    // not be woken by it.
    if (m_loaded) co_return;
    state::detail::Suspend suspend{[this](std::coroutine_handle<> h) { m_waiters.push_back(h); }};
    co_await suspend;
}

// Wakes those still waiting although the load did not finish, since nothing else would resume
// their frames. The end of waitLoaded() is therefore no proof that a stored track was applied.
SelectedBetaTrackNotifier::~SelectedBetaTrackNotifier() {
    for (auto h : m_waiters) QTimer::singleShot(0, [h] { h.resume(); });
}

QCoro::Task<bool> SelectedBetaTrackNotifier::setSelectedUpdateTrack(BetaTrack track) {
    // Set before the state changes, so that a load still waiting leaves this choice alone.
    m_chosen = true;
    // Unlike a loaded track, a chosen one is remembered and stored in its narrowed form: choosing
    // a track that is not offered stores Stable.
    m_remembered = narrowed(track);
    setState(m_remembered);
    PreferenceStore* store = m_store;
    QCoro::Task<bool> write = store->setString("beta_track", std::string(enumName(m_remembered)));
    co_return co_await std::move(write);
}

const state::NotifierProvider<EnumPreference<ThemeMode>> themeModeProvider =
    detail::enumProvider<ThemeMode>("themeModeProvider", "theme_mode", ThemeMode::System);

const state::NotifierProvider<PreferenceNotifier<DarkLook>> darkLookProvider =
    detail::preferenceProvider<DarkLook>("darkLookProvider", [] {
        auto definition = prefs::enumDef<DarkLook>("dark_look", DarkLook::Warm);
        // Only the read is replaced, to add the fall-back to the warm-dark switch. The key, the
        // default and the write stay those of enumDef, so a set stores the look's name under
        // dark_look.
        definition.read = readDarkLook;
        return definition;
    });

const state::NotifierProvider<BoolPreference> highContrastEnabledProvider =
    detail::boolProvider("highContrastEnabledProvider", "high_contrast_enabled", false);

const state::NotifierProvider<PreferenceNotifier<Json>> themeProfilesProvider =
    detail::preferenceProvider<Json>("themeProfilesProvider", [] {
        // The value is JSON already, so encoding hands it back unchanged. An entry that is not an
        // object leaves the empty object as the default.
        return prefs::jsonDef<Json>("theme_profiles", Json::object(), parseThemeProfiles,
                                    [](const Json& j) { return j; });
    });

const state::NotifierProvider<PreferenceNotifier<std::optional<std::string>>> fontFamilyProvider =
    detail::preferenceProvider<std::optional<std::string>>(
        "fontFamilyProvider", [] { return prefs::optionalTextDef("font_family"); });

const state::NotifierProvider<PreferenceNotifier<std::optional<std::string>>>
    emojiFontFamilyProvider = detail::preferenceProvider<std::optional<std::string>>(
        "emojiFontFamilyProvider", [] { return prefs::optionalTextDef("emoji_font_family"); });

const state::NotifierProvider<PreferenceNotifier<double>> zoomScaleProvider =
    detail::preferenceProvider<double>("zoomScaleProvider", [] {
        auto definition = prefs::doubleDef("zoom_scale", 1.0);
        // Replaces the plain read because a loaded value does not pass through normalize, which
        // the base class applies only in set(). Both places need the clamp: a stored 5.0 loads as
        // 2.0, and a set 0.1 is shown and stored as 0.5.
        definition.read = [](const PreferenceStore& s,
                             const std::string& k) -> std::optional<double> {
            auto v = s.getDouble(k);
            if (!v) return std::nullopt;
            return clampZoomScale(*v);
        };
        definition.normalize = clampZoomScale;
        return definition;
    });

const state::NotifierProvider<EnumPreference<MarkdownFlavor>> markdownFlavorProvider =
    detail::enumProvider<MarkdownFlavor>("markdownFlavorProvider", "markdown_flavor",
                                         MarkdownFlavor::SimplyPlural);

// With an active system whose key is abc this reads deck_sort_mode_abc, and deck_sort_mode when
// that is absent. A set writes the scoped key, so the bare one goes on serving systems without a
// choice of their own.
const state::NotifierProvider<EnumPreference<DeckSortMode>> deckSortModeProvider =
    detail::enumProvider<DeckSortMode>("deckSortModeProvider", "deck_sort_mode",
                                       DeckSortMode::LastFront, LoadGuard::LiveOnly,
                                       PreferenceScope::ScopedWithFallback);

const state::NotifierProvider<EnumPreference<CardSize>> cardSizeProvider =
    detail::enumProvider<CardSize>("cardSizeProvider", "card_size", CardSize::Portrait,
                                   LoadGuard::LiveOnly, PreferenceScope::ScopedWithFallback);

const state::NotifierProvider<EnumPreference<CardSize>> frontCardSizeProvider =
    detail::enumProvider<CardSize>("frontCardSizeProvider", "front_card_size", CardSize::Square);

const state::NotifierProvider<PreferenceNotifier<bool>> deckOrderLockedProvider =
    detail::preferenceProvider<bool>("deckOrderLockedProvider", [] {
        auto definition = prefs::boolDef("deck_order_locked", true);
        // Uses deck_order_locked_abc for a system with the key abc and deck_order_locked_local
        // without one. There is no fall-back to the bare key, so a system without an entry starts
        // locked, the default.
        definition.scope = PreferenceScope::ScopedOrLocal;
        return definition;
    });

const state::NotifierProviderFamily<EnumPreference<ZoneCollapseLevel>, std::string>
    zoneCollapseProvider{"zoneCollapseProvider", [](const std::string& zone) {
                             // The zone's name is part of the file key: the zone "x" is kept under
                             // zone_collapse_x. Renaming a zone therefore loses its stored level.
                             auto definition = prefs::enumDef<ZoneCollapseLevel>(
                                 "zone_collapse_" + zone, ZoneCollapseLevel::Expanded);
                             definition.guard = LoadGuard::UnlessTouched;
                             return std::make_unique<EnumPreference<ZoneCollapseLevel>>(definition);
                         }};

const state::NotifierProvider<PreferenceNotifier<int64_t>> pickupDelayMsProvider =
    detail::preferenceProvider<int64_t>("pickupDelayMsProvider", [] {
        // The bounds given here hold for loaded values, while clampPickupDelay holds set ones, so
        // the two ranges must stay the same. A set of 5000 shows and stores 2000.
        auto definition = prefs::intDef("pickup_delay_ms", 500, 0, 2000);
        definition.normalize = clampPickupDelay;
        return definition;
    });

const state::NotifierProvider<BoolPreference> cardDraggingEnabledProvider =
    detail::boolProvider("cardDraggingEnabledProvider", "card_dragging_enabled", true);

const state::NotifierProvider<BoolPreference> instantGrabHandleProvider =
    detail::boolProvider("instantGrabHandleProvider", "instant_grab_handle", false);

const state::NotifierProvider<BoolPreference> centerGrabZoneProvider =
    detail::boolProvider("centerGrabZoneProvider", "center_grab_zone", false);

const state::NotifierProvider<BoolPreference> sidewaysInstantPickupProvider =
    detail::boolProvider("sidewaysInstantPickupProvider", "sideways_instant_pickup", false);

const state::NotifierProvider<BoolPreference> cardDetailsMenuProvider =
    detail::boolProvider("cardDetailsMenuProvider", "card_details_menu", false);

const state::NotifierProvider<BoolPreference> deckFrontViewEnabledProvider =
    detail::boolProvider("deckFrontViewEnabledProvider", "deck_front_view_enabled", true);

const state::NotifierProvider<BoolPreference> frontHistoryCollapsedProvider =
    detail::boolProvider("frontHistoryCollapsedProvider", "front_history_collapsed", false);

const state::NotifierProvider<BoolPreference> organizeByLegalNameProvider =
    detail::boolProvider("organizeByLegalNameProvider", "organize_by_legal_name", false);

const state::NotifierProvider<PreferenceNotifier<std::set<std::string>>> collectionStateProvider =
    detail::preferenceProvider<std::set<std::string>>("collectionStateProvider", [] {
        // The parser takes the list whole or not at all, so one entry that is not a text leaves
        // the set at its empty default.
        return prefs::jsonDef<std::set<std::string>>("collection_seen_bases", {}, parseTextSet,
                                                     encodeTextSet);
    });

const state::NotifierProvider<PreferenceNotifier<ObservationMap>> systemObservationProvider =
    detail::preferenceProvider<ObservationMap>("systemObservationProvider", [] {
        return prefs::jsonDef<ObservationMap>("system_observation_viewed", {}, parseObservationMap,
                                              encodeObservationMap);
    });

const state::NotifierProvider<EnumPreference<FrontActionMode>> frontActionModeProvider =
    detail::enumProvider<FrontActionMode>("frontActionModeProvider", "front_action_mode",
                                          FrontActionMode::AddToFront);

const state::NotifierProvider<BoolPreference> frontConfirmationProvider = detail::boolProvider(
    "frontConfirmationProvider", "front_confirmation", true, LoadGuard::UnlessTouched);

const state::NotifierProvider<FrontActivityEnabledNotifier> frontActivityEnabledProvider{
    "frontActivityEnabledProvider"};

const state::NotifierProvider<BoolPreference> discordPresenceEnabledProvider =
    detail::boolProvider("discordPresenceEnabledProvider", "discord_presence_enabled", false);

const state::NotifierProvider<BoolPreference> autoDefaultMemberTagsProvider =
    detail::boolProvider("autoDefaultMemberTagsProvider", "auto_default_member_tags", false);

const state::NotifierProvider<BoolPreference> preserveLocalEditsProvider =
    detail::boolProvider("preserveLocalEditsProvider", "preserve_local_edits", true);

const state::NotifierProvider<BoolPreference> proxyTagAuthoringProvider =
    detail::boolProvider("proxyTagAuthoringProvider", "proxy_tag_authoring", true);

// The four tag import switches share one notifier class and differ only in the file key they pass
// to it.
const state::NotifierProvider<KeyedFlagNotifier> importTagsPluralkitProvider{
    "importTagsPluralkitProvider",
    [] { return std::make_unique<KeyedFlagNotifier>("import_tags_pluralkit"); }};

const state::NotifierProvider<KeyedFlagNotifier> importTagsSimplyPluralProvider{
    "importTagsSimplyPluralProvider",
    [] { return std::make_unique<KeyedFlagNotifier>("import_tags_simplyplural"); }};

const state::NotifierProvider<KeyedFlagNotifier> importTagsFloralityProvider{
    "importTagsFloralityProvider",
    [] { return std::make_unique<KeyedFlagNotifier>("import_tags_florality"); }};

const state::NotifierProvider<KeyedFlagNotifier> importTagsAmpersandProvider{
    "importTagsAmpersandProvider",
    [] { return std::make_unique<KeyedFlagNotifier>("import_tags_ampersand"); }};

const state::NotifierProvider<PreferenceNotifier<PkImportOptions>> pkImportOptionsProvider =
    detail::preferenceProvider<PkImportOptions>("pkImportOptionsProvider", [] {
        auto definition = prefs::jsonDef<PkImportOptions>(
            "pk_import_options", {}, parsePkImportOptions, encodePkImportOptions);
        // Options set while the stored ones load are kept: the setter moves the change counter,
        // and runLoad then drops what it read.
        definition.guard = LoadGuard::UnlessChanged;
        return definition;
    });

const state::NotifierProvider<BoolPreference> watchDirectPushEnabledProvider =
    detail::boolProvider("watchDirectPushEnabledProvider", "watch_direct_push_enabled", true);

const state::NotifierProvider<TerminologyNotifier> terminologyProvider{"terminologyProvider"};

const state::NotifierProvider<PkBackgroundSyncEnabledNotifier> pkBackgroundSyncEnabledProvider{
    "pkBackgroundSyncEnabledProvider"};

const state::AsyncProvider<NotificationPreferences> notificationPreferencesProvider{
    "notificationPreferencesProvider", [](state::Ref ref) -> QCoro::Task<NotificationPreferences> {
        // The store is read and not watched, so a later write does not refresh this by itself.
        // That is why saveNotificationPreferences invalidates the provider.
        co_return loadNotificationPreferences(*ref.read(preferenceStoreProvider));
    }};

const state::NotifierProvider<EnumPreference<KeyboardNavStyle>> keyboardNavStyleProvider =
    detail::enumProvider<KeyboardNavStyle>("keyboardNavStyleProvider", "keyboard_nav_style",
                                           KeyboardNavStyle::Off);

const state::NotifierProvider<BoolPreference> keyboardTextFieldKeysProvider =
    detail::boolProvider("keyboardTextFieldKeysProvider", "keyboard_nav_text_field_keys", true);

const state::NotifierProvider<BoolPreference> keyboardCancelLeavesScreenProvider =
    detail::boolProvider("keyboardCancelLeavesScreenProvider", "keyboard_nav_cancel_leaves_screen",
                         true);

const state::NotifierProvider<PreferenceNotifier<int64_t>> keySequenceTimeoutProvider =
    detail::preferenceProvider<int64_t>("keySequenceTimeoutProvider", [] {
        // As with the pickup delay, these bounds cover loading and clampKeySequenceTimeout covers
        // setting, and they must agree. A stored 100 loads as 300, and an absent entry gives 700.
        auto definition = prefs::intDef("keyboard_nav_sequence_ms", 700, 300, 2000);
        definition.normalize = clampKeySequenceTimeout;
        return definition;
    });

const state::NotifierProvider<EnumPreference<TableLayoutMode>> tableLayoutModeProvider =
    detail::enumProvider<TableLayoutMode>("tableLayoutModeProvider", "table_layout_mode",
                                          TableLayoutMode::Slide, LoadGuard::UnlessTouched);

const state::AsyncProvider<TimelineViewMode> timelineViewModeProvider{
    "timelineViewModeProvider", [](state::Ref ref) -> QCoro::Task<TimelineViewMode> {
        co_return loadTimelineViewMode(*ref.read(preferenceStoreProvider));
    }};

const state::NotifierProvider<SwitcherControllerNotifier> switcherControllerProvider{
    "switcherControllerProvider"};

const state::NotifierProvider<BoolPreference> wizmodeUnlockedProvider =
    detail::boolProvider("wizmodeUnlockedProvider", "wizmode_unlocked", false);

const state::Provider<std::vector<BetaTrack>> availableUpdateTracksProvider{
    "availableUpdateTracksProvider", [](state::Ref& ref) {
        // Stable is in the list whatever the switch says. narrowed() relies on that when it falls
        // back to it.
        std::vector<BetaTrack> tracks{BetaTrack::Stable, BetaTrack::Beta};
        // Watched, so flipping the switch rebuilds this list and, through it, the selected track.
        if (ref.watch(wizmodeUnlockedProvider)) tracks.push_back(BetaTrack::Private);
        return tracks;
    }};

const state::NotifierProvider<SelectedBetaTrackNotifier> selectedBetaTrackProvider{
    "selectedBetaTrackProvider"};

const state::NotifierProvider<BoolPreference> hasSeenTourProvider =
    detail::boolProvider("hasSeenTourProvider", "has_seen_tour", false);

const state::NotifierProvider<BoolPreference> doziTutorialsEnabledProvider =
    detail::boolProvider("doziTutorialsEnabledProvider", "dozi_tutorials_enabled", true);

const state::NotifierProvider<PreferenceNotifier<std::set<std::string>>> doziSeenViewsProvider =
    detail::preferenceProvider<std::set<std::string>>("doziSeenViewsProvider", [] {
        // Built by hand because the value is kept as a list of texts and not as JSON text inside a
        // text, which is what jsonDef would write.
        return PreferenceDef<std::set<std::string>>{
            "dozi_seen_views",
            {},
            [](const PreferenceStore& s,
               const std::string& k) -> std::optional<std::set<std::string>> {
                auto list = s.getStringList(k);
                if (!list) return std::nullopt;
                // Repeated names collapse here. The write then stores the names in the set's
                // sorted order, whatever order the file had.
                return std::set<std::string>(list->begin(), list->end());
            },
            [](PreferenceStore& s, std::string k, std::set<std::string> v) {
                return s.setStringList(std::move(k), {v.begin(), v.end()});
            }};
    });

const state::NotifierProvider<BoolPreference> wizmodeChipHiddenProvider =
    detail::boolProvider("wizmodeChipHiddenProvider", "wizmode_chip_hidden", false);

const state::NotifierProvider<BoolPreference> orchardUnlockedProvider =
    detail::boolProvider("orchardUnlockedProvider", "orchard_unlocked", false);

const state::NotifierProvider<BoolPreference> orchardEnabledProvider =
    detail::boolProvider("orchardEnabledProvider", "orchard_enabled", false);

const state::NotifierProvider<EnumPreference<OrchardTheme>> orchardThemeProvider =
    detail::enumProvider<OrchardTheme>("orchardThemeProvider", "orchard_theme",
                                       OrchardTheme::Woodland);

const state::NotifierProvider<PreferenceNotifier<std::optional<double>>> fuzzPerItemEmaProvider =
    detail::preferenceProvider<std::optional<double>>("fuzzPerItemEmaProvider", [] {
        // The two layers of optional mean different things: an outer none says the file gave
        // nothing usable and keeps the default, while an inner none is a value of its own, no
        // average yet.
        return PreferenceDef<std::optional<double>>{
            "fuzz_per_item_ms_ema", std::nullopt,
            [](const PreferenceStore& s,
               const std::string& k) -> std::optional<std::optional<double>> {
                auto v = s.getDouble(k);
                // The finite test is needed beside the comparison, since NaN <= 0 is false and
                // would pass. Zero and negative figures are refused as well, so a loaded average
                // is a positive finite number.
                if (!v || !std::isfinite(*v) || *v <= 0) return std::nullopt;
                return std::optional<double>(*v);
            },
            [](PreferenceStore& s, std::string k, std::optional<double> v) {
                // None is stored by removing the key, so the next load finds nothing and stays at
                // the default, which is none too.
                return v ? s.setDouble(std::move(k), *v) : s.remove(std::move(k));
            }};
    });

}  // namespace tambrel
