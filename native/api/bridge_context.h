#pragma once

#include "api/bridge_dispatcher.h"

namespace tambrel::api {

// The process-wide execution context of the exports: the thread pool (one thread per logical
// processor), the asynchronous runtime (as many threads) and the dispatcher that posts through
// the registered reply callback. Created by the first call that needs it, concurrent first calls
// included, and never torn down: jobs may still be running when the process exits.
// Throws when the threads cannot be started; the next call tries again.
[[nodiscard]] BridgeDispatcher& bridgeDispatcher();

}  // namespace tambrel::api
