/*
 * Runs the settings actions against a preference store on an in-memory file system and compares
 * the live state with what reached the file. A fixture opens the store in a writable or a refusing
 * form and builds a container whose store provider points at it. Most tests walk a table of cases
 * and reopen the store for each, so no case sees another's values. Delays run on a fake clock that
 * moves only when a test advances it, and events that are still queued are delivered by draining
 * the loop. The order of starting a task, looking at the state and then finishing the task is part
 * of what is tested.
 */
#include "shell/settings_actions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "core/errors.h"
#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "testing/fake_clock.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"

namespace tambrel::shell {
namespace {

using state::Container;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

const QString kPath = "/support/preferences.json";

// A preferences file holding `json` and a container over it.
class SettingsActions : public ::testing::Test {
protected:
    void open(const std::string& json) {
        // The old container must go before `store` is replaced below, since it holds a plain
        // pointer to that store.
        close();
        // An earlier openReadOnly may have left renames refused, because `fs` is kept from one
        // open to the next.
        fs.refuseRenames = false;
        fs.set_contents(kPath.toStdString(), base::to_bytes(json));
        // The contents are put in place before this call, because opening is what reads them.
        store = runTask(PreferenceStore::open(kPath, &fs));
        container = std::make_unique<Container>(
            std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(store.get())});
    }
    // A store that refuses every write: its unreadable file could not be set aside.
    void openReadOnly(std::vector<state::Override> extra = {}) {
        close();
        fs.set_contents(kPath.toStdString(), base::to_bytes("{broken"));
        fs.set_contents(kPath.toStdString() + ".unreadable", base::to_bytes("taken"));
        // Set before the store opens, since it is during opening that the broken file would be
        // moved aside. The name it would move to is also already taken.
        fs.refuseRenames = true;
        store = runTask(PreferenceStore::open(kPath, &fs));
        // Added to the caller's overrides, so a test can replace other providers, such as the
        // permission channel, without dealing with the store.
        extra.push_back(preferenceStoreProvider.overrideWithValue(store.get()));
        container = std::make_unique<Container>(std::move(extra));
    }
    // The writable counterpart of openReadOnly for tests that bring their own overrides; the file
    // starts as an empty object.
    void openWith(std::vector<state::Override> extra) {
        close();
        fs.refuseRenames = false;
        fs.set_contents(kPath.toStdString(), base::to_bytes("{}"));
        store = runTask(PreferenceStore::open(kPath, &fs));
        extra.push_back(preferenceStoreProvider.overrideWithValue(store.get()));
        container = std::make_unique<Container>(std::move(extra));
    }
    void SetUp() override { open("{}"); }
    void TearDown() override { close(); }
    void close() {
        // The container goes first because it refers to the store. Draining then lets queued work
        // finish while the store still exists, and the flush writes out what is pending. On the
        // very first open both pointers are null, which reset() and the check below allow.
        container.reset();
        drainEvents();
        if (store) (void)runTask(store->flush());
    }
    // The stored JSON value of `key` (null when absent).
    Json stored(const std::string& key) {
        // Reads the file and not the store, so it shows only what was really written; tests flush
        // before they call it. It needs parseable contents, so it does not suit the "{broken" file
        // of openReadOnly. A file that cannot be read gives null, just like an absent key.
        auto bytes = fs.read_file(kPath.toStdString());
        if (!bytes.ok()) return Json();
        Json file = Json::parse(std::string(bytes.value().begin(), bytes.value().end()));
        return file.contains(key) ? file[key] : Json();
    }

