#include "stats/session_transcript.h"

#include "base/json.h"
#include "model/provider_registry.h"
#include "providers/codex/codex_fork.h"
#include "store/file_descriptor.h"
#include "store/folder_listing.h"

#include <QFileInfo>

#include <algorithm>

namespace kestrune {

std::vector<QString> subagentTranscriptPaths(const Agent::Session &session)
{
    if (session.providerType() != Agent::ProviderType::Claude)
        return {};
    const QString &file = session.filePath();
    if (!file.endsWith(QLatin1String(".jsonl")))
        return {};
    const auto entries = listFolder(file.chopped(6) + QStringLiteral("/subagents"));
    if (!entries)
        return {};
    std::vector<QString> paths;
    for (const DirectoryEntry &entry : *entries) {
        if (entry.isRegularFile && entry.name.startsWith(QLatin1String("agent-")) && entry.name.endsWith(QLatin1String(".jsonl")))
            paths.push_back(entry.path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

SessionTranscript SessionTranscript::read(const Agent::Session &session, const Agent::Project &project,
                                          Messages messages)
{
    SessionTranscript transcript;
    if (session.providerType() == Agent::ProviderType::Openai) {
        // One read serves the messages and the usage records alike.
        auto bytes = readWholeFile(session.filePath());
        transcript.records.emplace();
        if (!bytes)
            return transcript;
        json::ensurePadding(*bytes);
        const qsizetype own = CodexRollout::ownTurnsOffset(*bytes);
        const QByteArray ownTurns = own == 0 ? *bytes : bytes->sliced(own);
        *transcript.records = CodexRollout::usage(ownTurns);
        transcript.messages = CodexRollout::messages(messages == Messages::Whole ? *bytes : ownTurns);
        return transcript;
    }
    if (auto loaded = Agent::loadTranscript(session, project))
        transcript.messages = std::move(*loaded);
    for (const QString &path : subagentTranscriptPaths(session)) {
        const Agent::Session subagent(std::nullopt, QFileInfo(path).completeBaseName(), path, session.projectId(),
                                      session.lastModified(), Agent::ProviderType::Claude);
        if (auto loaded = Agent::loadTranscript(subagent, project))
            transcript.subagents.push_back(std::move(*loaded));
    }
    return transcript;
}

} // namespace kestrune
