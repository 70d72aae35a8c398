/*
 * Drives the section inside a shown window with a real state container, through simulated drags,
 * direct list changes and a mouse click. The tests act, let events run with spin(), and then
 * compare the kept list, the rows and the zone's text or height. The fixture is built anew for
 * each test, so each starts with its own container and nothing kept.
 */
#include "deck/ui/deck_card_ref_section.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "core/state/state_container.h"
#include "deck/deck_card_refs.h"
#include "journal/ui/journal_card_row.h"
#include "widgets/card_drop_target.h"
#include "widgets/carried_card.h"
#include "widgets/drop_zone_areas.h"

namespace tambrel::deck::ui {
namespace {

using graph::CardKind;
using graph::CardRef;

// The ref's first field stays empty, so the expected refs and the ones passed to remove() in these
// tests leave it empty too.
widgets::Carried carrying(CardKind kind, std::string id) {
    widgets::Carried carried;
    carried.card.ref = CardRef{"", kind, std::move(id)};
    return carried;
}

// Runs several rounds because handling one event can post another, such as a layout request after
// a rebuild.
void spin() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

// No system is loaded: the tag and journal rows show their stand-in texts.
class DeckCardRefSectionTest : public ::testing::Test {
protected:
    // The window has no layout, so the section is sized by hand. It must be shown and settled
    // before a test reads the zone's geometry or maps its centre to the screen.
    void SetUp() override {
        window = std::make_unique<QWidget>();
        section = new DeckCardRefSection(container, window.get());
        section->resize(400, 300);
        window->resize(400, 300);
        window->show();
        spin();
    }
    std::vector<CardRef> kept() { return container.read(deckCardRefsProvider); }

