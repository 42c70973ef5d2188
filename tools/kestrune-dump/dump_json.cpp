/*
 * Writes sessions and messages as JSON objects into a JsonWriter that the caller owns, and prints
 * finished bytes. The two writers each open and close one whole object, so the caller must be at a
 * place where a value may stand, such as inside an array.
 */
#include "dump_json.h"

#include <cstdio>

namespace kestrune::dump {

namespace {

// The key is written even without a text, so each object has the same keys and null stays distinct
// from an empty string.
void writeOptional(JsonWriter &writer, std::string_view key, const std::optional<QString> &text)
{
    writer.key(key);
    if (text)
        writer.value(*text);
    else
        writer.null();
}

} // namespace

void writeSession(JsonWriter &writer, const Agent::Session &session)
{
    writer.beginObject();
    writer.key("kind").value(Agent::rawValue(session.providerType()));
    writer.key("id").value(session.id());
    writer.key("key").value(session.key().description());
    // The title is the session's last message, not a stored title.
    writeOptional(writer, "title", session.lastMessage());
    writeOptional(writer, "preview", session.previewText());
    writer.key("lastModified").value(session.lastModified().toIso8601());
    writer.key("file").value(session.filePath());
    writer.endObject();
}

void writeMessage(JsonWriter &writer, const ChatMessage &message)
{
    writer.beginObject();
    writer.key("id").value(message.id);
    writer.key("role").value(rawValue(message.role));
    writer.key("timestamp");
    if (message.timestamp)
        writer.value(message.timestamp->toIso8601());
    else
        writer.null();
    writeOptional(writer, "model", message.model);
    writer.key("text").value(message.text());
    writer.key("blocks").beginArray();
    // A plain-text content has no stored blocks; it reads as one "text" block everywhere else, so here too.
    if (message.content().kind() == MessageContent::Kind::Text) {
        writer.value("text");
    } else {
        for (const auto &block : message.content().blockList())
            writer.value(block.type);
    }
    writer.endArray();
    writer.key("usage");
    if (message.usage)
        writeJson(writer, *message.usage);
    else
        writer.null();
    writer.endObject();
}

void printJson(const QByteArray &bytes)
{
    // Writes by length, so a zero byte would not cut the output short.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    // Flushed each time so that a reader on a pipe sees a document as soon as it is done; --loader
    // relies on this for its updates.
    std::fflush(stdout);
}

} // namespace kestrune::dump
