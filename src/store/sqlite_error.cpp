/*
 * Turns SQLite result codes and file errors into one error value with a kind, a text for the user
 * and a matching ReadError. The kind is settled at construction, either given by the caller or
 * worked out by kindFor(), and both errorDescription() and readError() branch on it. The full
 * result code is kept for display, while decisions look at its low byte.
 */
#include "store/sqlite_error.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kestrune {

namespace {

bool isPermissionErrorNumber(int errorNumber)
{
    return errorNumber == EACCES || errorNumber == EPERM;
}

QString lastPathComponent(const QString &path)
{
    // Without a slash the whole text is the name; a path ending in a slash gives an empty one.
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace

SQLiteError::SQLiteError(QString operation, int code, QString message, Kind kind)
    : operation(std::move(operation)), code(code), message(std::move(message)), kind(kind)
{
}

// Must run before another call on db, which could replace the message and the system error number.
// Without a connection, the general text for code is used.
SQLiteError::SQLiteError(QString operation, int code, sqlite3 *db) : operation(std::move(operation)), code(code)
{
    const char *text = db ? sqlite3_errmsg(db) : nullptr;
    if (!text)
        text = sqlite3_errstr(code);
    message = QString::fromUtf8(text);
    // The parameter operation was moved from in the initialiser list, so the member has to be
    // named through this.
    kind = kindFor(this->operation, code, db ? sqlite3_system_errno(db) : 0);
}

SQLiteError SQLiteError::fileError(const QString &path, int errorNumber)
{
    const bool denied = isPermissionErrorNumber(errorNumber);
    return SQLiteError(QStringLiteral("open"), denied ? SQLITE_PERM : SQLITE_CANTOPEN,
                       lastPathComponent(path) + QStringLiteral(": ")
                           + QString::fromLocal8Bit(std::strerror(errorNumber)),
                       denied ? Kind::Permission : Kind::Failed);
}

// Does not return Kind::Recovery; that kind comes only from a caller that passes it to the
// constructor.
SQLiteError::Kind SQLiteError::kindFor(QStringView operation, int code, int systemErrorNumber)
{
    // Extended codes carry the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517
    // & 0xff is 5, SQLITE_BUSY.
    const int primary = code & 0xff;
    // SQLITE_CANTOPEN alone does not say why; only the system error number tells a denied file
    // from a missing one.
    if (primary == SQLITE_CANTOPEN && (operation == u"open" || operation == u"probe")
        && isPermissionErrorNumber(systemErrorNumber))
        return Kind::Permission;
    switch (primary) {
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return Kind::Permission;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Kind::Busy;
    default:
        return Kind::Failed;
    }
}

QString SQLiteError::errorDescription() const
{
    const QString details = u'(' + QString::number(code) + QStringLiteral("): ") + message;
    switch (kind) {
    case Kind::Permission:
        return QStringLiteral("No permission to read the agent's database ") + details;
    case Kind::Busy:
        return QStringLiteral("The agent's database is locked ") + details;
    case Kind::Recovery:
        return QStringLiteral("The agent's database needs recovery, which failed ") + details;
    case Kind::Failed:
        break;
    }
    return QStringLiteral("SQLite ") + operation + QStringLiteral(" failed ") + details;
}

ReadError SQLiteError::readError() const
{
    ReadError::Code readCode = ReadError::Code::Failed;
    switch (kind) {
    case Kind::Permission:
        readCode = ReadError::Code::NoPermission;
        break;
    case Kind::Busy:
        readCode = ReadError::Code::Locked;
        break;
    case Kind::Recovery:
    case Kind::Failed:
        // A failed recovery is treated like a plain failure here: damaged content is reported as
        // Malformed, anything else stays Failed.
        if ((code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB)
            readCode = ReadError::Code::Malformed;
        break;
    }
    return {QStringLiteral("read database"), readCode, errorDescription()};
}

} // namespace kestrune
