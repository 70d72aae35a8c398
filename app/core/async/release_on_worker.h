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

}  // namespace tambrel
