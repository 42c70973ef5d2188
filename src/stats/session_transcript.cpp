/*
 * Finds the Claude Code sub-agent transcripts beside a session's file and reads a session into
 * messages, usage records and sub-agent chats. The ordering by start, the search for the earliest
 * one that opens, the orphan search and the reading all get their paths from
 * subagentTranscriptPaths, so the rules for folder and file names stand in one place. The orphan
 * search hands it a made-up session standing where the lost transcript was. Nothing is kept
 * between calls, and what cannot be read is left out or comes back empty instead of as an error.
 */
#include "stats/session_transcript.h"

#include "base/json.h"
#include "model/provider_registry.h"
#include "providers/claude/claude_project_provider.h"
#include "providers/codex/codex_fork.h"
#include "providers/codex/codex_transcript_parser.h"
#include "providers/gemini/gemini_chat.h"
#include "providers/qwen/qwen_chat.h"
#include "store/file_descriptor.h"
#include "store/folder_listing.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <set>

namespace kestrune {

namespace {

// The kinds whose chats record each response's tokens beside the messages.
bool recordsUsage(Agent::ProviderType type)
{
    // Codex is not named here because read deals with it earlier, on a path of its own.
    return type == Agent::ProviderType::Gemini || type == Agent::ProviderType::Qwen;
}

} // namespace

std::vector<QString> subagentTranscriptPaths(const Agent::Session &session)
{
    if (session.providerType() != Agent::ProviderType::Claude)
        return {};
    const QString &file = session.filePath();
    if (!file.endsWith(QLatin1String(".jsonl")))
        return {};
    // The check above guarantees the six characters of ".jsonl" that are cut off: "/p/abc.jsonl"
    // leads to "/p/abc/subagents".
    const auto entries = listFolder(file.chopped(6) + QStringLiteral("/subagents"));
    if (!entries)
        return {};
    std::vector<QString> paths;
    for (const DirectoryEntry &entry : *entries) {
        if (entry.isRegularFile && entry.name.startsWith(QLatin1String("agent-")) && entry.name.endsWith(QLatin1String(".jsonl")))
            paths.push_back(entry.path);
    }
    // Makes the result independent of the order of the listing; subagentTranscriptsByStart also
    // relies on it to settle equal starts.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<QString> subagentTranscriptsByStart(const Agent::Session &session)
{
    struct Started {
        Date start;
        QString path;
    };
    std::vector<Started> started;
    for (QString &path : subagentTranscriptPaths(session)) {
        const auto start = ClaudeProject::firstTimestamp(path);
        // The braces are evaluated left to right, so modificationDate still sees the path before
        // it is moved away. A transcript with neither date gets distantPast and sorts first.
        started.push_back({start ? *start : modificationDate(path).value_or(Date::distantPast()), std::move(path)});
    }
    // The paths come in name order, which equal starts keep.
    std::stable_sort(started.begin(), started.end(),
                     [](const Started &left, const Started &right) { return left.start < right.start; });
    std::vector<QString> paths;
    paths.reserve(started.size());
    for (Started &entry : started)
        paths.push_back(std::move(entry.path));
    return paths;
}

std::optional<QString> earliestSubagentTranscript(const Agent::Session &session)
{
    for (QString &path : subagentTranscriptsByStart(session)) {
        // Opening is only a test here: a transcript that fails it is passed over for the next one
        // by start.
        if (openRegularFileErrno(path))
            return std::move(path);
    }
    return std::nullopt;
}

std::vector<QString> claudeProjectFolders(const Agent::Project &project)
{
    // The set drops the duplicates of sessions sharing a folder and fixes the order, whatever
    // order the sessions come in.
    std::set<QString> folders;
    // The cast gives null for another kind of reader and for none at all; the sessions alone then
    // supply the folders.
    if (const auto *claude = dynamic_cast<const ClaudeProject *>(project.reader.get()))
        folders.insert(claude->directoryPath());
    // A merged project keeps one reader; its Claude Code sessions name every folder it was merged from.
    for (const Agent::Session &session : project.sessions) {
        if (session.providerType() == Agent::ProviderType::Claude)
            folders.insert(QFileInfo(session.filePath()).path());
    }
    return std::vector<QString>(folders.cbegin(), folders.cend());
}

std::vector<OrphanedSession> orphanedSubagentSessions(std::span<const QString> folders, const QString &projectId)
{
    std::vector<OrphanedSession> orphans;
    for (const QString &folder : folders) {
        const auto entries = listFolder(folder);
        if (!entries)
            continue;
        // Collected in full before any folder is judged, since the listing may name a folder ahead
        // of its transcript. The suffix is cut so that "abc.jsonl" matches the folder "abc".
        QSet<QString> transcripts;
        for (const DirectoryEntry &entry : *entries) {
            if (entry.isRegularFile && entry.name.endsWith(QLatin1String(".jsonl")))
                transcripts.insert(entry.name.chopped(6));
        }
        for (const DirectoryEntry &entry : *entries) {
            if (!entry.isDirectory || transcripts.contains(entry.name))
                continue;
            // The session's own transcript is gone; it stands at the path it had, so its sub-agents are found
            // as every session's are.
            const QString missing = entry.path + QStringLiteral(".jsonl");
            // Only the kind and the path matter to the search: it cuts ".jsonl" off again and so
            // arrives at this folder's "subagents".
            const Agent::Session probe(std::nullopt, entry.name, missing, projectId, Date(), Agent::ProviderType::Claude);
            const auto paths = subagentTranscriptsByStart(probe);
            if (paths.empty())
                continue;
            Date newest = Date::distantPast();
            std::optional<QString> title;
            std::optional<QString> earliest;
            for (const QString &path : paths) {
                newest = std::max(newest, modificationDate(path).value_or(Date::distantPast()));
                if (!title)
                    title = ClaudeProject::firstPrompt(path);
                // Title and earliest are settled separately and may come from different
                // transcripts: one that opens but yields no prompt sets earliest and leaves the
                // title to a later one. The loop still visits the rest, as newest needs every
                // date.
                if (!earliest && openRegularFileErrno(path))
                    earliest = path;
            }
            orphans.push_back({Agent::Session(title.value_or(entry.name), entry.name, missing, projectId, newest,
                                              Agent::ProviderType::Claude),
                               std::move(earliest)});
        }
    }
    // Newest first, as Agent::Session::sortNewestFirst orders sessions.
    std::stable_sort(orphans.begin(), orphans.end(), [](const OrphanedSession &left, const OrphanedSession &right) {
        // The sort is stable, so orphans with equal dates keep the order in which the folders were
        // given and listed.
        return left.session.lastModified() > right.session.lastModified();
    });
    return orphans;
}

SessionTranscript SessionTranscript::read(const Agent::Session &session, const Agent::Project &project,
                                          Messages messages)
{
    const json::LoadScope load;
    SessionTranscript transcript;
    if (session.providerType() == Agent::ProviderType::Openai) {
        // One read serves the messages and the usage records alike.
        auto bytes = readWholeFile(session.filePath());
        // Set before the read is checked, so that an unreadable rollout gives an empty list of
        // records, not the missing one that stands for agents without separate records.
        transcript.records.emplace();
        if (!bytes)
            return transcript;
        json::ensurePadding(*bytes);
        // The byte offset at which the rollout's own turns begin. With 4096, OwnTurns parses
        // messages from byte 4096 on, while usage gets all the bytes and the offset; with 0 there
        // is nothing to cut off.
        const qsizetype own = CodexRollout::ownTurnsOffset(*bytes);
        // The whole file, so that the copied history's last total tells the fork's first count for a repeat.
        *transcript.records = CodexRollout::usage(*bytes, own);
        transcript.messages = CodexRollout::messages(messages == Messages::Whole || own == 0 ? *bytes : bytes->sliced(own));
        return transcript;
    }
    if (recordsUsage(session.providerType())) {
        // The chat leaves out the model's messages without text; their recorded tokens still count.
        transcript.records.emplace();
        auto bytes = readWholeFile(session.filePath());
        if (!bytes)
            return transcript;
        json::ensurePadding(*bytes);
        if (session.providerType() == Agent::ProviderType::Gemini) {
            // Gemini yields messages and usage from one call; Qwen takes two calls over the same
            // bytes. Either way the file is read once.
            auto chat = GeminiChat::messagesAndUsage(*bytes);
            transcript.messages = std::move(chat.messages);
            *transcript.records = std::move(chat.usage);
        } else {
            transcript.messages = QwenChat::messages(*bytes);
            *transcript.records = QwenChat::usage(*bytes);
        }
        return transcript;
    }
    // From here on records stays unset, so the messages' own usage counts. A failed load leaves
    // messages empty and still goes on to the sub-agents, whose spend would otherwise be lost.
    if (auto loaded = Agent::loadTranscript(session, project))
        transcript.messages = std::move(*loaded);
    for (const QString &path : subagentTranscriptPaths(session)) {
        const Agent::Session subagent(std::nullopt, QFileInfo(path).completeBaseName(), path, session.projectId(),
                                      session.lastModified(), Agent::ProviderType::Claude);
        // A sub-agent that does not load is left out, so positions in subagents need not match
        // those in the list of paths.
        if (auto loaded = Agent::loadTranscript(subagent, project))
            transcript.subagents.push_back(std::move(*loaded));
    }
    return transcript;
}

} // namespace kestrune
