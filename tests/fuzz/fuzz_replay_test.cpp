#include "fuzz/targets/fuzz_targets.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

namespace kestrune {

namespace Fuzz {
// Names the target in test listings instead of dumping its bytes.
void PrintTo(const Target &target, std::ostream *out)
{
    *out << target.name;
}
} // namespace Fuzz

namespace {

class FuzzReplay : public testing::TestWithParam<Fuzz::Target> {};

// Each target's own seeds (fuzz/corpus) and every input that ever found a fault in it (fuzz/regressions) go
// through the very entry point the fuzzer calls, so the sanitizer build sees a fault come back.
TEST_P(FuzzReplay, SeedsAndPastFaultsRunClean)
{
    const Fuzz::Target &target = GetParam();
    bool anySeed = false;
    for (const char *folder : {"corpus", "regressions"}) {
        const QString path = QStringLiteral(KESTRUNE_FUZZ_INPUTS "/%1/%2").arg(QLatin1String(folder), target.name);
        QDirIterator inputs(path, QDir::Files | QDir::Hidden);
        while (inputs.hasNext()) {
            QFile file(inputs.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            // An invariant check aborts the process: this line names the input that did it.
            std::printf("replaying %s\n", qPrintable(file.fileName()));
            std::fflush(stdout);
            target.run(file.readAll());
            anySeed = anySeed || QLatin1String(folder) == QLatin1String("corpus");
        }
    }
    EXPECT_TRUE(anySeed) << "a target needs seeds of its own in fuzz/corpus/" << target.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(Fuzz::targets().begin(), Fuzz::targets().end()),
                         [](const testing::TestParamInfo<Fuzz::Target> &target) { return std::string(target.param.name); });

} // namespace
} // namespace kestrune
