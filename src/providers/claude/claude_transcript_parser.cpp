#include "providers/claude/claude_transcript_parser.h"

#include "base/background_work.h"
#include "base/json.h"
#include "model/log_entry_conversion.h"
#include "model/raw_log_entry.h"
#include "model/timestamp.h"


#include <algorithm>
#include <cstring>
#include <string_view>

namespace kestrune::ClaudeTranscript {

namespace {

// {"type":" written without white space, as Claude Code writes every line it wants dropped quickly.
constexpr std::string_view kTypePrefix = R"({"type":")";
constexpr qsizetype kMinimumJudgedLength = 11;
constexpr qsizetype kTypeValueWindow = 64;

bool isKnownLineType(std::string_view type)
{
    return type == "user" || type == "assistant" || type == "system" || type == "attachment";
}

// Current versions name a sub-agent only beside the result ("toolUseResult": {"agentId": …}), not in its text.
// The id goes onto the line's one tool result, where the link of the call it answers looks for it; with
// several results it is not known whose it is.
MessageContent withSubagentOfResult(MessageContent content, const RawLogEntry::ToolUseResult &toolUseResult)
{
    if (!toolUseResult.agentId || content.kind() != MessageContent::Kind::Blocks)
        return content;
    const auto &blocks = content.blockList();
    const auto isResult = [](const ContentBlock &block) { return block.isToolResult(); };
    if (std::count_if(blocks.begin(), blocks.end(), isResult) != 1)
        return content;
    std::vector<ContentBlock> linked = blocks;
    auto result = std::find_if(linked.begin(), linked.end(), isResult);
    TranscriptLink link;
    link.agent = toolUseResult.agentId;
    result->link = std::move(link);
    return MessageContent::blocks(std::move(linked));
}

ChatMessage turnMessage(RawLogEntry &entry, QString id, std::optional<Date> timestamp)
{
    const MessageRole role = *entry.type == "user" ? MessageRole::User : MessageRole::Assistant;
    MessageContent content;
    std::optional<QString> model;
    std::optional<TokenUsage> usage;
    if (entry.message) {
        MessagePayload &payload = *entry.message;
        if (payload.content)
            content = std::move(*payload.content);
        if (entry.toolUseResult)
            content = withSubagentOfResult(std::move(content), *entry.toolUseResult);
        model = std::move(payload.model);
        if (payload.usage) {
            usage = std::move(payload.usage);
            // The response's own id ties together the lines one response was split into; a stale id the
            // stored counts may carry must not survive.
            usage->messageId = payload.id;
        }
    }
    return ChatMessage(std::move(id), role, std::move(content), timestamp, std::move(model), entry.costUSD,
                       std::move(usage), std::move(entry.parentUuid), std::move(entry.error));
}

ChatMessage queuedCommandMessage(RawLogEntry &entry, QString id, std::optional<Date> timestamp)
{
    RawLogEntry::Attachment &attachment = *entry.attachment;
    const auto &origin = attachment.origin;
    if (origin && origin->kind && *origin->kind == u"peer")
        return peerMessage(*origin, *attachment.prompt, QStringLiteral("a subagent"), id, timestamp);
    return ChatMessage(std::move(id), MessageRole::User, MessageContent::text(std::move(*attachment.prompt)),
                       timestamp, std::nullopt, std::nullopt, std::nullopt, std::move(entry.parentUuid));
}

std::optional<ChatMessage> convert(const json::Element &root)
{
    RawLogEntry entry;
    if (!decodeJson(root, entry) || !entry.type)
        return std::nullopt;
    const std::string &type = *entry.type;
    const bool isTurn = type == "user" || type == "assistant";
    const bool isQueuedCommand = type == "attachment" && entry.attachment && entry.attachment->type
                                 && *entry.attachment->type == u"queued_command" && entry.attachment->prompt;
    if (!isTurn && !isQueuedCommand && type != "system")
        return std::nullopt;

    const std::optional<Date> timestamp = entry.timestamp ? parseTimestamp(std::string_view(*entry.timestamp))
                                                          : std::nullopt;
    QString id = entry.uuid ? std::move(*entry.uuid) : randomMessageId();
    if (type == "system")
        return systemMessage(entry, root, id, timestamp);
    if (isQueuedCommand)
        return queuedCommandMessage(entry, std::move(id), timestamp);
    if (entry.isMeta.value_or(false))
        return metaMessage(entry, id, timestamp);
    return turnMessage(entry, std::move(id), timestamp);
}

} // namespace

bool skipsLine(QByteArrayView line)
{
    if (line.size() < kMinimumJudgedLength
        || std::memcmp(line.data(), kTypePrefix.data(), kTypePrefix.size()) != 0)
        return false;
    const qsizetype valueStart = qsizetype(kTypePrefix.size());
    const qsizetype windowEnd = std::min(line.size(), valueStart + kTypeValueWindow);
    for (qsizetype i = valueStart; i < windowEnd; ++i) {
        const char c = line[i];
        if (c == '\\')
            return false;
        if (c == '"')
            return !isKnownLineType(std::string_view(line.data() + valueStart, size_t(i - valueStart)));
    }
    return false;
}

std::optional<ChatMessage> message(QByteArrayView line)
{
    if (skipsLine(line))
        return std::nullopt;
    std::optional<ChatMessage> result;
    json::parse(std::string_view(line.data(), size_t(line.size())),
                [&](const json::Element &root) { result = convert(root); });
    return result;
}

std::vector<ChatMessage> messages(const QByteArray &bytes)
{
    QByteArray copy;
    const QByteArray *padded = &bytes;
    if (!json::detail::hasPadding(bytes)) {
        copy = json::detail::paddedCopy(bytes);
        padded = &copy;
    }

    std::vector<ChatMessage> result;
    json::detail::ParserLease lease;
    const char *const begin = padded->constData();
    const char *const end = begin + padded->size();
    // A long transcript takes a while, the longer on a loaded machine or at low priority (an index build): the
    // quit, which waits for it and drops what it read, stops it at the next line.
    for (const char *line = begin; line < end && !quitRequested();) {
        const auto *newline = static_cast<const char *>(std::memchr(line, '\n', size_t(end - line)));
        const char *const lineEnd = newline ? newline : end;
        const QByteArrayView view(line, lineEnd - line);
        // Every byte after the line, up to the buffer's padding, is readable: the parser needs no copy.
        if (!view.isEmpty() && !skipsLine(view)) {
            if (const auto root = json::detail::parsePadded(lease.parser(), view.data(), size_t(view.size()))) {
                if (auto converted = convert(*root))
                    result.push_back(std::move(*converted));
            }
        }
        if (!newline)
            break; // one past the end is as far as a pointer may go
        line = newline + 1;
    }
    return result;
}

} // namespace kestrune::ClaudeTranscript
