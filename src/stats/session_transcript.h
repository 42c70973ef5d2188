#pragma once

#include "model/agent.h"
#include "model/chat_message.h"
#include "model/usage_record.h"

#include <QString>

#include <optional>
#include <span>
#include <vector>

namespace kestrune {

// What the statistics read of one session: its transcript, the usage records of a Codex rollout and the
// transcripts of its sub-agents. A transcript that cannot be read counts as empty: the statistics never fail.
struct SessionTranscript {
    // Which messages of a Codex rollout that forks another one are read. Its usage records always cover only
    // its own turns: the copied history is the parent's spend.
    enum class Messages {
        OwnTurns, // the rollout's own turns, as its statistics count them
        Whole,    // the whole transcript as the chat shows it
    };

    std::vector<ChatMessage> messages;
    // Codex, Gemini and Qwen: the usage records, which replace the messages' own usage; empty when the file
    // cannot be read.
    std::optional<std::vector<UsageRecord>> records;
    // Claude Code only: the transcripts of "<session id>/subagents/agent-*.jsonl" beside the session's file.
    std::vector<std::vector<ChatMessage>> subagents;

    // Blocking; never the main thread.
    [[nodiscard]] static SessionTranscript read(const Agent::Session &session, const Agent::Project &project,
                                                Messages messages = Messages::OwnTurns);
};

// The sub-agent transcripts of a Claude Code session, in name order (none for other agents, and for a
// sub-agent's own transcript).
[[nodiscard]] std::vector<QString> subagentTranscriptPaths(const Agent::Session &session);

// The same in the order the sub-agents started: by the first time stamp each transcript records, else by
// its modification time; equal ones in name order. Reads the start of each. Blocking; never the main thread.
[[nodiscard]] std::vector<QString> subagentTranscriptsByStart(const Agent::Session &session);
// The first of those that opens for reading: what a session whose own transcript is gone can still show.
// Blocking; never the main thread.
[[nodiscard]] std::optional<QString> earliestSubagentTranscript(const Agent::Session &session);

// The Claude Code folders a project's sessions live in, from its reader and its sessions; touches no disk.
[[nodiscard]] std::vector<QString> claudeProjectFolders(const Agent::Project &project);

// A session whose own transcript is gone while its sub-agents' transcripts remain.
struct OrphanedSession {
    Agent::Session session;
    // earliestSubagentTranscript of it, when it was found: none when no sub-agent transcript opens.
    std::optional<QString> earliestSubagent;
};
// One for each session folder of the given Claude Code folders whose transcript is gone while sub-agent
// transcripts remain: their spend is the project's. Each stands at the path its transcript had, titled by the
// first prompt of its sub-agents in the order they started, else the folder's name, dated by its newest
// sub-agent transcript; newest first. Blocking; never the main thread.
[[nodiscard]] std::vector<OrphanedSession> orphanedSubagentSessions(std::span<const QString> folders,
                                                                    const QString &projectId);

} // namespace kestrune
