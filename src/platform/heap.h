#pragma once

namespace kestrune::Heap {

// The C library's heap. By default every thread that allocates gets an arena of its own (up to eight per
// core), and each arena keeps the pages its freed blocks leave: a program whose pools parse, render and search
// on many threads would keep the peak of each of them for good. Thread: any.

// Lets all threads share two arenas; call before the worker threads start.
void limitArenas();
// Gives the free pages of every arena back to the system. Costs a walk over the heap: call when idle.
void releaseFree();

} // namespace kestrune::Heap
