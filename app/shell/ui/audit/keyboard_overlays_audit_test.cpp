// The search palette, the "Keyboard shortcuts" sheet and the card table's help open over a
// screen rather than as a route, so the route audit never meets them. Here each is opened over a window in each look
// and checked like a route. Pictures go to <build>/screenshots/audit/keys-*.png.

#include <gtest/gtest.h>

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "deck/ui/keyboard_shortcuts_overlay.h"
#include "fronts/front_queries.h"
#include "fronts/front_time_format.h"
#include "fronts/tag_providers.h"
#include "journal/journal_queries.h"
#include "members/member_order.h"
#include "shell/ui/audit/window_audit.h"
#include "systems/clock_provider.h"
#include "table/ui/command_palette.h"
#include "table/ui/keyboard_cheat_sheet.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/window_shortcuts.h"

namespace tambrel::shell::audit {
namespace {

// Seeds two members, two tags, a journal entry and a live front, then opens the search palette,
// the shortcuts sheet and the card table's help over a window once per look. SetUp puts the
// records into a container through provider overrides, so the palette searches fixed data. The
// test runs check after each piece is on screen, and the findings gathered across the looks are
// judged by a single expectation at the end. The container holds pointers to the clock and the
// preferences, so both must outlive it.
class KeyboardOverlaysAudit : public WindowAudit<::testing::Test> {
protected:
    KeyboardOverlaysAudit() : WindowAudit(QStringLiteral("keys")) {}
    void SetUp() override {
        prefs.open();
        graph::Member luna;
        luna.id = "m1";
        luna.name = "Luna";
        luna.pronouns = "she/her";
        luna.hasColor = true;
        luna.color = 0xFF7E57C2;
        // Luna has a colour and pronouns while this member has neither and a very long name, so
        // the palette meets both a full record and a sparse one.
        graph::Member lunaria;
        lunaria.id = "m2";
        lunaria.name = "Lunaria with a rather long name that has to be cut somewhere";
        graph::TagRecord parent;
        parent.id = "t0";
        parent.label = "Moons";
        graph::TagRecord tag;
        tag.id = "t1";
        tag.label = "Luna's circle";
        tag.symbol = "☾";
        tag.parentId = "t0";
        journal::JournalEntry entry;
        entry.id = "j1";
        entry.title = "Luna by the lake";
        entry.content =
            "We walked along the water until the light went, and talked about the "
            "garden for a long while.";
        graph::FrontEvent event;
        event.id = "f1";
        event.memberIds = {"m1", "m2"};
        event.isLive = true;
        event.customStatus = "resting";
        // Given as local wall-clock time, so the start stays 09:30 in the time zone of whichever
        // machine runs the test, while the instant behind it differs.
        event.start = fronts::instantOfLocal({2026, 3, 5, 9, 30});
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            members::membersProvider.overrideWithValue(std::vector<graph::Member>{luna, lunaria}),
            fronts::allTagsProvider.overrideWithValue(std::vector<graph::TagRecord>{parent, tag}),
            journal::journalEntriesProvider.overrideWithValue(
                std::vector<journal::JournalEntry>{entry}),
            fronts::frontHistoryProvider.overrideWithValue(std::vector<graph::FrontEvent>{event}),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock))});
    }
    void TearDown() override {
        // The container goes first because its overrides point at prefs and the clock; the base
        // class's own clean-up runs last.
        container.reset();
        prefs.flush();
        WindowAudit::TearDown();
    }

    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    std::unique_ptr<state::Container> container;
};

TEST_F(KeyboardOverlaysAudit, ThePaletteAndTheShortcutsSheetInEveryLook) {
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        QWidget top;
        tambrel::ui::setContainerOf(&top, container.get());
        themeWindow(top, look);
        top.resize(1000, 800);
        top.show();
        auto* palette = table::ui::openCommandPalette(&top, *container, {}, {});
        for (int i = 0; i < 4; ++i) tambrel::testing::drainEvents();
        // Time on the fake clock moves by calls like this one, so without it the palette would be
        // checked while still coming in. The clock is shared by the looks and keeps moving forward
        // from one to the next.
        clock.advance(table::ui::CommandPalette::kEntranceMs);  // past the entrance
        palette->field()->setText(QStringLiteral("lun"));
        tambrel::testing::drainEvents();
        // The letters "lun" stand in both member names, the tag label and the journal title, and
        // the front has them through its members; the parent tag "Moons" does not match. New seed
        // records can change this count.
        ASSERT_EQ(palette->results().all.size(), 5u);
        check(top, QStringLiteral("palette"), look);
        palette->field()->setText(QStringLiteral("nobody"));
        tambrel::testing::drainEvents();
        check(top, QStringLiteral("palette-no-matches"), look);
        // The palette lies over top, which is checked again further down for the card table's
        // help, so it must be gone by then.
        delete palette;

        for (const KeyboardNavStyle style : {KeyboardNavStyle::Vim, KeyboardNavStyle::Emacs}) {
            // The sheet is a child of top but lives on the stack. It is destroyed at the end of
            // this block, before top, so top never tries to delete it.
            table::ui::KeyboardShortcutsDialog sheet(style, Terminology(), &top);
            themeWindow(sheet, look);
            sheet.show();
            tambrel::testing::drainEvents();
            check(sheet,
                  style == KeyboardNavStyle::Vim ? QStringLiteral("shortcuts-vim")
                                                 : QStringLiteral("shortcuts-emacs"),
                  look);
        }
        // The Vim sections once more after the Emacs ones, through the sheet's own segment.
        table::ui::KeyboardShortcutsDialog switched(KeyboardNavStyle::Emacs, Terminology(), &top);
        themeWindow(switched, look);
        switched.show();
        tambrel::testing::drainEvents();
        switched.cheatSheet()->vimSegment()->click();
        tambrel::testing::drainEvents();
        ASSERT_EQ(switched.cheatSheet()->shown(), KeyboardNavStyle::Vim);
        check(switched, QStringLiteral("shortcuts-vim-after-emacs"), look);

        // The card table's own help over the deck, with the window's shortcuts listed as the
        // root view registers them.
        QObject owner;
        widgets::WindowShortcutRegistry::instance().add(
            &owner, {"redo",
                     {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                      QKeySequence(Qt::CTRL | Qt::Key_Y)},
                     QStringLiteral("Redo the change undone last")});
        auto* overlay = new deck::ui::KeyboardShortcutsOverlay(QStringLiteral("Deck"), [] {}, &top);
        overlay->setGeometry(top.rect());
        // A child made after its parent was shown stays hidden until it is shown itself, and no
        // layout sizes it, hence the geometry set by hand.
        overlay->show();
        tambrel::testing::drainEvents();
        check(top, QStringLiteral("card-table-help"), look);
        delete overlay;
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
