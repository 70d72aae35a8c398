#pragma once

#include <stdexcept>
#include <string>

namespace tambrel::bab {

// A broken invariant of the Bab layer: an argument that no validated request can produce (a
// chunk index past the end, a node number outside the tree, a skip count the walk cannot use).
// It is thrown rather than aborting the process, so the task that hit it fails on its own: the
// server's payload task reports it as a failed task, the bridge as an internal fault. The text
// is fixed per invariant.
class BabPanic : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

[[noreturn]] inline void bab_panic(const std::string& message) { throw BabPanic(message); }

}  // namespace tambrel::bab
