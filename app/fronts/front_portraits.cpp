/*
 * Completes each portrait request at once with an empty string, ignoring system and member, so a
 * container without an override still has a maker to ask.
 */
#include "fronts/front_portraits.h"

namespace tambrel::fronts {

QCoro::Task<std::string> NoFrontPortraits::portrait(willow::WillowAddress /*system*/,
                                                    graph::Member /*member*/) {
    co_return std::string();
}

const state::Provider<std::shared_ptr<FrontPortraitMaker>> frontPortraitMakerProvider{
    "frontPortraitMakerProvider", [](state::Ref&) -> std::shared_ptr<FrontPortraitMaker> {
        return std::make_shared<NoFrontPortraits>();
    }};

}  // namespace tambrel::fronts
