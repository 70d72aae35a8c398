/*
 * Tests the side deck from single items outwards: maps and back, the stored list, pasting between
 * two systems, and the extract as a portable document. Many tests are tables run through one loop,
 * where SCOPED_TRACE names the failing row. The store and paste tests share one container with
 * systems a and b, a being active at the start. Saves are detached, so a test calls settle()
 * before it reads the stored text. Paste tests look at both stores, the deck and the undo labels,
 * since a paste can touch them all.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "deck/deck_keys.h"
#include "deck/deck_test_support.h"
#include "deck/side_deck_extract.h"
#include "deck/side_deck_item.h"
#include "deck/side_deck_store.h"
#include "deck/side_deck_transfer.h"
#include "export/portable_document.h"
#include "graph/graph_test_util.h"

namespace tambrel::deck {
namespace {

using graph::CardKind;
using graph::CardRef;
using graph::EdgeType;
using graph::NodeType;
using graph::testing::edge;
using graph::testing::J;
using graph::testing::node;
using systems::StoreRef;
using tambrel::testing::runTask;
using testing::DeckFixture;

// ---- Items and their stored maps ----------------------------------------------------------

TEST(SideDeckItemMap, StoredEntriesReadAsTheirFieldsSay) {
    struct Case {
        const char* stored;
        bool readable;
        SideDeckItemKind kind;
        SideDeckOp op;
        int64_t createdAt;
        std::optional<CardRef> ref;
    };
    const CardRef m1{"", CardKind::Member, "m1"};
    // The second row shows the lenient side: an unknown kind becomes a card, "CUT" is not "cut"
    // and so a copy, and 1.5 is no integer and so 0. The last four are refused for a missing,
    // empty or numeric id, or for a number where an address text belongs. Their kind and op are
    // fillers that are not compared.
    const Case cases[] = {
        {R"({"id":"sd_1","kind":"record","op":"cut","createdAtMillis":42,"ref":"tambrel:///members/m1"})",
         true, SideDeckItemKind::Record, SideDeckOp::Cut, 42, m1},
        {R"({"id":"sd_1","kind":"banana","op":"CUT","createdAtMillis":1.5})", true,
         SideDeckItemKind::Card, SideDeckOp::Copy, 0, std::nullopt},
        {R"({"id":"sd_1","ref":"not a link"})", true, SideDeckItemKind::Card, SideDeckOp::Copy, 0,
         std::nullopt},
        {R"({"kind":"card"})", false, {}, {}, 0, std::nullopt},
        {R"({"id":""})", false, {}, {}, 0, std::nullopt},
        {R"({"id":7})", false, {}, {}, 0, std::nullopt},
        {R"({"id":"sd_1","sourceAddress":3})", false, {}, {}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const auto item = sideDeckItemFromMap(J(c.stored));
        // Ends the test on a mismatch, so the field checks below run only for rows that were meant
        // to be readable.
        ASSERT_EQ(item.has_value(), c.readable);
        if (!item) continue;
        EXPECT_EQ(item->kind, c.kind);
        EXPECT_EQ(item->op, c.op);
        EXPECT_EQ(item->createdAtMillis, c.createdAt);
        EXPECT_EQ(item->ref, c.ref);
        // No row has a snapshot, yet the item must hold an empty map, because title() and the
        // other readers look keys up in it.
        EXPECT_TRUE(item->snapshot.is_object());
    }
}

// Compares whole items with the defaulted operator==, so a field that is added to the struct but
// forgotten in either map function fails here once one of these items sets it.
TEST(SideDeckItemMap, ItemsComeBackAsTheyWereWritten) {
    SideDeckItem card;
    card.id = "sd_5_0";
    card.createdAtMillis = 5;
    card.op = SideDeckOp::Cut;
    card.ref = CardRef{"", CardKind::Member, "m1"};
    card.sourceAddress = "aa:bb:o";
    card.sourceSystemName = "Src";
    card.snapshot = J(R"({"name":"Ana","displayName":"","pronouns":"she","color":"#0a0b0c","avatarUrl":""})");
    // Leaves op, time, ref and source at their defaults, so the trip back also covers optional
    // fields that are not written.
    SideDeckItem section;
    section.id = "sd_6_1";
    section.kind = SideDeckItemKind::Section;
    section.payload = J(R"({"records":[{"id":"r"}]})");
    section.sectionKey = "tags";
    for (const auto& item : {card, section}) {
        SCOPED_TRACE(item.toText());
        EXPECT_EQ(sideDeckItemFromMap(sideDeckItemToMap(item)), item);
    }
    EXPECT_EQ(sideDeckItemToMap(card).at("ref"), "tambrel:///members/m1");
    // An empty snapshot is not written and reads back empty.
    EXPECT_FALSE(sideDeckItemToMap(section).contains("snapshot"));
}

TEST(SideDeckItemMap, TitleColourAndSnapshotOfAMember) {
    struct Case {
        const char* snapshot;
        const char* title;
    };
    // The second row needs the trim before the emptiness test: a displayName of two spaces must
    // count as empty and give way to the name.
    const Case titles[] = {{R"({"displayName":" Ana ","name":"A"})", "Ana"},
                           {R"({"displayName":"  ","name":" Bo"})", "Bo"},
                           {R"({})", "(unnamed)"}};
    for (const auto& c : titles) {
        SideDeckItem item;
        item.snapshot = J(c.snapshot);
        EXPECT_EQ(item.title(), c.title) << c.snapshot;
    }
    // hasColor decides whether there is a colour at all; without it the text is empty whatever the
    // number holds.
    graph::Member plain;
    plain.name = "Ana";
    EXPECT_EQ(memberSnapshotOf(plain).at("color"), "");
    graph::Member coloured = plain;
    coloured.hasColor = true;
    coloured.color = 0x330a0b0c;  // the alpha is not part of the text
    EXPECT_EQ(memberSnapshotOf(coloured).at("color"), "#0a0b0c");
    // Compares the dumped text, not the value, so the order of the keys and the presence of empty
    // fields are checked as well.
    EXPECT_EQ(memberSnapshotOf(coloured).dump(),
              R"({"name":"Ana","displayName":"","pronouns":"","color":"#0a0b0c","avatarUrl":""})");
}

// ---- The stored list ----------------------------------------------------------------------

class SideDeckStoreTest : public DeckFixture {
protected:
    SideDeckNotifier& deck() { return container->notifier(sideDeckProvider); }
    // Ids in list order, oldest first, as new items are appended.
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& item : container->read(sideDeckProvider)) out.push_back(item.id);
        return out;
    }
    // The raw text in the preferences, which may lag behind the list until settle() has run.
    std::optional<std::string> stored() { return prefs.get()->getString(kSideDeckItemsKey); }
    void settle() { tambrel::testing::drainEvents(); }
    // Only builds a value; no store gets a node, which is enough for addCard because it reads the
    // member it is given.
    graph::Member memberNamed(const std::string& id, const std::string& name) {
        graph::Member m;
        m.id = id;
        m.name = name;
        return m;
    }
};

TEST_F(SideDeckStoreTest, BadStoredTextLoadsWhatCanBeReadAndIsKeptUntilAChange) {
    struct Case {
        const char* stored;
        std::vector<std::string> loaded;
    };
    // The first three rows are no list at all and load nothing. The last is a list with a single
    // readable entry, so only sd_2 loads.
    const Case cases[] = {
        {"not json", {}},
        {R"({"id":"sd_1"})", {}},
        {"12", {}},
        {R"([{"id":7},{"id":"sd_2"},"text",{"id":""}])", {"sd_2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        (void)runTask(prefs.get()->setString(kSideDeckItemsKey, c.stored));
        container->invalidate(sideDeckProvider);
        // A fresh container reads the list again.
        state::Container fresh({preferenceStoreProvider.overrideWithValue(prefs.get()),
                                systems::clockProvider.overrideWithValue(&clock)});
        std::vector<std::string> loaded;
        for (const auto& item : fresh.read(sideDeckProvider)) loaded.push_back(item.id);
        EXPECT_EQ(loaded, c.loaded);
        settle();
        // Loading must not write: after the events have drained, the text is still the very one
        // that was set, unreadable entries included.
        EXPECT_EQ(stored(), c.stored);
    }
    // With a change, the readable items are written and the unreadable entries kept.
    state::Container fresh({preferenceStoreProvider.overrideWithValue(prefs.get()),
                            systems::clockProvider.overrideWithValue(&clock)});
    (void)fresh.read(sideDeckProvider);
    // The preference still holds the last row's text, so sd_2 is there to be changed, and this
    // change is the first to cause a write.
    fresh.notifier(sideDeckProvider).setOp("sd_2", SideDeckOp::Cut);
    settle();
    // The readable item now comes first although {"id":7} stood before it in the stored text,
    // since encoding puts the unreadable entries last. The item also gains the fields that are
    // always written.
    EXPECT_EQ(J(*stored()), J(R"([{"id":"sd_2","kind":"card","createdAtMillis":0,"op":"cut"},
                                  {"id":7},{"id":""}])"));
}

TEST_F(SideDeckStoreTest, OneMemberOfOneSystemIsParkedOnceAndIdsNeverRepeat) {
    const auto ana = memberNamed("m1", "Ana");
    const auto first = deck().addCard(ana);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->sourceAddress, a.key());
    EXPECT_EQ(first->ref, (CardRef{"", CardKind::Member, "m1"}));
    // Same member id and same source address as the first card, so it is refused.
    EXPECT_FALSE(deck().addCard(ana).has_value());
    registry().setActive(b);
    // The member id is the same but the active system is now b, so this is another card.
    const auto second = deck().addCard(ana);
    ASSERT_TRUE(second.has_value());
    // The same microsecond and a list of the same length after a removal: still a new id.
    deck().removeById(first->id);
    // The second card was made at length 1, and the removal brings the length back to 1. The base
    // id is then the second card's own, and only the added "_2" tells them apart.
    const auto third = deck().addCard(memberNamed("m3", "Cy"));
    ASSERT_TRUE(third.has_value());
    EXPECT_NE(third->id, second->id);
    EXPECT_EQ(ids(), (std::vector<std::string>{second->id, third->id}));
    settle();
    const auto reread = decodeSideDeck(*stored());
    ASSERT_TRUE(reread.has_value());
    // Equal to the list in memory, which also shows that cards of these two systems are stored
    // with their display data.
    EXPECT_EQ(reread->items, container->read(sideDeckProvider));
}

TEST_F(SideDeckStoreTest, RecordsAreAddedOncePerKindSectionAndTitle) {
    // Records have no card reference, so the card kind is turned away before anything is added.
    EXPECT_FALSE(deck().addRecord(SideDeckItemKind::Card, "x", std::nullopt, std::nullopt));
    EXPECT_TRUE(deck().addRecord(SideDeckItemKind::Record, "Ana", J(R"({"id":"r1"})"), "Src",
                                 std::string("members")));
    // Another payload does not make another record: kind, section and title are the same, so it is
    // refused.
    EXPECT_FALSE(deck().addRecord(SideDeckItemKind::Record, "Ana", J("{}"), "Src",
                                  std::string("members")));
    // No section differs from the section "members", so the same name is accepted once more.
    EXPECT_TRUE(deck().addRecord(SideDeckItemKind::Record, "Ana", J("{}"), "Src", std::nullopt));
    EXPECT_EQ(ids().size(), 2u);
}

TEST_F(SideDeckStoreTest, CardsOfALockedSystemKeepOnlyTheirIdsInTheFile) {
    const auto locked = history::testing::address(0x31);
    systems::SystemRegistryEntry entry;
    entry.name = "Hidden";
    // This kind is what makes sideDeckStoresIdsOnly answer true for the system's address.
    entry.kind = graph::SystemKind::UserLockedPrivate;
    (void)load(locked, systems::testing::storeWith(), entry);
    registry().setActive(locked);
    auto ana = memberNamed("m1", "Ana");
    ana.pronouns = "she";
    ASSERT_TRUE(deck().addCard(ana).has_value());
    settle();
    const std::string text = *stored();
    // Searches the raw text, so the name is caught in whatever field it might be written.
    EXPECT_EQ(text.find("Ana"), std::string::npos) << text;
    EXPECT_EQ(text.find("Hidden"), std::string::npos) << text;
    // The reference has to survive, as it is what lets a view find the member again once the
    // system is loaded.
    EXPECT_NE(text.find("tambrel:///members/m1"), std::string::npos);
    // In memory the card keeps its name.
    EXPECT_EQ(container->read(sideDeckProvider).at(0).title(), "Ana");
}

// ---- Pasting ------------------------------------------------------------------------------

class SideDeckPasteTest : public SideDeckStoreTest {
protected:
    // System a gets the members m1 and m2, one front event they share and one of m1 alone; system
    // b gets only its system node. The two events let a move show both outcomes: an event that
    // loses one member and an event that loses its last.
    void SetUp() override {
        SideDeckStoreTest::SetUp();
        storeA->upsertNode(node("sys", NodeType::System, R"({"username":"A"})"));
        storeB->upsertNode(node("sysb", NodeType::System, R"({"username":"B"})"));
        member("m1", R"({"name":"Ana","pronouns":"she"})");
        member("m2", R"({"name":"Bo"})");
        storeA->upsertNode(node("fe_both", NodeType::FrontEvent,
                                R"({"memberIds":["m1","m2"],"startTime":1000,"endTime":2000})"));
        storeA->upsertNode(node("fe_alone", NodeType::FrontEvent,
                                R"({"memberIds":["m1"],"startTime":600000,"endTime":700000})"));
    }
    // The card is named "Ana" whatever the id, so a card of m2 carries a name that differs from
    // the stored "Bo". The result is dereferenced unchecked: park a member only once per test and
    // system.
    SideDeckItem park(const std::string& id, SideDeckOp op) {
        return *deck().addCard(memberNamed(id, "Ana"), op);
    }
    // With no move given, the item's own op decides between copy and move; true or false overrides
    // it.
    SideDeckPasteResult paste(const SideDeckItem& item, const graph::WillowAddress& into,
                              std::optional<bool> move = std::nullopt) {
        return runTask(pasteSideDeckItem(*container, item, into, move));
    }
    // One list of member ids per front event, in the order the store gives them; times are not
    // included.
    std::vector<std::vector<std::string>> frontSets(const StoreRef& store) {
        std::vector<std::vector<std::string>> out;
        for (const auto& n : store->nodesOfType(NodeType::FrontEvent)) {
            std::vector<std::string> ids;
            for (const auto& id : n.properties.at("memberIds")) ids.push_back(id);
            out.push_back(ids);
        }
        return out;
    }
    std::vector<std::string> memberIdsOf(const StoreRef& store) {
        std::vector<std::string> out;
        for (const auto& n : store->nodesOfType(NodeType::Member)) out.push_back(n.id);
        return out;
    }
};

TEST_F(SideDeckPasteTest, ACopyMakesANewMemberAndTheCardStays) {
    const auto item = park("m1", SideDeckOp::Copy);
    EXPECT_EQ(paste(item, b), SideDeckPasteResult::Ok);
    EXPECT_EQ(memberIdsOf(storeB).size(), 1u);
    // A copy into the system the card came from is a second member there.
    EXPECT_EQ(paste(item, a), SideDeckPasteResult::Ok);
    // m1 and m2 plus the new copy. The copy gets its own id, or it would have replaced m1 and left
    // two.
    EXPECT_EQ(memberIdsOf(storeA).size(), 3u);
    EXPECT_EQ(ids(), std::vector<std::string>{item.id});
    // Each paste is an undo step of its own.
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"copy member", "copy member"}));
}

TEST_F(SideDeckPasteTest, AMoveTakesTheMemberAcrossKeepingItsTimeInFrontAndUndoesAsOneStep) {
    const auto item = park("m1", SideDeckOp::Cut);
    // Taken before the move so that the undo can be compared with it, event by event.
    const auto beforeA = frontSets(storeA);
    ASSERT_EQ(paste(item, b), SideDeckPasteResult::Ok);
    EXPECT_FALSE(storeA->nodeById("m1").has_value());
    // The shared event keeps the other member alone; the event of the member alone goes.
    EXPECT_EQ(frontSets(storeA), (std::vector<std::vector<std::string>>{{"m2"}}));
    const auto moved = memberIdsOf(storeB);
    ASSERT_EQ(moved.size(), 1u);
    auto sets = frontSets(storeB);
    std::sort(sets.begin(), sets.end());
    // Both events of m1 arrive in b, each with the moved member alone: the shared event is split,
    // and m2 is not carried over. The ids are the new one from b, not "m1".
    EXPECT_EQ(sets, (std::vector<std::vector<std::string>>{{moved[0]}, {moved[0]}}));
    // A moved card is used up, while a copied one stays on the deck.
    EXPECT_TRUE(ids().empty());
    // The move changes two stores, yet it leaves one label, and one undo below restores both.
    EXPECT_EQ(undoLabels(), std::vector<std::string>{"move member"});

    (void)runTask(stack()->undo());
    EXPECT_TRUE(storeA->nodeById("m1").has_value());
    EXPECT_EQ(frontSets(storeA), beforeA);
    EXPECT_TRUE(memberIdsOf(storeB).empty());
}

TEST_F(SideDeckPasteTest, RefusedPastesChangeNothing) {
    // The only card that is really parked. The other items are copies of it with a field or two
    // changed, so each is refused for the reason its row names.
    const auto cut = park("m1", SideDeckOp::Cut);
    SideDeckItem gone = cut;
    gone.id = "sd_gone";
    gone.sourceAddress = history::testing::address(0x41).key();  // not on the device
    SideDeckItem unreadable = cut;
    // Text that does not parse as an address gives the same result as a system that is not on the
    // device.
    unreadable.sourceAddress = "nope";
    SideDeckItem record = cut;
    record.kind = SideDeckItemKind::Record;
    const auto readOnly = history::testing::address(0x51);
    systems::SystemRegistryEntry entry;
    // A system of this kind takes no pastes, which the last row expects as ReadOnly.
    entry.kind = graph::SystemKind::TouhouGen;
    const StoreRef storeR = load(readOnly, systems::testing::storeWith(), entry);
    struct Case {
        const char* what;
        SideDeckItem item;
        graph::WillowAddress into;
        std::optional<bool> move;
        SideDeckPasteResult result;
    };
    // The first row leaves the move open, so the cut op makes it a move; the second asks for one
    // outright. Moving within one system fails either way. The other rows pass false, which rules
    // the move out as the cause of the refusal.
    const Case cases[] = {
        {"a cut card into its own system", cut, a, std::nullopt, SideDeckPasteResult::Failed},
        {"an explicit move within one system", cut, a, true, SideDeckPasteResult::Failed},
        {"a source removed from the device", gone, b, false, SideDeckPasteResult::SourceMissing},
        {"an unreadable source", unreadable, b, false, SideDeckPasteResult::SourceMissing},
        {"not a card", record, b, false, SideDeckPasteResult::Failed},
        {"a read-only target", cut, readOnly, false, SideDeckPasteResult::ReadOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(paste(c.item, c.into, c.move), c.result);
    }
    // A refusal must leave no half-done work: no new member in any of the three stores, the card
    // still parked, and nothing to undo.
    EXPECT_EQ(memberIdsOf(storeA), (std::vector<std::string>{"m1", "m2"}));
    EXPECT_TRUE(memberIdsOf(storeB).empty());
    EXPECT_TRUE(memberIdsOf(storeR).empty());
    EXPECT_EQ(ids(), std::vector<std::string>{cut.id});
    EXPECT_TRUE(undoLabels().empty());
}

TEST_F(SideDeckPasteTest, ThePasteKeyTakesTheNewestCard) {
    EXPECT_EQ(runTask(pasteFromSideDeck(*container)), SideDeckPasteResult::Empty);
    (void)deck().addRecord(SideDeckItemKind::Record, "r", J("{}"), std::nullopt);
    // A record is on the deck by now, but the paste key looks for cards only, so the answer is
    // still Empty.
    EXPECT_EQ(runTask(pasteFromSideDeck(*container)), SideDeckPasteResult::Empty);
    (void)park("m1", SideDeckOp::Copy);
    (void)park("m2", SideDeckOp::Copy);
    // The key pastes into the active system. Both cards were parked while a was active, so b is
    // the target and a the source.
    registry().setActive(b);
    EXPECT_EQ(runTask(pasteFromSideDeck(*container)), SideDeckPasteResult::Ok);
    ASSERT_EQ(memberIdsOf(storeB).size(), 1u);
    // "Bo" shows two things: the newest card, m2, was taken, and the name came from the source
    // store, since park() had put "Ana" on the card.
    EXPECT_EQ(storeB->nodeById(memberIdsOf(storeB)[0])->properties.at("name"), "Bo");
}

TEST_F(SideDeckPasteTest, DroppedAndFocusedCardsLandOnTheSideDeck) {
    // A member of the active system: its own snapshot, once.
    ASSERT_TRUE(addCardRefToSideDeck(*container, CardRef{"", CardKind::Member, "m1"}));
    EXPECT_FALSE(addCardRefToSideDeck(*container, CardRef{"", CardKind::Member, "m1"}));
    // Only member cards can be parked this way; a tag is refused.
    EXPECT_FALSE(addCardRefToSideDeck(*container, CardRef{"", CardKind::Tag, "t1"}));
    const auto unknown = addCardRefToSideDeck(*container, CardRef{"", CardKind::Member, "zz"});
    ASSERT_TRUE(unknown.has_value());
    // A member the store does not know is still parked, under a placeholder title instead of a
    // name.
    EXPECT_EQ(unknown->title(), "(unknown card)");
    // The caller passed only a reference, so this name was looked up in the store of the active
    // system.
    EXPECT_EQ(container->read(sideDeckProvider).at(0).title(), "Ana");

    container->notifier(sideDeckFocusedMemberProvider).set(std::string("m2"));
    // The flag asks for a cut. Besides adding the card, the call opens the tray, as the last check
    // expects.
    copyFocusedMemberToSideDeck(*container, true);
    EXPECT_EQ(container->read(sideDeckProvider).back().op, SideDeckOp::Cut);
    EXPECT_TRUE(container->read(sideDeckTrayOpenProvider));
}

TEST_F(SideDeckPasteTest, TemplatesAreMadeAndUsedInOneSystem) {
    auto service = notifier().memberService();
    // Writes m1 again with both ids filled, so that the conversion has something to clear.
    storeA->upsertNode(node("m1", NodeType::Member, R"({"name":"Ana","pkId":"abcde","pkUuid":"u"})"));
    ASSERT_TRUE(runTask(convertMemberToTemplate(service, "m1", a)));
    const Json& p = storeA->nodeById("m1")->properties.json();
    EXPECT_EQ(p.at("isTemplate"), true);
    EXPECT_EQ(p.at("pkId"), "");
    EXPECT_EQ(p.at("pkUuid"), "");
    // A template does not front: m1 leaves the shared event, and the event it had alone is gone.
    EXPECT_EQ(frontSets(storeA), (std::vector<std::vector<std::string>>{{"m2"}}));

    const auto made = runTask(createMemberFromTemplate(service, "m1"));
    ASSERT_TRUE(made.has_value());
    // The new member is an ordinary one that takes over the template's name but not its flag.
    EXPECT_EQ(storeA->nodeById(*made)->properties.at("isTemplate"), false);
    EXPECT_EQ(storeA->nodeById(*made)->properties.at("name"), "Ana");
    // m2 was never made a template, so nothing is created, and the labels below show no step for
    // it.
    EXPECT_FALSE(runTask(createMemberFromTemplate(service, "m2")).has_value());
    EXPECT_EQ(undoLabels(),
              (std::vector<std::string>{"convert to template", "use member template"}));
}

// ---- The extract --------------------------------------------------------------------------

TEST(SideDeckExtract, EachItemKindGivesItsRecords) {
    // A null payload or section leaves the optional field unset, which is not the same as an empty
    // one.
    const auto item = [](SideDeckItemKind kind, const char* payload, const char* section,
                         const char* snapshot = "{}") {
        SideDeckItem out;
        out.id = "sd_x";
        out.kind = kind;
        if (payload) out.payload = J(payload);
        if (section) out.sectionKey = section;
        out.snapshot = J(snapshot);
        return out;
    };
    SideDeckItem card = item(SideDeckItemKind::Card, nullptr, nullptr,
                             R"({"displayName":"Ana A","pronouns":"","color":"#102030"})");
    card.ref = CardRef{"", CardKind::Member, "m1"};
    struct Case {
        const char* what;
        SideDeckItem item;
        const char* sections;  // the document's keys after the header
    };
    // The section key names the list, with "records" standing in when a record has none. Entries
    // that are no maps, like the 3, are left out. From a snapshot only "members" is kept: "note"
    // is no list, and "producer" is a header key, so its list is not taken for a section.
    const Case cases[] = {
        {"a card without a name is named by its title", card,
         R"({"members":[{"id":"m1","name":"Ana A","display_name":"Ana A","color":"#102030"}]})"},
        {"a record", item(SideDeckItemKind::Record, R"({"id":"r1"})", "tags"),
         R"({"tags":[{"id":"r1"}]})"},
        {"a record without a section", item(SideDeckItemKind::Record, R"({"id":"r1"})", nullptr),
         R"({"records":[{"id":"r1"}]})"},
        {"a section", item(SideDeckItemKind::Section, R"({"records":[{"id":"a"},3,{"id":"b"}]})", "groups"),
         R"({"groups":[{"id":"a"},{"id":"b"}]})"},
        {"a section without records", item(SideDeckItemKind::Section, R"({"x":1})", "groups"), "{}"},
        {"a snapshot", item(SideDeckItemKind::Snapshot, R"({"members":[{"id":"m"}],"note":"x","producer":[{"id":"p"}]})", nullptr),
         R"({"members":[{"id":"m"}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Json document = buildSideDeckDocument({c.item}, 0);
        Json sections = Json::object();
        for (auto it = document.begin(); it != document.end(); ++it) {
            // The header's entries are not arrays, so picking the arrays leaves just the record
            // sections.
            if (it->is_array()) sections[it.key()] = it.value();
        }
        EXPECT_EQ(sections, J(c.sections));
        EXPECT_EQ(hasExportableRecords(document), !J(c.sections).empty());
        // An item without records gives no text at all, not a document with only a header; "a
        // section without records" is that case.
        EXPECT_EQ(sideDeckToPortableJson({c.item}, 0).has_value(), !J(c.sections).empty());
    }
}

TEST(SideDeckExtract, TheFileIsAPortableDocumentTheReaderTakes) {
    SideDeckItem card;
    card.id = "sd_1";
    card.ref = CardRef{"", CardKind::Member, "m1"};
    card.snapshot = J(R"({"name":"Ana"})");
    // The time is in milliseconds: 1'700'000'000'000 is a whole number of seconds, hence the
    // ".000" in exported_at.
    const auto text = sideDeckToPortableJson({card}, 1'700'000'000'000);
    ASSERT_TRUE(text.has_value());
    // The line break and two spaces show that the file is indented, unlike the compact text of the
    // stored list.
    EXPECT_NE(text->find("\n  \"producer\": {"), std::string::npos);
    const Json document = J(*text);
    EXPECT_EQ(document.at("ferrywick_version"), "0.1");
    EXPECT_EQ(document.at("producer"),
              J(R"({"app_id":"tambrel","app":"Tambrel","exporter_version":"side-deck-1"})"));
    EXPECT_EQ(document.at("exported_at"), "2023-11-14T22:13:20.000Z");
    EXPECT_EQ(document.at("privacy"), J(R"({"default":"private"})"));
    // The reader of portable documents has to take the extract, so a header change that it rejects
    // fails here.
    EXPECT_NO_THROW((void)exporting::PortableDocumentReader::fromText(*text));
    EXPECT_EQ(sideDeckExtractFileName("tambrel_extract_", 12), "tambrel_extract_12.ferrywick.json");
}

}  // namespace
}  // namespace tambrel::deck
