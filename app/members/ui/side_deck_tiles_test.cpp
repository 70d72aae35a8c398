/*
 * Drives the real conflict tile, reject button and template tile with mouse clicks inside a
 * fixture window, then checks their texts, their visibility and the data left in two stores. Work
 * that would finish at once is held open, either by the fixture's file gates or by a button whose
 * click ends a coroutine, so that the busy state can be observed. The hold is then released, and
 * spinUntil() waits for the widget to become idle again before the final checks. Conflicts are
 * written as JSON with fields on the outside and sources inside, which is the shape that the
 * counts depend on.
 */
#include "members/ui/side_deck_tiles.h"

#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

#include <QtCore/QVariantAnimation>
#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "images/ui/member_avatar.h"
#include "members/ui/members_ui_test_support.h"
#include "widgets/english_plurals.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"

namespace tambrel::members::ui {
namespace {

using graph::NodeType;
using graph::testing::J;
using graph::testing::node;
using testing::spinUntil;

// The outer keys of `conflicts` are fields and the inner keys are sources, so
// {"name":{"X":1,"Y":2}} is one conflicting field with two sources. The name is derived from the
// id: "m1" becomes "Name m1".
graph::Member memberWith(const char* id, const char* conflicts, bool archived = false) {
    graph::Member m;
    m.id = id;
    m.name = std::string("Name ") + id;
    m.fieldConflicts = J(conflicts);
    m.archived = archived;
    return m;
}

// Adds the plural forms to the fixture. They are in place before a test body builds its first
// widget, because the expected texts tell "1 field" from "2 fields".
class SideDeckTilesTest : public testing::MembersUiFixture {
protected:
    void SetUp() override {
        testing::MembersUiFixture::SetUp();
        widgets::EnglishPlurals::install();  // as the application does at start
    }
};

// Each case pairs an entry with the texts that its tile must show. The m2 entry holds three source
// values but only two fields, hence "2 fields", and its badge lists Import first although the
// literal starts with PluralKit. In m3 the source Simply Plural occurs under two fields and is
// shown once. The active system's name "Home" never appears in the line, while "Other" does.
TEST_F(SideDeckTilesTest, AConflictTileCountsFieldsOnceAndNamesOtherSystems) {
    struct Case {
        const char* name;
        ConflictMemberEntry entry;
        const char* badge;
        const char* line;
        bool archivedMark;
    };
    const Case cases[] = {
        {"one field in the active system",
         {a, true, memberWith("m1", R"({"name":{"PluralKit":"x"}})"), "Home"},
         "PLURALKIT",
         "1 field differ",
         false},
        {"two sources of one field count once, sources sorted",
         {a, true,
          memberWith("m2", R"({"name":{"PluralKit":"x","Import":"y"},"desc":{"Import":1}})"),
          "Home"},
         "IMPORT \u00B7 PLURALKIT",
         "2 fields differ",
         false},
        {"another system shows its name",
         {b, false,
          memberWith("m3", R"({"a":{"Simply Plural":1},"b":{"Simply Plural":2},"c":{"X":3}})",
                     true),
          "Other"},
         "SIMPLY PLURAL \u00B7 X",
         "3 fields \u00B7 Other",
         true},
        {"another system without a name reads differ",
         {b, false, memberWith("m4", R"({"a":{"X":1}})"), ""},
         "X",
         "1 field differ",
         false},
    };
    for (const Case& c : cases) {
        int taps = 0;
        // The tile is a local with the window as its parent. It goes away at the end of each
        // iteration, before the window does, and Qt then takes it off the parent's child list, so
        // it is not deleted twice.
        FieldConflictTile tile(
            c.entry, [&] { ++taps; }, window.get());
        tile.show();
        EXPECT_EQ(tile.badge()->text(), QString::fromUtf8(c.badge)) << c.name;
        EXPECT_EQ(tile.countLabel()->text(), QString::fromUtf8(c.line)) << c.name;
        EXPECT_EQ(tile.archivedMark() != nullptr, c.archivedMark) << c.name;
        // The click goes to the surface rather than to a label, since the surface is what carries
        // the tile's callback.
        QTest::mouseClick(tile.surface(), Qt::LeftButton);
        EXPECT_EQ(taps, 1) << c.name;
    }
}

// Checks both ends of the glow first, then the animation that moves between them.
TEST_F(SideDeckTilesTest, TheGlowPulsesForthAndBackWithoutEnd) {
    const ConflictGlow low = conflictGlowAt(0);
    const ConflictGlow high = conflictGlowAt(1);
    EXPECT_DOUBLE_EQ(low.borderOpacity, 0.35);
    EXPECT_DOUBLE_EQ(high.borderOpacity, 0.80);
    EXPECT_DOUBLE_EQ(low.shadowOpacity, 0.08);
    EXPECT_DOUBLE_EQ(high.shadowOpacity, 0.28);
    EXPECT_DOUBLE_EQ(low.blurRadius, 6);
    EXPECT_DOUBLE_EQ(high.blurRadius, 14);
    FieldConflictTile tile(
        {a, true, memberWith("m1", R"({"name":{"X":1}})"), ""}, [] {}, window.get());
    EXPECT_EQ(tile.glow()->loopCount(), -1);
    // One loop covers both directions: 1100 ms up and 1100 ms down. The peak 1.0 lies at half time
    // and the end value is 0.0, so the next loop starts where the last one stopped and the glow
    // doesn't jump. A loop count of -1 means that Qt repeats it until it is stopped.
    EXPECT_EQ(tile.glow()->duration(), 2200);
    EXPECT_DOUBLE_EQ(tile.glow()->keyValueAt(0.5).toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(tile.glow()->endValue().toDouble(), 0.0);
}

TEST_F(SideDeckTilesTest, TheConfirmationCountsFieldsAndMembersWithPlurals) {
    // One field with two sources is one decision for the user, so it counts as 1 and both nouns
    // stay singular.
    EXPECT_EQ(RejectAllConflictsButton::confirmationText(
                  {{a, true, memberWith("m1", R"({"name":{"X":1,"Y":2}})"), ""}}),
              "This keeps your current values for 1 conflicting field across 1 member. This "
              "can't be undone.");
    // Fields are added up per member: 2 for m1 and 1 for m2 make 3. The field "name" occurs in
    // both members and is counted for each of them.
    EXPECT_EQ(RejectAllConflictsButton::confirmationText(
                  {{a, true, memberWith("m1", R"({"name":{"X":1},"desc":{"X":1}})"), ""},
                   {b, false, memberWith("m2", R"({"name":{"X":1}})"), ""}}),
              "This keeps your current values for 3 conflicting fields across 2 members. This "
              "can't be undone.");
}

// Members of two systems: each is rejected in its own system, every source of every field,
// after the confirmation; cancelling changes nothing and a tap while busy is ignored.
TEST_F(SideDeckTilesTest, RejectAllKeepsEveryCurrentValueInEachMembersOwnSystem) {
    // Both stores hold a member with the same id "m1" but different conflicts. The id alone can't
    // tell them apart, so a rejection sent to the wrong system would show up in the checks at the
    // end.
    storeA->upsertNode(node("m1", NodeType::Member,
                            R"({"name":"Ash","fieldConflicts":{"name":{"PluralKit":"Ashe",)"
                            R"("Import":"Asha"}}})"));
    storeB->upsertNode(node("m1", NodeType::Member,
                            R"({"name":"Bo","fieldConflicts":{"pronouns":{"Import":"he"}}})"));
    const std::vector<ConflictMemberEntry> entries = {
        {a, true, memberWith("m1", R"({"name":{"PluralKit":"Ashe","Import":"Asha"}})"), "Home"},
        {b, false, memberWith("m1", R"({"pronouns":{"Import":"he"}})"), "Other"},
    };
    RejectAllConflictsButton button(*container, entries, window.get());
    button.show();
    // Clicks the button and waits until the dialog is found and visible. The pointer stays null if
    // no dialog turns up, which is why each caller asserts on it before use.
    const auto openDialog = [&]() -> QDialog* {
        QTest::mouseClick(button.button(), Qt::LeftButton);
        QDialog* dialog = nullptr;
        spinUntil([&] {
            dialog = window->findChild<QDialog*>("rejectAllConflictsDialog");
            return dialog != nullptr && dialog->isVisible();
        });
        return dialog;
    };

    QDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->findChild<QLabel*>("rejectAllConflictsText")
                    ->text()
                    .contains("2 conflicting fields across 2 members"));
    dialog->reject();
    // The cancelled dialog has to be gone before the next openDialog(), which searches by object
    // name and could otherwise return the old one.
    spinUntil([&] { return window->findChild<QDialog*>("rejectAllConflictsDialog") == nullptr; });
    // The size counts fields: "name" is the single entry, with its two sources beneath it.
    EXPECT_EQ(storeA->nodeById("m1")->properties.json().at("fieldConflicts").size(), 1u);
    EXPECT_FALSE(button.isBusy());

    // Set before the confirming click, so that the file work of the rejection parks in files.gates
    // and the button can be inspected while it is busy.
    files.hold = true;
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton*>("rejectAllConfirm"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !files.gates.empty(); }));
    EXPECT_TRUE(button.isBusy());
    EXPECT_FALSE(button.button()->isVisible());
    // click() is used because the button is hidden at this point. If the tap were not ignored, it
    // would ask for a second dialog, which the count after the run looks for.
    button.button()->click();  // ignored while busy
    files.hold = false;
    // The gates are released on every turn of the loop, not just once, so that work which parks
    // later can't stall the run.
    ASSERT_TRUE(spinUntil([&] {
        files.releaseAll();
        return !button.isBusy();
    }));
    EXPECT_EQ(window->findChildren<QDialog*>("rejectAllConflictsDialog").size(), 0);

