#pragma once

#include "model/chat_message.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <span>

namespace kestrune {

// Counts the skills, custom slash commands and MCP tools used in a session, for the session statistics.
// Thread: any (pure functions over the messages).
namespace ToolUsage {

using SkillCounts = QHash<QString, qint64>;                // skill or command name → uses
using McpToolCounts = QHash<QString, QHash<QString, qint64>>; // server → tool → calls

// The agent's own slash commands, never counted as custom ones (exact, case-sensitive names).
[[nodiscard]] const QSet<QString> &builtinSlashCommands();

// The custom slash command a message runs; messages carrying tool calls or results run none.
[[nodiscard]] std::optional<QString> customCommandName(const ChatMessage &message);
// Skills run through "Skill" calls and custom commands typed by the user, in one map.
[[nodiscard]] SkillCounts skillCounts(std::span<const ChatMessage> messages);
// Calls named "mcp__<server>__<tool>".
[[nodiscard]] McpToolCounts mcpToolCounts(std::span<const ChatMessage> messages);
// The name the statistics view lists a server under.
[[nodiscard]] QString mcpServerDisplayName(const QString &server);

} // namespace ToolUsage
} // namespace kestrune
