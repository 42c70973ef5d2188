#pragma once

#include "model/chat_message.h"

#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>
#include <span>

// A sub-agent call that failed or never got a result recorded no agent id, though its agent may have
// started and left a log. Such a log is known by what the call asked for: the meta file beside it repeats
// the call's description and agent type, and its first message is the call's prompt. Thread: any.
namespace kestrune::TranscriptLinks {

// What an "Agent" or "Task" call asked its sub-agent to do.
struct SubagentRequest {
    QString description;
    QString agentType;
    QString prompt;

    bool operator==(const SubagentRequest &) const = default;
};

struct UnrecordedCall {
    SubagentRequest request;
    // The agent ids and names by which the transcript's other sub-agent calls link to their logs.
    QSet<QString> claimed;
};

// The call with toolUseId among the messages of the transcript that holds it, when it is an "Agent" or
// "Task" call that recorded no agent id and names a description, an agent type and a prompt. Nothing when
// another call without an agent id asked for exactly the same: a log could then be either one's.
[[nodiscard]] std::optional<UnrecordedCall> unrecordedCall(std::span<const ChatMessage> messages,
                                                           QStringView toolUseId);

// Whether the first message of the transcript at path is a user's whose text is exactly prompt. Reads only
// as far as that message, and never more of the file than a line holding prompt could take.
// Thread: any; blocking.
[[nodiscard]] bool opensWithPrompt(const QString &transcriptPath, const QString &prompt);

} // namespace kestrune::TranscriptLinks
