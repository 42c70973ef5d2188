/*
 * Turns a log of JSON lines into chat messages, or its first line alone into metadata. Line and
 * Block hold views into the parsed JSON, so whatever is kept becomes a QString before the parse
 * callback returns. decodeMetadata and decodeMessage serve both the whole-log path (messages) and
 * the single-line paths (metadata, message). title goes through readMetadata, which reads a
 * bounded head of the file instead of the whole conversation.
 */
#include "providers/goose/goose_session.h"

#include "base/json.h"
#include "model/line_split.h"
#include "model/text_helpers.h"
#include "providers/session_files.h"
#include "store/file_descriptor.h"

#include <string_view>
#include <vector>

namespace kestrune::GooseSession {

namespace {

constexpr qint64 kMetadataReadLimit = 16 * 1024;

struct Block {
    std::optional<std::string_view> type;
    std::optional<std::string_view> text;
};

struct Line {
    std::optional<std::string_view> role;
    std::optional<double> created;
    std::optional<std::vector<Block>> content;
};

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
    fields.optional("role", out.role);
    fields.optional("created", out.created);
    fields.optional("content", out.content);
    return fields.ok();
}

// Both keys are optional, so an object with neither still yields a Metadata, with two empty
// fields. An empty field therefore does not mean that the line was something else.
std::optional<Metadata> decodeMetadata(const json::Element &root)
{
    json::Fields fields(root);
    Metadata metadata;
    fields.optional("working_dir", metadata.workingDir);
    fields.optional("description", metadata.description);
    // A message line would decode as metadata too: its "role" tells it apart.
    if (!fields || fields.object()["role"].error() == simdjson::SUCCESS)
        return std::nullopt;
    return metadata;
}

std::optional<ChatMessage> message(const Line &line)
{
    // Left unset here because both branches that go on assign it; an absent role equals neither
    // string and returns.
    MessageRole role;
    if (line.role == "user")
        role = MessageRole::User;
    else if (line.role == "assistant")
        role = MessageRole::Assistant;
    else
        return std::nullopt;
    std::vector<std::string_view> texts;
    if (line.content) {
        for (const Block &block : *line.content) {
            if (block.type == "text" && block.text)
                texts.push_back(*block.text);
        }
    }
    // Blocks "a" and "b" become two lines of one message. A line with no text block ends up empty
    // and is dropped below.
    QString text = joinedUtf8(texts, u"\n");
    if (text.isEmpty())
        return std::nullopt;
    std::optional<Date> timestamp;
    if (line.created)
        timestamp = Date(*line.created);
    std::optional<QString> model;
    if (role == MessageRole::Assistant)
        model = QStringLiteral("goose");
    return ChatMessage(randomMessageId(), role, MessageContent::text(std::move(text)), timestamp,
                       std::move(model));
}

std::optional<ChatMessage> decodeMessage(const json::Element &root)
{
    Line line;
    if (!decodeJson(root, line))
        return std::nullopt;
    return message(line);
}

} // namespace

std::vector<ChatMessage> messages(const QByteArray &bytes)
{
    std::vector<ChatMessage> result;
    bool first = true;
    json::forEachLine(bytes, [&](const json::Element &root, qsizetype) {
        // The exchange clears the flag on the first line delivered, whatever it holds, and later
        // lines skip the metadata test altogether. A first line that fails the test falls through
        // and is tried as a message.
        if (std::exchange(first, false) && decodeMetadata(root))
            return;
        if (auto made = decodeMessage(root))
            result.push_back(std::move(*made));
    });
    return result;
}

std::optional<ChatMessage> message(QByteArrayView bytes)
{
    std::optional<ChatMessage> result;
    json::parse(std::string_view(bytes.data(), size_t(bytes.size())),
                [&](const json::Element &root) { result = decodeMessage(root); });
    return result;
}

std::optional<Metadata> metadata(QByteArrayView bytes)
{
    std::optional<Metadata> result;
    json::parse(std::string_view(bytes.data(), size_t(bytes.size())),
                [&](const json::Element &root) { result = decodeMetadata(root); });
    return result;
}

std::optional<Metadata> readMetadata(const QString &filePath)
{
    auto opened = openRegularFile(filePath);
    if (!opened)
        return std::nullopt;
    // The buffer starts with undefined contents, so only the first "got" bytes may be looked at
    // after the read.
    QByteArray bytes(kMetadataReadLimit, Qt::Uninitialized);
    const qint64 got = readAt(opened->descriptor.get(), bytes.data(), kMetadataReadLimit, 0);
    if (got <= 0)
        return std::nullopt;
    // Without a line break in the bytes read, the line may be cut off, so it is not parsed. A
    // one-line file that lacks the final break counts as such too.
    const qsizetype lineEnd = QByteArrayView(bytes.constData(), qsizetype(got)).indexOf('\n');
    if (lineEnd < 0)
        return std::nullopt;
    return metadata(QByteArrayView(bytes.constData(), lineEnd));
}

std::optional<QString> title(const QString &filePath)
{
    auto read = readMetadata(filePath);
    if (!read)
        return std::nullopt;
    return std::move(read->description);
}

} // namespace kestrune::GooseSession
