/*
 * Yields an empty std::function by default, so callers must test it before calling.
 */
#include "members/ui/card_mask_hook.h"

namespace tambrel::members::ui {

const state::Provider<CardMaskBuilder> cardMaskBuilderProvider{
    "cardMaskBuilderProvider", [](state::Ref&) { return CardMaskBuilder(); }};

}  // namespace tambrel::members::ui
