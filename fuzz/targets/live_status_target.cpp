#include "fuzz/targets/fuzz_targets.h"

#include "live/session_activity.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace kestrune::Fuzz {

// A Claude Code status file ("<config>/sessions/<pid>.json") as the live poll reads it, written where the poll
// looks; at most one live session comes of it, under the id the file names.
void liveStatus(QByteArrayView input)
{
    static QTemporaryDir folder;
    static const bool made = QDir().mkpath(folder.filePath(QStringLiteral("sessions")));
    check(made, "the status folder can be made");
    QFile file(folder.filePath(QStringLiteral("sessions/1.json")));
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(input.data(), input.size()) == input.size(),
          "the status file can be written");
    file.close();
    const auto sessions = SessionActivity::claudeSessions({folder.path()});
    check(sessions.size() <= 1, "one status file gives at most one session");
    for (auto it = sessions.cbegin(); it != sessions.cend(); ++it)
        check(it.key() == it->sessionId, "a session is listed under its own id");
}

} // namespace kestrune::Fuzz
