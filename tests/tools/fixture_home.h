#pragma once

// The fixture home laid out in a temporary folder, and runs of the built kestrune-dump over it.

#include "../providers/database_fixture.h"
#include "kestrune_fixtures.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace kestrune::test {

// The fixture home as an agent would have left it. Databases are kept as SQL text: each "NAME.sql" becomes
// the database NAME beside it. "@HOME@" stands for the home's own path, which some stores record.
class FixtureHome {
public:
    FixtureHome()
    {
        const QString source = QStringLiteral(KESTRUNE_FIXTURES "/home");
        QDirIterator walk(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            const QString from = walk.next();
            const QString to = m_folder.filePath(from.sliced(source.size() + 1));
            QFile file(from);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << from.toStdString();
            QByteArray bytes = file.readAll();
            bytes.replace("@HOME@", path().toUtf8());
            if (to.endsWith(QLatin1String(".sql")))
                makeDatabase(to.chopped(4), bytes);
            else
                test::writeFile(to, bytes);
        }
    }

    [[nodiscard]] QString path() const { return m_folder.path(); }

private:
    static void makeDatabase(const QString &path, const QByteArray &script)
    {
        test::writeFile(path, {});
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        // Nothing here needs to survive a crash: no waiting for the disk after each statement.
        const QByteArray transaction = "PRAGMA synchronous = OFF;\n" + script;
        char *error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, transaction.constData(), nullptr, nullptr, &error), SQLITE_OK)
            << path.toStdString() << ": " << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    QTemporaryDir m_folder;
};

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