    // Declared before the window so that it is destroyed after it: the section, a child of the
    // window, holds a reference to this container.
    state::Container container;
    std::unique_ptr<QWidget> window;
    DeckCardRefSection* section = nullptr;
};

// With nothing kept the zone is the box that invites a drop; once the list has entries it
// shrinks to a thin gap, and grows back into the box while a card it takes hovers.
TEST_F(DeckCardRefSectionTest, TheZoneIsABoxUntilSomethingIsKeptThenAGapUntilACardHovers) {
    widgets::PinnedCardDropZone* zone = section->dropZone();
    ASSERT_NE(zone, nullptr);
    EXPECT_TRUE(section->entries().empty());
    EXPECT_FALSE(zone->isCompact());
    EXPECT_EQ(zone->text(), QStringLiteral("Drop zone"));
    EXPECT_GT(zone->height(), widgets::PinnedCardDropZone::kCompactHeight);

    // Taken while the zone is still the tall box; after the drop it has shrunk, so later moves
    // work out the centre again.
    const QPointF inside = zone->mapToGlobal(QPointF(zone->rect().center()));
    const widgets::Carried tag = carrying(CardKind::Tag, "t1");
    ASSERT_TRUE(zone->dragEnter(tag));
    // Entering only asks whether the card is taken; the hover text is checked after a move over
    // the zone.
    zone->dragMove(tag, inside);
    spin();
    EXPECT_EQ(zone->text(), QStringLiteral("Drop into deck"));
    zone->dragDrop(tag, inside);
    spin();
    ASSERT_EQ(section->entries().size(), 1u);
    EXPECT_TRUE(zone->isCompact());
    EXPECT_TRUE(zone->text().isEmpty());
    EXPECT_EQ(zone->height(), widgets::PinnedCardDropZone::kCompactHeight);

    // A member card is refused and leaves the gap as it is.
    const widgets::Carried member = carrying(CardKind::Member, "m1");
    EXPECT_FALSE(zone->dragEnter(member));
    zone->dragMove(member, zone->mapToGlobal(QPointF(zone->rect().center())));
    spin();
    EXPECT_EQ(zone->height(), widgets::PinnedCardDropZone::kCompactHeight);
    zone->dragLeave();

    const widgets::Carried journal = carrying(CardKind::JournalEntry, "j1");
    ASSERT_TRUE(zone->dragEnter(journal));
    zone->dragMove(journal, zone->mapToGlobal(QPointF(zone->rect().center())));
    spin();
    EXPECT_EQ(zone->text(), QStringLiteral("Drop into deck"));
    EXPECT_GT(zone->height(), widgets::PinnedCardDropZone::kCompactHeight);
    // Leaves without a drop, so j1 never enters the list and t1 remains the only kept card. That
    // is why removing t1 below is enough to empty the section.
    zone->dragLeave();
    spin();
    EXPECT_EQ(zone->height(), widgets::PinnedCardDropZone::kCompactHeight);

    // Removing the last kept card brings the box back.
    container.notifier(deckCardRefsProvider).remove({"", CardKind::Tag, "t1"});
    spin();
    EXPECT_TRUE(section->entries().empty());
    EXPECT_EQ(zone->text(), QStringLiteral("Drop zone"));
}

// All the cards share the id "x1", so the kept entries differ by kind alone. Six drags give three
// accepted drops and two rows, because the second tag equals the first.
TEST_F(DeckCardRefSectionTest, OnlyTagAndJournalCardsAreTakenAndEachOnce) {
    widgets::PinnedCardDropZone* zone = section->dropZone();
    const QPointF inside = zone->mapToGlobal(QPointF(zone->rect().center()));
    struct Case {
        CardKind kind;
        bool taken;
    };
    const Case cases[] = {{CardKind::Member, false},      {CardKind::CustomFront, false},
                          {CardKind::FrontEvent, false},  {CardKind::Tag, true},
                          {CardKind::JournalEntry, true}, {CardKind::Tag, true}};
    for (const Case& c : cases) {
        const widgets::Carried carried = carrying(c.kind, "x1");
        EXPECT_EQ(zone->dragEnter(carried), c.taken) << int(c.kind);
        // A refused card is not dropped, but the drag is still ended by the dragLeave() below so
        // that no hover carries over into the next case.
        if (c.taken) zone->dragDrop(carried, inside);
        zone->dragLeave();
    }
    spin();
    // The tag card dropped twice is one row.
    EXPECT_EQ(kept(), (std::vector<CardRef>{{"", CardKind::Tag, "x1"},
                                            {"", CardKind::JournalEntry, "x1"}}));
    ASSERT_EQ(section->entries().size(), 2u);
    EXPECT_TRUE(zone->isCompact());
}

// Fills the list through the notifier instead of the zone, which shows that rows follow the list
// however it changes. Entries keep list order: the tag is at index 0 and the journal card at index
// 1.
TEST_F(DeckCardRefSectionTest, AMissingTagShowsItsIdAndRemoveDropsTheRow) {
    container.notifier(deckCardRefsProvider).addIfAbsent({"", CardKind::Tag, "t9"});
    container.notifier(deckCardRefsProvider).addIfAbsent({"", CardKind::JournalEntry, "j1"});
    spin();
    ASSERT_EQ(section->entries().size(), 2u);
    auto* tagRow = qobject_cast<TagTileCard*>(section->entries()[0]);
    ASSERT_NE(tagRow, nullptr);
    ASSERT_NE(tagRow->missingLabel(), nullptr);
    EXPECT_EQ(tagRow->missingLabel()->text(), QStringLiteral("Tag t9"));
    EXPECT_EQ(tagRow->removeButton()->toolTip(), QStringLiteral("Remove from deck"));
    auto* journalRow = qobject_cast<journal::ui::TagTileJournal*>(section->entries()[1]);
    ASSERT_NE(journalRow, nullptr);
    EXPECT_EQ(journalRow->titleLabel()->text(), QStringLiteral("(journal j1)"));
    // The click runs the row's callback, which removes t9 from the list and leads to a rebuild.
    // tagRow must not be used after this, as its row has been replaced; the checks read the list
    // and entries() afresh.
    QTest::mouseClick(tagRow->removeButton(), Qt::LeftButton);
    spin();
    EXPECT_EQ(kept(), (std::vector<CardRef>{{"", CardKind::JournalEntry, "j1"}}));
    EXPECT_EQ(section->entries().size(), 1u);
}

}  // namespace
}  // namespace tambrel::deck::ui
