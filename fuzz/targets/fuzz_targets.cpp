/*
 * Holds the table that ties each target's name to its function, the lookups over it and the check
 * that targets report through. A caller finds a target by name or walks them all, then calls its
 * run pointer; a broken invariant ends the process inside check.
 */
#include "fuzz/targets/fuzz_targets.h"

#include <cstdio>
#include <cstdlib>

namespace kestrune::Fuzz {

namespace {

// A new parser adds its entry point here, its source to fuzz/CMakeLists.txt and a few seeds to fuzz/corpus.
constexpr Target kTargets[] = {
    {"claude_transcript", claudeTranscript},
    {"codex_transcript", codexTranscript},
    {"prompt_history", promptHistory},
    {"raw_log_entry", rawLogEntry},
    {"json", json},
    {"sidebar_snapshot", sidebarSnapshot},
    {"transcript_links", transcriptLinks},
    {"unified_diff", unifiedDiff},
    {"text_folding", textFolding},
    {"byte_search", byteSearch},
    {"line_split", lineSplit},
    {"timestamp", timestamp},
    {"gemini_chat", geminiChat},
    {"cline_store", clineStore},
    {"continue_sessions", continueSessions},
    {"copilot_chat", copilotChat},
    {"kiro_chat", kiroChat},
    {"openhands_event", openHandsEvent},
    {"cursor_composer", cursorComposer},
    {"antigravity_transcript", antigravityTranscript},
    {"aider_history", aiderHistory},
    {"kimi_session", kimiSession},
    {"qwen_chat", qwenChat},
    {"goose_session", gooseSession},
    {"grok_session", grokSession},
    {"codebuddy_chat", codeBuddyChat},
    {"database_rows", databaseRows},
    {"markdown", markdown},
    {"web_socket_frames", webSocketFrames},
    {"control_socket_message", controlSocketMessage},
    {"index_manifest", indexManifest},
    {"index_pair", indexPair},
    {"live_status", liveStatus},
    {"subagent_meta", subagentMeta},
    {"subagent_log", subagentLog},
    {"git_commit_header", gitCommitHeader},
};

} // namespace

std::span<const Target> targets()
{
    // The span views a constant with static storage, so it and pointers from target() stay valid
    // for the whole run.
    return kTargets;
}

const Target *target(std::string_view name)
{
    for (const Target &candidate : kTargets) {
        // Compares the characters, not the pointers, and needs an exact match including case.
        if (name == candidate.name)
            return &candidate;
    }
    return nullptr;
}

// Works in builds with NDEBUG too, unlike assert, and returns only when the condition holds, so
// callers may rely on it afterwards.
void check(bool condition, const char *invariant)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz invariant broken: %s\n", invariant);
    std::abort();
}

} // namespace kestrune::Fuzz
