#include "deck/front_card_order.h"

#include "deck/deck_state.h"
#include "members/member_order.h"

namespace tambrel::deck {

namespace {

PreferenceDef<std::vector<std::string>> frontCardOrderDef() {
    auto definition = prefs::jsonDef<std::vector<std::string>>(
        "front_card_order", {}, members::parseCustomOrder,
        [](const std::vector<std::string>& ids) { return Json(ids); });
    // Written to the scoped key, or the bare one without an active system; read the same way.
    definition.scope = PreferenceScope::ScopedWithFallback;
    return definition;
}

}  // namespace

FrontCardOrderNotifier::FrontCardOrderNotifier()
    : PreferenceNotifier<std::vector<std::string>>(frontCardOrderDef()) {}

QCoro::Task<bool> FrontCardOrderNotifier::placeIds(std::vector<std::string> ids) {
    return set(placeFrontCardIds(state(), ids));
}

QCoro::Task<std::optional<std::vector<std::string>>> FrontCardOrderNotifier::loadValue(
    PreferenceStore& store) {
    std::optional<std::vector<std::string>> value;
    try {
        value = definition().read(store, writeKey());
    } catch (...) {
        value.reset();  // a value of another type: the empty order stays
    }
    co_return value;
}

const state::NotifierProvider<FrontCardOrderNotifier> frontCardOrderProvider{
    "frontCardOrderProvider"};

}  // namespace tambrel::deck
