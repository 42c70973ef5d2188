/*
 * Builds both paths by joining text onto the home folder; the disk is not consulted, so neither
 * folder need exist.
 */
#include "store/editor_folders.h"

#include <QDir>

namespace kestrune {

QStringList editorUserFolders(const QString &home, QStringView editor)
{
    const QDir root(home);
    const QString name = editor.toString();
    return {root.filePath(QStringLiteral(".config/") + name + QStringLiteral("/User")),
            root.filePath(QStringLiteral("Library/Application Support/") + name + QStringLiteral("/User"))};
}

} // namespace kestrune
