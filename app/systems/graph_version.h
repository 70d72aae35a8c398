#pragma once

#include <cstdint>

#include "core/state/state_container.h"

namespace tambrel::systems {

// The graph version: an integer bumped after every saved change to any system's graph, which
// screens and the sync scheduler watch to reload. Bumps may be held for a while (a batch of
// writes that should wake dependants once): while held, a bump only marks itself pending, and
// releasing the last hold applies one bump when any was pending.
class GraphVersionNotifier : public state::Notifier<int64_t> {
public:
    // +1, or only marks a pending bump while bumps are held.
    void bump();
    void holdBumps() { ++m_holds; }
    // Ends one hold; the last one applies a pending bump.
    void releaseBumps();
    [[nodiscard]] int holdCount() const { return m_holds; }
    [[nodiscard]] bool bumpPending() const { return m_pending; }

protected:
    int64_t build(state::Ref&) override;

private:
    int m_holds = 0;
    bool m_pending = false;
};

extern const state::NotifierProvider<GraphVersionNotifier> graphVersionProvider;

// The graph version as screens and providers watch it.
extern const state::Provider<int64_t> graphPersistenceVersionProvider;

// Adds a change to the graph version through its notifier, from a provider's ref or from the
// container. Not allowed while a provider builds (the state container's rule).
void bumpGraphPersistenceVersion(state::Ref& ref);
void bumpGraphPersistenceVersion(state::Container& container);

}  // namespace tambrel::systems
