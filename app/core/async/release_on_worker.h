#pragma once

#include <QtCore/QThreadPool>
#include <memory>
#include <utility>

namespace tambrel {

// Frees `garbage` on a pool thread: what a sync pass or a listing gathered (tens of thousands of
// entries, keys and atoms) can take longer than a frame to free. Requires: the value shares
// nothing that the UI thread still uses without atomic counts.
template <typename T>
void releaseOnWorker(T garbage) {
    auto held = std::make_shared<T>(std::move(garbage));
    QThreadPool::globalInstance()->start([held = std::move(held)]() mutable { held.reset(); });
}

// A hold on `value`, as a shared_ptr to it, whose last copy hands `value` to releaseOnWorker on
// whichever thread lets it go: for a large value kept in a view or a provider's state, whose last
// copy goes wherever a newer one replaces it. Same requirement as releaseOnWorker.
template <typename T>
std::shared_ptr<T> heldForReleaseOnWorker(std::shared_ptr<T> value) {
    if (!value) return value;
    T* const raw = value.get();
    auto owned = std::make_unique<std::shared_ptr<T>>(std::move(value));
    std::shared_ptr<std::shared_ptr<T>> hold(owned.release(), [](std::shared_ptr<T>* held) {
        const std::unique_ptr<std::shared_ptr<T>> last(held);
        releaseOnWorker(std::move(*last));
    });
    return std::shared_ptr<T>(std::move(hold), raw);
}

}  // namespace tambrel
