#include "providers/database_store.h"

#include <QFile>
#include <QUuid>

#include <sys/stat.h>

namespace kestrune::DatabaseStore {

bool fileExists(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

std::optional<Date> modificationDate(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return Date(double(status.st_mtim.tv_sec) + double(status.st_mtim.tv_nsec) / 1e9);
}

std::optional<SQLiteError> visitRows(const QString &path, std::string_view sql, const QStringList &bindings,
                                     const std::function<void()> &restart,
                                     const std::function<void(const SQLiteRow &)> &visit)
{
    auto read = SQLiteSnapshot::read(path, [&](sqlite3 *db) -> Result<bool, SQLiteError> {
        restart();
        if (auto failure = SQLiteSnapshot::forEachRow(db, sql, bindings, visit))
            return std::move(*failure);
        return true;
    });
    if (!read)
        return std::move(read).error();
    return std::nullopt;
}

QString throwAwayMessageId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace kestrune::DatabaseStore
