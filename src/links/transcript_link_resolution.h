#pragma once

#include "model/chat_message.h"

#include <QString>

#include <functional>
#include <optional>
#include <span>

namespace kestrune::TranscriptLinks {

// Where a transcript link leads: the transcript file to open and, for a sub-agent's log, a title to show
// instead of the session's own.
struct Target {
    QString filePath;
    std::optional<QString> title;

    bool operator==(const Target &) const = default;
};

// The folders around a Claude Code transcript: PROJECTS/PROJECT/SESSION.jsonl keeps its sub-agents' logs
// in PROJECTS/PROJECT/SESSION/subagents/, and a sub-agent's log has that session as its parent.
struct Layout {
    std::optional<QString> subagentsDir;
    std::optional<QString> parentSession;
    std::optional<QString> projectsRoot;

    bool operator==(const Layout &) const = default;
};

// The layout of a standardised transcript path.
[[nodiscard]] Layout layoutOf(const QString &transcriptPath);

// The target of a transcript file found by other means: a sub-agent's log (in a "subagents" folder) titled
// from its meta file, with its file name as the fallback name; any other transcript without a title. Reads the
// meta file: never on the main thread. Thread: any.
[[nodiscard]] Target targetOf(const QString &transcriptPath);

// The transcript that a link in the file at fromFile leads to: a sub-agent's log (by tool call id, then by
// agent id or name; in the session's sub-agents folder, else beside the session; for a call that recorded no
// agent id, the one log there that answers its request and no other call claims, which takes fromMessages,
// the messages of fromFile, when the caller has them), the parent session for a
// link to the lead, the session that holds a message id (nearest in time to the link), or the session
// registered under a peer's name; nothing when none is found. Every id that reaches a path is checked to be
// one safe path component first. Successful message searches are remembered for the life of the process.
// Reads files and may take a while: never call it on the main thread; it gives up (with nothing) soon after
// stopRequested answers true. Thread: any, also several at once.
[[nodiscard]] std::optional<Target> resolve(const TranscriptLink &link, const QString &fromFile,
                                            const std::function<bool()> &stopRequested = {},
                                            std::span<const ChatMessage> fromMessages = {});

} // namespace kestrune::TranscriptLinks
