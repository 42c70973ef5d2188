#pragma once

#include "base/background_work.h"

namespace kestrune {

class SerialQueue;

// Qt keeps the fonts a thread has looked up (its font cache, fallback lists included) until that thread ends, when
// a QThread's end lets them go. The threads of our process-wide serial queues end only with the process, their
// fonts still held: fontconfig's patterns among them, which a leak check then reports.

// Lets the calling thread's fonts go; the next text it measures looks them up again. Not for the main thread,
// whose fonts the application lets go. Thread: any other.
void releaseThreadFonts();

// The owner of a serial queue whose thread measures text: at quit, once the queue has run what it was given,
// its thread lets its fonts go, while the application still runs. Thread: any.
[[nodiscard]] BackgroundWork::Owner textMeasuringOwnerOf(SerialQueue &queue);

} // namespace kestrune
