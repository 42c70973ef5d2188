/*
 * Extracts chat messages, a preview text and the working folder from session data holding one JSON
 * object per line. Each line is decoded into a Line whose text fields are views into the parsed
 * document, and what is kept is turned into owned strings before the parse callback returns.
 * visibleTexts() picks the blocks that count, both for full messages and for the preview. A line
 * that does not decode is skipped, and the work goes on with the next.
 */
#include "providers/codebuddy/codebuddy_chat.h"

#include "base/json.h"
#include "base/text_head.h"
#include "model/line_split.h"
#include "model/text_helpers.h"
#include "model/timestamp.h"
#include "providers/session_files.h"
#include "store/file_descriptor.h"

#include <array>
#include <string_view>
#include <vector>

namespace kestrune::CodeBuddyChat {

namespace {

// Together these cap the cost of workingFolder(): whichever limit is reached first ends the
// search.
constexpr qint64 kWorkingFolderReadLimit = 64 * 1024;
constexpr int kWorkingFolderLines = 20;

struct Block {
    std::optional<std::string_view> type;
    std::optional<std::string_view> text;
};

// Never fails on its own: a number is milliseconds, a string ISO 8601, anything else an empty text.
struct Timestamp {
    std::optional<double> millis;
    std::string_view iso;
};

struct ProviderData {
    std::optional<bool> skipRun;
};

// Every field is optional, so lines of other types decode too and are sorted out later by type and
// role. A field present with the wrong type fails the whole line, timestamp excepted.
struct Line {
    std::optional<std::string_view> type;
    std::optional<std::string_view> role;
    std::optional<std::vector<Block>> content;
    std::optional<Timestamp> timestamp;
    std::optional<std::string_view> cwd;
    std::optional<std::string_view> id;
    std::optional<ProviderData> providerData;
};

bool decodeJson(const json::Element &value, Block &out)
{
    json::Fields fields(value);
    fields.optional("type", out.type);
    fields.optional("text", out.text);
    return fields.ok();
}

bool decodeJson(const json::Element &value, Timestamp &out)
{
    double millis = 0;
    if (kestrune::decodeJson(value, millis))
        out.millis = millis;
    else if (value.get(out.iso) != simdjson::SUCCESS)
        out.iso = {};
    return true;
}

bool decodeJson(const json::Element &value, ProviderData &out)
{
    json::Fields fields(value);
    fields.optional("skipRun", out.skipRun);
    return fields.ok();
}

bool decodeJson(const json::Element &value, Line &out)
{
    json::Fields fields(value);
    fields.optional("type", out.type);
    fields.optional("role", out.role);
    fields.optional("content", out.content);
    fields.optional("timestamp", out.timestamp);
    fields.optional("cwd", out.cwd);
    fields.optional("id", out.id);
    fields.optional("providerData", out.providerData);
    return fields.ok();
}

// bytes lies within buffer, or buffer is empty.
template<typename F>
bool withLine(const QByteArray &buffer, QByteArrayView bytes, F &&use)
{
    // use runs at most once and during the parse, while the views in line still hold; callers must
    // copy what they keep. False covers both broken JSON and an ill-typed field.
    bool decoded = false;
    json::parse(buffer, bytes, [&](const json::Element &root) {
        Line line;
        if (decodeJson(root, line)) {
            decoded = true;
            use(line);
        }
    });
    return decoded;
}

bool isTextBlock(std::string_view type)
{
    return type == "text" || type == "input_text" || type == "output_text";
}

// "<system-reminder" has no ">" so that longer tags beginning so are caught as well.
bool startsWithSkippedPrefix(std::string_view text)
{
    // Only the very start of a block counts: a tag that follows other text, or even a space, does
    // not hide it.
    static constexpr std::array<std::string_view, 3> kPrefixes{"<system-reminder", "<command-name>",
                                                               "<local-command-stdout>"};
    for (const std::string_view prefix : kPrefixes) {
        if (text.starts_with(prefix))
            return true;
    }
    return false;
}

// The line's text blocks that are not the agent's own: its visible text, once joined and trimmed.
std::vector<std::string_view> visibleTexts(const Line &line)
{
    std::vector<std::string_view> texts;
    if (!line.content)
        return texts;
    for (const Block &block : *line.content) {
        if (block.type && isTextBlock(*block.type) && block.text && !startsWithSkippedPrefix(*block.text))
            texts.push_back(*block.text);
    }
    return texts;
}

std::optional<QString> joinedText(const Line &line)
{
    // Trimming comes after the join, so a line whose blocks are all blank ends up empty and counts
    // as having no text.
    QString joined = joinedUtf8(visibleTexts(line), u"\n").trimmed();
    if (joined.isEmpty())
        return std::nullopt;
    return joined;
}

std::optional<ChatMessage> lineMessage(const Line &line)
{
    if (line.type != "message")
        return std::nullopt;
    // A missing providerData or skipRun counts as false, so only an explicit true drops the line.
    if (line.providerData && line.providerData->skipRun.value_or(false))
        return std::nullopt;
    MessageRole role;
    if (line.role == "user")
        role = MessageRole::User;
    else if (line.role == "assistant")
        role = MessageRole::Assistant;
    else
        return std::nullopt;
    auto text = joinedText(line);
    if (!text)
        return std::nullopt;

    // The number 1500 becomes 1.5 seconds, a string goes through parseTimestamp(), and an absent
    // field leaves the message without a time.
    std::optional<Date> timestamp;
    if (line.timestamp) {
        if (line.timestamp->millis)
            timestamp = Date(*line.timestamp->millis / 1000.0);
        else
            timestamp = parseTimestamp(line.timestamp->iso);
    }
    // A line without an id gets a new one at each call, so such ids cannot match messages between
    // two reads.
    QString id = line.id ? toQString(*line.id) : randomMessageId();
    std::optional<QString> model;
    if (role == MessageRole::Assistant)
        model = QStringLiteral("codebuddy");
    return ChatMessage(std::move(id), role, MessageContent::text(std::move(*text)), timestamp, std::move(model));
}

} // namespace

std::optional<ChatMessage> message(QByteArrayView bytes)
{
    std::optional<ChatMessage> result;
    withLine({}, bytes, [&](const Line &line) { result = lineMessage(line); });
    return result;
}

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

std::optional<QString> lastUserText(const QString &filePath, qsizetype limit)
{
    const auto bytes = readWholeFile(filePath);
    if (!bytes)
        return std::nullopt;
    const auto lines = splitJSONLLines(bytes.value());
    // Walks from the end, so the first line that passes is the newest. With "fix the build"
    // followed by "/clear", the command is refused and the older text is returned.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        // A cheap test first: most lines of a long session are no user message.
        if (!line->contains("\"user\""))
            continue;
        std::optional<QString> preview;
        withLine(bytes.value(), *line, [&](const Line &decoded) {
            if (decoded.type != "message" || decoded.role != "user")
                return;
            const std::vector<std::string_view> texts = visibleTexts(decoded);
            // The command test gets the full texts beside the head, which may have been cut at
            // limit.
            QString text = textHead(texts, u"\n", limit, TextHead::Spaces::Trim);
            if (!text.isEmpty() && !isCommandMessage(text, texts))
                preview = std::move(text);
        });
        if (preview)
            return preview;
    }
    return std::nullopt;
}

