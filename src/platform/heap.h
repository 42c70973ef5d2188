#pragma once

namespace kestrune::Heap {

// The C library's heap. By default every thread that allocates gets an arena of its own (up to eight per
// core), and each arena keeps the pages its freed blocks leave: a program whose pools parse, render and search
// on many threads would keep the peak of each of them for good. Thread: any.

// Lets all threads share two arenas; call before the worker threads start.
void limitArenas();
// Serves blocks of up to 64 MiB from the arenas, and keeps as much free at the top of one, instead of mapping
// each such block anew: a mapped block's pages go back to the system when it is freed, so each huge value read
// (a file, its parsed text, its conversion) would fault in all its pages again, which on some machines costs
// more than reading it. Call at start, before the worker threads.
void reuseLargeBlocks();
// Gives the free pages of every arena back to the system. Costs a walk over the heap: call when idle.
void releaseFree();

} // namespace kestrune::Heap
