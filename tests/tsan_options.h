#pragma once

// Included by exactly one source of each test executable: its main.
#if defined(__SANITIZE_THREAD__)
// Read before main, so every way of starting a test (ctest, by hand, test discovery) gets the suppressions.
extern "C" const char *__tsan_default_options()
{
    return "ignore_noninstrumented_modules=1 suppressions=" KESTRUNE_TSAN_SUPPRESSIONS;
}
#endif
