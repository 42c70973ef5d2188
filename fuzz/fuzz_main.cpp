// The libFuzzer entry of one target, named by KESTRUNE_FUZZ_TARGET at build time.
#include "fuzz/targets/fuzz_targets.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Nothing a target reaches may read or write the user's own settings or caches.
    setenv("KESTRUNE_TESTING", "1", 1);
    // Rendering makes fonts, which need the GUI application (offscreen: no display here).
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const auto *const target = kestrune::Fuzz::target(KESTRUNE_FUZZ_TARGET);
    kestrune::Fuzz::check(target != nullptr, "the target is registered");
    target->run(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
