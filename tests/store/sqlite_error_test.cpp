/*
 * Checks how a SQLite or file failure becomes one error value with a kind and a single-line
 * description, and how that value reaches readers as a ReadError. The kind is either derived from
 * the operation, the result code and the system error number, or given by the caller; the wording
 * of the description then follows the kind. Tables cover the mappings, while two of the tests
 * provoke failures on real connections, so that codes and messages come from the library itself.
 */
#include "store/sqlite_error.h"

#include "../unprivileged_user.h"
#include "sqlite_error_printer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

namespace kestrune {

namespace {

using Kind = SQLiteError::Kind;

// An extended code holds its primary code in the low byte: 261 is 256 + 5 and counts as busy like
// 5, and 1038 is 1024 + 14, a cannot-open. The description still shows the full number.
TEST(SQLiteError, KindAndDescriptionFollowThePrimaryCode)
{
    struct Case {
        const char *operation;
        int code;
        // An errno value, or 0 for none. In this table it matters for cannot-open codes: "open"
        // with 14 is Permission for EPERM but Failed for ENOENT.
        int systemErrorNumber;
        Kind kind;
        QString description;
    };
    const Case cases[] = {
        {"open", 3, 0, Kind::Permission, "No permission to read the agent's database (3): m"},
        {"step", 23, 0, Kind::Permission, "No permission to read the agent's database (23): m"},
        {"step", 5, 0, Kind::Busy, "The agent's database is locked (5): m"},
        {"probe", 261, 0, Kind::Busy, "The agent's database is locked (261): m"}, // SQLITE_BUSY_RECOVERY
        {"step", 262, 0, Kind::Busy, "The agent's database is locked (262): m"},  // SQLITE_LOCKED_SHAREDCACHE
        {"prepare", 1, 0, Kind::Failed, "SQLite prepare failed (1): m"},
        {"step", 26, 0, Kind::Failed, "SQLite step failed (26): m"},
        // A cannot-open caused by a missing permission is a permission problem, but only when opening.
        {"open", 14, EPERM, Kind::Permission, "No permission to read the agent's database (14): m"},
        {"probe", 14, EACCES, Kind::Permission, "No permission to read the agent's database (14): m"},
        {"open", 1038, EACCES, Kind::Permission, "No permission to read the agent's database (1038): m"},
        {"open", 14, ENOENT, Kind::Failed, "SQLite open failed (14): m"},
        {"prepare", 14, EPERM, Kind::Failed, "SQLite prepare failed (14): m"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.operation << ' ' << c.code);
        // The derived kind also goes into the description below, so a wrong kind can show up in
        // the wording as well.
        const Kind kind = SQLiteError::kindFor(QString::fromLatin1(c.operation), c.code, c.systemErrorNumber);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(SQLiteError(QString::fromLatin1(c.operation), c.code, "m", kind).errorDescription(), c.description);
    }
    // The caller names the Recovery kind itself. Code 26 was a plain failure in the table, so the
    // different wording here comes from the kind, not the code.
    EXPECT_EQ(SQLiteError("recover", 26, "a; then b", Kind::Recovery).errorDescription(),
              "The agent's database needs recovery, which failed (26): a; then b");
}

TEST(SQLiteError, TakesTheConnectionsMessageElseTheCodesText)
{
    const SQLiteError withoutConnection("step", SQLITE_BUSY, static_cast<sqlite3 *>(nullptr));
    EXPECT_EQ(withoutConnection.message, "database is locked");
    EXPECT_EQ(withoutConnection.kind, Kind::Busy);

    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_stmt *statement = nullptr;
    const int code = sqlite3_prepare_v2(db, "SELEC 1", -1, &statement, nullptr);
    // Built while the connection is open, because SQLite's message text belongs to the connection.
    // The checks run after the close, so the error must hold its own text by then.
    const SQLiteError error("prepare", code, db);
    // A failed prepare leaves the statement null, so nothing needs finalizing before the close.
    sqlite3_close(db);
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.kind, Kind::Failed);
    EXPECT_EQ(error.errorDescription(), "SQLite prepare failed (1): near \"SELEC\": syntax error");
}

TEST(SQLiteError, OpeningAnUnreadableDatabaseIsAPermissionProblem)
{
    // Searchable by the user the check runs as, so that only the file's own mode denies it.
    const QTemporaryDir folder = testing::reachableTemporaryDir();
    const QString path = folder.filePath("locked.db");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0), 0);

    // Root can open a file whatever its mode, so the denial only happens for a user without that
    // privilege.
    testing::runAsUnprivilegedUser([&] {
        sqlite3 *db = nullptr;
        const int code = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        // A failed open normally still hands back a connection, which carries the error details
        // and has to be closed. The error is built before that close, as a cannot-open code
        // without its system error number would not tell a denied file from a missing one.
        const SQLiteError error("open", sqlite3_extended_errcode(db), db);
        sqlite3_close(db);
        ASSERT_NE(code, SQLITE_OK);
        // The low byte is compared because the extended code may carry more detail above it.
        EXPECT_EQ(error.code & 0xff, SQLITE_CANTOPEN);
        EXPECT_EQ(error.kind, Kind::Permission);
        EXPECT_TRUE(error.errorDescription().startsWith("No permission to read the agent's database ("))
            << error.errorDescription().toStdString();
    });
}

