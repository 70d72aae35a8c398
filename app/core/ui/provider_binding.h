#pragma once

#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "core/state/state_container.h"

namespace tambrel::ui {

// Lets a widget watch providers. Made as a child of the widget, so its subscriptions end when
// the widget's children are destroyed; nothing it calls may outlive the widget.
//
//   auto* binding = new ProviderBinding(label, container);
//   binding->watch(terminologyProvider, [label](const Terminology& t) {
//       label->setText(toQString(t.memberWord(true)));
//   });
//   binding->rebuildOn([this] { rebuildCards(); }, membersProvider, deckSortModeProvider);
//
// watch() calls its callback at once and after every change. rebuildOn() calls `rebuild` at
// once and then once per event-loop turn in which any of the providers changed, so a change that
// touches several of them rebuilds the widget once. A callback that throws is logged, never
// passed on to Qt.
//
// Requires: the container outlives the widget. UI thread only.
class ProviderBinding : public QObject {
public:
    ProviderBinding(QWidget* widget, state::Container& container);

    template <typename P, typename F>
    void watch(const P& provider, F onValue) {
        state::ListenOptions options;
        options.fireImmediately = true;
        m_subscriptions.push_back(m_container.listen(provider, std::move(onValue), options));
    }

    template <typename... P>
    void rebuildOn(std::function<void()> rebuild, const P&... providers) {
        const size_t slot = m_rebuilds.size();
        m_rebuilds.push_back(Rebuild{std::move(rebuild), false});
        (m_subscriptions.push_back(
             m_container.listen(providers, [this, slot](const auto&) { scheduleRebuild(slot); })),
         ...);
        runRebuild(slot);
    }

    // Drops every subscription now.
    void clear();
    [[nodiscard]] size_t subscriptionCount() const { return m_subscriptions.size(); }
    [[nodiscard]] state::Container& container() const { return m_container; }

private:
    struct Rebuild {
        std::function<void()> fn;
        bool pending;
    };
    void scheduleRebuild(size_t slot);
    void runRebuild(size_t slot);

    state::Container& m_container;
    std::vector<state::Subscription> m_subscriptions;
    std::vector<Rebuild> m_rebuilds;
};

}  // namespace tambrel::ui
