/*
 * Reads a session into display rows and extends them when its file grows. A read gives committed
 * and provisional messages; appendRows() groups the former, filters the latter and gives each row
 * a render key, after which rebuildRowIndex() must run because lookups by key use the index alone.
 * refreshed() copies the rows that cannot have changed and reads on from the stored cursor, or
 * falls back to load(). The texts that were read also go to the shared commit registry, the one
 * state outside the transcript touched here.
 */
#include "chat/chat_transcript.h"
#include "base/json.h"
#include "model/provider_registry.h"
#include "model/text_helpers.h"
#include "model/tool_grouping.h"
#include "providers/transcript_tail.h"
#include "render/known_commits.h"
#include "render/message_render_cache.h"

#include <QStringList>

#include <algorithm>

namespace kestrune {

namespace {

// The whole file from the cursor on: an unterminated last line stays provisional, so a line the agent is
// still writing never becomes a committed row.
Result<std::optional<MessageTail>, ReadError> readToEnd(const Agent::Session &session,
                                                        const std::optional<JSONLCursor> &cursor)
{
    return readTail(session, cursor, 0, JSONLTail::ReadToEnd::Yes, JSONLTail::Final::No);
}

bool isCancelled(const std::atomic<bool> *cancelled)
{
    // A null pointer means the load cannot be cancelled. Relaxed order is enough because the flag
    // is only polled and no other data is published through it.
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

std::vector<ChatMessage> visibleOnly(std::span<const ChatMessage> messages)
{
    std::vector<ChatMessage> visible;
    for (const auto &message : messages) {
        if (hasVisibleText(message))
            visible.push_back(message);
    }
    return visible;
}

} // namespace

bool hasVisibleText(const ChatMessage &message)
{
    // Eager text, when present, decides alone: if it is blank the message counts as invisible and
    // its content is not looked at.
    if (const auto &eager = message.eagerText())
        return hasNonWhitespace(*eager);
    const auto &content = message.content();
    if (content.kind() == MessageContent::Kind::Text)
        return hasNonWhitespace(content.textValue());
    return std::any_of(content.blockList().begin(), content.blockList().end(), [](const ContentBlock &block) {
        const auto text = block.plainText();
        return text && hasNonWhitespace(*text);
    });
}

ChatTranscript::ChatTranscript(Agent::Session session, Agent::Project project)
    : m_session(std::move(session)), m_project(std::move(project))
{
}

ChatTranscript::ChatTranscript(Agent::Session session, Agent::Project project, std::span<const ChatMessage> committed,
                               std::span<const ChatMessage> provisional, std::optional<JSONLCursor> cursor)
    : ChatTranscript(std::move(session), std::move(project))
{
    m_cursor = std::move(cursor);
    appendRows(committed, provisional);
    rebuildRowIndex();
}

// Appends to m_messages and m_renderKeys in step, so that index i means the same row in both. It
// leaves m_rowByKey stale; the callers rebuild that once all rows are in.
void ChatTranscript::appendRows(std::span<const ChatMessage> committed, std::span<const ChatMessage> provisional)
{
    auto rows = ToolGrouping::group(committed);
    // Provisional messages are filtered but not grouped, so each one kept is exactly one row and
    // the count below tells a refresh how many to drop from the end.
    const auto kept = visibleOnly(provisional);
    const auto scope = renderScope();
    m_messages.reserve(m_messages.size() + rows.size() + kept.size());
    m_renderKeys.reserve(m_messages.size() + rows.size() + kept.size());
    for (auto &row : rows) {
        // The key is taken before the row is moved from on the next line.
        m_renderKeys.push_back(MessageRenderCache::renderKey(row, scope));
        m_messages.push_back(std::move(row));
    }
    for (const auto &row : kept) {
        m_renderKeys.push_back(MessageRenderCache::renderKey(row, scope));
        m_messages.push_back(row);
    }
    // Set, not added to: rows already present when this runs are all committed ones, as
    // refreshed() leaves the old provisional rows out.
    m_provisionalCount = int(kept.size());
}

void ChatTranscript::rebuildRowIndex()
{
    // For the keys a, b, a the loop writes 2, 1, 0, which leaves a at row 0 and b at row 1.
    m_rowByKey.clear();
    m_rowByKey.reserve(qsizetype(m_renderKeys.size()));
    // Downwards, so that of rows sharing a key the first one is written last and stays.
    for (auto row = qsizetype(m_renderKeys.size()) - 1; row >= 0; --row)
        m_rowByKey.insert(m_renderKeys[std::size_t(row)], int(row));
}

QString ChatTranscript::renderScope() const
{
    return m_session.key().description();
}

std::optional<int> ChatTranscript::row(const QString &renderKey) const
{
    const auto found = m_rowByKey.constFind(renderKey);
    if (found == m_rowByKey.cend())
        return std::nullopt;
    return *found;
}

ChatTranscript::Result ChatTranscript::load(const Agent::Session &session, const Agent::Project &project,
                                            const std::atomic<bool> *cancelled)
{
    const json::LoadScope reading;
    auto tail = readToEnd(session, std::nullopt);
    if (!tail)
        return TranscriptError{TranscriptError::Kind::Read, std::move(tail).error()};
    // A successful read may still hold no tail; the session then goes to the general loader below,
    // which yields neither provisional rows nor a cursor, so a later refresh is a full load again.
    if (tail->has_value()) {
        // Tested between reading and building, so a cancelled load skips grouping and commit
        // confirmation. A cancel during the read takes effect only when the read returns.
        if (isCancelled(cancelled))
            return TranscriptError::cancelled();
        return fromWholeRead(session, project, std::move(**tail));
    }
    auto messages = Agent::loadTranscript(session, project);
    if (!messages)
        return TranscriptError{TranscriptError::Kind::Read, std::move(messages).error()};
    if (isCancelled(cancelled))
        return TranscriptError::cancelled();
    ChatTranscript transcript(session, project, *messages);
    transcript.noteCommits(*messages);
    return transcript;
}

ChatTranscript ChatTranscript::fromWholeRead(const Agent::Session &session, const Agent::Project &project,
                                             MessageTail read)
{
    // A transcript too large to read whole starts with a row that says what is left out.
    if (auto notice = skippedPartNotice(read))
        read.committed.insert(read.committed.begin(), std::move(*notice));
    // The constructor takes spans and copies what it needs, so both lists in read are still intact
    // for the two calls that follow.
    ChatTranscript transcript(session, project, read.committed, read.provisional, read.cursor);
    transcript.noteCommits(read.committed);
    transcript.noteCommits(read.provisional);
    return transcript;
}

ChatTranscript::Result ChatTranscript::refreshed() const
{
    if (!supportsTail(m_session) || !m_cursor)
        return load(m_session, m_project);
    const json::LoadScope reading;
    auto tail = readToEnd(m_session, m_cursor);
    if (!tail)
        return TranscriptError{TranscriptError::Kind::Read, std::move(tail).error()};
    if (!tail->has_value())
        return load(m_session, m_project);
    // After a reset the read starts at the beginning of the file, so adding it to the present rows
    // would show messages twice.
    if ((*tail)->reset)
        return fromWholeRead(m_session, m_project, std::move(**tail));
    const MessageTail &read = **tail;

    // The old provisional rows always go: the read from the cursor gives their line again.
    auto keep = m_messages.size() - std::size_t(m_provisionalCount);
    // Tool activity that goes on in the new lines belongs to the last group row: take it back so that
    // grouping sees it together with them.
    std::vector<ChatMessage> committed;
    // With 10 rows of which 2 are provisional, keep is 8. If row 7 is tool activity it becomes the
    // first committed message and keep drops to 7, so rows 0 to 6 are copied and row 7 is built
    // anew. The test on keep guards the index when no committed row exists.
    const bool takeBack = keep > 0 && isToolActivity(m_messages[keep - 1]);
    committed.reserve(read.committed.size() + (takeBack ? 1 : 0));
    if (takeBack)
        committed.push_back(m_messages[--keep]);
    committed.insert(committed.end(), read.committed.begin(), read.committed.end());

    ChatTranscript transcript(m_session, m_project);
    transcript.m_messages.reserve(keep + committed.size() + read.provisional.size());
    transcript.m_renderKeys.reserve(keep + committed.size() + read.provisional.size());
    // Keys are copied along with their rows, not computed again, so kept rows have the same keys
    // before and after the refresh. This must precede appendRows(), since assign() replaces
    // whatever the vectors hold.
    transcript.m_messages.assign(m_messages.begin(), m_messages.begin() + std::ptrdiff_t(keep));
    transcript.m_renderKeys.assign(m_renderKeys.begin(), m_renderKeys.begin() + std::ptrdiff_t(keep));
    transcript.appendRows(committed, read.provisional);
    transcript.rebuildRowIndex();
    transcript.m_cursor = read.cursor;
    // Only what this read brought in is passed on, not the kept rows. The provisional part is
    // taken from the finished rows, so messages without visible text are left out.
    transcript.noteCommits(read.committed);
    transcript.noteCommits(std::span(transcript.m_messages).last(std::size_t(transcript.m_provisionalCount)));
    return transcript;
}

bool ChatTranscript::hasSameRows(const ChatTranscript &other) const
{
    // Messages themselves are not compared: two rows count as equal when their render keys are.
    return m_session.key() == other.m_session.key() && m_renderKeys == other.m_renderKeys;
}

ChatTranscript::PrefetchItems ChatTranscript::prefetchItems(int end) const
{
    PrefetchItems items;
    // An end beyond the rows counts from the last row, so the window is never empty for a long transcript.
    const int high = std::min(end, rowCount());
    // With 1000 rows and an end of 700 the window is rows 400 to 699, handed out from 699 down.
    // With 50 rows it is 0 to 49.
    const int low = std::max(0, high - kPrefetchWindow);
    if (high <= low)
        return items;
    items.reserve(std::size_t(high - low));
    for (int row = high - 1; row >= low; --row) {
        const auto &message = m_messages[std::size_t(row)];
        // Skipped rows are not made up for from further up, so fewer than kPrefetchWindow items
        // can come back.
        if (message.role != MessageRole::Tool || isToolActivity(message))
            items.emplace_back(m_renderKeys[std::size_t(row)], message);
    }
    return items;
}

// Leaves the transcript unchanged, hence const; the effect is on the shared registry. Tool and
// system texts are not passed.
void ChatTranscript::noteCommits(std::span<const ChatMessage> messages) const
{
    QStringList texts;
    for (const auto &message : messages) {
        if (message.role == MessageRole::User || message.role == MessageRole::Assistant)
            texts.push_back(message.text());
    }
    if (!texts.isEmpty())
        KnownCommits::shared().confirm(texts, m_project.path);
}

} // namespace kestrune