TEST(SQLiteError, FileErrorsNameTheFile)
{
    struct Case {
        int errorNumber;
        int code;
        Kind kind;
        QString message;
    };
    // Here the errno comes first and the SQLite code is chosen to fit: a missing file becomes 14
    // (cannot open), both kinds of denial become 3 (permission). The message keeps just the last
    // part of the path, so "/stores/agent/chat.db" appears as "chat.db".
    const Case cases[] = {
        {ENOENT, 14, Kind::Failed, "chat.db: No such file or directory"},
        {EACCES, 3, Kind::Permission, "chat.db: Permission denied"},
        {EPERM, 3, Kind::Permission, "chat.db: Operation not permitted"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.errorNumber);
        EXPECT_EQ(SQLiteError::fileError("/stores/agent/chat.db", c.errorNumber),
                  SQLiteError("open", c.code, c.message, c.kind));
    }
    EXPECT_EQ(SQLiteError::fileError("/x/chat.db", ENOENT).errorDescription(),
              "SQLite open failed (14): chat.db: No such file or directory");
}

TEST(SQLiteError, ReachesReadersAsAReadErrorWithTheSameLine)
{
    struct Case {
        SQLiteError error;
        ReadError::Code code;
    };
    // The kind alone does not settle the reader's code: two rows are Kind::Failed, yet the corrupt
    // index becomes Malformed and the missing table stays Failed. SQLITE_CORRUPT_INDEX is an
    // extended code, so its primary code, SQLITE_CORRUPT, has to be recognized inside it.
    const Case cases[] = {
        {SQLiteError("step", SQLITE_BUSY, "database is locked", Kind::Busy), ReadError::Code::Locked},
        {SQLiteError("open", SQLITE_PERM, "a.db: Permission denied", Kind::Permission),
         ReadError::Code::NoPermission},
        {SQLiteError("recover", SQLITE_NOTADB, "file is not a database", Kind::Recovery), ReadError::Code::Malformed},
        {SQLiteError("step", SQLITE_CORRUPT_INDEX, "database disk image is malformed", Kind::Failed),
         ReadError::Code::Malformed},
        {SQLiteError("prepare", SQLITE_ERROR, "no such table: t", Kind::Failed), ReadError::Code::Failed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error.message.toStdString());
        const ReadError read = c.error.readError();
        EXPECT_EQ(read.code, c.code);
        // Readers get the whole description, with its code and wording, rather than the bare
        // SQLite message.
        EXPECT_EQ(read.message, c.error.errorDescription());
    }
}

} // namespace
} // namespace kestrune
