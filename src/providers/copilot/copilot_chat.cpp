/*
 * Decodes a chat document in two ways: decode() and messages() convert it whole for the
 * transcript, while summary() converts just what a session list needs. Both ways share
 * decodeSession() for the top-level keys, and their request decoders must accept and refuse the
 * same documents, or a listed session could fail to open. Summaries stay in one cache for the
 * whole process, beside a counter of the documents decoded for it.
 */
#include "providers/copilot/copilot_chat.h"

#include "base/json.h"
#include "base/text_head.h"
#include "model/agent.h"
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

// Succeeds for a part of any shape. A false here would fail the whole response list, and with it
// the request and the document.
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

// The document as views into its parse, decoded by the same rules as SessionFile: a summary converts no
// more of a prompt than a list shows.
struct MessageView {
    std::optional<std::string_view> text;
};

struct RequestView {
    std::optional<std::string_view> messageText;
};

// The views point into the parsed document, so they must not outlive the json::parse callback that
// fills them. computeSummary() makes its own strings before its callback returns.
struct SessionView {
    std::optional<std::string_view> sessionId;
    std::optional<qint64> creationDate;
    std::optional<qint64> lastMessageDate;
    std::optional<std::string_view> customTitle;
    std::optional<std::vector<RequestView>> requests;
};

bool decodeJson(const json::Element &value, MessageView &out)
{
    json::Fields fields(value);
    fields.optional("text", out.text);
    return fields.ok();
}

bool decodeJson(const json::Element &value, RequestView &out)
{
    json::Fields fields(value);
    std::optional<MessageView> message;
    fields.optional("message", message);
    // Its parts are read leniently: only a response that is no list spoils the request.
    if (const auto response = fields.find("response"); response && !response->is_array())
        fields.fail();
    // The summary has no use for the time of a request, but a timestamp of the wrong type must
    // spoil the document here just as it does in the Request decoder.
    std::optional<qint64> timestamp;
    fields.optional("timestamp", timestamp);
    if (message)
        out.messageText = message->text;
    return fields.ok();
}

// The same keys for the document and its view.
template<typename Record>
bool decodeSession(const json::Element &value, Record &out)
{
    json::Fields fields(value);
    fields.optional("sessionId", out.sessionId);
    fields.optional("creationDate", out.creationDate);
    fields.optional("lastMessageDate", out.lastMessageDate);
    fields.optional("customTitle", out.customTitle);
    // The element type of the vector picks the decoder: Request for a SessionFile, RequestView for
    // a SessionView.
    fields.optional("requests", out.requests);
    return fields.ok();
}

bool decodeJson(const json::Element &value, SessionView &out)
{
    return decodeSession(value, out);
}

// Relaxed order is enough, as the number guards no other data.
std::atomic<qint64> decodeCount{0};

std::optional<Summary> computeSummary(const QString &path)
{
    const auto bytes = readWholeFile(path);
    if (!bytes)
        return std::nullopt;
    // Counted before the parse, so a document that is read but does not decode counts as well.
    decodeCount.fetch_add(1, std::memory_order_relaxed);
    std::optional<Summary> summary;
    (void)json::parse(*bytes, [&](const json::Element &root) {
        SessionView file;
        if (!decodeJson(root, file))
            return;
        // The summary comes into being only once the whole document has decoded. An empty one
        // after the parse therefore means failure, whether the text was not JSON or had another
        // shape.
        Summary &made = summary.emplace();
        made.requestCount = file.requests ? qsizetype(file.requests->size()) : 0;
        // An empty custom title counts as none. Without a title, requests with the prompts "a" and
        // "b" give the preview "b"; if the last request has no text, the preview stays unset and
        // no earlier prompt is tried.
        if (file.customTitle && !file.customTitle->empty())
            made.preview = textHead(*file.customTitle, Agent::Session::kLastMessageLimit);
        else if (file.requests && !file.requests->empty() && file.requests->back().messageText)
            made.preview = textHead(*file.requests->back().messageText, Agent::Session::kLastMessageLimit);
        if (file.sessionId)
            made.sessionId = toQString(*file.sessionId);
        // Stays empty when the document has neither date; the session list then uses the file's
        // modification time.
        made.lastActivityMillis = file.lastMessageDate ? file.lastMessageDate : file.creationDate;
    });
    if (!summary)
        reportUnreadable(path, ReadError::unknownForm(path));
    return summary;
}

} // namespace

bool decodeJson(const json::Element &value, SessionFile &out)
{
    return decodeSession(value, out);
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
    // The values are joined without a separator: the parts "Hel" and "lo" give "Hello". A request
    // without a response keeps an empty reply, which messages() leaves out.
    for (const ResponsePart &part : response.value_or(std::vector<ResponsePart>{})) {
        if (part.value)
            out.reply += *part.value;
    }
    return fields.ok();
}

std::optional<SessionFile> decode(const QByteArray &bytes)
{
    // A failed decode can leave some fields filled, so the record is handed out only when the
    // decoder reports success.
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
        // Prompt and reply share this time; a request without a timestamp leaves both undated.
        const std::optional<Date> time =
            request.timestamp ? std::optional<Date>(Date::fromMilliseconds(*request.timestamp)) : std::nullopt;
        // Made up at every read: the transcript loader numbers Copilot messages by position.
        if (request.messageText && !request.messageText->isEmpty())
            result.emplace_back(randomMessageId(), MessageRole::User, MessageContent::text(*request.messageText), time);
        // A request that has a prompt but no reply text gives the user message alone.
        if (!request.reply.isEmpty())
            result.emplace_back(randomMessageId(), MessageRole::Assistant, MessageContent::text(request.reply), time,
                                QStringLiteral("copilot"));
    }
    return result;
}

std::optional<Summary> summary(const QString &path)
{
    // Shared by all callers in the process, so the summaries made while projects are searched
    // serve again when their sessions are listed.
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
