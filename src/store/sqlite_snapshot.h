#pragma once

#include "base/date.h"
#include "base/result.h"
#include "store/sqlite_error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <concepts>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kestrune {

// One row of a statement being stepped, for readers that decode columns in place: the views point into the
// library's buffers and last only until the next step. Thread: the reading one.
class SQLiteRow {
public:
    explicit SQLiteRow(sqlite3_stmt *statement) : m_statement(statement) {}

    [[nodiscard]] int columnCount() const;

    // The column's value in its text form (UTF-8 bytes); absent for SQL NULL.
    [[nodiscard]] std::optional<std::string_view> text(int column) const;
    [[nodiscard]] std::optional<QString> string(int column) const;
    // The column's text when the whole of it is one finite number in C notation ("12", "1.5e3"); absent for
    // NULL and for any other text, blanks around a number included.
    [[nodiscard]] std::optional<double> number(int column) const;

private:
    sqlite3_stmt *m_statement;
};

// The one door to SQLite databases that other programs own and may be writing right now: reads them
// without ever writing to them, choosing read-only, immutable or a private recovery copy from the file's
// header and sidecars. The files may change between that choice and the library's opening: connections to
// them go through SQLiteReadOnlyFileLayer, which refuses any change the library would then make, and such a
// read goes to the copy. A database reached through a link is read as the file it leads to, with the sidecars beside
// that file, as the library does; one with anything but a regular file for a sidecar is not read. A value of this type
// is such a recovery copy. Thread: any (each read has its own connection; the reads of a database that stands still
// share its copy, through SQLiteSharedCopies, which is internally locked, as is the once-per-process sweep).
struct SQLiteSnapshot {
    QString path;   // the copy of the database inside the scratch folder
    QString folder; // the scratch folder that holds the copy and its sidecar

    // What is compared to notice a database changing during a read or a copy.
    struct Fingerprint {
        struct Stamp {
            qint64 device = 0;
            quint64 inode = 0;
            qint64 size = 0;
            std::array<qint64, 2> modified{}; // seconds, nanoseconds
            std::array<qint64, 2> changed{};  // seconds, nanoseconds
            bool operator==(const Stamp &) const = default;
        };
        struct Content {
            std::array<std::optional<qint64>, 2> sizes; // database, sidecar
            std::array<QByteArray, 2> headers;          // first 100 bytes of the database, first 32 of "-wal"
            bool operator==(const Content &) const = default;
        };

        Stamp database;
        std::optional<Stamp> sidecar;
        std::optional<QString> sidecarSuffix; // "-wal" or "-journal"
        Content content;

        [[nodiscard]] static Result<Fingerprint, SQLiteError> make(const QString &path);
        bool operator==(const Fingerprint &) const = default;
    };

    enum class OpeningMode { ReadOnly, Immutable, CopyForRecovery };

    using Row = std::vector<std::optional<QString>>; // one text per column; SQL NULL is absent
    using Rows = std::vector<Row>;

    // Runs `operation` (sqlite3 * → Result<T, SQLiteError>) on a connection to the database at `path` and
    // returns its result. The operation may run more than once and must not keep the connection. A lock that
    // another program holds on the database is waited for while its files change, half a second at most; one
    // held while they stand still sends the read to a private copy after a twentieth of a second, whichever
    // statement of the operation meets it (the operation then runs again on the copy). The reads that find the
    // database as it was copied read that copy at once.
    template<typename Operation>
        requires std::invocable<Operation &, sqlite3 *>
    [[nodiscard]] static std::invoke_result_t<Operation &, sqlite3 *> read(const QString &path, Operation &&operation);

    // All rows of one statement, its "?" parameters bound to `bindings` as texts in order.
    [[nodiscard]] static Result<Rows, SQLiteError> read(const QString &path, std::string_view sql,
                                                        const QStringList &bindings = {});
    [[nodiscard]] static Result<Rows, SQLiteError> rows(sqlite3 *db, std::string_view sql,
                                                        const QStringList &bindings = {});
    // Steps through one statement, handing each row to `visit` without copying it; the failure, if any.
    [[nodiscard]] static std::optional<SQLiteError> forEachRow(sqlite3 *db, std::string_view sql,
                                                               const QStringList &bindings,
                                                               const std::function<void(const SQLiteRow &)> &visit);