std::optional<QString> workingFolder(const QString &filePath)
{
    auto opened = openRegularFile(filePath);
    if (!opened)
        return std::nullopt;
    QByteArray bytes(kWorkingFolderReadLimit, Qt::Uninitialized);
    const qint64 got = readAt(opened->descriptor.get(), bytes.data(), kWorkingFolderReadLimit, 0);
    if (got <= 0)
        return std::nullopt;
    // Drops the uninitialised tail when fewer bytes were read than the buffer holds; it would
    // otherwise be split into lines as if it were file content.
    bytes.truncate(qsizetype(got));
    int seen = 0;
    for (const QByteArrayView line : splitJSONLLines(bytes)) {
        // seen is compared before it is raised: the lines counted 0 to 19 are decoded, and the
        // 21st ends the loop.
        if (seen++ == kWorkingFolderLines)
            break;
        std::optional<QString> folder;
        withLine(bytes, line, [&](const Line &decoded) {
            // A relative folder does not end the search, as a later line may still name an
            // absolute one. A line cut off by the read limit does not parse and names none.
            if (decoded.cwd && decoded.cwd->starts_with('/'))
                folder = toQString(*decoded.cwd);
        });
        if (folder)
            return folder;
    }
    return std::nullopt;
}

} // namespace kestrune::CodeBuddyChat
