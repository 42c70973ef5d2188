#pragma once

#include "base/result.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace kestrune {

// The home folder that every agent store is looked up under, fixed on first use for the life of the process.
// "KESTRUNE_HOME" moves the whole application to another folder laid out like a home folder.
// Thread: any (computed once).
namespace HomeDirectory {

// The standardised value of a non-empty "KESTRUNE_HOME", else nothing.
[[nodiscard]] const std::optional<QString> &override();
// The override, else the user database's home folder of the real user, else $HOME; standardised.
[[nodiscard]] const QString &path();

// The home folder in effect for an override and the user database's home: the override when there is one,
// standardised either way, so that every path and cache key built on it has one form (no "//").
[[nodiscard]] QString homeFolder(const std::optional<QString> &override, const QString &userDatabaseHome);

// Tilde expanded, "." and ".." components and a trailing "/" removed; symbolic links are not resolved.
[[nodiscard]] QString standardizePath(const QString &path);

// The home folder a tool is told to read, path as the system names it ("~" expanded), standardised; or one line
// saying why it cannot be read: a path that is not valid UTF-8 has no text form that opens it, and a mistyped
// path, read as a home, would look like one where no agent has written yet.
[[nodiscard]] Result<QString, QString> existingFolder(QByteArrayView path);
// existingFolder of the home folder in effect: path(), or what the window and the tools say when it cannot be
// read. Asks the disk on every call.
[[nodiscard]] Result<QString, QString> existingPath();

} // namespace HomeDirectory
} // namespace kestrune