    const Json& first = storeA->nodeById("m1")->properties.json();
    EXPECT_EQ(first.at("name"), "Ash");
    EXPECT_EQ(first.at("fieldConflicts"), Json::object());
    // A rejected value moves from fieldConflicts to dismissedConflicts under the same field and
    // source, while the current name "Ash" stays.
    EXPECT_EQ(first.at("dismissedConflicts"),
              J(R"({"name":{"PluralKit":"Ashe","Import":"Asha"}})"));
    const Json& second = storeB->nodeById("m1")->properties.json();
    EXPECT_EQ(second.at("fieldConflicts"), Json::object());
    EXPECT_EQ(second.at("dismissedConflicts"), J(R"({"pronouns":{"Import":"he"}})"));
    EXPECT_TRUE(undoLabels().empty());  // not an undo step, as the dialog says
}

TEST_F(SideDeckTilesTest, ATemplateTileRunsOneUseAtATimeAndKeepsItsActionsButton) {
    graph::Member tpl;
    tpl.id = "t1";
    tpl.name = "Template name";
    int uses = 0;
    int actions = 0;
    QPushButton gate;  // the use completes when this is clicked
    // The coroutine suspends on the gate's signal, so the tile stays in its applying state until
    // the test clicks the gate.
    MemberTemplateTile tile(
        tpl,
        [&]() -> QCoro::Task<void> {
            ++uses;
            co_await qCoro(&gate, &QPushButton::clicked);
        },
        [&] { ++actions; }, window.get());
    tile.show();
    EXPECT_EQ(tile.nameLabel()->text(), "Template name");  // no display name: the name
    EXPECT_EQ(tile.hintLabel()->text(), "Tap to use");
    // The actions button reads as "more", not as a settings control.
    const QColor muted = widgets::toQColor(widgets::currentThemeLook().textSecondary);
    EXPECT_EQ(tile.actionsButton()->icon().pixmap(16).toImage(),
              widgets::icon(widgets::IconKind::MoreHoriz, muted, 16).pixmap(16).toImage());

    QTest::mouseClick(tile.surface(), Qt::LeftButton);
    EXPECT_TRUE(tile.isApplying());
    EXPECT_EQ(tile.hintLabel()->text(), QString::fromUtf8("Applying\u2026"));
    EXPECT_TRUE(tile.spinner()->isVisible());
    EXPECT_FALSE(tile.avatar()->isVisible());
    // The second tap arrives while the first use is still suspended, so `uses` must remain 1.
    QTest::mouseClick(tile.surface(), Qt::LeftButton);
    EXPECT_EQ(uses, 1);
    QTest::mouseClick(tile.actionsButton(), Qt::LeftButton);
    EXPECT_EQ(actions, 1);

    gate.click();
    ASSERT_TRUE(spinUntil([&] { return !tile.isApplying(); }));
    EXPECT_EQ(tile.hintLabel()->text(), "Tap to use");
    QTest::mouseClick(tile.actionsButton(), Qt::LeftButton);
    EXPECT_EQ(actions, 2);
    // A tap after completion starts a new use, which shows that the tile became idle again and
    // wasn't merely relabelled.
    QTest::mouseClick(tile.surface(), Qt::LeftButton);
    EXPECT_EQ(uses, 2);
    gate.click();
    ASSERT_TRUE(spinUntil([&] { return !tile.isApplying(); }));

    tpl.displayName = "Shown";
    MemberTemplateTile shown(tpl, nullptr, nullptr, window.get());
    EXPECT_EQ(shown.nameLabel()->text(), "Shown");
}

