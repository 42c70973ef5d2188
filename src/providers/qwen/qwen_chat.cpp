/*
 * Turns a chat file's lines into messages, usage records or a session title. Each reader parses
 * one line at a time into the same Line struct through the decodeJson overloads, then takes what
 * it needs: lineMessage builds a message from the type and the part texts, usage reads the counts,
 * title searches from the end for a prompt. Line holds string views, not copies, so the readers
 * make their QStrings inside the parse callback. No state is kept between calls.
 */
#include "providers/qwen/qwen_chat.h"

#include "base/json.h"
#include "base/text_head.h"
#include "model/line_split.h"
#include "model/text_helpers.h"
#include "model/timestamp.h"
#include "providers/gemini/gemini_token_counts.h"
#include "providers/session_files.h"
#include "store/file_descriptor.h"

namespace kestrune::QwenChat {

namespace {

// A part without "text" keeps an empty optional and adds nothing to the message.
struct Part {
    std::optional<std::string_view> text;
};

struct Message {
    std::optional<std::string_view> role;
    std::optional<std::vector<Part>> parts;
};

// "usageMetadata": the Gemini API's own counts of the response.
struct UsageMetadata {
    GeminiTokenCounts counts;
};

// One struct takes lines of every type, so each field is optional and the reader decides which
// ones it cannot do without.
struct Line {
    std::optional<std::string_view> type;
    std::optional<std::string_view> timestamp;
    std::optional<std::string_view> model;
    std::optional<Message> message;
    std::optional<std::string_view> uuid;
    std::optional<std::string_view> sessionId;
    std::optional<UsageMetadata> usageMetadata;
};

bool decodeJson(const json::Element &value, Part &out)
{
    json::Fields fields(value);
    fields.optional("text", out.text);
    return fields.ok();
}

bool decodeJson(const json::Element &value, Message &out)
{
    json::Fields fields(value);
    fields.optional("role", out.role);
    fields.optional("parts", out.parts);
    return fields.ok();
}

bool decodeJson(const json::Element &value, UsageMetadata &out)
{
    json::Fields fields(value);
    fields.optional("promptTokenCount", out.counts.input);
    fields.optional("candidatesTokenCount", out.counts.output);
    fields.optional("cachedContentTokenCount", out.counts.cached);
    fields.optional("thoughtsTokenCount", out.counts.thoughts);
    fields.optional("toolUsePromptTokenCount", out.counts.tool);
    return fields.ok();
}

bool decodeJson(const json::Element &value, Line &out)
{
    json::Fields fields(value);
    fields.optional("type", out.type);
    fields.optional("timestamp", out.timestamp);
    fields.optional("model", out.model);
    fields.optional("message", out.message);
    // Counts the chat cannot use never cost it a message.
    fields.lenient("uuid", out.uuid);
    fields.lenient("sessionId", out.sessionId);
    fields.lenient("usageMetadata", out.usageMetadata);
    return fields.ok();
}

// The texts of the line's parts, that the message's text joins with line breaks.
std::vector<std::string_view> partTexts(const Line &line)
{
    std::vector<std::string_view> texts;
    // A line without message or parts gives the same empty list as one whose parts hold no text,
    // so callers need no separate case.
    if (!line.message || !line.message->parts)
        return texts;
    for (const Part &part : *line.message->parts) {
        if (part.text)
            texts.push_back(*part.text);
    }
    return texts;
}

QString partsText(const Line &line)
{
    return joinedUtf8(partTexts(line), u"\n");
}

std::optional<ChatMessage> lineMessage(const Line &line)
{
    MessageRole role;
    if (line.type == "user")
        role = MessageRole::User;
    else if (line.type == "assistant")
        role = MessageRole::Assistant;
    else
        return std::nullopt;
    // An assistant line whose parts hold no text makes no message, though usage still takes its
    // counts.
    QString text = partsText(line);
    if (text.isEmpty())
        return std::nullopt;
    // A line without a timestamp still gives a message, just one without a date.
    const std::optional<Date> timestamp = line.timestamp ? parseTimestamp(*line.timestamp) : std::nullopt;
    std::optional<QString> model;
    if (line.model)
        model = toQString(*line.model);
    return ChatMessage(randomMessageId(), role, MessageContent::text(std::move(text)), timestamp,
                       std::move(model));
}

} // namespace

std::vector<ChatMessage> messages(const QByteArray &bytes)
{
    std::vector<ChatMessage> result;
    json::forEachLine(bytes, [&](const json::Element &root, qsizetype) {
        Line line;
        if (!decodeJson(root, line))
            return;
        if (auto made = lineMessage(line))
            result.push_back(std::move(*made));
    });
    return result;
}

std::vector<UsageRecord> usage(const QByteArray &bytes)
{
    std::vector<UsageRecord> records;
    json::forEachLine(bytes, [&](const json::Element &root, qsizetype) {
        Line line;
        // The telemetry lines repeat the assistant lines' counts: only the latter count.
        if (!decodeJson(root, line) || line.type != "assistant" || !line.usageMetadata)
            return;
        // Set only when both halves are there: session "s1" and uuid "u7" give "s1/u7". With
        // either missing the record is kept without an id.
        std::optional<QString> responseId;
        if (line.uuid && line.sessionId)
            responseId = toQString(*line.sessionId) + u'/' + toQString(*line.uuid);
        UsageRecord record{line.usageMetadata->counts.tokenUsage(std::move(responseId)), std::nullopt, std::nullopt};
        // An empty model name is recorded as no model.
        if (line.model && !line.model->empty())
            record.model = toQString(*line.model);
        if (line.timestamp)
            record.timestamp = parseTimestamp(*line.timestamp);
        records.push_back(std::move(record));
    });
    return records;
}

std::optional<ChatMessage> message(QByteArrayView bytes)
{
    std::optional<ChatMessage> result;
    // The view need not end in a zero byte, so its length is passed along.
    json::parse(std::string_view(bytes.data(), size_t(bytes.size())), [&](const json::Element &root) {
        Line line;
        if (decodeJson(root, line))
            result = lineMessage(line);
    });
    return result;
}

std::optional<QString> title(const QByteArray &bytes, qsizetype limit)
{
    const auto lines = splitJSONLLines(bytes);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        // A cheap test first: most lines of a long chat are no user prompt.
        if (!line->contains("\"user\""))
            continue;
        // A return inside the callback leaves only the callback, so the result travels through
        // found; while it stays empty the search moves on to the line before.
        std::optional<QString> found;
        json::parse(bytes, *line, [&](const json::Element &root) {
            Line decoded;
            // The quick test also matches "user" elsewhere in a line, for instance as the role
            // inside the message, so the decoded type decides.
            if (!decodeJson(root, decoded) || decoded.type != "user")
                return;
            const std::vector<std::string_view> texts = partTexts(decoded);
            // The limit counts the line breaks too: parts "ab" and "cdef" with limit 5 give "ab",
            // a line feed and "cd".
            QString text = textHead(texts, u"\n", limit);
            if (!text.isEmpty() && !isCommandMessage(text, texts))
                found = std::move(text);
        });
        if (found)
            return found;
    }
    return std::nullopt;
}

// Has the signature FileSessionsProject::Format::title asks for. An unreadable file and one
// without a usable prompt both give nothing.
std::optional<QString> titleOfFile(const QString &filePath, qsizetype limit)
{
    const auto bytes = readWholeFile(filePath);
    if (!bytes)
        return std::nullopt;
    return title(bytes.value(), limit);
}

} // namespace kestrune::QwenChat
