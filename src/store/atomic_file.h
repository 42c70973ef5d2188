#pragma once

#include <QByteArrayView>
#include <QString>

namespace kestrune {

// Replaces a file of our own in one step, so that a reader (or the next start after a crash) sees the old
// content or the new one, never a mix. Thread: any; blocking.
namespace AtomicFile {

// Writes bytes to a new private (0600) file beside path, flushes it to disk and renames it over path. The
// temporary name is fresh and created exclusively, so an existing name (even a planted link) is never opened.
// False when any step fails; the temporary file is then removed and path is left as it was.
[[nodiscard]] bool write(const QString &path, QByteArrayView bytes);

} // namespace AtomicFile
} // namespace kestrune
