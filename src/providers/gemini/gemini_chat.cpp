/*
 * Decodes a chat document and derives a list summary, a transcript and usage records from it. The
 * public functions reach the document through withDocument, which parses the bytes, fills a
 * Document with views into them and runs a callback while those views are valid; whatever a
 * callback keeps must be copied into owning types. Transcript and usage filter the same messages
 * differently: the first needs text, the second needs token counts.
 */
#include "providers/gemini/gemini_chat.h"

#include "base/json.h"
#include "base/text_head.h"
#include "model/text_helpers.h"
#include "model/timestamp.h"
#include "providers/gemini/gemini_token_counts.h"
#include "providers/session_files.h"

namespace kestrune::GeminiChat {

namespace {

// "tokens": {input, output, cached, thoughts, tool, total}.
struct Tokens {
    // A type of its own gives these counts a decodeJson overload with this document's key names.
    GeminiTokenCounts counts;
};

struct Message {
    // The views and the content element borrow from the parsed document, so a Message is usable
    // only inside the withDocument callback.
    std::optional<std::string_view> id;
    std::optional<std::string_view> timestamp;
    std::string_view type;
    std::optional<json::Element> content; // a string or an array
    std::optional<std::string_view> model;
    std::optional<Tokens> tokens;
};

struct Document {
    std::optional<std::string_view> sessionId;
    std::optional<std::string_view> projectHash;
    std::optional<std::string_view> startTime;
    std::optional<std::string_view> lastUpdated;
    std::vector<Message> messages;
};

bool decodeJson(const json::Element &value, Tokens &out)
{
    // "total" is not read. A count of the wrong type fails the whole object, which the message
    // reads leniently.
    json::Fields fields(value);
    fields.optional("input", out.counts.input);
    fields.optional("output", out.counts.output);
    fields.optional("cached", out.counts.cached);
    fields.optional("thoughts", out.counts.thoughts);
    fields.optional("tool", out.counts.tool);
    return fields.ok();
}

bool decodeJson(const json::Element &value, Message &out)
{
    json::Fields fields(value);
    fields.optional("id", out.id);
    fields.optional("timestamp", out.timestamp);
    // The one key a message must have. Without it the message fails, and the whole document with
    // it.
    fields.required("type", out.type);
    // Counts the chat cannot use never cost it its messages.
    fields.lenient("model", out.model);
    fields.lenient("tokens", out.tokens);
    // Missing content is allowed and leaves the message without text. Content that is present but
    // neither a string nor an array, such as a number, fails the message.
    if (const auto content = fields.find("content")) {
        if (content->is_string() || content->is_array())
            out.content = *content;
        else
            fields.fail();
    }
    return fields.ok();
}

bool decodeJson(const json::Element &value, Document &out)
{
    json::Fields fields(value);
    fields.optional("sessionId", out.sessionId);
    fields.optional("projectHash", out.projectHash);
    fields.optional("startTime", out.startTime);
    fields.optional("lastUpdated", out.lastUpdated);
    // Required, so that a JSON object without a message list is not taken for an empty chat.
    fields.required("messages", out.messages);
    return fields.ok();
}

// Decodes the document and hands it to use while the parsed bytes live; false when it is not a chat.
template<typename F>
bool withDocument(const QByteArray &bytes, F &&use)
{
    // Stays false when the bytes do not parse and when the root is not a chat. In both cases use
    // is never called, so a caller's result keeps its initial value.
    bool decoded = false;
    json::parse(bytes, [&](const json::Element &root) {
        Document document;
        if (!decodeJson(root, document))
            return;
        decoded = true;
        use(document);
    });
    return decoded;
}

// The content's texts: a string alone, of a list of parts its "text" parts; the text joins them with line feeds.
std::vector<std::string_view> contentTexts(const json::Element &content)
{
    // The views point into the parsed document and must be joined or converted before its callback
    // ends.
    std::vector<std::string_view> texts;
    std::string_view text;
    if (content.get(text) == simdjson::SUCCESS) {
        texts.push_back(text);
        return texts;
    }
    json::Array parts;
    if (content.get(parts) != simdjson::SUCCESS)
        return texts;
    for (const json::Element part : parts) {
        std::string_view partText;
        // Parts without a string "text" are passed over: [{"text":"a"},{"other":1},{"text":"b"}]
        // gives "a" and "b", which join to two lines.
        if (part.is_object() && part["text"].get(partText) == simdjson::SUCCESS)
            texts.push_back(partText);
    }
    return texts;
}

std::optional<QString> nonEmpty(QString text)
{
    // Only an empty text counts as none; nothing is trimmed, so a text of blanks is kept.
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// The message's text when it has any.
std::optional<QString> nonEmptyText(const Message &message)
{
    if (!message.content)
        return std::nullopt;
    return nonEmpty(joinedUtf8(contentTexts(*message.content), u"\n"));
}

// The same, only its first `limit` UTF-16 units converted.
std::optional<QString> nonEmptyTextHead(const Message &message, qsizetype limit)
{
    if (!message.content)
        return std::nullopt;
    return nonEmpty(textHead(contentTexts(*message.content), u"\n", limit));
}

std::optional<ChatMessage> message(const Message &entry)
{
    MessageRole role;
    // Entries of any other type stay out of the transcript without failing the document.
    if (entry.type == "user")
        role = MessageRole::User;
    else if (entry.type == "gemini")
        role = MessageRole::Assistant;
    else
        return std::nullopt;
    auto text = nonEmptyText(entry);
    if (!text)
        return std::nullopt;
    QString id = entry.id ? toQString(*entry.id) : randomMessageId();
    // A message without a timestamp is still kept, only without a time.
    const std::optional<Date> timestamp = entry.timestamp ? parseTimestamp(*entry.timestamp) : std::nullopt;
    std::optional<QString> model;
    // A reply without a model name gets the label "gemini" here, while its usage record leaves the
    // model unset. User messages carry no model.
    if (role == MessageRole::Assistant)
        model = entry.model && !entry.model->empty() ? toQString(*entry.model) : QStringLiteral("gemini");
    return ChatMessage(std::move(id), role, MessageContent::text(std::move(*text)), timestamp, std::move(model));
}

std::vector<ChatMessage> convertedMessages(const Document &document)
{
    std::vector<ChatMessage> converted;
    converted.reserve(document.messages.size());
    for (const Message &entry : document.messages) {
        if (auto made = message(entry))
            converted.push_back(std::move(*made));
    }
    return converted;
}

std::vector<UsageRecord> usageRecords(const Document &chat)
{
    std::vector<UsageRecord> records;
    // A missing session id becomes an empty string, so the test below treats missing and empty
    // alike.
    const QString chatId = chat.sessionId ? toQString(*chat.sessionId) : QString();
    for (const Message &entry : chat.messages) {
        // A model message that only called tools has no text for the chat, but its tokens were spent.
        if (entry.type != "gemini" || !entry.tokens)
            continue;
        std::optional<QString> responseId;
        // Both halves are needed, as in "s1/m1". With the session left out, equal message ids from
        // two chats would give the same response id.
        if (entry.id && !chatId.isEmpty())
            responseId = chatId + u'/' + toQString(*entry.id);
        // With input 100, cached 30, tool 5, output 20 and thoughts 10, the record holds 100 - 30
        // + 5 = 75 input, 30 cache-read and 20 + 10 = 30 output tokens.
        UsageRecord record{entry.tokens->counts.tokenUsage(std::move(responseId)), std::nullopt, std::nullopt};
        if (entry.model && !entry.model->empty())
            record.model = toQString(*entry.model);
        if (entry.timestamp)
            record.timestamp = parseTimestamp(*entry.timestamp);
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace

std::optional<Summary> summary(const QByteArray &bytes, qsizetype limit)
{
    std::optional<Summary> result;
    withDocument(bytes, [&](const Document &document) {
        Summary summary;
        if (document.sessionId)
            summary.sessionId = toQString(*document.sessionId);
        if (document.lastUpdated)
            summary.lastUpdated = parseTimestamp(*document.lastUpdated);
        // Walks back from the newest message and stops at the first user message with text, so a
        // last turn made only of non-text parts gives way to the one before it.
        for (auto entry = document.messages.rbegin(); entry != document.messages.rend(); ++entry) {
            if (entry->type != "user")
                continue;
            if (auto text = nonEmptyTextHead(*entry, limit)) {
                summary.lastUserPrompt = std::move(text);
                break;
            }
        }
        // Reached even when no prompt was found: a chat without user text gives a Summary with an
        // empty prompt, while an empty result means the document is not a chat.
        result = std::move(summary);
    });
    return result;
}

std::optional<std::vector<ChatMessage>> messages(const QByteArray &bytes)
{
    // Stays empty unless the callback runs, which keeps a document that is not a chat apart from a
    // chat with no usable messages.
    std::optional<std::vector<ChatMessage>> result;
    withDocument(bytes, [&](const Document &document) { result = convertedMessages(document); });
    return result;
}

std::vector<ChatMessage> messagesOrNone(const QByteArray &document)
{
    return messages(document).value_or(std::vector<ChatMessage>{});
}

std::vector<UsageRecord> usage(const QByteArray &document)
{
    std::vector<UsageRecord> records;
    withDocument(document, [&](const Document &chat) { records = usageRecords(chat); });
    return records;
}

MessagesAndUsage messagesAndUsage(const QByteArray &document)
{
    MessagesAndUsage result;
    // Both lists come from the same Document, but their filters differ, so equal positions need
    // not belong to the same message.
    withDocument(document, [&](const Document &chat) {
        result.messages = convertedMessages(chat);
        result.usage = usageRecords(chat);
    });
    return result;
}

} // namespace kestrune::GeminiChat
