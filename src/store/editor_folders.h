#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace kestrune {

// The "User" folders of a code editor (VS Code's "Code", "Cursor", "Kiro", ...) under a home folder, where
// extensions keep their global storage: the Linux one first ("~/.config/<editor>/User"), then the macOS one
// ("~/Library/Application Support/<editor>/User"), so that a home copied from a Mac reads the same.
[[nodiscard]] QStringList editorUserFolders(const QString &home, QStringView editor);

} // namespace kestrune
