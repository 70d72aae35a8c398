/*
 * Runs a widget's rebuild callbacks, folding several provider changes into one zero-delay timer
 * through each slot's pending flag.
 */
#include "core/ui/provider_binding.h"

#include <exception>

#include "core/log.h"

namespace tambrel::ui {

ProviderBinding::ProviderBinding(QWidget* widget, state::Container& container)
    : QObject(widget), m_container(container) {}

void ProviderBinding::clear() {
    m_subscriptions.clear();
    m_rebuilds.clear();
}

void ProviderBinding::scheduleRebuild(size_t slot) {
    if (slot >= m_rebuilds.size() || m_rebuilds[slot].pending) return;
    m_rebuilds[slot].pending = true;
    // The timer belongs to this binding: destroyed with the widget, it never fires late.
    QTimer::singleShot(0, this, [this, slot] { runRebuild(slot); });
}

void ProviderBinding::runRebuild(size_t slot) {
    // clear() may have emptied the list while a timer was queued; the slot is then gone.
    if (slot >= m_rebuilds.size()) return;
    // Reset before the callback runs, so a change made during the rebuild, or after one that
    // threw, can schedule another.
    m_rebuilds[slot].pending = false;
    try {
        m_rebuilds[slot].fn();
    } catch (const std::exception& e) {
        logError("ui", std::string("widget rebuild failed: ") + e.what());
    } catch (...) {
        logError("ui", "widget rebuild failed");
    }
}

}  // namespace tambrel::ui
