/*
 * Counts graph changes and folds the bumps made during a hold into one, which the last release
 * applies; graphPersistenceVersionProvider passes the count on to its watchers.
 */
#include "systems/graph_version.h"

namespace tambrel::systems {

void GraphVersionNotifier::bump() {
    if (m_holds >= 1) {
        m_pending = true;
        return;
    }
    setState(state() + 1);
}

void GraphVersionNotifier::releaseBumps() {
    // A release without a hold is ignored, so the count cannot go below zero and let a later hold
    // pass unnoticed.
    if (m_holds <= 0) return;
    --m_holds;
    // With two holds and three bumps, the second release adds 1, not 3.
    if (m_holds == 0 && m_pending) {
        m_pending = false;
        setState(state() + 1);
    }
}

int64_t GraphVersionNotifier::build(state::Ref&) {
    m_holds = 0;
    m_pending = false;
    return 0;
}

void bumpGraphPersistenceVersion(state::Ref& ref) { ref.notifier(graphVersionProvider).bump(); }

void bumpGraphPersistenceVersion(state::Container& container) {
    container.notifier(graphVersionProvider).bump();
}

const state::NotifierProvider<GraphVersionNotifier> graphVersionProvider{"_graphVersionProvider"};

const state::Provider<int64_t> graphPersistenceVersionProvider{
    "graphPersistenceVersionProvider",
    [](state::Ref& ref) { return ref.watch(graphVersionProvider); }};

}  // namespace tambrel::systems
