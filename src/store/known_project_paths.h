#pragma once

#include <QByteArrayView>
#include <QSet>
#include <QString>

#include <optional>

namespace kestrune {

// The project folders that agents' own folder layouts name. Holds no state: every call reads the disk.
// Thread: any (blocking file-system calls; keep it off the main thread).
namespace KnownProjectPaths {

// The path a flattened project-folder name ("-home-me-my-app", every "/" of the path replaced by "-")
// stands for. A "-" is read as "/" wherever that leads to an existing entry and kept inside a component
// where only the dashed name exists; when nothing matches, every "-" is read as "/".
[[nodiscard]] QString decodeFolderName(const QString &name);

// A percent-encoded folder name ("%2Fhome%2Fme") decoded; nothing for a "%" without two hexadecimal digits
// or for bytes that are not UTF-8.
[[nodiscard]] std::optional<QString> percentDecoded(QByteArrayView name);

// The home folder and every project path that the Claude Code and Qwen project folders and the Grok session
// folder reveal. Unreadable folders count as empty.
[[nodiscard]] QSet<QString> all(const QString &home);

} // namespace KnownProjectPaths
} // namespace kestrune
