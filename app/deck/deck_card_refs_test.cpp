/*
 * Runs short sequences of adds and removes on the card list and compares the whole list
 * afterwards, order included.
 */
#include "deck/deck_card_refs.h"

#include <gtest/gtest.h>

namespace tambrel::deck {
namespace {

using graph::CardKind;
using graph::CardRef;
using Refs = std::vector<CardRef>;

TEST(CardRefList, AddsOnceAndRemovesEveryEqualCard) {
    // All three share the id "t1"; the other two each differ from `tag` in a single field, so
    // comparing ids alone would merge them and fail the test.
    const CardRef tag{"", CardKind::Tag, "t1"};
    const CardRef sameIdOtherKind{"", CardKind::JournalEntry, "t1"};
    const CardRef otherSystem{"abc", CardKind::Tag, "t1"};
    struct Case {
        const char* what;
        std::function<void(CardRefListNotifier&)> steps;
        Refs after;
    };
    const Case cases[] = {
        {"starts empty", [](CardRefListNotifier&) {}, {}},
        {"a card twice is one row",
         [&](CardRefListNotifier& n) {
             n.addIfAbsent(tag);
             n.addIfAbsent(tag);
         },
         {tag}},
        {"kind and system tell cards apart",
         [&](CardRefListNotifier& n) {
             n.addIfAbsent(tag);
             n.addIfAbsent(sameIdOtherKind);
             n.addIfAbsent(otherSystem);
         },
         {tag, sameIdOtherKind, otherSystem}},
        {"removing leaves the others in order",
         [&](CardRefListNotifier& n) {
             n.addIfAbsent(tag);
             n.addIfAbsent(sameIdOtherKind);
             n.remove(tag);
         },
         {sameIdOtherKind}},
        {"removing a card not there changes nothing",
         [&](CardRefListNotifier& n) {
             n.addIfAbsent(tag);
             // Same kind and id as the card in the list, so only the system keeps `tag` from being
             // removed.
             n.remove(otherSystem);
         },
         {tag}},
    };
    for (const Case& c : cases) {
        // The list lives in the container, so a new one for each case keeps cards from carrying
        // over.
        state::Container container;
        auto& list = container.notifier(deckCardRefsProvider);
        c.steps(list);
        EXPECT_EQ(container.read(deckCardRefsProvider), c.after) << c.what;
    }
}

}  // namespace
}  // namespace tambrel::deck
