#pragma once

#include <QString>

namespace kestrune {

// Why reading another program's data failed: the error value of every reader of an agent's store.
struct ReadError {
    enum class Code { NotFound, NoPermission, Locked, Malformed, TooLarge, Failed };

    QString operation; // what we were doing: "open", "read transcript"
    Code code = Code::Failed;
    QString message;   // one line a user can act on

    // A failed system call on path, classified by its error number (errno); the message reads
    // "Cannot open /a/b.jsonl: No such file or directory".
    [[nodiscard]] static ReadError fromErrno(const QString &operation, const QString &path, int errorNumber);
    // A document at path that is not the JSON text its format is: damaged, or cut short while written.
    [[nodiscard]] static ReadError notJson(const QString &path);
    // A document at path that is not in the form its reader knows: damaged, cut short, or of another version.
    [[nodiscard]] static ReadError unknownForm(const QString &path);

    bool operator==(const ReadError &) const = default;

    // The path as a message shows it: cut to kShownPathLimit characters, so that a message stays one line.
    static constexpr int kShownPathLimit = 500;
    [[nodiscard]] static QString shownPath(const QString &path);
};

} // namespace kestrune
