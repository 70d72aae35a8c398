#pragma once

// Two small registries that screens of several rooms share: the quick-create kinds the screen on
// top offers, and the number of immersive views now open. Both live as long as the state
// container. UI thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "core/state/state_container.h"

namespace tambrel::onboarding {

// One kind of thing a screen offers to create: the kind word ("member", "journal", "space" or
// "tag") and the name of its icon.
struct QuickCreateKind {
    std::string kind;
    std::string icon;
    bool operator==(const QuickCreateKind&) const = default;
};

// The kinds the home deck offers, in their order.
[[nodiscard]] std::vector<QuickCreateKind> deckQuickCreateKinds();

// The offer of the screen that registered last. A later registration covers the earlier one;
// removing it brings the earlier one back.
class QuickCreateNotifier : public state::Notifier<std::vector<QuickCreateKind>> {
public:
    // Registers `kinds` and returns the token that removes them again.
    int64_t push(std::vector<QuickCreateKind> kinds);
    // Removes every registration with `token` (an unknown token removes nothing); the offer
    // becomes that of the last remaining registration, or nothing.
    void remove(int64_t token);
    // Alive as long as the notifier: a removal deferred past a screen's close checks it first.
    [[nodiscard]] state::Liveness alive() const { return liveness(); }

protected:
    std::vector<QuickCreateKind> build(state::Ref&) override { return {}; }

private:
    struct Registration {
        int64_t token;
        std::vector<QuickCreateKind> kinds;
    };
    std::vector<Registration> m_registrations;
    int64_t m_nextToken = 1;
};

extern const state::NotifierProvider<QuickCreateNotifier> quickCreateProvider;

// How many immersive views (the headspace map canvas, the full-screen timeline) are open; while
// any is, the update banner stays hidden.
class ImmersiveCanvasNotifier : public state::Notifier<int> {
public:
    void increment() { setState(state() + 1); }
    // Never below 0.
    void decrement() { setState(state() >= 1 ? state() - 1 : 0); }

protected:
    int build(state::Ref&) override { return 0; }
};

extern const state::NotifierProvider<ImmersiveCanvasNotifier> immersiveCanvasProvider;

}  // namespace tambrel::onboarding
