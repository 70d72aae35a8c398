/*
 * Tests how PluralKit front conflicts and failed pushes are put before the user, with a word
 * translator standing in for the app's language. The fixture fills an active system with two
 * members, and the conflict dialog turns PluralKit ids into their names. The last test reports
 * failures through a provider and waits for the matching snack bar. Dialogs and bars are real
 * widgets, so events must be drained or waited for before they are looked at.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>

#include "core/preferences/preference_providers.h"
#include "fronts/pending_front_conflict.h"
#include "graph/graph_test_util.h"
#include "history/history_test_support.h"
#include "pluralkit/pk_front_pushes.h"
#include "pluralkit/ui/front_sync_dialogs.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "testing/word_translator.h"
#include "widgets/snack_bar.h"

namespace tambrel::pluralkit::ui {
namespace {

using graph::NodeType;
using graph::testing::node;

// The cards name each side's fronters in the app's language: a member by its shown name, an id
// no member holds as unknown, sorted as shown.
class ConflictFronterNamesTest : public history::testing::HistoryFixture {
protected:
    // The base set-up comes first, then the preferences are opened, since the container takes its
    // preference store from them.
    void SetUp() override {
        HistoryFixture::SetUp();
        prefs.open();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            preferenceStoreProvider.overrideWithValue(prefs.get())});
        const auto store = load(systems::testing::address(0x10));
        // Has both a name and a display name, so a test can tell which one is shown: "Ziggy", not
        // "Zed".
        store->upsertNode(
            node("m1", NodeType::Member, R"({"name":"Zed","displayName":"Ziggy","pkId":"zzzzz"})"));
        // Has no display name, so its plain name "Ash" is the one to show.
        store->upsertNode(node("m2", NodeType::Member, R"({"name":"Ash","pkId":"aaaaa"})"));
        // Makes the system with these two members the active one, under the address it was loaded
        // with.
        registry().setActive(systems::testing::address(0x10));
    }
    void TearDown() override {
        // Flushed before the base fixture is taken down.
        prefs.flush();
        HistoryFixture::TearDown();
    }

    tambrel::testing::MemoryPreferences prefs;
};

TEST_F(ConflictFronterNamesTest, EachSideIsNamedInTheAppsLanguage) {
    // Created before the dialog, so the translation is in place when the names are made.
    tambrel::testing::WordTranslator words({{"Unknown (%1)", QStringLiteral("Unbekannt (%1)")}});
    fronts::PendingFrontConflict conflict;
    // Given out of order, and "qqqqq" belongs to no member. The expected list is sorted by the
    // text shown: "Ash", "Unbekannt (qqqqq)", "Ziggy".
    conflict.pkFronterIds = {"zzzzz", "qqqqq", "aaaaa"};
    conflict.localPkIds = {};
    conflict.pkSwitchTimeMs = 1'772'878'000'000;
    FrontSyncConflictDialog dialog(*container, conflict);
    EXPECT_EQ(dialog.names(true),
              (QStringList{QStringLiteral("Ash"), QStringLiteral("Unbekannt (qqqqq)"),
                           QStringLiteral("Ziggy")}));
    // The local side has no ids, so it lists no names at all, not even an unknown one.
    EXPECT_TRUE(dialog.names(false).isEmpty());
    tambrel::testing::drainEvents();
}

// Each name sits on a small pill as wide as its text, not on the card's bare ground.
TEST_F(ConflictFronterNamesTest, NamesAreDrawnAsSmallChips) {
    fronts::PendingFrontConflict conflict;
    conflict.pkFronterIds = {"aaaaa"};
    conflict.pkSwitchTimeMs = 1'772'878'000'000;
    FrontSyncConflictDialog dialog(*container, conflict);
    // Wide enough to tell a chip that fits its text from one stretched across the card.
    dialog.resize(700, 500);
    dialog.show();
    tambrel::testing::drainEvents();
    QLabel* chip = nullptr;
    // Searched inside the PluralKit card alone, so a label elsewhere in the dialog cannot be taken
    // for the chip.
    for (QLabel* label :
         dialog.findChild<QWidget*>(QStringLiteral("pkCard"))->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("Ash")) chip = label;
    }
    ASSERT_NE(chip, nullptr);
    QWidget* card = dialog.findChild<QWidget*>(QStringLiteral("pkCard"));
    // A label stretched over the card's width would fail here.
    EXPECT_LT(chip->width(), card->width() / 2);
    const QImage drawn = dialog.grab().toImage();
    // This point lies 3 pixels in from the chip's left edge at half its height; the next lies 6
    // pixels past its right edge, on the card.
    const QPoint inside = chip->mapTo(&dialog, QPoint(3, chip->height() / 2));
    const QPoint beside = chip->mapTo(&dialog, QPoint(chip->width() + 6, chip->height() / 2));
    // The image is measured in device pixels and the points are not, so they are scaled: at a
    // ratio of 2, (10, 20) becomes (20, 40). Different colours mean the chip has a ground of its
    // own.
    EXPECT_NE(drawn.pixelColor(inside * drawn.devicePixelRatio()),
              drawn.pixelColor(beside * drawn.devicePixelRatio()));
}

// A push that failed behind the user's back is told in the app's language, PluralKit's own words
// set into their sentence.
TEST_F(ConflictFronterNamesTest, AFailedPushIsToldInTheAppsLanguage) {
    tambrel::testing::WordTranslator words({
        {"PluralKit error - %1", QStringLiteral("PluralKit-Fehler: %1")},
        {"Connection failed - check your network and try again.",
         QStringLiteral("Keine Verbindung.")},
    });
    QWidget host;
    host.resize(600, 400);
    // Owned by the host widget through its parent, so it is not deleted by hand.
    auto* snacks = new widgets::SnackBarHost(&host, clock);
    // Bound before a failure is reported, so the reports below have a listener.
    bindFrontSyncDialogs(&host, *container);
    host.show();
    struct Case {
        SyncFailure failure;
        QString said;
    } cases[] = {
        {{SyncFailureKind::pluralKitSaid, "Switch not found"},
         QStringLiteral("PluralKit-Fehler: Switch not found")},
        {{SyncFailureKind::connection, {}}, QStringLiteral("Keine Verbindung.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said.toStdString());
        container->notifier(pkPushFailureProvider).report(c.failure);
        // The text is compared as well, because in the second round the bar of the first may still
        // be up.
        tambrel::testing::waitUntil(
            [&] { return snacks->current() && snacks->current()->definition().text == c.said; });
        // Stops the test here if the wait ended without a bar, before the pointer is used.
        ASSERT_NE(snacks->current(), nullptr);
        EXPECT_EQ(snacks->current()->definition().text, c.said);
        // Cleared so that the next round starts with no failure reported.
        container->notifier(pkPushFailureProvider).clear();
    }
}

}  // namespace
}  // namespace tambrel::pluralkit::ui
