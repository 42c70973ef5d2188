#pragma once

#include "model/chat_message.h"
#include "model/token_usage.h"
#include "model/usage_record.h"
#include "providers/codex/codex_rollout.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>
#include <string_view>
#include <vector>

// The readers built on the rollout records: the user's prompts and the assistant's replies of a rollout
// (no tool calls, reasoning or injected context), and its token usage. Pure functions of the bytes given;
// nothing here touches the file system. Thread: any.
namespace kestrune::CodexRollout {

// One usage record or token-count event of a rollout, with the model of the turn it belongs to.
using UsageEntry = UsageRecord;

// The messages of zero or more lines (whole lines, or the unterminated remainder of a file) in line order.
// Lines that do not decode are skipped. Ids are the payload's "id", else a fresh random UUID each call:
// callers that show or store a transcript renumber them. Cheapest when bytes carries json::kPadding spare
// capacity (json::ensurePadding), which saves one copy of the whole buffer.
[[nodiscard]] std::vector<ChatMessage> messages(const QByteArray &bytes);

// The same messages with the ids a shown transcript uses, "openai#<position>" counted from firstIndex in
// the whole transcript: the tail reader's form, which skips making random ids only to replace them.
[[nodiscard]] std::vector<ChatMessage> numberedMessages(const QByteArray &bytes, qint64 firstIndex);

// The message of one line, if it holds one.
[[nodiscard]] std::optional<ChatMessage> message(QByteArrayView line);

// The text of a user or assistant "message" response item: the "text" of every content block joined by
// line feeds. Nothing when it is empty or injected context. Also the rule of the session titles.
[[nodiscard]] std::optional<QString> messageText(const Line &line);
// Its first `limit` UTF-16 units, converting no more of the blocks than that.
[[nodiscard]] std::optional<QString> messageTextHead(const Line &line, qsizetype limit);

// Whether a text is context the agent injected rather than something the user or model wrote: an exact,
// case-sensitive prefix test on the untrimmed text.
[[nodiscard]] bool isInjectedContext(QStringView text);
[[nodiscard]] bool isInjectedContext(std::string_view utf8);

// The usage entries of a whole rollout in line order: its "token_usage_record" lines when it has any
// (the agent's own record per response), else its "token_count" events. Only lines whose first 160 bytes
// name one of the three line kinds are decoded. Empty input gives an empty list. Lines that begin before the
// byte offset from (a fork's copied history, ownTurnsOffset) count nothing, but their running total and
// model carry into the lines after it: a fork's first token count repeats its parent's last one.
[[nodiscard]] std::vector<UsageEntry> usage(const QByteArray &bytes, qsizetype from = 0);

} // namespace kestrune::CodexRollout
