#pragma once

#include "model/agent.h"
#include "providers/codex/codex_transcript_parser.h"

#include <QString>

#include <optional>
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
    // Codex only: the usage records, which replace the messages' own usage; empty when the file cannot be read.
    std::optional<std::vector<CodexRollout::UsageEntry>> records;
    // Claude Code only: the transcripts of "<session id>/subagents/agent-*.jsonl" beside the session's file.
    std::vector<std::vector<ChatMessage>> subagents;

    // Blocking; never the main thread.
    [[nodiscard]] static SessionTranscript read(const Agent::Session &session, const Agent::Project &project,
                                                Messages messages = Messages::OwnTurns);
};

// The sub-agent transcripts of a Claude Code session, in name order (none for other agents, and for a
// sub-agent's own transcript).
[[nodiscard]] std::vector<QString> subagentTranscriptPaths(const Agent::Session &session);

} // namespace kestrune
