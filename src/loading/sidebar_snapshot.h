#pragma once

#include "loading/cached_project.h"
#include "model/agent.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kestrune {

class SerialQueue;

// The sidebar snapshot: the last published project list, saved in a small versioned binary file under the
// cache folder so that the next start shows it at once, before any agent store is scanned. Writes are
// coalesced to at most one per 30 s on the "kestrune.sidebar-snapshot" queue. Restored projects carry a
// CachedProjectReader. Under tests (KESTRUNE_TESTING=1) or while KESTRUNE_HOME is set nothing is read,
// written or deleted; readFile and writeFile serve an explicit path for tools and tests.
// Thread: any (internally locked).
namespace SidebarSnapshot {

// "KRSB" as the file spells it: the little-endian word of these four bytes.
inline constexpr char kMagic[4] = {'K', 'R', 'S', 'B'};
inline constexpr quint32 kFormatVersion = 2;
inline constexpr qsizetype kHeaderSize = 12;
// Previews are kept to this many characters (grapheme clusters) so the file stays small.
inline constexpr int kMessageCharacterLimit = 512;
// The string length that marks an absent value; never the length of a present string.
inline constexpr quint32 kAbsent = 0xFFFFFFFF;
// A larger file is not ours: it is not read at all.
inline constexpr qint64 kMaximumFileSize = 256 * 1024 * 1024;

// $XDG_CACHE_HOME/kestrune/Sidebar-v2.bin, else ~/.cache/kestrune/Sidebar-v2.bin; none under tests, while
// KESTRUNE_HOME is set, or when no cache folder can be determined.
[[nodiscard]] std::optional<QString> filePath();
// The location for the given environment values (filePath() passes the process's).
[[nodiscard]] std::optional<QString> filePathFor(bool testing, bool homeOverridden, const QString &xdgCacheHome,
                                                 const QString &home);

// Records the list for a write: at once when the last write is 30 s old, else when it is; saves in between
// only replace the waiting list. Returns at once.
void save(std::shared_ptr<const std::vector<Agent::Project>> projects);
// Writes the waiting list now, on the calling thread; nothing when none waits.
void flush();
// The quit path: flush() on the snapshot queue, waiting for it (after any write already running).
void flushAndWait();
// The saved list, restored; none when there is no usable snapshot.
[[nodiscard]] std::optional<std::vector<Agent::Project>> load();
// "kestrune.sidebar-snapshot": runs every write of the process's snapshot.
[[nodiscard]] SerialQueue &queue();

// The file's bytes for a list: header, then each project with its sessions in order.
[[nodiscard]] QByteArray encode(std::span<const Agent::Project> projects);
// The list a file holds, each project with a CachedProjectReader over published (the shared loader's list
// when empty); none for a foreign, damaged or truncated file, never a partial list.
[[nodiscard]] std::optional<std::vector<Agent::Project>> decode(QByteArrayView bytes,
                                                               CachedProjectReader::Lookup published = {});

// decode of the file at path; none when it cannot be read.
[[nodiscard]] std::optional<std::vector<Agent::Project>> readFile(const QString &path,
                                                                 CachedProjectReader::Lookup published = {});
// Replaces the file at path atomically with bytes: its folder made private (0700), the file private (0600)
// from the moment it exists, the older format's "Sidebar-v1.json" beside it removed. False on failure, when
// the previous file stays in place.
bool writeFile(const QString &path, QByteArrayView bytes);

} // namespace SidebarSnapshot
} // namespace kestrune
