#include "providers/copilot/copilot_chat.h"

#include "base/json.h"
#include "model/unreadable.h"
#include "store/file_descriptor.h"
#include "store/file_stamp_cache.h"

#include <atomic>

namespace kestrune::CopilotChat {

namespace {

// A response part gives its "value" when that is a string; any other part contributes nothing.
struct ResponsePart {
    std::optional<QString> value;
};

struct Message {
    std::optional<QString> text;
};

bool decodeJson(const json::Element &value, ResponsePart &out)
{
    json::Fields fields(value);
    fields.lenient("value", out.value);
    return true;
}

bool decodeJson(const json::Element &value, Message &out)
{
    json::Fields fields(value);
    fields.optional("text", out.text);
    return fields.ok();
}

std::atomic<qint64> decodeCount{0};

std::optional<Summary> computeSummary(const QString &path)
{
    const auto bytes = readWholeFile(path);
    if (!bytes)
        return std::nullopt;
    decodeCount.fetch_add(1, std::memory_order_relaxed);
    std::optional<SessionFile> file = decode(bytes.value());
    if (!file) {
        reportUnreadable(path, ReadError::unknownForm(path));
        return std::nullopt;
    }
    Summary summary;
    summary.requestCount = file->requests ? qsizetype(file->requests->size()) : 0;
    if (file->customTitle && !file->customTitle->isEmpty())
        summary.preview = std::move(file->customTitle);
    else if (file->requests && !file->requests->empty())
        summary.preview = std::move(file->requests->back().messageText);
    summary.sessionId = std::move(file->sessionId);
    summary.lastActivityMillis = file->lastMessageDate ? file->lastMessageDate : file->creationDate;
    return summary;
}

} // namespace

bool decodeJson(const json::Element &value, SessionFile &out)
{
    json::Fields fields(value);
    fields.optional("sessionId", out.sessionId);
    fields.optional("creationDate", out.creationDate);
    fields.optional("lastMessageDate", out.lastMessageDate);
    fields.optional("customTitle", out.customTitle);
    fields.optional("requests", out.requests);
    return fields.ok();
}

bool decodeJson(const json::Element &value, Request &out)
{
    json::Fields fields(value);
    std::optional<Message> message;
    std::optional<std::vector<ResponsePart>> response;
    fields.optional("message", message);
    fields.optional("response", response);
    fields.optional("timestamp", out.timestamp);
    if (message)
        out.messageText = std::move(message->text);
    for (const ResponsePart &part : response.value_or(std::vector<ResponsePart>{})) {
        if (part.value)
            out.reply += *part.value;
    }
    return fields.ok();
}

std::optional<SessionFile> decode(const QByteArray &bytes)
{
    SessionFile file;
    bool decoded = false;
    (void)json::parse(bytes,
                      [&](const json::Element &root) { decoded = decodeJson(root, file); });
    if (!decoded)
        return std::nullopt;
    return file;
}

std::vector<ChatMessage> messages(const SessionFile &file)
{
    std::vector<ChatMessage> result;
    if (!file.requests)
        return result;
    for (const Request &request : *file.requests) {
        const std::optional<Date> time =
            request.timestamp ? std::optional<Date>(Date::fromMilliseconds(*request.timestamp)) : std::nullopt;
        // Made up at every read: the transcript loader numbers Copilot messages by position.
        if (request.messageText && !request.messageText->isEmpty())
            result.emplace_back(randomMessageId(), MessageRole::User, MessageContent::text(*request.messageText), time);
        if (!request.reply.isEmpty())
            result.emplace_back(randomMessageId(), MessageRole::Assistant, MessageContent::text(request.reply), time,
                                QStringLiteral("copilot"));
    }
    return result;
}

std::optional<Summary> summary(const QString &path)
{
    static FileStampCache<std::optional<Summary>> cache;
    // A document that fails is read again next time: each listing reports it, and a mended one is seen.
    return cache.value(path, [&] { return computeSummary(path); },
                       [](const std::optional<Summary> &summary) { return summary.has_value(); });
}

qint64 summaryDecodeCount()
{
    return decodeCount.load(std::memory_order_relaxed);
}

} // namespace kestrune::CopilotChat
