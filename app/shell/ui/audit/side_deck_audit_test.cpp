// The side deck's fan and open panel lie over the deck's screens rather than being routes of
// their own: here each is shown with staged cards and checked like a route in each look.
// Pictures go to <build>/screenshots/audit/sidedeck-*.png.

#include <gtest/gtest.h>

#include <QtWidgets/QVBoxLayout>

#include "core/preferences/preference_notifier.h"
#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "deck/side_deck_store.h"
#include "deck/ui/side_deck_fan.h"
#include "deck/ui/side_deck_panel.h"
#include "shell/ui/audit/window_audit.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::shell::audit {
namespace {

// Stages a side deck with two cards and a record, lays the fan and the panel over one window, and
// audits that window once filled and once emptied in each look. The fan, the panel and the test
// all work on the same container, so a change made through the deck's notifier reaches both
// widgets once events have run. Each look gets a fresh window, but the deck outlives it and has to
// be refilled before the next round.
class SideDeckAudit : public WindowAudit<::testing::Test> {
protected:
    SideDeckAudit() : WindowAudit(QStringLiteral("sidedeck")) {}
    void SetUp() override {
        prefs.open();
        // The store must be opened before it is handed over here, because the container takes the
        // raw pointer that prefs.get() returns.
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get())});
        stage();
    }
    // Two parked cards (one cut) and a record.
    void stage() {
        auto& deck = container->notifier(deck::sideDeckProvider);
        // Builds one card. The display name and avatar are left blank in each, while name,
        // pronouns, colour and source vary, so the two calls below cover a short name with
        // pronouns and a long one without.
        const auto card = [](const char* id, const char* name, const char* pronouns,
                             const char* color, const char* system, deck::SideDeckOp op) {
            deck::SideDeckItem item;
            item.ref = graph::CardRef{"", graph::CardKind::Member, id};
            item.op = op;
            item.sourceSystemName = system;
            item.snapshot = Json::object({{"name", name},
                                          {"displayName", ""},
                                          {"pronouns", pronouns},
                                          {"color", color},
                                          {"avatarUrl", ""}});
            return item;
        };
        (void)deck.addItem(card("m1", "Luna", "she/her", "#7e57c2", "Moonlit Choir",
                                deck::SideDeckOp::Copy));
        (void)deck.addItem(card("m2", "Rowan of the long western shore", "", "#2e7d32",
                                "Ferry Crew", deck::SideDeckOp::Cut));
        (void)deck.addRecord(deck::SideDeckItemKind::Record, "Garden tag",
                             Json::object({{"id", "t1"}}), std::string("Ferry Crew"),
                             std::string("tags"));
    }
    void TearDown() override {
        // The container goes first because it holds a pointer into prefs; flushing afterwards also
        // covers what was written while it closed.
        container.reset();
        prefs.flush();
        WindowAudit::TearDown();
    }

    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    std::unique_ptr<state::Container> container;
};

TEST_F(SideDeckAudit, TheFanAndThePanelInEveryLook) {
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        // Declared inside the loop, so the window and the fan and panel it owns are destroyed at
        // the end of each round, before the container they refer to.
        QWidget top;
        tambrel::ui::setContainerOf(&top, container.get());
        themeWindow(top, look);
        top.resize(900, 420);
        auto* column = new QVBoxLayout(&top);
        column->addStretch(1);
        auto* fan = new deck::ui::SideDeckFan(*container, [] {}, clock);
        column->addWidget(fan, 0, Qt::AlignRight);
        auto* panel = new deck::ui::SideDeckPanel(*container, clock);
        column->addWidget(panel);
        top.show();
        // Several passes, since handling one batch of events can queue another, such as a layout
        // after a rebuild.
        for (int i = 0; i < 4; ++i) tambrel::testing::drainEvents();
        // Two cards plus one record make three rows. In later looks this also proves that the deck
        // was refilled.
        ASSERT_EQ(panel->rows().size(), 3u);
        check(top, QStringLiteral("fan-and-panel"), look);
        // The same widgets stay open while the deck empties under them, so this checks the change
        // to the empty state and not only a panel that was built empty.
        container->notifier(deck::sideDeckProvider).clear();
        for (int i = 0; i < 2; ++i) tambrel::testing::drainEvents();
        check(top, QStringLiteral("empty"), look);
        // Puts the three items back for the next look; without this its row count would be 0 and
        // the assertion would stop the test.
        stage();
    }
    // Checked once after the loop, so a finding in one look doesn't keep the remaining looks from
    // being audited.
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
