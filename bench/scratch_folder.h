#pragma once

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace kestrune::bench {

// A private temporary folder that exists, or the benchmark stops at once. A QTemporaryDir that could not be made
// (a full disk, a TMPDIR that went) has an empty path, and every "folder/name" built from it then names a path
// relative to the folder the benchmark runs in, which the benchmarks fill and remove recursively.
class ScratchFolder : public QTemporaryDir {
public:
    ScratchFolder()
    {
        if (isValid())
            return;
        std::fprintf(stderr, "Cannot make a temporary folder in %s: %s\n", qPrintable(QDir::tempPath()),
                     qPrintable(errorString()));
        std::exit(1);
    }
};

} // namespace kestrune::bench
