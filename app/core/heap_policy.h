#pragma once

namespace tambrel {

// How this process's allocator treats large blocks, set once as the application starts.
//
// The allocator serves a block from its own mapping when the block is at least its mapping
// threshold, and gives the mapping back to the system when the block is freed; smaller blocks
// come from its heaps, whose freed memory mostly stays with the process. By default the
// threshold rises to the size of each large block freed (up to 32 MiB), so after a save or a
// merge of a large system (buffers of many megabytes, freed) every later block below that size
// comes from the heaps: the record chunks, id tables and lists of the next merge or import then
// stay resident after they are freed, and each merge or import adds its working size to the
// process's. This keeps the threshold where it starts.
//
// It also turns the allocator's fast lists of small freed blocks off. Those lists are sorted back
// into the heap only in one go, by the next larger allocation; work handed to workers to free (a
// pull's listing, its indexes and atoms: a million small blocks and more) returns the UI thread's
// blocks to them, so one ordinary allocation on the UI thread afterwards sorted them all and held
// the thread for longer than a frame. Without them each block is merged back as it is freed, on
// the thread that frees it; the small caches each thread keeps in front of them stay.
void applyHeapPolicy();

// Gives the memory the allocator's heaps hold free back to the system, in every heap of the
// process: the pages of each free block, and the free end of the main heap. It takes each heap's
// lock in turn while it walks that heap's free blocks, for as long as the pages take to go (about
// a tenth of a millisecond a megabyte): a thread that allocates from a heap meanwhile waits for
// it. See HeapReturn for when to call it.
void returnFreeHeap();

}  // namespace tambrel
