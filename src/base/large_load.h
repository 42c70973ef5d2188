#pragma once

#include <QtGlobal>

namespace kestrune::LargeLoad {

// A document at least this long costs several times its length while it is read, parsed and converted.
inline constexpr qint64 kThreshold = 16 * 1024 * 1024;
// How many loads may hold such a document at once. A listing runs dozens of loads side by side: in a home where
// every store holds a huge document they would all hold theirs at the same moment.
inline constexpr int kSlots = 1;

// One load on the calling thread (a project's session listing, a transcript). The first large document the load
// reads waits for a slot, which the outermost scope gives back when it ends. Scopes nest.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
};

// Called before a document of `bytes` is read or parsed whole. Inside a scope that holds no slot yet, a large
// document waits for one. Outside any scope, on the main thread and once the process is quitting, nothing waits.
void willHold(qint64 bytes);

// The slots held now, by every thread.
[[nodiscard]] int slotsHeld();

} // namespace kestrune::LargeLoad
