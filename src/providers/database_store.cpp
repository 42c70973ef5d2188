/*
 * Helpers for SQLite-backed readers: a file's modification time, a row visitor that copes with
 * repeated reads, and cheap random message ids.
 */
#include "providers/database_store.h"

#include "model/unreadable.h"

#include <QFile>
#include <QRandomGenerator>
#include <QUuid>

#include <array>

#include <sys/stat.h>

namespace kestrune::DatabaseStore {

std::optional<Date> modificationDate(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    // Seconds and nanoseconds are joined into one fraction: 10 s and 500000000 ns give 10.5.
    return Date(double(status.st_mtim.tv_sec) + double(status.st_mtim.tv_nsec) / 1e9);
}

std::optional<SQLiteError> visitRows(const QString &path, std::string_view sql, const QStringList &bindings,
                                     const std::function<void()> &restart,
                                     const std::function<void(const SQLiteRow &)> &visit)
{
    auto read = SQLiteSnapshot::read(path, [&](sqlite3 *db) -> Result<bool, SQLiteError> {
        // Has to run inside the callback, which is called once per attempt; otherwise rows of an
        // abandoned attempt would be collected twice.
        restart();
        if (auto failure = SQLiteSnapshot::forEachRow(db, sql, bindings, visit))
            return std::move(*failure);
        // The value carries no meaning; Result merely needs one for success.
        return true;
    });
    if (!read) {
        reportUnreadable(path, read.error().readError());
        return std::move(read).error();
    }
    return std::nullopt;
}

QString throwAwayMessageId()
{
    // A version-4 UUID from the process's seeded generator: a transcript of thousands of messages should not
    // cost a system call per message for ids that are thrown away.
    std::array<quint32, 4> words{};
    QRandomGenerator::global()->fillRange(words.data(), words.size());
    // Takes bytes 0 to 7 from the last two words, lowest first: byte(5) is bits 8 to 15 of
    // words[3].
    const auto byte = [&](int index) { return uchar(words[2 + index / 4] >> (8 * (index % 4))); };
    // The masks set the version digit to 4 and the variant bits to binary 10, so byte(0) ends up
    // between 0x80 and 0xbf.
    const QUuid uuid(words[0], ushort(words[1]), ushort((words[1] >> 16 & 0x0fff) | 0x4000), uchar((byte(0) & 0x3f) | 0x80),
                     byte(1), byte(2), byte(3), byte(4), byte(5), byte(6), byte(7));
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace kestrune::DatabaseStore
