#include "live/resume_command.h"

#include "live/recorded_working_directory.h"
#include "model/transcript_links.h"
#include "platform/terminal_launcher.h"
#include "store/private_folder.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::ResumeCommand {

namespace {

constexpr qsizetype kScriptIdLength = 36;
constexpr char kFailureLine[] = "Kestrune could not resume the session: its command failed";

// The user's login shell from the user database; the POSIX shell when it names none.
QString loginShell()
{
    const passwd *entry = ::getpwuid(::getuid());
    if (entry && entry->pw_shell && entry->pw_shell[0] == '/')
        return QFile::decodeName(entry->pw_shell);
    return QStringLiteral("/bin/sh");
}

} // namespace

QString shellQuoted(QStringView text)
{
    QString quoted = text.toString();
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

bool isSessionId(Agent::ProviderType provider, QStringView id)
{
    // Anchored at both ends of the whole text: "$" alone also matches before a final newline.
    static const QRegularExpression claude(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}")));
    static const QRegularExpression codex(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9][A-Za-z0-9._:-]*")));
    static const QRegularExpression opencode(QRegularExpression::anchoredPattern(QStringLiteral("ses_[A-Za-z0-9]+")));
    switch (provider) {
    case Agent::ProviderType::Claude: return claude.match(id.toString()).hasMatch();
    case Agent::ProviderType::Openai: return codex.match(id.toString()).hasMatch();
    case Agent::ProviderType::Opencode: return opencode.match(id.toString()).hasMatch();
    default: return false;
    }
}

std::optional<QString> commandLine(const Agent::Session &session, const Agent::Project &project)
{
    QString id = session.id();
    if (session.providerType() == Agent::ProviderType::Claude) {
        if (auto parent = TranscriptLinks::parentSessionId(session.filePath()))
            id = std::move(*parent);
    }
    if (!isSessionId(session.providerType(), id))
        return std::nullopt;
    QString command;
    switch (session.providerType()) {
    case Agent::ProviderType::Claude: {
        const auto configDir = claudeConfigDir(session.filePath());
        if (configDir)
            command = QStringLiteral("CLAUDE_CONFIG_DIR=") + shellQuoted(*configDir) + u' ';
        command += QStringLiteral("claude --resume ");
        break;
    }
    case Agent::ProviderType::Openai: command = QStringLiteral("codex resume "); break;
    case Agent::ProviderType::Opencode: command = QStringLiteral("opencode --session "); break;
    default: return std::nullopt;
    }
    command += shellQuoted(id);
    const QString folder = recordedWorkingDirectory(session).value_or(project.path);
    if (folder.isEmpty())
        return command;
    // "--": a folder whose name begins with "-" is no option of cd.
    return QStringLiteral("cd -- ") + shellQuoted(folder) + QStringLiteral(" && ") + command;
}

QString scriptName(QStringView sessionId)
{
    QString safe;
    for (const QChar c : sessionId.left(kScriptIdLength)) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
        safe += keep ? c : QChar(u'_');
    }
    return QStringLiteral("kestrune-resume-") + safe + QStringLiteral(".command");
}

QByteArray scriptContents(const QString &command, const QString &loginShell)
{
    // Not exec'd: a terminal closes with its program, and the error of an agent that is not on the PATH or
    // of a folder that is gone would go with it. The window stays until the user has read why.
    return "#!/bin/sh\n" + shellQuoted(loginShell).toUtf8() + " -l -c " + shellQuoted(command).toUtf8()
        + "\nstatus=$?\n"
          "[ \"$status\" -eq 0 ] && exit 0\n"
          "printf '\\n%s\\n' \"" + kFailureLine + " (exit status $status).\"\n"
          "printf '%s' 'Press Return to close this window.'\n"
          "read -r _\n"
          "exit \"$status\"\n";
}

std::optional<QString> writeScript(const QString &folder, const QString &name, const QByteArray &contents)
{
    const QString target = folder + u'/' + name;
    const QString temporary = target + u'.' + QString::number(QRandomGenerator::system()->generate64(), 36);
    const QByteArray temporaryBytes = QFile::encodeName(temporary);
    // Made here and now, by us alone: an existing file or a link planted under this name fails the open.
    const int fd = ::open(temporaryBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0)
        return std::nullopt;
    bool written = ::fchmod(fd, 0700) == 0;
    for (qsizetype done = 0; written && done < contents.size();) {
        const ssize_t count = ::write(fd, contents.constData() + done, size_t(contents.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        done += qMax<ssize_t>(count, 0);
    }
    written = ::close(fd) == 0 && written;
    // The rename replaces an earlier script, or a link in its place, without following it.
    if (!written || ::rename(temporaryBytes.constData(), QFile::encodeName(target).constData()) != 0) {
        ::unlink(temporaryBytes.constData());
        return std::nullopt;
    }
    return target;
}

std::optional<QString> scriptFolder()
{
    return PrivateFolder::firstUsable(PrivateFolder::temporaryParents(QStringLiteral("kestrune")));
}

bool openInTerminal(const Agent::Session &session, const Agent::Project &project)
{
    const auto command = commandLine(session, project);
    if (!command)
        return false;
    const auto folder = scriptFolder();
    if (!folder)
        return false;
    // Named after the session's own id: a sub-agent's script is its own, though it resumes the parent.
    const auto script = writeScript(*folder, scriptName(session.id()), scriptContents(*command, loginShell()));
    return script && TerminalLauncher::openScript(*script);
}

} // namespace kestrune::ResumeCommand
