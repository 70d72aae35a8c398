/*
 * Splits an index range into slices, runs them on the calling thread plus temporary threads, and
 * joins them all before returning or rethrowing. Failures are kept per slice until then.
 */
#include "drop/drop_parallel.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace tambrel::drop {

void forEachSlice(size_t count, size_t minSlice, const std::function<void(size_t, size_t)>& fn) {
    if (count == 0) return;
    const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
    const size_t slices =
        std::min(cores, std::max<size_t>(1, count / std::max<size_t>(1, minSlice)));
    if (slices <= 1) {
        fn(0, count);
        return;
    }
    // Rounded up, so trailing slices can be short or empty: 5 items in 4 slices give per = 2,
    // hence [0,2), [2,4), [4,5) and an empty slice that skips fn.
    const size_t per = (count + slices - 1) / slices;
    std::vector<std::exception_ptr> errors(slices);
    auto runSlice = [&](size_t s) {
        const size_t begin = std::min(count, s * per);
        const size_t end = std::min(count, begin + per);
        try {
            if (begin < end) fn(begin, end);
        } catch (...) {
            // An exception leaving a thread function would end the process. Each slice writes only
            // its own slot, so no lock is needed.
            errors[s] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(slices - 1);
    for (size_t s = 1; s < slices; ++s) threads.emplace_back(runSlice, s);
    runSlice(0);
    for (auto& t : threads) t.join();
    for (const auto& e : errors) {
        if (e) std::rethrow_exception(e);
    }
}

}  // namespace tambrel::drop
