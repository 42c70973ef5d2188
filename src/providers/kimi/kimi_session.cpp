/*
 * Decodes a session index, a state file and an event log. In the log, messages works as a small
 * state machine: assistant pieces from two kinds of event gather in a PendingTurn, and a user
 * message or the end of the log flushes it into the result. The decoded structs hold views into
 * one line's parse, while the pending turn lives across lines and so keeps its own QString.
 */
#include "providers/kimi/kimi_session.h"

#include "base/json.h"
#include "model/text_helpers.h"
#include "model/timestamp.h"
#include "providers/session_files.h"

#include <string_view>
#include <vector>

namespace kestrune::KimiSession {

namespace {

struct RawIndexEntry {
    std::optional<std::string_view> sessionId;
    std::optional<std::string_view> sessionDir;
    std::optional<std::string_view> workDir;
};

struct RawState {
    std::optional<std::string_view> title;
    std::optional<std::string_view> updatedAt;
    std::optional<std::string_view> createdAt;
};

struct Block {
    std::optional<std::string_view> type;
    std::optional<std::string_view> text;
};

struct Message {
    std::optional<std::string_view> role;
    std::optional<std::vector<Block>> content;
};

struct LoopEvent {
    std::optional<std::string_view> type;
    std::optional<Block> part;
};

// One struct serves both kinds of event that messages reads: "context.append_message" uses message
// and "context.append_loop_event" uses event. Each must be checked before use, as the type does
// not guarantee it.
struct WireEvent {
    std::optional<std::string_view> type;
    std::optional<double> time; // milliseconds since 1970
    std::optional<Message> message;
    std::optional<LoopEvent> event;
};

bool decodeJson(const json::Element &value, RawIndexEntry &out)
{
    json::Fields fields(value);
    fields.optional("sessionId", out.sessionId);
    fields.optional("sessionDir", out.sessionDir);
    fields.optional("workDir", out.workDir);
    return fields.ok();
}

bool decodeJson(const json::Element &value, RawState &out)
{
    json::Fields fields(value);
    fields.optional("title", out.title);
    fields.optional("updatedAt", out.updatedAt);
    fields.optional("createdAt", out.createdAt);
    return fields.ok();
}

bool decodeJson(const json::Element &value, Block &out)
{
    json::Fields fields(value);
    fields.optional("type", out.type);
    fields.optional("text", out.text);
    return fields.ok();
}

bool decodeJson(const json::Element &value, Message &out)
{
    json::Fields fields(value);
    fields.optional("role", out.role);
    fields.optional("content", out.content);
    return fields.ok();
}

bool decodeJson(const json::Element &value, LoopEvent &out)
{
    json::Fields fields(value);
    fields.optional("type", out.type);
    fields.optional("part", out.part);
    return fields.ok();
}

bool decodeJson(const json::Element &value, WireEvent &out)
{
    json::Fields fields(value);
    fields.optional("type", out.type);
    fields.optional("time", out.time);
    fields.optional("message", out.message);
    fields.optional("event", out.event);
    return fields.ok();
}

ChatMessage makeMessage(MessageRole role, QString text, std::optional<double> time)
{
    std::optional<Date> timestamp;
    // Log times are milliseconds and Date is given seconds: 1500 becomes 1.5. A missing time
    // leaves the message undated.
    if (time)
        timestamp = Date(*time / 1000.0);
    std::optional<QString> model;
    if (role == MessageRole::Assistant)
        model = QStringLiteral("kimi");
    return ChatMessage(randomMessageId(), role, MessageContent::text(std::move(text)), timestamp,
                       std::move(model));
}

// The assistant turn being streamed: its pieces so far and the time of its first dated piece.
struct PendingTurn {
    QString text;
    std::optional<double> time;

