#include "core/async/heap_settings.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace tambrel {

void tuneHeapForWorkerFrees() {
#if defined(M_MXFAST)
    // 0 turns glibc's fast bins off; the per-thread caches in front of them stay.
    (void)mallopt(M_MXFAST, 0);
#endif
}

}  // namespace tambrel
