#pragma once

#include <utility>

#include "core/state/state_container.h"

namespace tambrel::state {

// Sets the notifier's value only when it differs from the one it holds, and answers whether it
// did. A notifier does not wake its dependants for an equal value anyway; this also spares the
// write, and says to the caller whether anything moved.
template <typename T>
bool setIfChanged(SimpleValueNotifier<T>& notifier, T value) {
    if (notifier.state() == value) return false;
    notifier.set(std::move(value));
    return true;
}

}  // namespace tambrel::state
