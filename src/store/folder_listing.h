#pragma once

#include "base/date.h"
#include "store/file_descriptor.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace kestrune {

// One visible entry of a folder, examined once when listed (symbolic links followed).
struct DirectoryEntry {
    QString name;
    QString path;
    std::optional<Date> modified;
    bool isDirectory = false;
    bool isRegularFile = false;
};

// The visible entries of a folder in listing order; nothing when the folder cannot be listed (reported as
// unreadable unless it is missing). Hidden entries (and "." and "..") are left out, and so is an entry whose
// name is not valid in the file-name encoding, which is reported unreadable (see isOpenableByName).
// Thread: any, blocking.
[[nodiscard]] std::optional<std::vector<DirectoryEntry>> listFolder(const QString &folder);

// The session files of a folder: its visible entries named "<name>.<extension>" (the extension compared
// exactly, case and all) that are regular files, symbolic links followed unless refused, in name order (a
// stable order for sessions of equal dates); nothing when the folder cannot be listed, as listFolder. A FIFO,
// a device, a folder, a dangling link or a link loop is no session file whatever its name: none can be read
// as one, and opening a FIFO would wait for a writer. A session file whose name is not valid in the file-name
// encoding is reported unreadable, as listFolder does.
// Thread: any, blocking.
[[nodiscard]] std::optional<std::vector<DirectoryEntry>> listSessionFiles(const QString &folder, QStringView extension,
                                                                          Links links = Links::Follow);

// Whether the entry of folder that the system lists as name can be opened by decoded, its name as text: only
// when that encodes back to the same bytes. One that cannot (its name holds a byte that is no part of UTF-8:
// Linux allows any byte but "/" and NUL) could not be opened, watched or keyed by any path of ours either, so
// it is reported unreadable, named with the odd bytes escaped (see escapedPath), rather than lost without a
// word.
[[nodiscard]] bool isOpenableByName(const QString &folder, const QString &decoded, QByteArrayView name);

// A path or name as the system holds it, as text that shows every byte: UTF-8 as it is, each byte that is no
// part of UTF-8 as "\xHH" ("caf\xe9" for the Latin-1 "café").
[[nodiscard]] QString escapedPath(QByteArrayView bytes);

// Whether a regular file is at path (symbolic links followed): the test a store's session file or database
// must pass before it is listed or opened, for the reasons of listSessionFiles.
[[nodiscard]] bool isRegularFile(const QString &path);

// The last content modification of path (symbolic links followed); nothing when it cannot be read.
[[nodiscard]] std::optional<Date> modificationDate(const QString &path);

// Whether a name read from a store can stand as one component of a path: not empty, not "." or "..", without
// "/" or NUL, and no longer than a file name can be (255 bytes of UTF-8). Anything else could reach outside
// the folder it is joined to, or names nothing and would only be carried around.
[[nodiscard]] bool isSinglePathComponent(QStringView name);

} // namespace kestrune
