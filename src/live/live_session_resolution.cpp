/*
 * Pairs a live entry with a session and project that the caller can use. The loaded projects are
 * searched first. Only when none matches is a Claude Code transcript looked up on disk, and a
 * project holding that one session is built around it. The path is made from the folded working
 * folder, so the folding has to give exactly the folder's name on disk or the transcript is not
 * found.
 */
#include "live/live_session_resolution.h"

#include "model/transcript_links.h"
#include "providers/claude/claude_project_provider.h"

#include <QFileInfo>
#include <QTextBoundaryFinder>

namespace kestrune {

QString foldedWorkingFolder(const QString &cwd)
{
    // One "-" per user-perceived character, so an accented letter made of two code points is one "-".
    QString folded;
    folded.reserve(cwd.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, cwd);
    qsizetype start = 0;
    for (auto end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const auto cluster = QStringView(cwd).mid(start, end - start);
        // A cluster of several code units counts as 0, which fails each range below: "e" plus a
        // combining accent has size 2 and becomes one "-", not "e-".
        const auto c = cluster.size() == 1 ? cluster[0].unicode() : 0;
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        folded += keep ? QChar(c) : QChar(u'-');
        start = end;
    }
    return folded;
}

std::optional<std::pair<Agent::Session, Agent::Project>>
resolveLiveSession(const SessionActivity::Live &live, std::span<const Agent::Project> projects)
{
    for (const auto &project : projects) {
        for (const auto &session : project.sessions) {
            // The id counts only together with its provider, so equal ids of two agents are not
            // mixed up.
            if (session.providerType() == live.provider && session.id() == live.sessionId)
                return std::pair{session, project};
        }
    }
    // The id comes from another program and reaches a path: only a plain file name may.
    if (live.provider != Agent::ProviderType::Claude || !live.claudeConfigDir
        || !TranscriptLinks::isSafeComponent(live.sessionId))
        return std::nullopt;
    const auto folded = foldedWorkingFolder(live.cwd);
    const auto folder = *live.claudeConfigDir + QStringLiteral("/projects/") + folded;
    const auto file = folder + u'/' + live.sessionId + QStringLiteral(".jsonl");
    // The folded path is only a guess until a file is found there; a missing entry or a directory
    // gives no session.
    if (!QFileInfo(file).isFile())
        return std::nullopt;
    Agent::Session session(std::nullopt, live.sessionId, file, folded, live.since, Agent::ProviderType::Claude);
    // The project takes its copy of the session here, before the next line moves the original
    // away.
    auto project = makeClaudeProject(folded, live.cwd, folder, {session}, false);
    return std::pair{std::move(session), std::move(project)};
}

} // namespace kestrune
