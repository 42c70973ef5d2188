#pragma once

class QThreadPool;

namespace kestrune {

// The pool for work that waits on a process or a disk: a git run, a transcript's load, a link's lookup. Such work
// never goes to Qt's global pool, whose threads the raster engine borrows to fill large areas while the main thread
// waits for them: on a machine of one core that pool has one thread, and a task there waiting on git would stall
// painting. Never destroyed; BackgroundWork::shared() waits for its tasks at quit. Thread: any.
[[nodiscard]] QThreadPool &blockingPool();

} // namespace kestrune
