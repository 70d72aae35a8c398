#pragma once

// The pictures of the front display. The snapshots carry a small portrait of each of the first
// three fronters; making one needs the image store and a picture decoder, which live above this
// room, so the snapshot builder asks the container's FrontPortraitMaker for them. The default
// maker makes none (every portrait is the empty text, which the display answers with initials);
// the application installs the real one.

#include <qcoro/qcorotask.h>

#include <memory>
#include <string>

#include "core/state/state_container.h"
#include "graph/member.h"
#include "willow/willow_address.h"

namespace tambrel::fronts {

// The display shows at most this many portraits per system.
inline constexpr size_t kMaxFrontPortraits = 3;

class FrontPortraitMaker {
public:
    FrontPortraitMaker() = default;
    FrontPortraitMaker(const FrontPortraitMaker&) = delete;
    FrontPortraitMaker& operator=(const FrontPortraitMaker&) = delete;
    virtual ~FrontPortraitMaker() = default;

    // Watches, in the snapshot builder's computation, whatever makes the portraits change (the
    // picture stores), so the snapshots are rebuilt when a picture changes.
    virtual void watchSources(state::Ref& ref) { (void)ref; }

    // Base64 of a 96 x 96 PNG of `member` of `system`, or the empty text when no picture could
    // be made. Never throws: a failure is the empty text.
    virtual QCoro::Task<std::string> portrait(willow::WillowAddress system,
                                              graph::Member member) = 0;
};

// Makes no portrait: every answer is the empty text.
class NoFrontPortraits final : public FrontPortraitMaker {
public:
    QCoro::Task<std::string> portrait(willow::WillowAddress system, graph::Member member) override;
};

// The container's maker: NoFrontPortraits unless overridden.
extern const state::Provider<std::shared_ptr<FrontPortraitMaker>> frontPortraitMakerProvider;

}  // namespace tambrel::fronts
