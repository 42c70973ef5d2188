#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kestrune {

// Folders of our own for files that other users must not see or replace (database copies, resume
// scripts), in the places where such files go. Thread: any.
namespace PrivateFolder {

// Where a folder of this name may go: "<$XDG_RUNTIME_DIR>/<name>" when the runtime folder is a private one
// of ours, then "<temporary folder>/<name>-<uid>" (the temporary folder is shared: the user id keeps one
// user's folder from blocking another's).
[[nodiscard]] QStringList temporaryParents(const QString &name);

// Why a folder cannot be used: the step that failed and the C error number.
struct Problem {
    enum class Step {
        Create,   // it could not be made
        Use,      // something is there that is no folder of ours (a link, a file, another user's folder)
        Restrict, // it could not be made private
    };
    Step step;
    int error;
};

// Makes the folder with mode 0700, or takes the one there when it is a real folder (no link) that belongs to
// us, and makes sure it is 0700. Nothing, or why it cannot be used.
[[nodiscard]] std::optional<Problem> make(const QString &folder);
// The first of folders that make() accepts.
[[nodiscard]] std::optional<QString> firstUsable(const QStringList &folders);

} // namespace PrivateFolder
} // namespace kestrune
