#pragma once

#include <QSize>
#include <QString>

namespace kestrune {

// Opens the commit inspector on a commit of a repository, waits for git, selects the file at fileIndex
// and renders the inspector alone at size, at 2x, into a PNG; 0 on success.
int commitShot(const QString &repository, const QString &sha, int fileIndex, QSize size, bool dark, const QString &out);

} // namespace kestrune
