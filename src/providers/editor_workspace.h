#pragma once

#include <QString>

#include <optional>

namespace kestrune {

// The local folder that a code editor's workspace storage folder belongs to, from the "folder" URL of its
// "workspace.json"; nothing when the file is missing or malformed, or names no local folder (a remote
// workspace, a window without a folder). Thread: any, blocking.
[[nodiscard]] std::optional<QString> editorWorkspaceFolder(const QString &storageFolder);

} // namespace kestrune
