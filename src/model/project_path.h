#pragma once

#include <QString>
#include <QStringView>

namespace kestrune {

// How project paths that agents recorded compare. Thread: any (pure).
namespace ProjectPath {

// "C:\Users\me\app", "c:/work" or "\\server\share": a path recorded on Windows, where "\" separates too. A
// backslash is an ordinary character in a POSIX name, so other paths split at "/" alone.
[[nodiscard]] bool looksLikeWindows(QStringView path);

// The identity under which project paths merge: a Windows path's drive letter in upper case, as Windows
// itself ignores its case and agents write it either way; every other path as it is.
[[nodiscard]] QString key(const QString &path);

} // namespace ProjectPath
} // namespace kestrune