    void add(std::string_view piece, std::optional<double> pieceTime)
    {
        // Pieces are appended with no separator because a stream may break inside a word: "Hel"
        // and "lo" must give "Hello".
        text += toQString(piece);
        // A piece without a time leaves the place open for the next one: times of none, 5000 and
        // 6000 date the turn 5000.
        if (!time)
            time = pieceTime;
    }

    // The same rules for text that is already a QString, as the joined blocks of a whole message
    // are.
    void add(const QString &piece, std::optional<double> pieceTime)
    {
        text += piece;
        if (!time)
            time = pieceTime;
    }

    // With nothing pending, or only blanks, this adds no message, so callers need not check first.
    void flush(std::vector<ChatMessage> &into)
    {
        // Trimming waits until the turn is complete; done piece by piece it would swallow the
        // spaces between words.
        QString trimmed = std::move(text).trimmed();
        if (!trimmed.isEmpty())
            into.push_back(makeMessage(MessageRole::Assistant, std::move(trimmed), time));
        // The move above leaves the text in an unspecified state, so it is cleared before reuse.
        // Without the reset of the time, the next turn would take this turn's date.
        text.clear();
        time.reset();
    }
};

} // namespace

std::vector<IndexEntry> indexEntries(const QByteArray &bytes)
{
    std::vector<IndexEntry> entries;
    json::forEachLine(bytes, [&](const json::Element &root, qsizetype) {
        RawIndexEntry raw;
        if (!decodeJson(root, raw) || !raw.sessionDir || !raw.workDir)
            return;
        entries.push_back(IndexEntry{toQString(*raw.sessionDir), toQString(*raw.workDir)});
    });
    return entries;
}

std::optional<State> state(const QByteArray &bytes)
{
    std::optional<State> result;
    json::parse(bytes, [&](const json::Element &root) {
        RawState raw;
        if (!decodeJson(root, raw))
            return;
        State state;
        if (raw.title && *raw.title != "New Session")
            state.title = toQString(*raw.title);
        if (raw.updatedAt)
            state.date = parseTimestamp(*raw.updatedAt);
        else if (raw.createdAt)
            state.date = parseTimestamp(*raw.createdAt);
        result = std::move(state);
    });
    return result;
}

std::vector<ChatMessage> messages(const QByteArray &bytes)
{
    std::vector<ChatMessage> result;
    // A user "hi" at 1000, then the parts "Hel" at 2000 and "lo" at 3000, give two messages: "hi"
    // at second 1 and "Hello" at second 2.
    PendingTurn pending;
    json::forEachLine(bytes, [&](const json::Element &root, qsizetype) {
        WireEvent event;
        if (!decodeJson(root, event) || !event.type)
            return;
        if (*event.type == "context.append_message") {
            if (!event.message || !event.message->role)
                return;
            std::vector<std::string_view> texts;
            if (event.message->content) {
                for (const Block &block : *event.message->content) {
                    if (block.type == "text" && block.text)
                        texts.push_back(*block.text);
                }
            }
            QString text = joinedUtf8(texts, u"\n");
            // This returns before any flush, so a reminder logged in the middle of a reply does
            // not split it: the pieces before and after still form one message.
            if (text.isEmpty() || text.startsWith(u"<system-reminder>"))
                return;
            if (*event.message->role == "user") {
                // The reply so far has to go in before the user's message, or the two would change
                // places.
                pending.flush(result);
                result.push_back(makeMessage(MessageRole::User, std::move(text), event.time));
            } else if (*event.message->role == "assistant") {
                pending.add(text, event.time);
            }
        } else if (*event.type == "context.append_loop_event") {
            if (!event.event || event.event->type != "content.part" || !event.event->part)
                return;
            const Block &part = *event.event->part;
            // An empty part is skipped entirely, so it cannot give the turn its date either.
            if (part.type == "text" && part.text && !part.text->empty())
                pending.add(*part.text, event.time);
        }
    });
    // No user message follows the last reply, so without this flush it would be lost.
    pending.flush(result);
    return result;
}

} // namespace kestrune::KimiSession
