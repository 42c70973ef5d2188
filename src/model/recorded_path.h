#pragma once

#include <QString>
#include <QStringView>

namespace kestrune {

// Paths an agent recorded, maybe on another system. Thread: any.

// "C:\Users\me\app", "c:/work" or "\\server\share": a path recorded on Windows, where "\" separates too. A
// backslash is an ordinary character in a POSIX name, so other paths split at "/" alone.
[[nodiscard]] bool looksLikeWindowsPath(QStringView path);

// What follows the last separator of the path; empty after a trailing one.
[[nodiscard]] QString lastComponentOfPath(QStringView path);

// The identity under which project paths merge: a Windows path's drive letter in upper case, as Windows
// itself ignores its case and agents write it either way; every other path as it is.
[[nodiscard]] QString projectPathKey(const QString &path);

} // namespace kestrune
