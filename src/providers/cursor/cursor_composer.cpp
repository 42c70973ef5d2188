/*
 * Turns stored composer JSON into chat messages or list summaries. A transcript read goes through
 * load(), decode() and messages(), while a listing goes through summaries(), which decodes into
 * string views and keeps a title and a date. Both paths share the same field readers, so they
 * accept and reject the same values. Summaries are kept in a process-wide cache behind a lock, and
 * a value's size and hash are compared with the cached ones before it is parsed.
 */
#include "providers/cursor/cursor_composer.h"

#include "base/guarded.h"
#include "base/json.h"
#include "base/text_head.h"
#include "model/agent.h"
#include "store/sqlite_snapshot.h"

#include <QHash>

#include <atomic>

namespace kestrune::CursorComposer {

namespace {

constexpr QStringView kGlobalTable = u"cursorDiskKV";

// An entry without an id still decodes and is dropped later, so that one such entry does not cost
// the workspace its other ids.
struct WorkspaceEntry {
    std::optional<QString> composerId;
};

bool decodeJson(const json::Element &value, WorkspaceEntry &out)
{
    json::Fields fields(value);
    fields.optional("composerId", out.composerId);
    return fields.ok();
}

QString composerKey(const QString &composerId)
{
    return QStringLiteral("composerData:") + composerId;
}

// A composer as views into its parse, decoded by the same rules as ComposerData: a summary converts no more of a
// prompt than a list shows.
struct BubbleView {
    std::optional<int> type;
    std::optional<std::string_view> text;
};

// The string views point into the parsed document, so a view must not outlive the json::parse
// callback that filled it.
struct ComposerView {
    std::optional<std::string_view> composerId;
    std::optional<std::string_view> name;
    std::optional<qint64> createdAt;
    std::optional<qint64> lastUpdatedAt;
    std::optional<std::vector<BubbleView>> conversation;
};

// The same keys for a record and its view.
template<typename Record>
bool decodeBubble(const json::Element &value, Record &out)
{
    json::Fields fields(value);
    fields.optional("type", out.type);
    fields.optional("text", out.text);
    return fields.ok();
}

// A key added here has to exist in both ComposerData and ComposerView; the type of each member
// decides whether its text is copied or only viewed.
template<typename Record>
bool decodeComposer(const json::Element &value, Record &out)
{
    json::Fields fields(value);
    fields.optional("composerId", out.composerId);
    fields.optional("name", out.name);
    fields.optional("createdAt", out.createdAt);
    fields.optional("lastUpdatedAt", out.lastUpdatedAt);
    fields.optional("conversation", out.conversation);
    return fields.ok();
}

bool decodeJson(const json::Element &value, BubbleView &out)
{
    return decodeBubble(value, out);
}

bool decodeJson(const json::Element &value, ComposerView &out)
{
    return decodeComposer(value, out);
}

// Nothing for a composer without bubbles, which keeps empty chats out of the listing. A
// conversation without any usable title still gives a summary, with an empty title.
std::optional<Summary> summarize(const ComposerView &composer)
{
    if (!composer.conversation || composer.conversation->empty())
        return std::nullopt;
    Summary summary;
    if (composer.name && !composer.name->empty()) {
        summary.title = textHead(*composer.name, Agent::Session::kLastMessageLimit);
    } else {
        // Searched from the end, as the newest bubble is last. With user "a", assistant "b" and
        // user "" the empty one and the assistant's are passed over and the title becomes "a".
        for (auto bubble = composer.conversation->rbegin(); bubble != composer.conversation->rend(); ++bubble) {
            if (bubble->type == 1 && bubble->text && !bubble->text->empty()) {
                summary.title = textHead(*bubble->text, Agent::Session::kLastMessageLimit);
                break;
            }
        }
    }
    // The creation time stands in when there is no update time; with neither, the distant past
    // makes the chat sort as the oldest.
    const std::optional<qint64> milliseconds = composer.lastUpdatedAt ? composer.lastUpdatedAt : composer.createdAt;
    summary.lastModified = milliseconds ? Date::fromMilliseconds(*milliseconds) : Date::distantPast();
    return summary;
}

// A composer's summary stays valid while its value's bytes are the same: the database file's own stamp
// would miss changes that still sit in its write-ahead log.
struct CachedSummary {
    qsizetype size = 0;
    size_t hash = 0;
    std::optional<Summary> summary;
};

Guarded<QHash<QString, CachedSummary>> summaryCache;
std::atomic<qint64> decodeCount{0};

// Returns the stored summary if the value is unchanged, else decodes and stores it. The lock is
// not held while parsing, so two threads may decode the same value at once; both get the same
// summary and the later insert replaces the earlier.
std::optional<Summary> cachedSummary(const QString &cacheKey, const QByteArray &value)
{
    const size_t hash = qHash(value);
    // Two levels of optional: the outer one says whether the cache had a match, the inner summary
    // may itself be empty for a value known to give none.
    std::optional<CachedSummary> cached =
        summaryCache.withLock([&](const QHash<QString, CachedSummary> &entries) -> std::optional<CachedSummary> {
            const auto found = entries.constFind(cacheKey);
            if (found == entries.cend() || found->size != value.size() || found->hash != hash)
                return std::nullopt;
            return *found;
        });
    if (cached)
        return std::move(cached->summary);
    // Counted before parsing, so values that turn out not to decode are included.
    decodeCount.fetch_add(1, std::memory_order_relaxed);
    std::optional<Summary> summary;
    (void)json::parse(value, [&](const json::Element &root) {
        // Decoded and summarised inside the callback, while the views are still valid; the summary
        // owns its title.
        ComposerView composer;
        if (decodeJson(root, composer))
            summary = summarize(composer);
    });
    // An empty summary is stored too, so that a malformed or empty composer is not parsed again at
    // every listing.
    summaryCache.withLock([&](QHash<QString, CachedSummary> &entries) {
        entries.insert(cacheKey, CachedSummary{value.size(), hash, summary});
    });
    return summary;
}

} // namespace

bool decodeJson(const json::Element &value, ComposerData &out)
{
    return decodeComposer(value, out);
}

bool decodeJson(const json::Element &value, Bubble &out)
{
    return decodeBubble(value, out);
}

std::optional<ComposerData> decode(const QByteArray &bytes)
{
    ComposerData composer;
    bool decoded = false;
    (void)json::parse(bytes,
                      [&](const json::Element &root) { decoded = decodeJson(root, composer); });
    // A failed decode may leave some fields filled, so the flag decides and the partial record is
    // dropped.
    if (!decoded)
        return std::nullopt;
    return composer;
}

std::optional<std::vector<QString>> decodeWorkspaceComposers(const QByteArray &bytes)
{
    std::optional<std::vector<WorkspaceEntry>> entries;
    bool decoded = false;
    (void)json::parse(bytes, [&](const json::Element &root) {
        json::Fields fields(root);
        fields.optional("allComposers", entries);
        decoded = fields.ok();
    });
    // A missing "allComposers" gives nothing, whereas an empty array gives an empty list.
    if (!decoded || !entries)
        return std::nullopt;
    std::vector<QString> ids;
    ids.reserve(entries->size());
    for (WorkspaceEntry &entry : *entries) {
        if (entry.composerId)
            ids.push_back(std::move(*entry.composerId));
    }
    return ids;
}

std::optional<ChatMessage> message(const Bubble &bubble)
{
    // A bubble without a type is left out as well: an empty optional is unequal to both 1 and 2.
    if (!bubble.text || bubble.text->isEmpty() || (bubble.type != 1 && bubble.type != 2))
        return std::nullopt;
    const bool isUser = bubble.type == 1;
    // Made up at every read: the transcript loader numbers Cursor messages by position.
    return ChatMessage(randomMessageId(), isUser ? MessageRole::User : MessageRole::Assistant,
                       MessageContent::text(*bubble.text), std::nullopt,
                       isUser ? std::nullopt : std::optional<QString>(QStringLiteral("cursor")));
}

std::vector<ChatMessage> messages(const ComposerData &composer)
{
    std::vector<ChatMessage> result;
    if (!composer.conversation)
        return result;
    for (const Bubble &bubble : *composer.conversation) {
        if (auto converted = message(bubble))
            result.push_back(std::move(*converted));
    }
    return result;
}

// Three outcomes are kept apart: an error when the read or the decoding fails, an empty optional
// when the key has no value, and otherwise the composer.
Result<std::optional<ComposerData>, ReadError> load(const QString &databasePath, const QString &composerId)
{
    const auto value = SQLiteSnapshot::value(databasePath, kGlobalTable, composerKey(composerId));
    if (!value)
        return value.error().readError();
    if (!value.value())
        return std::optional<ComposerData>{};
    std::optional<ComposerData> composer = decode(*value.value());
    if (!composer)
        return ReadError{QStringLiteral("read database"), ReadError::Code::Malformed,
                         QStringLiteral("%1: the chat %2 cannot be decoded").arg(databasePath, composerId)};
    return composer;
}

Result<std::vector<ChatMessage>, ReadError> readMessages(const QString &databasePath, const QString &composerId)
{
    auto composer = load(databasePath, composerId);
    if (!composer)
        return std::move(composer).error();
    // A chat that has been deleted since the listing reads as an empty transcript, not as an
    // error.
    if (!composer.value())
        return std::vector<ChatMessage>{};
    return messages(*composer.value());
}

Result<std::vector<std::optional<Summary>>, SQLiteError> summaries(const QString &databasePath,
                                                                   const std::vector<QString> &ids)
{
    // The path is part of the cache key because the same composer id can occur in more than one
    // global database.
    const QString cachePrefix = databasePath + u'\n';
    return SQLiteSnapshot::read(
        databasePath, [&](sqlite3 *db) -> Result<std::vector<std::optional<Summary>>, SQLiteError> {
            // Each value is summarised as it is read, so that no more than one is held at a time.
            std::vector<std::optional<Summary>> found;
            found.reserve(ids.size());
            for (const QString &id : ids) {
                auto value = SQLiteSnapshot::value(db, kGlobalTable, composerKey(id));
                if (!value)
                    return std::move(value).error();
                // A missing value still takes a slot: callers match result i to ids[i].
                found.push_back(value.value() ? cachedSummary(cachePrefix + id, *value.value()) : std::nullopt);
            }
            return found;
        });
}

qint64 summaryDecodeCount()
{
    return decodeCount.load(std::memory_order_relaxed);
}

} // namespace kestrune::CursorComposer
