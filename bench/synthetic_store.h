#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string_view>

// A deterministic generator of agent stores for benchmarks: the same shape and seed give the same bytes.
// The lines follow the agents' public formats with a realistic mix (prompts, thinking, tool calls, large tool
// results, pasted images, bookkeeping lines that no message comes from). Thread: any; no shared state.
namespace kestrune::bench {

// splitmix64: small, fast and the same on every platform.
class Random {
public:
    explicit Random(quint64 seed) : m_state(seed) {}

    quint64 next();
    // Uniform in [low, high].
    qint64 between(qint64 low, qint64 high);
    // True with the given probability.
    bool chance(double probability);
    // A lower-case canonical UUID text.
    QByteArray uuid();

private:
    quint64 m_state;
};

// The length of one tool's output: mostly small, now and then a whole file or a long log of up to largest
// bytes.
[[nodiscard]] qint64 toolOutputLength(Random &random, qint64 largest);

// Writes one Claude Code transcript line by line, a user turn at a time.
class ClaudeTranscriptWriter {
public:
    ClaudeTranscriptWriter(quint64 seed, QByteArray sessionId, QByteArray workingFolder);

    // The user's opening prompt of the session.
    [[nodiscard]] const QByteArray &firstPrompt() const { return m_firstPrompt; }
    // One turn: a prompt, thinking, text and tool calls answered by tool results (now and then a large one or a
    // pasted image), and the bookkeeping lines Claude Code writes around them.
    void appendTurn(QByteArray &out);
    // Whole turns until out has grown by at least bytes.
    void appendAtLeast(QByteArray &out, qint64 bytes);
    // The lines written so far that the transcript parser turns into messages.
    [[nodiscard]] qint64 messageLines() const { return m_messageLines; }

private:
    void appendHeader(QByteArray &out, std::string_view type);
    void appendUser(QByteArray &out, const QByteArray &contentJson, const QByteArray &extra = {});
    void appendAssistant(QByteArray &out, const QByteArray &contentJson);
    void appendBookkeeping(QByteArray &out);
    [[nodiscard]] QByteArray timestamp();

    Random m_random;
    QByteArray m_sessionId;
    QByteArray m_workingFolder;
    QByteArray m_firstPrompt;
    QByteArray m_parent;
    qint64 m_milliseconds;
    qint64 m_messageLines = 0;
    int m_turns = 0;
};

// Writes one Codex rollout as the agent does: the meta line with its long instructions, the injected context,
// then turns of prompt, reasoning, tool calls with their output, patches, the answer and the events around them.
class CodexRolloutWriter {
public:
    CodexRolloutWriter(quint64 seed, QByteArray workingFolder);

    // The meta line and the context the agent injects before the first prompt.
    void appendHeader(QByteArray &out);
    // One turn: a prompt and its answer (the two lines that become messages) and what happens between them.
    void appendTurn(QByteArray &out);
    // Whole turns until out has grown by at least bytes.
    void appendAtLeast(QByteArray &out, qint64 bytes);
    // The lines written so far that the transcript parser turns into messages.
    [[nodiscard]] qint64 messages() const { return m_messages; }

private:
    void line(QByteArray &out, std::string_view type, const QByteArray &payload);
    void message(QByteArray &out, const char *role, const char *blockType, const QByteArray &text);
    void tokenCount(QByteArray &out);

    Random m_random;
    QByteArray m_workingFolder;
    qint64 m_seconds;
    qint64 m_messages = 0;
};

// What to write under a home folder.
struct ClaudeStoreShape {
    int projects = 20;
    int sessionsPerProject = 25;
    qint64 sessionBytes = 256 * 1024; // average; each session is between a quarter and 1.75 times that
    quint64 seed = 42;
    QString projectRoot = QStringLiteral("/home/dev/src"); // project paths are <root>/project-NN
    bool history = true;                                   // ".claude/history.jsonl" with every prompt
};

// What was written.
struct SyntheticStore {
    QString home;
    QStringList projectPaths;   // as the transcripts record them
    QStringList projectFolders; // under ".claude/projects"
    QStringList sessionFiles;
    qint64 bytes = 0;
    qint64 messageLines = 0;
};

// What to write under a home folder for Codex.
struct CodexStoreShape {
    int projects = 10;           // working folders "/home/dev/src/project-N"
    int sessionsPerProject = 30;
    qint64 sessionBytes = 256 * 1024; // average; each rollout is between a quarter and 1.75 times that
    QStringList projectPaths;    // the working folders instead, one project each (projects is then ignored)
};

// What to write under a home folder for Gemini CLI: chats in folders named after their project, each with the
// ".project_root" that names its path.
struct GeminiStoreShape {
    QStringList projectPaths = {QStringLiteral("/home/dev/src/project-0")};
    int sessionsPerProject = 30;
    qint64 sessionBytes = 128 * 1024; // average; each chat is between a quarter and 1.75 times that
};

// Writes a Claude Code store (".claude/projects/<encoded path>/<session id>.jsonl", and the prompt history)
// under home, which must exist. Session files get distinct modification times, newest last. Aborts on a
// write failure: a benchmark cannot go on without its input.
[[nodiscard]] SyntheticStore writeClaudeStore(const QString &home, const ClaudeStoreShape &shape);

// One transcript of at least bytes, as writeClaudeStore writes them; messageLines (when given) gets the
// number of lines that become messages.
[[nodiscard]] QByteArray claudeTranscript(quint64 seed, qint64 bytes, qint64 *messageLines = nullptr);

// Writes a Codex store (".codex/sessions/2025/<month>/<day>/rollout-<n>.jsonl", the date folders as the agent
// keeps them) under home. projectPaths holds each working folder once, projectFolders stays empty. Aborts on a
// write failure.
[[nodiscard]] SyntheticStore writeCodexStore(const QString &home, const CodexStoreShape &shape);

// One rollout of at least bytes, as writeCodexStore writes them; messages (when given) gets the number of lines
// that become messages.
[[nodiscard]] QByteArray codexRollout(quint64 seed, const QByteArray &workingFolder, qint64 bytes,
                                      qint64 *messages = nullptr);

// Writes a Gemini CLI store (".gemini/tmp/<name>/chats/session-<n>.json") under home: turns of a prompt and
// answers with thoughts, tool calls with their results and each response's token counts. projectPaths holds
// each project's path, projectFolders its folder. Aborts on a write failure.
[[nodiscard]] SyntheticStore writeGeminiStore(const QString &home, const GeminiStoreShape &shape);

// One chat document of at least bytes of the project at projectPath, as writeGeminiStore writes them.
[[nodiscard]] QByteArray geminiChat(quint64 seed, qint64 bytes, const QString &projectPath);

// Writes bytes to path (the folders above it made), replacing the file; aborts on failure.
void writeFile(const QString &path, const QByteArray &bytes);
// Appends bytes to path; aborts on failure.
void appendFile(const QString &path, const QByteArray &bytes);
// Makes a hard link at to (the folders above it made) to the file from: a copy of a store that costs no disk
// and keeps the page cache warm. Aborts on failure.
void linkFile(const QString &from, const QString &to);

} // namespace kestrune::bench
