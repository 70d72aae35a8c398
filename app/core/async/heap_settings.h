#pragma once

namespace tambrel {

// Called once by main(), before the application object and before any thread starts: the
// allocator stops keeping small freed blocks on its fast lists, which are sorted back into the
// heap only in one go, by the next larger allocation. Work handed to workers to free
// (releaseOnWorker: a pull's listing, its indexes and atoms, a million small blocks and more)
// returns the UI thread's blocks to those lists, so that one ordinary allocation on the UI thread
// afterwards sorted them all, holding the thread for longer than a frame. Without the fast lists
// each block is merged back as it is freed, on the thread that frees it; the small caches each
// thread keeps in front of them stay.
void tuneHeapForWorkerFrees();

}  // namespace tambrel
