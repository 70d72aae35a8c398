#pragma once

// The cards the user keeps at the end of the deck: tag and journal cards dropped there, in the
// order they came. Held in memory for as long as the container lives; never stored.

#include <vector>

#include "core/state/state_container.h"
#include "graph/card_ref.h"

namespace tambrel::deck {

class CardRefListNotifier : public state::Notifier<std::vector<graph::CardRef>> {
public:
    // Appends `card` unless an equal one is in the list already.
    void addIfAbsent(const graph::CardRef& card);
    // Drops every card equal to `card`.
    void remove(const graph::CardRef& card);

protected:
    std::vector<graph::CardRef> build(state::Ref&) override { return {}; }
};

extern const state::NotifierProvider<CardRefListNotifier> deckCardRefsProvider;

}  // namespace tambrel::deck
