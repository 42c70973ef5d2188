#pragma once

#include "base/date.h"
#include "model/chat_message.h"
#include "model/raw_log_entry.h"

#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace kestrune {

// Makes, writes and reads the links from a transcript to another one (a sub-agent's log, the session a
// message came from or went to). Ids that reach the file system through the link resolver pass the
// safe-component test first. Thread: any (pure; the two patterns are compiled once, thread-safely).
namespace TranscriptLinks {

// 1 to 200 characters, not dots only, every scalar a letter, mark or number (any script), "-", "_" or ".":
// no slash, backslash, space or colon can reach a path.
[[nodiscard]] bool isSafeComponent(QStringView text);

// The link of a message from another session; nothing without an origin or when it names no one.
[[nodiscard]] std::optional<TranscriptLink> fromOrigin(const std::optional<RawLogEntry::Origin> &origin,
                                                       std::optional<Date> timestamp);
// Whether the block, a tool call, is an "Agent" or "Task" call, which starts a sub-agent.
[[nodiscard]] bool isTaskCall(const ContentBlock &block);
// The agent id that the result of an "Agent" or "Task" call records: the one stored beside it (its link),
// else the one its text names; nothing for a call that failed before it had an agent or got no result.
[[nodiscard]] std::optional<QString> recordedAgentId(const ContentBlock *result);
// The link of an "Agent" or "Task" call to the sub-agent it started: the agent id recorded on the result (its
// link), else the one its text names, else the call's "name".
[[nodiscard]] std::optional<TranscriptLink> fromTaskCall(const ContentBlock &call, const ContentBlock *result);
// The link of a "SendMessage" call to its recipient; the result's text may carry the sent message's id.
[[nodiscard]] std::optional<TranscriptLink> fromSendMessage(const ContentBlock &call, const ContentBlock *result);

// kestrune-open:transcript?tool=…&agent=…&msg=…&peer=…&at=… with the present fields, "at" in whole seconds;
// nothing when the link has none of the four ids.
[[nodiscard]] std::optional<QUrl> url(const TranscriptLink &link);
// The link a URL's text carries; unsafe ids, other names and bad times are passed over. The scheme is
// case-sensitive, so a "KESTRUNE-OPEN:" link is refused.
[[nodiscard]] std::optional<TranscriptLink> fromUrl(QStringView urlText);
// A QUrl has already folded its scheme to lower case and so cannot tell "KESTRUNE-OPEN:" from the real
// scheme: pass the link's text as it was written.
std::optional<TranscriptLink> fromUrl(const QUrl &url) = delete;

// The session a sub-agent's transcript belongs to: the name of the folder above a folder named exactly
// "subagents" that holds the file; nothing for any other file.
[[nodiscard]] std::optional<QString> parentSessionId(QStringView subagentTranscriptPath);

} // namespace TranscriptLinks

// A click on a transcript link, on its way to whoever opens transcripts. Made only with its link.
// Thread: main only (it travels with user actions).
class TranscriptLinkRequest final {
public:
    explicit TranscriptLinkRequest(TranscriptLink link) : m_link(std::move(link)) {}
    [[nodiscard]] const TranscriptLink &link() const { return m_link; }

private:
    TranscriptLink m_link;
};

} // namespace kestrune
