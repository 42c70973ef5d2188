#pragma once

#include "model/read_error.h"

#include <QString>
#include <QStringView>

struct sqlite3;

namespace kestrune {

// The one failure of reading another program's SQLite database: which step failed, the library's result
// code, a message, and the kind of trouble the user is told about. Callers show `errorDescription()` and
// do not inspect the fields. Thread: any (a plain value).
struct SQLiteError {
    enum class Kind { Permission, Busy, Recovery, Failed };

    QString operation; // "open", "probe", "prepare", "bind", "step", "read", "snapshot" or "recover"
    int code = 0;      // an SQLite result code; extended codes included
    QString message;
    Kind kind = Kind::Failed;

    SQLiteError() = default;
    SQLiteError(QString operation, int code, QString message, Kind kind);
    // From the library: the connection's own message when it has one, else the code's standard text.
    SQLiteError(QString operation, int code, sqlite3 *db);

    // A database file (or one of its sidecars) that could not be examined, from a C error number.
    [[nodiscard]] static SQLiteError fileError(const QString &path, int errorNumber);

    // The kind follows the primary code; for "open" and "probe" a cannot-open caused by a missing
    // permission (the connection's system error number) is a permission problem too.
    [[nodiscard]] static Kind kindFor(QStringView operation, int code, int systemErrorNumber);

    // The one line the user sees.
    [[nodiscard]] QString errorDescription() const;
    // The same failure as every store reader reports it, with errorDescription() as its message.
    [[nodiscard]] ReadError readError() const;

    bool operator==(const SQLiteError &) const = default;
};

} // namespace kestrune