    // The bytes of `value` in the first row of a key-value table whose `key` matches and whose value is
    // not NULL, with room for the JSON parser's padding after them; absent when there is none.
    [[nodiscard]] static Result<std::optional<QByteArray>, SQLiteError> value(sqlite3 *db, QStringView table,
                                                                              const QString &key);
    [[nodiscard]] static Result<std::optional<QByteArray>, SQLiteError> value(const QString &path, QStringView table,
                                                                              const QString &key);

    // The steps of a read, callable on their own.
    [[nodiscard]] static Result<OpeningMode, SQLiteError> classify(const QString &path);
    [[nodiscard]] static QString uri(const QString &path, QStringView query);
    // A private copy of the database and its sidecar in a fresh folder under the first of scratchParents()
    // where it fits: a copy that fails for want of room goes on to the next parent. `path` is the database's own, as
    // read() resolves it: a link is not followed.
    [[nodiscard]] static Result<SQLiteSnapshot, SQLiteError> copy(const QString &path);
    // Copies the regular file `from`, never through a link and no further than its size as it is opened, to a new file
    // `to` of mode 0600; 0 or the C error number.
    using FileCopier = int (*)(const QString &from, const QString &to);
    [[nodiscard]] static int copyFile(const QString &from, const QString &to);
    // copy() over the given parents, copying each file with copier.
    [[nodiscard]] static Result<SQLiteSnapshot, SQLiteError> copy(const QString &path,
                                                                 std::span<const QString> parents, FileCopier copier);
    // A fresh, private folder for one copy, inside `scratchParent()` or the given parent.
    [[nodiscard]] static Result<QString, SQLiteError> makeScratchFolder();
    [[nodiscard]] static Result<QString, SQLiteError> makeScratchFolder(const QString &parent);
    // Per user: "Kestrune-SQLite" in $XDG_RUNTIME_DIR when that is a private folder of ours, then
    // "Kestrune-SQLite-<uid>" in the temporary folder, which other users share. The first is scratchParent().
    [[nodiscard]] static QStringList scratchParents();
    [[nodiscard]] static QString scratchParent();
    // Removes the entries of `parent` made more than an hour before `now` (left by crashed reads).
    // makeScratchFolder() runs it once per parent and process.
    static void sweepScratchFolder(const QString &parent, Date now);
    // Removes the parents this process made copies in that are empty now; runs by itself at exit.
    static void removeEmptyScratchParents();
    // Removes the scratch folder and everything in it; failures are ignored.
    void remove() const;

private:
    [[nodiscard]] static Result<SQLiteSnapshot, SQLiteError> copyInto(const QString &path, const QString &parent,
                                                                     FileCopier copier, bool &outOfSpace);
    using ErasedOperation = std::function<std::optional<SQLiteError>(sqlite3 *)>;
    [[nodiscard]] static std::optional<SQLiteError> readErased(const QString &path, const ErasedOperation &operation);
};

template<typename Operation>
    requires std::invocable<Operation &, sqlite3 *>
std::invoke_result_t<Operation &, sqlite3 *> SQLiteSnapshot::read(const QString &path, Operation &&operation)
{
    using Outcome = std::invoke_result_t<Operation &, sqlite3 *>;
    using Value = std::remove_cvref_t<decltype(std::declval<Outcome &>().value())>;
    std::optional<Value> value;
    std::optional<SQLiteError> failure = readErased(path, [&](sqlite3 *db) -> std::optional<SQLiteError> {
        Outcome outcome = operation(db);
        if (!outcome)
            return std::move(outcome).error();
        value = std::move(outcome).value();
        return std::nullopt;
    });
    if (failure)
        return Failure<SQLiteError>{std::move(*failure)};
    return Outcome(std::move(*value));
}

} // namespace kestrune
