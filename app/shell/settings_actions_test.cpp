#include "shell/settings_actions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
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
        close();
        fs.set_contents(kPath.toStdString(), base::to_bytes(json));
        store = runTask(PreferenceStore::open(kPath, &fs));
        container = std::make_unique<Container>(
            std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(store.get())});
    }
    void SetUp() override { open("{}"); }
    void TearDown() override { close(); }
    void close() {
        container.reset();
        drainEvents();
        if (store) (void)runTask(store->flush());
    }
    // The stored JSON value of `key` (null when absent).
    Json stored(const std::string& key) {
        auto bytes = fs.read_file(kPath.toStdString());
        if (!bytes.ok()) return Json();
        Json file = Json::parse(std::string(bytes.value().begin(), bytes.value().end()));
        return file.contains(key) ? file[key] : Json();
    }

    tambrel::testing::MemoryFileSystem fs;
    std::unique_ptr<PreferenceStore> store;
    std::unique_ptr<Container> container;
};

// Each setter: what it is given, the state it leaves (as JSON, to compare across types) and
// the value in the file.
TEST_F(SettingsActions, EachSetterSetsItsStateAndStoresItsKeyWithItsClamp) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>(Container&)> act;
        std::function<Json(Container&)> state;
        const char* key;
        Json expected;  // both the state and the stored value
    };
    auto read = [](const auto& provider) {
        return [&provider](Container& c) { return Json(c.read(provider)); };
    };
    auto readEnum = [](const auto& provider) {
        return [&provider](Container& c) { return Json(std::string(enumName(c.read(provider)))); };
    };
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
        runTask(std::move(task));
        (void)runTask(store->flush());
        if (std::string(k.key) == "pk_import_options") {
            EXPECT_EQ(early, Json::parse(k.expected.get<std::string>())) << k.name;
        } else {
            EXPECT_EQ(early, k.expected) << k.name;
        }
        EXPECT_EQ(stored(k.key), k.expected) << k.name;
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
        drainEvents();
        EXPECT_EQ(k.read(*container), k.expected) << k.stored;
    }
}

// A choice made while the first load still runs is the one that stays, for both guards.
TEST_F(SettingsActions, AChoiceMadeDuringTheFirstLoadOutlivesTheLoad) {
    open(R"({"front_confirmation":false,"pk_import_options":"{\"setFront\":false}"})");
    (void)container->read(frontConfirmationProvider);
    (void)container->read(pkImportOptionsProvider);
    QCoro::Task<void> confirm = setFrontConfirmation(*container, true);
    QCoro::Task<void> options = setPkImportOptions(*container, PkImportOptions{true, false});
    runTask(std::move(confirm));
    runTask(std::move(options));
    drainEvents();
    EXPECT_TRUE(container->read(frontConfirmationProvider));
    EXPECT_EQ(container->read(pkImportOptionsProvider), (PkImportOptions{true, false}));
}

TEST_F(SettingsActions, EveryFlavourHasItsOwnDescription) {
    EXPECT_EQ(markdownFlavorDescription(MarkdownFlavor::SimplyPlural),
              "GFM with hard line breaks - matches PK and SP exports.");
    EXPECT_NE(markdownFlavorDescription(MarkdownFlavor::Mfm),
              markdownFlavorDescription(MarkdownFlavor::Gfm));
}

}  // namespace
}  // namespace tambrel::shell
