#pragma once

// The test fixture home (tests/fixtures/home) laid out under a folder for a benchmark, as the tests lay it out:
// each "NAME.sql" becomes the database NAME beside it, and "@HOME@" the folder's own path.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <functional>

namespace kestrune::bench {

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

inline void makeDatabase(const QString &path, const QByteArray &script)
{
    writeFile(path, {});
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        qFatal("cannot open %s", qPrintable(path));
    const QByteArray transaction = "PRAGMA synchronous = OFF;\n" + script;
    char *error = nullptr;
    if (sqlite3_exec(db, transaction.constData(), nullptr, nullptr, &error) != SQLITE_OK)
        qFatal("%s: %s", qPrintable(path), error);
    sqlite3_close(db);
}

// Each file's bytes pass through edit (with the path they are written to) before they are written; returns the
// databases made.
inline QStringList layOutFixtureHome(const QString &folder,
                                     const std::function<void(const QString &to, QByteArray &bytes)> &edit = {})
{
    const QString source = QStringLiteral(KESTRUNE_FIXTURES "/home");
    QStringList databases;
    QDirIterator walk(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString from = walk.next();
        const QString to = folder + QLatin1Char('/') + from.sliced(source.size() + 1);
        QFile file(from);
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(from));
        QByteArray bytes = file.readAll();
        bytes.replace("@HOME@", QFile::encodeName(folder));
        if (edit)
            edit(to, bytes);
        if (to.endsWith(QLatin1String(".sql"))) {
            makeDatabase(to.chopped(4), bytes);
            databases.append(to.chopped(4));
        } else {
            writeFile(to, bytes);
        }
    }
    return databases;
}

} // namespace kestrune::bench
