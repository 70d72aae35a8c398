/*
 * Makes each edit on a copy of the card list and hands that to setState, never changing the held
 * list in place.
 */
#include "deck/deck_card_refs.h"

#include <algorithm>

namespace tambrel::deck {

void CardRefListNotifier::addIfAbsent(const graph::CardRef& card) {
    std::vector<graph::CardRef> next = state();
    if (std::find(next.begin(), next.end(), card) != next.end()) return;
    next.push_back(card);
    setState(std::move(next));
}

void CardRefListNotifier::remove(const graph::CardRef& card) {
    std::vector<graph::CardRef> next;
    for (const graph::CardRef& c : state()) {
        if (!(c == card)) next.push_back(c);
    }
    // Runs even when no card matched, with an equal list.
    setState(std::move(next));
}

const state::NotifierProvider<CardRefListNotifier> deckCardRefsProvider{"deckCardRefsProvider"};

}  // namespace tambrel::deck
