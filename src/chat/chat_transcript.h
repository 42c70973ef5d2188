#pragma once

#include "base/result.h"
#include "model/agent.h"
#include "model/chat_message.h"
#include "model/read_error.h"
#include "store/jsonl_cursor.h"

#include <QHash>
#include <QString>

#include <atomic>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kestrune {

struct MessageTail;

// Why a transcript could not be built: the read failed, or the load was cancelled (a newer load of the
// chat replaced it; nobody shows that).
struct TranscriptError {
    enum class Kind { Read, Cancelled };
    Kind kind = Kind::Read;
    ReadError read; // for Kind::Read

    [[nodiscard]] static TranscriptError cancelled() { return {Kind::Cancelled, {}}; }
    [[nodiscard]] bool isCancelled() const { return kind == Kind::Cancelled; }
    bool operator==(const TranscriptError &) const = default;
};

// One session as the chat's display rows (tool activity grouped into foldable rows, then the provisional
// rows of an unterminated last line that have visible text), one render key per row, and the cursor where
// an incremental re-read of a growing transcript resumes. A value: a refresh returns a new transcript that
// shares the rows and keys it kept, so measured heights and renderings stay valid for them.
// Thread: any (immutable once built); load() and refreshed() block, never on the main thread.
class ChatTranscript final {
public:
    using Result = kestrune::Result<ChatTranscript, TranscriptError>;
    // (render key, row) handed to MessageRenderCache::prefetch.
    using PrefetchItems = std::vector<std::pair<QString, ChatMessage>>;

    // The rows of a session: committed messages grouped, then the provisional ones with visible text.
    ChatTranscript(Agent::Session session, Agent::Project project, std::span<const ChatMessage> committed,
                   std::span<const ChatMessage> provisional = {}, std::optional<JSONLCursor> cursor = std::nullopt);

    // The whole session: its incremental reader's read of the whole file for Claude Code and Codex (an
    // unterminated last line stays provisional), else its kind's transcript loader. Commits mentioned in
    // the rows are confirmed with the commit registry before it returns. cancelled is checked after reading.
    [[nodiscard]] static Result load(const Agent::Session &session, const Agent::Project &project,
                                     const std::atomic<bool> *cancelled = nullptr);
    // This transcript extended by what was appended to its file since the cursor: rows before the old
    // provisional ones are kept (a trailing tool-activity row is taken back and grouped again with the new
    // lines); a replaced or truncated file, a kind without a reader or a missing cursor gives a full load.
    [[nodiscard]] Result refreshed() const;

    [[nodiscard]] const Agent::Session &session() const { return m_session; }
    [[nodiscard]] const Agent::Project &project() const { return m_project; }
    [[nodiscard]] const std::vector<ChatMessage> &messages() const { return m_messages; }
    [[nodiscard]] const std::vector<QString> &renderKeys() const { return m_renderKeys; }
    [[nodiscard]] const std::optional<JSONLCursor> &cursor() const { return m_cursor; }
    // How many trailing rows came from the unterminated last line; the next refresh replaces them.
    [[nodiscard]] int provisionalCount() const { return m_provisionalCount; }
    [[nodiscard]] int rowCount() const { return int(m_messages.size()); }
    [[nodiscard]] bool isEmpty() const { return m_messages.empty(); }
    // The first row with the key; none when no row has it.
    [[nodiscard]] std::optional<int> row(const QString &renderKey) const;
    // The scope of the render keys: the session key's text form.
    [[nodiscard]] QString renderScope() const;

    // Same session key and equal render keys, row by row (cursor and provisional count not compared).
    [[nodiscard]] bool hasSameRows(const ChatTranscript &other) const;
    // The 300 rows before min(end, rowCount()), nearest end first, without notification, thinking
    // and notice rows.
    [[nodiscard]] PrefetchItems prefetchItems(int end) const;

    // The texts of the user and assistant messages, confirmed as commits of the project's repository.
    void noteCommits(std::span<const ChatMessage> messages) const;

    static constexpr int kPrefetchWindow = 300;

private:
    ChatTranscript(Agent::Session session, Agent::Project project);
    // The transcript of a read from the start of the file (no cursor, or a reset).
    [[nodiscard]] static ChatTranscript fromWholeRead(const Agent::Session &session, const Agent::Project &project,
                                                      MessageTail read);
    void appendRows(std::span<const ChatMessage> committed, std::span<const ChatMessage> provisional);
    void rebuildRowIndex();

    Agent::Session m_session;
    Agent::Project m_project;
    std::vector<ChatMessage> m_messages;
    std::vector<QString> m_renderKeys;
    QHash<QString, int> m_rowByKey;
    std::optional<JSONLCursor> m_cursor;
    int m_provisionalCount = 0;
};

// Whether the message shows anything: its eager text, else one of its blocks' texts, holds more than
// white space.
[[nodiscard]] bool hasVisibleText(const ChatMessage &message);

} // namespace kestrune
