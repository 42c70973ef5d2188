#pragma once

// The fixture home laid out in a temporary folder.

#include "database_fixture.h"
#include "kestrune_fixtures.h"

#include <QDirIterator>
#include <QFile>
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

} // namespace kestrune::test
