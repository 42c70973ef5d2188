/*
 * Decodes a summary object and a chat history of JSON lines. The raw structs hold views into the
 * parsed JSON, so the text is copied with toQString or joinedUtf8 inside the parse callback.
 * messages sorts lines by type: user text passes through contentText and then cleanUserText,
 * assistant text through contentText alone, and other types add nothing. The messages are built
 * without a timestamp.
 */
#include "providers/grok/grok_session.h"

#include "base/json.h"
#include "model/text_helpers.h"
#include "model/timestamp.h"
#include "providers/session_files.h"

#include <string_view>
#include <vector>

namespace kestrune::GrokSession {

namespace {

struct Info {
    std::optional<std::string_view> id;
    std::optional<std::string_view> cwd;
};

struct RawSummary {
    std::optional<Info> info;
    std::optional<std::string_view> sessionSummary;
    std::optional<std::string_view> createdAt;
    std::optional<std::string_view> updatedAt;
    std::optional<std::string_view> currentModelId;
};

struct Block {
    std::optional<std::string_view> type;
    std::optional<std::string_view> text;
};

// The content stays an undecoded element because it may be a string or a list, and contentText
// settles which. The element belongs to the parse, so a Line must not outlive the callback that
// filled it.
struct Line {
    std::string_view type;
    std::optional<json::Element> content;
    std::optional<std::string_view> modelId;
};

bool decodeJson(const json::Element &value, Info &out)
{
    json::Fields fields(value);
    fields.optional("id", out.id);
    fields.optional("cwd", out.cwd);
    return fields.ok();
}

bool decodeJson(const json::Element &value, RawSummary &out)
{
    json::Fields fields(value);
    fields.optional("info", out.info);
    fields.optional("session_summary", out.sessionSummary);
    fields.optional("created_at", out.createdAt);
    fields.optional("updated_at", out.updatedAt);
    fields.optional("current_model_id", out.currentModelId);
    return fields.ok();
}

bool decodeJson(const json::Element &value, Block &out)
{
    json::Fields fields(value);
    fields.optional("type", out.type);
    fields.optional("text", out.text);
    return fields.ok();
}

bool decodeJson(const json::Element &value, Line &out)
{
    json::Fields fields(value);
    // The one required key: a line without a type fails to decode and messages skips it.
    fields.required("type", out.type);
    out.content = fields.find("content"); // any shape: see contentText
    fields.optional("model_id", out.modelId);
    return fields.ok();
}

// A string as it is; a list of blocks as the texts of the blocks that have one; anything else (a list that
// is not of blocks included) as the empty text.
QString contentText(const std::optional<json::Element> &content)
{
    if (!content)
        return {};
    std::string_view text;
    if (content->get(text) == simdjson::SUCCESS)
        return toQString(text);
    std::vector<Block> blocks;
    // The qualified name reaches the list overload of the outer namespace, which the decodeJson
    // overloads of this file would otherwise hide.
    if (!kestrune::decodeJson(*content, blocks))
        return {};
    std::vector<std::string_view> texts;
    for (const Block &block : blocks) {
        if (block.text)
            texts.push_back(*block.text);
    }
    return joinedUtf8(texts, u"\n");
}

ChatMessage makeMessage(MessageRole role, QString text, std::optional<QString> model)
{
    return ChatMessage(randomMessageId(), role, MessageContent::text(std::move(text)), std::nullopt,
                       std::move(model));
}

} // namespace

std::optional<Summary> summary(const QByteArray &bytes)
{
    std::optional<Summary> result;
    json::parse(bytes, [&](const json::Element &root) {
        RawSummary raw;
        if (!decodeJson(root, raw))
            return;
        Summary summary;
        if (raw.info && raw.info->id)
            summary.id = toQString(*raw.info->id);
        if (raw.sessionSummary)
            summary.title = toQString(*raw.sessionSummary);
        if (raw.updatedAt)
            summary.updatedAt = toQString(*raw.updatedAt);
        result = std::move(summary);
    });
    return result;
}

std::optional<Date> parseDate(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    // For "2025-01-02T03:04:05.123456Z" the dot is at 19 and the Z at 26, which leaves six digits;
    // the first 23 characters plus "Z" give "2025-01-02T03:04:05.123Z". With three digits or
    // fewer, no fraction, or an offset instead of "Z", the text goes to the parser unchanged.
    const qsizetype dot = text->indexOf(u'.');
    const qsizetype zone = text->lastIndexOf(u'Z');
    if (dot >= 0 && zone > dot && zone - dot - 1 >= 4)
        return parseTimestamp(text->first(dot + 4) + u'Z');
    return parseTimestamp(*text);
}

std::optional<QString> cleanUserText(const QString &text)
{
    static constexpr QStringView kOpen = u"<user_query>";
    static constexpr QStringView kClose = u"</user_query>";
    QStringView prompt;
    const qsizetype open = text.indexOf(kOpen);
    if (open >= 0) {
        // The closing tag is searched for only after the opening one, and without it the prompt
        // runs to the end. "<user_query> hi </user_query> more" gives "hi".
        prompt = QStringView(text).mid(open + kOpen.size());
        if (const qsizetype close = prompt.indexOf(kClose); close >= 0)
            prompt = prompt.first(close);
        prompt = prompt.trimmed();
    } else {
        // Trimming comes before the prefix tests so that leading blanks cannot hide a context
        // section. This branch runs only without a query tag, so a text that opens with
        // "<user_info>" but also holds a query keeps its query.
        prompt = QStringView(text).trimmed();
        if (prompt.startsWith(u"<user_info>") || prompt.startsWith(u"<system-reminder>"))
            return std::nullopt;
    }
    if (prompt.isEmpty())
        return std::nullopt;
    // The prompt is still a view into text here, as sharedPart is given the whole and a part of
    // it; a view of some other string must not be passed.
    return sharedPart(text, prompt);
}

std::vector<ChatMessage> messages(const QByteArray &bytes)
{
    std::vector<ChatMessage> result;
    result.reserve(64);
    json::forEachLine(bytes, [&](const json::Element &root, qsizetype) {
        Line line;
        if (!decodeJson(root, line))
            return;
        if (line.type == "user") {
            if (auto prompt = cleanUserText(contentText(line.content)))
                result.push_back(makeMessage(MessageRole::User, std::move(*prompt), std::nullopt));
        } else if (line.type == "assistant") {
            QString text = contentText(line.content);
            // Unlike a user's prompt, a reply is not trimmed: only a text with no characters at
            // all is dropped.
            if (text.isEmpty())
                return;
            std::optional<QString> model;
            if (line.modelId)
                model = toQString(*line.modelId);
            result.push_back(makeMessage(MessageRole::Assistant, std::move(text), std::move(model)));
        }
    });
    return result;
}

} // namespace kestrune::GrokSession
