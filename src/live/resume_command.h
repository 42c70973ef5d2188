#pragma once

#include "model/agent.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace kestrune {

// The shell command that continues a session of Claude Code, Codex or OpenCode in a terminal, with the
// script that runs it in the user's login shell. Stateless. Thread: any (openInTerminal: main only).
namespace ResumeCommand {

// text as one word of a POSIX shell: in single quotes, each quote written '\''.
[[nodiscard]] QString shellQuoted(QStringView text);

// Whether id has the form the agent gives its sessions. Anything else, an id that begins with "-" above
// all, would reach the agent's command line as something other than a session id.
[[nodiscard]] bool isSessionId(Agent::ProviderType provider, QStringView id);

// "cd '<folder>' && <agent> <resume> '<id>'", in the folder the transcript recorded, else the project's
// (recorded_working_directory.h); none for agents that cannot be resumed and for ids that do not have their
// agent's form. A Claude Code sub-agent's transcript resumes its parent session, with CLAUDE_CONFIG_DIR when
// it lies outside the default configuration folder.
[[nodiscard]] std::optional<QString> commandLine(const Agent::Session &session, const Agent::Project &project);

// The script's file name for a session: "kestrune-resume-", up to 36 characters of its own id reduced to
// letters, digits, "-" and "_", and ".command".
[[nodiscard]] QString scriptName(QStringView sessionId);
// A POSIX script that runs command in loginShell as a login shell. When the command cannot start or ends
// with an error, the script says so under the error and waits for Return, so that the window stays open.
[[nodiscard]] QByteArray scriptContents(const QString &command, const QString &loginShell);
// Writes an executable script (mode 0700) into folder, replacing one of the same name at once; the new file
// is created exclusively and never through a link. Its path, or none.
[[nodiscard]] std::optional<QString> writeScript(const QString &folder, const QString &name, const QByteArray &contents);
// The private folder (0700, ours) that holds the scripts: "kestrune" in the runtime folder, else
// "kestrune-<uid>" in the temporary folder; none when neither can be made private.
[[nodiscard]] std::optional<QString> scriptFolder();

// Writes the session's script and opens it in the user's terminal; false when there is no command or no
// terminal accepted it.
[[nodiscard]] bool openInTerminal(const Agent::Session &session, const Agent::Project &project);

} // namespace ResumeCommand
} // namespace kestrune
