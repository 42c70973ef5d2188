#pragma once

// The fixture home laid out in a temporary folder, and runs of the built kestrune-dump over it.

#include "../providers/fixture_home.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace kestrune::test {

struct DumpRun {
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

inline DumpRun runDump(const QStringList &arguments)
{
    QProcess dump;
    dump.start(QStringLiteral(KESTRUNE_DUMP), arguments);
    EXPECT_TRUE(dump.waitForFinished(60'000)) << dump.errorString().toStdString();
    return {dump.exitStatus() == QProcess::NormalExit ? dump.exitCode() : -1, dump.readAllStandardOutput(),
            dump.readAllStandardError()};
}

} // namespace kestrune::test
