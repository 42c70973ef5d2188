#include "providers/qwen/qwen_chat.h"

#include "base/json.h"
#include "model/line_split.h"
#include "model/text_helpers.h"
#include "model/timestamp.h"
#include "providers/session_files.h"
#include "store/file_descriptor.h"

namespace kestrune::QwenChat {

namespace {

struct Part {
    std::optional<std::string_view> text;
};

struct Message {
    std::optional<std::string_view> role;
    std::optional<std::vector<Part>> parts;
};

struct Line {
    std::optional<std::string_view> type;
    std::optional<std::string_view> timestamp;
    std::optional<std::string_view> model;
    std::optional<Message> message;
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

bool decodeJson(const json::Element &value, Line &out)
{
    json::Fields fields(value);
    fields.optional("type", out.type);
    fields.optional("timestamp", out.timestamp);
    fields.optional("model", out.model);
    fields.optional("message", out.message);
    return fields.ok();
}

QString partsText(const Line &line)
{
    QString joined;
    if (!line.message || !line.message->parts)
        return joined;
    bool first = true;
    for (const Part &part : *line.message->parts) {
        if (!part.text)
            continue;
        if (!first)
            joined += u'\n';
        joined += toQString(*part.text);
        first = false;
    }
    return joined;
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
    QString text = partsText(line);
    if (text.isEmpty())
        return std::nullopt;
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

std::optional<ChatMessage> message(QByteArrayView bytes)
{
    std::optional<ChatMessage> result;
    json::parse(std::string_view(bytes.data(), size_t(bytes.size())), [&](const json::Element &root) {
        Line line;
        if (decodeJson(root, line))
            result = lineMessage(line);
    });
    return result;
}

std::optional<QString> title(const QByteArray &bytes)
{
    const auto lines = splitJSONLLines(bytes);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        // A cheap test first: most lines of a long chat are no user prompt.
        if (!line->contains("\"user\""))
            continue;
        std::optional<QString> found;
        json::parse(std::string_view(line->data(), size_t(line->size())), [&](const json::Element &root) {
            Line decoded;
            if (!decodeJson(root, decoded) || decoded.type != "user")
                return;
            QString text = partsText(decoded);
            if (!text.isEmpty() && !isCommandMessage(text))
                found = std::move(text);
        });
        if (found)
            return found;
    }
    return std::nullopt;
}

std::optional<QString> titleOfFile(const QString &filePath)
{
    const auto bytes = readWholeFile(filePath);
    if (!bytes)
        return std::nullopt;
    return title(bytes.value());
}

} // namespace kestrune::QwenChat
