/*
 * Keeps the quick-create kinds offered by screens as a stack of registrations, where the newest
 * one still registered is what shows.
 */
#include "onboarding/screen_offers.h"

#include <algorithm>

namespace tambrel::onboarding {

std::vector<QuickCreateKind> deckQuickCreateKinds() {
    return {{"member", "person_add"},
            {"journal", "menu_book"},
            {"space", "forum"},
            {"tag", "local_offer"}};
}

int64_t QuickCreateNotifier::push(std::vector<QuickCreateKind> kinds) {
    const int64_t token = m_nextToken++;
    // Stores a copy, because the next line moves the list into the state.
    m_registrations.push_back({token, kinds});
    setState(std::move(kinds));
    return token;
}

void QuickCreateNotifier::remove(int64_t token) {
    // Registrations may leave in any order: after pushing A and B, removing A still shows B, while
    // removing B brings A back.
    std::erase_if(m_registrations, [token](const Registration& r) { return r.token == token; });
    setState(m_registrations.empty() ? std::vector<QuickCreateKind>{}
                                     : m_registrations.back().kinds);
}

const state::NotifierProvider<QuickCreateNotifier> quickCreateProvider{"quickCreateProvider"};

const state::NotifierProvider<ImmersiveCanvasNotifier> immersiveCanvasProvider{
    "immersiveCanvasProvider"};

}  // namespace tambrel::onboarding
