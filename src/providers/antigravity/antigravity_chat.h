#pragma once

#include "model/chat_message.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>
#include <vector>

namespace kestrune {

// Reads Antigravity's conversation logs: one JSON step per line in
// "<conversation>/.system_generated/logs/transcript.jsonl". The log never names its workspace, so the
// workspace is read out of the steps' text. A line with a field of the wrong type is skipped. Thread: any.
namespace AntigravityChat {

// The chat messages of a whole transcript in line order: a user message per user request, an assistant
// message per planner response (thinking, answer, a line per tool call), labelled with the transcript's model.
[[nodiscard]] std::vector<ChatMessage> messages(const QByteArray &transcript);

// The model the user switched to, as recorded in the first 400 lines; nothing when none is.
[[nodiscard]] std::optional<QString> modelName(const QByteArray &transcript);

// The conversation's workspace folder: the first absolute path of a "workspace(s):" bullet list, else the
// shortest existing folder among the file links of the steps. Nothing when neither is found.
[[nodiscard]] std::optional<QString> workspaceFolder(const QByteArray &transcript);

// The newest user request that is not a slash command, for the session's preview: its first `limit` UTF-16
// units.
[[nodiscard]] std::optional<QString> userRequest(const QByteArray &transcript, qsizetype limit);

// The text a user step stands for: the inside of its first <USER_REQUEST> section, else its content without
// the capital-letter tag sections the agent adds; nothing when that leaves no text. The content is UTF-8, as
// stored.
[[nodiscard]] std::optional<QString> requestText(std::string_view content);

} // namespace AntigravityChat
} // namespace kestrune