TEST_F(SideDeckTilesTest, TheTemplateBadgeSitsOnATintOfTheAccent) {
    graph::Member tpl;
    tpl.id = "t1";
    tpl.name = "Template name";
    MemberTemplateTile tile(tpl, nullptr, nullptr, window.get());
    // The tile is in no layout here, so it needs its own size before it can be drawn and sampled.
    tile.resize(tile.sizeHint());
    tile.show();
    QLabel* badge = tile.badgeLabel();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), "TEMPLATE");
    EXPECT_GE(badge->font().weight(), QFont::Bold);
    const QImage picture = tile.grab().toImage();
    const QPoint topLeft = badge->mapTo(&tile, QPoint(0, 0));
    // Above the letters inside the badge, and on the card just past the badge.
    const QColor onBadge = picture.pixelColor(topLeft + QPoint(badge->width() / 2, 1));
    // Six pixels to the right of the badge at half its height, a spot that shows the card's own
    // background.
    const QColor onCard =
        picture.pixelColor(topLeft + QPoint(badge->width() + 6, badge->height() / 2));
    const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
    // Adds up the differences of the three channels: (10, 20, 30) against (13, 18, 30) gives 3 + 2
    // + 0 = 5. Comparing distances avoids fixing an exact tint, so the check holds whatever accent
    // the theme uses.
    const auto distance = [&](const QColor& c) {
        return std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) +
               std::abs(c.blue() - accent.blue());
    };
    EXPECT_NE(onBadge, onCard);
    EXPECT_LT(distance(onBadge), distance(onCard));
}

}  // namespace
}  // namespace tambrel::members::ui
