#pragma once

#include <QString>

#include <optional>

namespace kestrune {

// Kestrune's own cache folder, for files it can always make again (the sidebar snapshot, the search index);
// never part of an agent's store. Thread: any.
namespace CacheFolder {

// "$XDG_CACHE_HOME/kestrune", else "~/.cache/kestrune"; none under tests (KESTRUNE_TESTING set), while
// KESTRUNE_HOME is set, or when no absolute folder can be determined. The folder may not exist yet.
[[nodiscard]] std::optional<QString> path();
// The location for the given environment values (path() passes the process's).
[[nodiscard]] std::optional<QString> pathFor(bool testing, bool homeOverridden, const QString &xdgCacheHome,
                                             const QString &home);

// Creates the missing folders of path with mode 0700 and makes the last one private (0700) when it is ours;
// a shared folder (sticky, like /tmp) or another user's is left as it is. False when path is no folder
// afterwards or cannot be made private.
[[nodiscard]] bool ensurePrivate(const QString &path);
// ensurePrivate for a folder that must be the user's own: false as well when path is another user's folder or
// a shared one, so that nothing written there is readable by anyone else.
[[nodiscard]] bool ensureOwnPrivate(const QString &path);

} // namespace CacheFolder
} // namespace kestrune
