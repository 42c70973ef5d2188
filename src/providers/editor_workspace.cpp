/*
 * Finds the folder an editor workspace belongs to by reading the "folder" URL from its
 * workspace.json and converting it to a local path.
 */
#include "providers/editor_workspace.h"

#include "base/json.h"
#include "providers/session_files.h"
#include "store/file_descriptor.h"

namespace kestrune {

namespace {

// workspace.json is a few hundred bytes; anything far larger is not one.
constexpr qint64 kWorkspaceFileLimit = qint64(1) << 20;

} // namespace

std::optional<QString> editorWorkspaceFolder(const QString &storageFolder)
{
    // The size limit keeps an oversized file from being loaded whole.
    const auto bytes = readWholeFile(storageFolder + QStringLiteral("/workspace.json"), kWorkspaceFileLimit);
    if (!bytes)
        return std::nullopt;
    std::optional<QString> folder;
    bool decoded = false;
    (void)json::parse(std::string_view(bytes.value().constData(), size_t(bytes.value().size())),
                      [&](const json::Element &root) {
                          json::Fields fields(root);
                          fields.optional("folder", folder);
                          decoded = fields.ok();
                      });
    // Two separate cases: the JSON did not decode, or it did but has no "folder", as for a window
    // without one.
    if (!decoded || !folder)
        return std::nullopt;
    return SessionFiles::pathOfFileUrl(*folder);
}

} // namespace kestrune