    // A memory file system whose renames can be made to fail, which is how a test gets a store
    // that refuses writes. With the flag off, it passes the rename on to the base class.
    struct Files : tambrel::testing::MemoryFileSystem {
        bool refuseRenames = false;
        base::Status rename_file(const std::string& from, const std::string& to) override {
            if (refuseRenames) return base::Error::io_error("refused");
            return MemoryFileSystem::rename_file(from, to);
        }
    };
    // Declared before the store, which keeps a pointer to it. Members are destroyed in reverse
    // order, so the container goes first, then the store, then the files.
    Files fs;
    std::unique_ptr<PreferenceStore> store;
    std::unique_ptr<Container> container;
};

// Each setter: what it is given, the state it leaves (as JSON, to compare across types) and
// the value in the file.
TEST_F(SettingsActions, EachSetterSetsItsStateAndStoresItsKeyWithItsClamp) {
    struct Case {
        const char* name;
        // Calling `act` only starts the setter and hands back its task; the loop decides when to
        // finish it, so it can look at the state in between.
        std::function<QCoro::Task<void>(Container&)> act;
        std::function<Json(Container&)> state;
        const char* key;
        Json expected;  // both the state and the stored value
    };
    auto read = [](const auto& provider) {
        // The returned lambda refers to the provider and does not copy it, so it may be used only
        // with providers that outlive the table.
        return [&provider](Container& c) { return Json(c.read(provider)); };
    };
    auto readEnum = [](const auto& provider) {
        // Enums are compared by name because the file holds them as text, which lets one expected
        // value serve both the state and the file.
        return [&provider](Container& c) { return Json(std::string(enumName(c.read(provider)))); };
    };
    // The clamped settings are tried outside their range and on a bound: 250 becomes 300, 2001
    // becomes 2000, and 2.0 stays 2.0. Where the default is known from the next test, the chosen
    // value differs from it, for example false for card dragging, whose default is true, so a
    // setter that did nothing would fail.
    const Case cases[] = {
        {"zoom in range", [](Container& c) { return setZoomScale(c, 1.25); },
         read(zoomScaleProvider), "zoom_scale", 1.25},
        {"zoom below", [](Container& c) { return setZoomScale(c, 0.1); }, read(zoomScaleProvider),
         "zoom_scale", 0.5},
        {"zoom above", [](Container& c) { return setZoomScale(c, 40.0); }, read(zoomScaleProvider),
         "zoom_scale", 2.0},
        {"zoom at the top", [](Container& c) { return setZoomScale(c, 2.0); },
         read(zoomScaleProvider), "zoom_scale", 2.0},
        {"delay -10", [](Container& c) { return setPickupDelay(c, -10); },
         read(pickupDelayMsProvider), "pickup_delay_ms", 0},
        {"delay 2500", [](Container& c) { return setPickupDelay(c, 2500); },
         read(pickupDelayMsProvider), "pickup_delay_ms", 2000},
        {"delay 2000", [](Container& c) { return setPickupDelay(c, 2000); },
         read(pickupDelayMsProvider), "pickup_delay_ms", 2000},
        {"delay 0", [](Container& c) { return setPickupDelay(c, 0); }, read(pickupDelayMsProvider),
         "pickup_delay_ms", 0},
        {"sequence 250", [](Container& c) { return setKeySequenceTimeout(c, 250); },
         read(keySequenceTimeoutProvider), "keyboard_nav_sequence_ms", 300},
        {"sequence 2001", [](Container& c) { return setKeySequenceTimeout(c, 2001); },
         read(keySequenceTimeoutProvider), "keyboard_nav_sequence_ms", 2000},
        {"sequence 300", [](Container& c) { return setKeySequenceTimeout(c, 300); },
         read(keySequenceTimeoutProvider), "keyboard_nav_sequence_ms", 300},
        {"card dragging", [](Container& c) { return setCardDraggingEnabled(c, false); },
         read(cardDraggingEnabledProvider), "card_dragging_enabled", false},
        {"grab handle", [](Container& c) { return setInstantGrabHandle(c, true); },
         read(instantGrabHandleProvider), "instant_grab_handle", true},
        {"center zone", [](Container& c) { return setCenterGrabZone(c, true); },
         read(centerGrabZoneProvider), "center_grab_zone", true},
        {"sideways", [](Container& c) { return setSidewaysInstantPickup(c, true); },
         read(sidewaysInstantPickupProvider), "sideways_instant_pickup", true},
        {"details menu", [](Container& c) { return setCardDetailsMenu(c, true); },
         read(cardDetailsMenuProvider), "card_details_menu", true},
        {"nav style", [](Container& c) { return setKeyboardNavStyle(c, KeyboardNavStyle::Emacs); },
         readEnum(keyboardNavStyleProvider), "keyboard_nav_style", "emacs"},
        {"text field keys", [](Container& c) { return setKeyboardTextFieldKeys(c, false); },
         read(keyboardTextFieldKeysProvider), "keyboard_nav_text_field_keys", false},
        {"cancel leaves", [](Container& c) { return setKeyboardCancelLeavesScreen(c, false); },
         read(keyboardCancelLeavesScreenProvider), "keyboard_nav_cancel_leaves_screen", false},
        {"flavour", [](Container& c) { return setMarkdownFlavor(c, MarkdownFlavor::Gfm); },
         readEnum(markdownFlavorProvider), "markdown_flavor", "gfm"},
        {"auto tags", [](Container& c) { return setAutoDefaultMemberTags(c, true); },
         read(autoDefaultMemberTagsProvider), "auto_default_member_tags", true},
        {"proxy tags", [](Container& c) { return setProxyTagAuthoring(c, false); },
         read(proxyTagAuthoringProvider), "proxy_tag_authoring", false},
        {"import pk",
         [](Container& c) { return setImportTags(c, TagImportSource::PluralKit, false); },
         read(importTagsPluralkitProvider), "import_tags_pluralkit", false},
        {"import sp",
         [](Container& c) { return setImportTags(c, TagImportSource::SimplyPlural, false); },
         read(importTagsSimplyPluralProvider), "import_tags_simplyplural", false},
        {"import florality",
         [](Container& c) { return setImportTags(c, TagImportSource::Florality, false); },
         read(importTagsFloralityProvider), "import_tags_florality", false},
        {"import ampersand",
         [](Container& c) { return setImportTags(c, TagImportSource::Ampersand, false); },
         read(importTagsAmpersandProvider), "import_tags_ampersand", false},
        {"front confirmation", [](Container& c) { return setFrontConfirmation(c, false); },
         read(frontConfirmationProvider), "front_confirmation", false},
        {"pk import options",
         [](Container& c) {
             // The two fields get different values, so mixing them up would show in both the state
             // and the stored text.
             return setPkImportOptions(c, PkImportOptions{true, false});
         },
         [](Container& c) { return encodePkImportOptions(c.read(pkImportOptionsProvider)); },
         "pk_import_options", R"({"setFront":true,"syncMemberDetails":false})"},
    };
    for (const auto& k : cases) {
        open("{}");
        QCoro::Task<void> task = k.act(*container);
        // The state changes before the write is awaited.
        const Json early = k.state(*container);
        // Finishes the write. A refusal would throw SettingNotSavedError here and fail the test.
        runTask(std::move(task));
        (void)runTask(store->flush());
        // These options are stored as a string that itself contains JSON, while the state is read
        // as an object. The expected string is therefore parsed for the state and compared as it
        // is with the file.
        if (std::string(k.key) == "pk_import_options") {
            EXPECT_EQ(early, Json::parse(k.expected.get<std::string>())) << k.name;
        } else {
            EXPECT_EQ(early, k.expected) << k.name;
        }
        EXPECT_EQ(stored(k.key), k.expected) << k.name;

        // Refused by the file: the state changes all the same, and the action says so.
        openReadOnly();
        QCoro::Task<void> refused = k.act(*container);
        // Taken before the task is finished and compared again after the throw, which proves that
        // a refused write does not roll the state back.
        const Json session = k.state(*container);
        // The refusal surfaces only when the task is run to its end; the call two lines up does
        // not throw it.
        EXPECT_THROW(runTask(std::move(refused)), SettingNotSavedError) << k.name;
        EXPECT_EQ(k.state(*container), session) << k.name;
        if (std::string(k.key) == "pk_import_options") {
            EXPECT_EQ(session, Json::parse(k.expected.get<std::string>())) << k.name;
        } else {
            EXPECT_EQ(session, k.expected) << k.name;
        }
    }
}

// What a stored value reads as: a value of the wrong type (an integer is not a real number, nor
// a real number a whole one) gives the default; one out of range is clamped.
TEST_F(SettingsActions, StoredValuesOfTheWrongTypeOrRangeAreNeverAppliedRaw) {
    struct Case {
        const char* stored;
        std::function<Json(Container&)> read;
        Json expected;
    };
    auto read = [](const auto& provider) {
        return [&provider](Container& c) { return Json(c.read(provider)); };
    };
    // The type is checked before the range. The integer 2 would be a valid zoom, yet it gives the
    // default 1.0 because it is not a real number, and 700.0 gives 500 because it is not a whole
    // one. In contrast, 5000 has the right type and is clamped to 2000. Enum names must match in
    // case, so "Vim" reads as "off".
    const Case cases[] = {
        {R"({"zoom_scale":40.0})", read(zoomScaleProvider), 2.0},
        {R"({"zoom_scale":0.1})", read(zoomScaleProvider), 0.5},
        {R"({"zoom_scale":1.5})", read(zoomScaleProvider), 1.5},
        {R"({"zoom_scale":2})", read(zoomScaleProvider), 1.0},
        {R"({"zoom_scale":"2.0"})", read(zoomScaleProvider), 1.0},
        {R"({"pickup_delay_ms":5000})", read(pickupDelayMsProvider), 2000},
        {R"({"pickup_delay_ms":-10})", read(pickupDelayMsProvider), 0},
        {R"({"pickup_delay_ms":700.0})", read(pickupDelayMsProvider), 500},
        {R"({"pickup_delay_ms":true})", read(pickupDelayMsProvider), 500},
        {R"({"keyboard_nav_sequence_ms":150})", read(keySequenceTimeoutProvider), 300},
        {R"({"keyboard_nav_sequence_ms":5000})", read(keySequenceTimeoutProvider), 2000},
        {R"({"keyboard_nav_sequence_ms":"fast"})", read(keySequenceTimeoutProvider), 700},
        {R"({"card_dragging_enabled":"no"})", read(cardDraggingEnabledProvider), true},
        {R"({"import_tags_pluralkit":0})", read(importTagsPluralkitProvider), true},
        {R"({"keyboard_nav_style":"Vim"})",
         [](Container& c) { return Json(std::string(enumName(c.read(keyboardNavStyleProvider)))); },
         "off"},
        {R"({"markdown_flavor":3})",
         [](Container& c) { return Json(std::string(enumName(c.read(markdownFlavorProvider)))); },
         "simplyPlural"},
    };
    for (const auto& k : cases) {
        open(k.stored);
        (void)k.read(*container);
        // The read above starts the holder and may still show a value from before its load.
        // Draining lets the load finish, so the second read is the one that counts.
        drainEvents();
        EXPECT_EQ(k.read(*container), k.expected) << k.stored;
    }
}

// A choice made while the first load still runs is the one that stays, for both guards.
TEST_F(SettingsActions, AChoiceMadeDuringTheFirstLoadOutlivesTheLoad) {
    // Both stored values are the opposite of what the test chooses, so a load that overwrote a
    // choice would be noticed. The options are escaped because they are stored as JSON inside a
    // string.
    open(R"({"front_confirmation":false,"pk_import_options":"{\"setFront\":false}"})");
    (void)container->read(frontConfirmationProvider);
    (void)container->read(pkImportOptionsProvider);
    // The two reads above have started the loads and nothing has been drained since, so both
    // choices fall into the time before the loads end.
    QCoro::Task<void> confirm = setFrontConfirmation(*container, true);
    QCoro::Task<void> options = setPkImportOptions(*container, PkImportOptions{true, false});
    runTask(std::move(confirm));
    runTask(std::move(options));
    // Gives any load that is still waiting its chance to finish before the final state is checked.
    drainEvents();
    EXPECT_TRUE(container->read(frontConfirmationProvider));
    // The extra parentheses keep the comma inside the braces from being taken as a separator of
    // macro arguments.
    EXPECT_EQ(container->read(pkImportOptionsProvider), (PkImportOptions{true, false}));
}

// A permission channel with a set answer, or a failure, counting its calls.
class CannedChannel final : public NotificationPermissionChannel {
public:
    explicit CannedChannel(std::optional<Json> answer) : m_answer(std::move(answer)) {}
    QCoro::Task<Json> invoke(std::string method, Json arguments) override {
        // Recorded before the failure below, so a call that fails is counted too.
        calls.push_back(method + " " + toJsonText(arguments));
        // An absent answer means that the channel fails. A present answer that holds a JSON null
        // is returned like any other value.
        if (!m_answer) throw IoError("no handler for tambrel/notifications");
        co_return *m_answer;
    }
    std::vector<std::string> calls;

private:
    std::optional<Json> m_answer;
};

// The front display switch run as the notifications page runs it: what is stored, what the
// switch shows and what the page's status says.
TEST_F(SettingsActions, FrontDisplaySwitchAsksStoresAndReports) {
    using Kind = NotificationSettingsStatus::Kind;
    struct Case {
        const char* name;
        bool turnOn;
        std::optional<Json> answer;  // none: the channel fails
        bool writable;
        Json stored;  // null: untouched
        bool shown;
        const char* failure;  // empty: the run succeeds
    };
    // "no answer" and "no handler" differ: the first is an answer of null, which counts as a
    // refusal with the blocked sentence, and the second is a channel error, whose own text reaches
    // the page. "turning off" also has a failing channel, so it would fail if the switch asked at
    // all.
    const Case cases[] = {
        {"granted", true, Json(true), true, true, true, ""},
        {"refused", true, Json(false), true, Json(), false, kFrontPermissionBlocked},
        {"no answer", true, Json(), true, Json(), false, kFrontPermissionBlocked},
        {"odd answer", true, Json("yes"), true, Json(), false, kFrontPermissionBlocked},
        {"no handler", true, std::nullopt, true, Json(), false,
         "no handler for tambrel/notifications"},
        {"granted, write refused", true, Json(true), false, Json(), false,
         "Front display setting could not be saved."},
        {"turning off asks nothing", false, std::nullopt, true, false, false, ""},
    };
    for (const auto& k : cases) {
        // Kept under its concrete type so that the recorded calls can be read afterwards; the
        // override gets the same object as a pointer to the base class.
        auto channel = std::make_shared<CannedChannel>(k.answer);
        std::vector<state::Override> overrides{
            notificationPermissionChannelProvider.overrideWithValue(
                std::shared_ptr<NotificationPermissionChannel>(channel))};
        if (k.writable) {
            openWith(std::move(overrides));
        } else {
            openReadOnly(std::move(overrides));
        }
        (void)container->read(frontActivityEnabledProvider);
        // Lets the stored value settle after the read above, so that a late load cannot interfere
        // with the switch.
        drainEvents();
        // The page: it watches the status while it is shown.
        NotificationSettingsStatus status;
        // The subscription stands for the open page. The status provider is disposed of when
        // nobody watches it, so without this listener there would be no lasting status to check.
        auto page = container->listen(notificationSettingsStatusProvider,
                                      [&](const NotificationSettingsStatus& s) { status = s; });
        const bool turnOn = k.turnOn;
        // The runner catches what the switch throws, so runTask does not throw here and the
        // failure can be seen only in `status`. The container member is bound by an init capture
        // because a member cannot be captured by its own name.
        runTask(runNotificationSettingAction(*container, [&container = container, turnOn] {
            return setFrontDisplayEnabled(*container, turnOn);
        }));
        (void)runTask(store->flush());
        EXPECT_EQ(container->read(frontActivityEnabledProvider), k.shown) << k.name;
        // With refused writes the file still holds "{broken", which stored() could not parse.
        if (k.writable) {
            EXPECT_EQ(stored("front_activity_enabled"), k.stored) << k.name;
        }
        const std::string failure = k.failure;
        EXPECT_EQ(status.kind, failure.empty() ? Kind::Idle : Kind::Failed) << k.name;
        EXPECT_EQ(status.message, failure) << k.name;
        if (k.turnOn) {
            // Compares the whole list, so it checks both the argument and that the question was
            // asked exactly once.
            EXPECT_EQ(channel->calls,
                      std::vector<std::string>{R"(requestPermission {"front":true})"})
                << k.name;
        } else {
            EXPECT_TRUE(channel->calls.empty()) << k.name;
        }
    }
}

// Overlapping changes on the notifications page: whichever ends last, only the newest run's
// outcome is shown; a run that ends after the page closed shows nothing.
TEST_F(SettingsActions, OnlyTheNewestNotificationChangeReports) {
    using Kind = NotificationSettingsStatus::Kind;
    // Two runs with their own lengths and outcomes. `midway` is the status after the shorter one
    // ended, `kind` and `message` the status after both.
    struct Case {
        const char* name;
        int64_t firstMs, secondMs;  // when each run ends
        bool firstFails, secondFails;
        Kind midway;  // once the earlier of the two ended
        Kind kind;
        const char* message;
    };
    // In "older fails last" run 2 ends at 50 ms and sets Idle; run 1 fails at 100 ms and is
    // dropped because the status is no longer Busy. In "newer ends last" run 1 ends at 50 ms, but
    // the status carries token 2, so it stays Busy until run 2 fails at 100 ms.
    const Case cases[] = {
        {"older fails last", 100, 50, true, false, Kind::Idle, Kind::Idle, ""},
        {"older succeeds last", 100, 50, false, true, Kind::Failed, Kind::Failed, "second"},
        {"newer ends last", 50, 100, true, true, Kind::Busy, Kind::Failed, "second"},
    };
    for (const auto& k : cases) {
        open("{}");
        tambrel::testing::FakeClock clock;
        NotificationSettingsStatus status;
        std::vector<Kind> seen;
        auto page = container->listen(notificationSettingsStatusProvider,
                                      [&](const NotificationSettingsStatus& s) {
                                          status = s;
                                          seen.push_back(s.kind);
                                      });
        auto run = [&clock](int64_t ms, bool fails, const char* text) {
            // The captures of a coroutine lambda live in the lambda and not in the coroutine's
            // frame. This works because runNotificationSettingAction keeps its own copy of the
            // action while it runs.
            return [&clock, ms, fails, text]() -> QCoro::Task<void> {
                co_await clock.delay(ms);
                if (fails) throw StateError(QString::fromUtf8(text));
            };
        };
        // Both runs start before the clock moves, and in this order, so the second one holds the
        // newer token whatever the lengths are.
        QCoro::Task<void> first =
            runNotificationSettingAction(*container, run(k.firstMs, k.firstFails, "first"));
        QCoro::Task<void> second =
            runNotificationSettingAction(*container, run(k.secondMs, k.secondFails, "second"));
        // Moves to 50 ms in every case, the moment when just one of the runs has ended.
        clock.advance(std::min(k.firstMs, k.secondMs));
        drainEvents();
        EXPECT_EQ(status.kind, k.midway) << k.name;
        // Brings the clock to 150 ms, past the end of the longer run at 100 ms.
        clock.advance(100);
        runTask(std::move(first));
        runTask(std::move(second));
        EXPECT_EQ(status.kind, k.kind) << k.name;
        EXPECT_EQ(status.message, k.message) << k.name;
        // The last notification sent must agree as well: a dropped ending may not announce another
        // status after the right one.
        EXPECT_EQ(seen.back(), k.kind) << k.name;
    }

    // Closed before the run ended: the status goes with the page, and the run's end is dropped.
    open("{}");
    tambrel::testing::FakeClock clock;
    // Held in an optional so that the subscription can be ended in the middle of the test, as
    // closing the page would do.
    auto page = std::make_optional(container->listen(notificationSettingsStatusProvider,
                                                     [](const NotificationSettingsStatus&) {}));
    QCoro::Task<void> late =
        runNotificationSettingAction(*container, [&clock]() -> QCoro::Task<void> {
            co_await clock.delay(10);
            throw StateError("late");
        });
    // The page must be gone, and its disposal delivered by the drain, before the clock lets the
    // action fail; otherwise the failure would still be reported.
    page.reset();
    drainEvents();
    clock.advance(10);
    runTask(std::move(late));
    // Nobody watches any more, so this read shows a fresh idle status with no trace of "late". The
    // line above also shows that the failure did not escape from the runner.
    EXPECT_EQ(container->read(notificationSettingsStatusProvider), NotificationSettingsStatus{});
}

TEST_F(SettingsActions, EndingTheCardTourClearsTheStepBeforeItIsStored) {
    std::optional<int> step = 2;
    QCoro::Task<void> ending = markCardSettingsTourSeen(*container, [&step] { step.reset(); });
    // Checked before the task is finished: the step is cleared within the call, not after the
    // write.
    EXPECT_FALSE(step.has_value());
    runTask(std::move(ending));
    (void)runTask(store->flush());
    EXPECT_EQ(stored("card_settings_tour_seen"), true);
}

// Each step: the text before and after a change, or a wait; the tests run so far.
TEST(IntegrationTokenRetest, APasteIsTestedOnceShortlyAfter) {
    // One move in a scripted session. A null `after` makes it a wait; otherwise it is a text
    // change and `waitMs` is not used.
    struct Step {
        const char* before;
        const char* after;  // null: wait `waitMs`
        int64_t waitMs;
        int testsSoFar;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // "paste" checks the delay to the millisecond: nothing at 349, the test at 350. In "second
    // paste while one waits" the waits of 200 and 150 ms add up to 350 from the first paste, so
    // the test runs then, and no second one follows. In "cleared before it fires" the timer still
    // fires, but finds an empty field.
    const Case cases[] = {
        {"paste", {{"", "tok-123", 0, 0}, {nullptr, nullptr, 349, 0}, {nullptr, nullptr, 1, 1}}},
        {"typing one character", {{"tok", "tok1", 0, 0}, {nullptr, nullptr, 1000, 0}}},
        {"a two-byte character typed", {{"tok", "tok\u00e9", 0, 0}, {nullptr, nullptr, 1000, 0}}},
        {"deleting", {{"token", "", 0, 0}, {nullptr, nullptr, 1000, 0}}},
        {"second paste while one waits",
         {{"", "ab", 0, 0},
          {nullptr, nullptr, 200, 0},
          {"ab", "abcdef", 0, 0},
          {nullptr, nullptr, 150, 1},
          {nullptr, nullptr, 1000, 1}}},
        {"paste after the test ran",
         {{"", "ab", 0, 0},
          {nullptr, nullptr, 350, 1},
          {"ab", "abcd", 0, 1},
          {nullptr, nullptr, 350, 2}}},
        {"cleared before it fires",
         {{"", "abc", 0, 0}, {"abc", "", 0, 0}, {nullptr, nullptr, 350, 0}}},
        {"only spaces pasted", {{"", "   ", 0, 0}, {nullptr, nullptr, 350, 0}}},
    };
    for (const auto& k : cases) {
        tambrel::testing::FakeClock clock;
        std::string text;
        int tests = 0;
        // The field's text is returned from the variable at the time of the call, so later steps
        // change what a waiting test will find.
        IntegrationTokenRetest retest(
            clock, [&text] { return text; }, [&tests] { ++tests; });
        for (const Step& step : k.steps) {
            if (step.after != nullptr) {
                // The field changes before it is reported, so the variable already holds the new
                // text if the timer fires.
                text = step.after;
                retest.retestIntegrationToken(step.before, step.after);
            } else {
                clock.advance(step.waitMs);
            }
            EXPECT_EQ(tests, step.testsSoFar) << k.name;
        }
    }
    // Gone before it fired: nothing runs.
    tambrel::testing::FakeClock clock;
    int tests = 0;
    {
        // Lives only in this inner block, so it is destroyed while its timer is still waiting.
        IntegrationTokenRetest retest(
            clock, [] { return std::string("abc"); }, [&tests] { ++tests; });
        retest.retestIntegrationToken("", "abc");
    }
    // Goes well past the 350 ms delay. A timer that had not been cancelled would fire now and call
    // into the destroyed object.
    clock.advance(1000);
    EXPECT_EQ(tests, 0);
}

TEST_F(SettingsActions, EveryFlavourHasItsOwnDescription) {
    EXPECT_EQ(markdownFlavorDescription(MarkdownFlavor::SimplyPlural),
              "GFM with hard line breaks - matches PK and SP exports.");
    // Mfm gets its text after the switch and not from a case of its own, so this checks that the
    // path gives a different sentence from Gfm's.
    EXPECT_NE(markdownFlavorDescription(MarkdownFlavor::Mfm),
              markdownFlavorDescription(MarkdownFlavor::Gfm));
}

}  // namespace
}  // namespace tambrel::shell
