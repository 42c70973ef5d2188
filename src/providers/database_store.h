#pragma once

#include "base/date.h"

#include "store/sqlite_snapshot.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string_view>

namespace kestrune {

// Small pieces shared by the readers of agents' SQLite stores. Thread: any.
namespace DatabaseStore {

// The file's last content change, when it can be examined.
[[nodiscard]] std::optional<Date> modificationDate(const QString &path);

// Steps through one statement on the database at path (read-only, see SQLiteSnapshot), handing each row to
// visit. A read is repeated when the database changed under it: restart runs before every attempt, so that
// the caller drops what an earlier attempt collected. The failure of the last attempt, if any, also reported
// as unreadable (see reportUnreadable).
[[nodiscard]] std::optional<SQLiteError> visitRows(const QString &path, std::string_view sql, const QStringList &bindings,
                                                   const std::function<void()> &restart,
                                                   const std::function<void(const SQLiteRow &)> &visit);

// A message id for readers whose store gives none: unique, and replaced by the transcript's numbering.
[[nodiscard]] QString throwAwayMessageId();

} // namespace DatabaseStore
} // namespace kestrune
