#include "providers/claude/claude_project_provider.h"

#include "base/background_work.h"
#include "base/json.h"
#include "model/line_split.h"
#include "model/provider_registry.h"
#include "model/raw_log_entry.h"
#include "model/text_helpers.h"
#include "model/timestamp.h"
#include "providers/transcript_tail.h"
#include "store/file_descriptor.h"
#include "store/file_stamp_cache.h"
#include "store/folder_listing.h"
#include "store/known_project_paths.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

namespace kestrune {

namespace {

constexpr qint64 kFirstPromptReadLimit = 512 * 1024;
constexpr qint64 kFirstTimestampReadLimit = 16 * 1024;
// A real ".session_cache.json" holds a few kilobytes; anything far beyond that is treated as absent.
constexpr qint64 kSessionCacheLimit = 4 * 1024 * 1024;
// Transcripts with a working folder looked at for a project's path, newest first, and the bytes read in all.
constexpr int kWorkingFolderTranscripts = 3;
constexpr qint64 kWorkingFolderByteBudget = 8 * 1024 * 1024;

void sortNewestFirst(std::vector<DirectoryEntry> &entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const DirectoryEntry &left, const DirectoryEntry &right) {
        return left.modified.value_or(Date::distantPast()) > right.modified.value_or(Date::distantPast());
    });
}

bool isTranscriptName(const QString &name)
{
    // Exactly "jsonl", case and all: "x.JSONL" is no transcript.
    return name.endsWith(QLatin1String(".jsonl")) && name.size() > 6;
}

// At most limit bytes from the start of a regular file, padded for the JSON parser; empty when it cannot be
// read. Never waits: a FIFO or device in the store is refused.
QByteArray readPrefix(const QString &path, qint64 limit)
{
    QByteArray bytes;
    if (const auto file = openRegularFileErrno(path)) {
        const qint64 wanted = std::min<qint64>(limit, qint64(file->status.st_size));
        bytes.reserve(wanted + qsizetype(json::kPadding));
        bytes.resize(wanted);
        const qint64 got = readAt(file->descriptor.get(), bytes.data(), wanted, 0);
        bytes.resize(std::max<qint64>(got, 0));
    }
    json::ensurePadding(bytes);
    return bytes;
}

// Calls use(root) for each line of padded bytes that parses; stops when use returns true.
template<typename Use>
void forEachParsedLine(const QByteArray &bytes, Use &&use)
{
    json::detail::ParserLease lease;
    for (const QByteArrayView line : splitJSONLLines(bytes)) {
        const auto root = json::detail::parsePadded(lease.parser(), line.data(), size_t(line.size()));
        if (root && use(*root))
            return;
    }
}

// A path as Claude Code names its project folder: every UTF-16 unit that is not an ASCII letter or digit
// becomes "-".
QString flattenedFolderName(const QString &path)
{
    QString name(path.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path[i].unicode();
        const bool keep = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        name[i] = keep ? QChar(c) : QChar(u'-');
    }
    return name;
}

// The working folder that the folder's newest transcripts record in their "cwd" fields: the first whose
// flattened form is the folder's name, else the first found. Claude Code turns every character but letters
// and digits into "-", so a name alone cannot tell "/a/my_app" from "/a/my/app". The newest transcripts often
// hold no "cwd" at all (snapshot-only or summary-only files), so the search goes on, newest first, until
// kWorkingFolderTranscripts of them recorded one or kWorkingFolderByteBudget bytes were read; when none did,
// the sub-agent transcripts of the session folders are asked.
std::optional<QString> recordedWorkingFolder(const QString &folderPath, const QString &folderName)
{
    auto entries = listFolder(folderPath);
    if (!entries)
        return std::nullopt;
    sortNewestFirst(*entries);
    // The session transcripts first; a folder whose sessions' transcripts are gone may still hold their
    // sub-agents', which record the same working folder.
    std::vector<QString> transcripts;
    std::vector<QString> sessionFolders;
    for (const DirectoryEntry &entry : *entries) {
        if (entry.isRegularFile && isTranscriptName(entry.name))
            transcripts.push_back(entry.path);
        else if (entry.isDirectory)
            sessionFolders.push_back(entry.path);
    }
    std::optional<QString> firstFound;
    int recording = 0;
    qint64 budget = kWorkingFolderByteBudget;
    // The working folder the transcript records when it flattens to the folder's name.
    const auto search = [&](const QString &path) -> std::optional<QString> {
        const QByteArray bytes = readPrefix(path, std::min(budget, kFirstPromptReadLimit));
        budget -= std::max<qint64>(bytes.size(), 1);
        std::optional<QString> matching;
        bool recorded = false;
        forEachParsedLine(bytes, [&](const json::Element &root) {
            std::string_view cwd;
            if (root["cwd"].get(cwd) != simdjson::SUCCESS || cwd.empty())
                return false;
            recorded = true;
            QString folder = toQString(cwd);
            if (flattenedFolderName(folder) == folderName) {
                matching = std::move(folder);
                return true;
            }
            if (!firstFound)
                firstFound = std::move(folder);
            return false;
        });
        recording += recorded ? 1 : 0;
        return matching;
    };
    // Megabytes of transcripts may be read before one records its folder, which the quit does not wait for.
    const auto searching = [&] { return budget > 0 && recording < kWorkingFolderTranscripts && !quitRequested(); };
    for (const QString &path : transcripts) {
        if (!searching())
            break;
        if (auto matching = search(path))
            return matching;
    }
    if (recording > 0)
        return firstFound;
    for (const QString &sessionFolder : sessionFolders) {
        const auto subagents = listFolder(sessionFolder + QStringLiteral("/subagents"));
        for (const DirectoryEntry &entry : subagents.value_or(std::vector<DirectoryEntry>{})) {
            if (!searching())
                return firstFound;
            if (!entry.isRegularFile || !isTranscriptName(entry.name))
                continue;
            if (auto matching = search(entry.path))
                return matching;
        }
    }
    return firstFound;
}

// "C--Users-me-app": a project folder that Claude Code made on Windows, for the path "C:\Users\me\app".
bool isWindowsFolderName(QStringView name)
{
    return name.size() >= 3 && name[0].isLetter() && name[0].unicode() < 0x80 && name[1] == u'-' && name[2] == u'-';
}

// The Windows path a folder name stands for when every "-" after the drive was a "\": the best reading
// without the disk it names.
QString decodedWindowsFolderName(QStringView name)
{
    QString path = name.first(1).toString() + QStringLiteral(":\\") + name.sliced(3).toString();
    path.replace(u'-', u'\\');
    return path;
}

Guarded<QHash<QString, QString>> &folderNames()
{
    static Guarded<QHash<QString, QString>> names;
    return names;
}

FileStampCache<ClaudeProject::Summaries> &summaryCache()
{
    static FileStampCache<ClaudeProject::Summaries> cache;
    return cache;
}

struct FirstPromptEntry {
    Date modified;
    std::optional<QString> prompt;
};

Guarded<QHash<QString, FirstPromptEntry>> &firstPromptCache()
{
    static Guarded<QHash<QString, FirstPromptEntry>> cache;
    return cache;
}

QString lastPathComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

bool isIdeContext(const ContentBlock &block)
{
    return block.type == u"text" && block.text && QStringView(*block.text).trimmed().startsWith(u"<ide_");
}

// The content's plain text without the notes an editor extension adds before the typed prompt (the file
// opened, the lines selected): as a session's title they would hide what the user asked.
QString promptText(const MessageContent &content)
{
    const auto &blocks = content.blockList();
    if (content.kind() == MessageContent::Kind::Text
        || std::none_of(blocks.cbegin(), blocks.cend(), isIdeContext))
        return content.plainText();
    std::vector<ContentBlock> typed;
    std::copy_if(blocks.cbegin(), blocks.cend(), std::back_inserter(typed),
                 [](const ContentBlock &block) { return !isIdeContext(block); });
    return MessageContent::blocks(std::move(typed)).plainText();
}

bool isTailReadKind(Agent::ProviderType type)
{
    return type == Agent::ProviderType::Claude || type == Agent::ProviderType::Openai;
}

} // namespace

ClaudeProjectProvider::ClaudeProjectProvider(QString home) : m_home(std::move(home)) {}

void ClaudeProjectProvider::projects(const Agent::ProjectSink &sink)
{
    const QString projectsFolder = m_home + QStringLiteral("/.claude/projects");
    auto entries = listFolder(projectsFolder);
    if (!entries)
        return;
    sortNewestFirst(*entries);
    for (const DirectoryEntry &entry : *entries) {
        // Finding a project's path may read its transcripts: a quit does not wait for the rest.
        if (quitRequested())
            return;
        if (!entry.isDirectory)
            continue;
        sink(makeClaudeProject(entry.name, projectPath(entry.path), entry.path, {}, false));
    }
}

QString ClaudeProjectProvider::folderName(const QString &projectPath)
{
    return flattenedFolderName(projectPath);
}

QString ClaudeProjectProvider::projectPath(const QString &folderPath)
{
    const QString name = lastPathComponent(folderPath);
    const bool isWindows = isWindowsFolderName(name);
    if (!name.startsWith(u'-') && !isWindows)
        return name;
    auto cached = folderNames().withLock([&](const QHash<QString, QString> &names) -> std::optional<QString> {
        const auto found = names.constFind(folderPath);
        return found == names.cend() ? std::nullopt : std::optional<QString>(*found);
    });
    if (cached)
        return std::move(*cached);

    // A Windows path never exists here: only the transcripts can say where such a project was.
    QString path = isWindows ? decodedWindowsFolderName(name) : KnownProjectPaths::decodeFolderName(name);
    if (isWindows || !modificationDate(path)) {
        if (auto recorded = recordedWorkingFolder(folderPath, name)) {
            path = std::move(*recorded);
        } else {
            // No transcript says where the project is yet: decide again once one does.
            return path;
        }
    }
    folderNames().withLock([&](QHash<QString, QString> &names) { names.insert(folderPath, path); });
    return path;
}

ClaudeProject::FolderCache &ClaudeProject::FolderCache::shared()
{
    static FolderCache cache;
    return cache;
}

std::optional<std::vector<Agent::Session>> ClaudeProject::FolderCache::sessions(const QString &folderPath, Date stamp,
                                                                                Date now)
{
    return m_state.withLock([&](State &state) -> std::optional<std::vector<Agent::Session>> {
        if (state.dirty.remove(folderPath))
            return std::nullopt;
        const auto found = state.entries.constFind(folderPath);
        if (found == state.entries.cend() || found->stamp != stamp
            || now.secondsSince(found->loadedAt) >= kLifetimeSeconds)
            return std::nullopt;
        return found->sessions;
    });
}

void ClaudeProject::FolderCache::store(const QString &folderPath, Date stamp, Date loadedAt,
                                       std::vector<Agent::Session> sessions)
{
    m_state.withLock([&](State &state) {
        state.entries.insert(folderPath, Entry{stamp, loadedAt, std::move(sessions)});
    });
}

void ClaudeProject::FolderCache::invalidate(std::span<const QString> paths)
{
    QSet<QString> marked;
    for (const QString &path : paths) {
        const QStringList components = path.split(u'/', Qt::SkipEmptyParts);
        const qsizetype projects = components.lastIndexOf(QStringLiteral("projects"));
        if (projects < 0 || projects + 1 >= components.size())
            continue;
        const bool underClaude = std::any_of(components.cbegin(), components.cbegin() + projects,
                                             [](const QString &c) { return c.startsWith(u".claude"); });
        if (!underClaude)
            continue;
        QString folder = path.startsWith(u'/') ? QStringLiteral("/") : QString();
        folder += components.mid(0, projects + 2).join(u'/');
        marked.insert(folder);
    }
    if (marked.isEmpty())
        return;
    m_state.withLock([&](State &state) { state.dirty.unite(marked); });
}

ClaudeProject::ClaudeProject(QString directoryPath) : m_directoryPath(std::move(directoryPath)) {}

std::vector<Agent::Session> ClaudeProject::loadSessions(const Agent::Project & /*project*/) const
{
    const Date stamp = modificationDate(m_directoryPath).value_or(Date::distantPast());
    if (auto cached = FolderCache::shared().sessions(m_directoryPath, stamp, Date::now()))
        return std::move(*cached);
    std::vector<Agent::Session> sessions = scanSessions();
    FolderCache::shared().store(m_directoryPath, stamp, Date::now(), sessions);
    return sessions;
}

Agent::MessagesResult ClaudeProject::loadMessages(const Agent::Project &project, const Agent::Session &session) const
{
    if (auto whole = readWholeTail(session))
        return std::move(*whole);
    // The other kinds load through the registry; the kinds whose reader is their project would come straight
    // back here.
    if (isTailReadKind(session.providerType()) || session.providerType() == Agent::ProviderType::Unknown
        || session.providerType() == Agent::ProviderType::Openinterpreter)
        return ReadError{QStringLiteral("read transcript"), ReadError::Code::Failed,
                         QStringLiteral("%1: no reader for this kind of session in a Claude Code project")
                             .arg(session.filePath())};
    return Agent::loadTranscript(session, project);
}

std::vector<Agent::Session> ClaudeProject::scanSessions() const
{
    // Sub-folders (a session's sub-agent transcripts) are not entered.
    const auto entries = listSessionFiles(m_directoryPath, u"jsonl");
    if (!entries)
        return {};
    const Summaries titles = summaryCache().value(m_directoryPath + QStringLiteral("/.session_cache.json"),
                                                  [&] { return readSessionCache(m_directoryPath + QStringLiteral("/.session_cache.json")); });
    std::vector<Agent::Session> sessions;
    for (const DirectoryEntry &entry : *entries) {
        if (quitRequested())
            break; // a scan cut short by the quit is never shown
        sessions.push_back(session(entry.path, entry.modified.value_or(Date::distantPast()), titles));
    }
    Agent::Session::sortNewestFirst(sessions);
    return sessions;
}

Agent::Session ClaudeProject::session(const QString &filePath, Date lastModified, const Summaries &titles) const
{
    const QString name = lastPathComponent(filePath);
    std::optional<QString> summary;
    if (const auto found = titles.constFind(filePath); found != titles.cend())
        summary = *found;
    std::optional<QString> lastMessage;
    if (summary && !isCommandMessage(*summary))
        lastMessage = std::move(summary);
    else if (auto prompt = cachedFirstPrompt(filePath, lastModified))
        lastMessage = std::move(prompt);
    else
        lastMessage = std::move(summary);
    return Agent::Session(std::move(lastMessage), name.chopped(6), filePath, lastPathComponent(m_directoryPath),
                          lastModified, Agent::ProviderType::Claude);
}

ClaudeProject::Summaries ClaudeProject::readSessionCache(const QString &path)
{
    // Never waits on a FIFO or device, and a file far beyond what the agent writes is no cache of its own.
    const auto file = openRegularFileErrno(path);
    if (!file || file->status.st_size > kSessionCacheLimit)
        return {};
    const qint64 size = qint64(file->status.st_size);
    QByteArray bytes;
    bytes.reserve(size + qsizetype(json::kPadding));
    bytes.resize(size);
    const qint64 got = readAt(file->descriptor.get(), bytes.data(), size, 0);
    if (got < 0)
        return {};
    bytes.resize(got);
    Summaries summaries;
    json::detail::ParserLease lease;
    const auto root = json::detail::parsePadded(lease.parser(), bytes.constData(), size_t(bytes.size()));
    json::Object entries;
    if (!root || (*root)["entries"].get(entries) != simdjson::SUCCESS)
        return summaries;
    for (const auto member : entries) {
        std::string_view content;
        if (member.value["last_user_content"].get(content) == simdjson::SUCCESS)
            summaries.insert(toQString(member.key), toQString(content));
    }
    return summaries;
}

std::optional<QString> ClaudeProject::cachedFirstPrompt(const QString &filePath, Date modified)
{
    struct Lookup {
        bool answered = false;
        std::optional<QString> prompt;
    };
    auto lookup = firstPromptCache().withLock([&](const QHash<QString, FirstPromptEntry> &cache) {
        const auto found = cache.constFind(filePath);
        if (found == cache.cend())
            return Lookup{};
        // A prompt once found never changes; a search that found none holds until the file changes.
        if (found->prompt || found->modified == modified)
            return Lookup{true, found->prompt};
        return Lookup{};
    });
    if (lookup.answered)
        return std::move(lookup.prompt);
    std::optional<QString> prompt = firstPrompt(filePath);
    firstPromptCache().withLock(
        [&](QHash<QString, FirstPromptEntry> &cache) { cache.insert(filePath, FirstPromptEntry{modified, prompt}); });
    return prompt;
}

std::optional<QString> ClaudeProject::firstPrompt(const QString &filePath)
{
    const QByteArray bytes = readPrefix(filePath, kFirstPromptReadLimit);
    std::optional<QString> prompt;
    forEachParsedLine(bytes, [&](const json::Element &root) {
        RawLogEntry entry;
        if (!decodeJson(root, entry) || entry.isMeta.value_or(false) || !entry.type || *entry.type != "user")
            return false;
        if (!entry.message || !entry.message->content)
            return false; // the empty text is no prompt
        const MessageContent &content = *entry.message->content;
        const auto &blocks = content.blockList();
        if (std::any_of(blocks.cbegin(), blocks.cend(),
                        [](const ContentBlock &block) { return block.type == u"tool_result"; }))
            return false;
        QString text = promptText(content);
        if (text.isEmpty() || isCommandMessage(text) || isSyntheticPrompt(text))
            return false;
        prompt = std::move(text);
        return true;
    });
    return prompt;
}

std::optional<Date> ClaudeProject::firstTimestamp(const QString &filePath)
{
    // A first line is mostly short; one that carries a long pasted prompt gets the wider window.
    for (const qint64 limit : {kFirstTimestampReadLimit, kFirstPromptReadLimit}) {
        const QByteArray bytes = readPrefix(filePath, limit);
        std::optional<Date> first;
        forEachParsedLine(bytes, [&](const json::Element &root) {
            std::string_view text;
            if (root["timestamp"].get(text) == simdjson::SUCCESS)
                first = parseTimestamp(text);
            return first.has_value();
        });
        if (first || bytes.size() < limit)
            return first;
    }
    return std::nullopt;
}

bool ClaudeProject::isSyntheticPrompt(QStringView text)
{
    qsizetype start = 0;
    while (start < text.size()
           && (text[start] == u' ' || text[start] == u'\t' || text[start] == u'\n' || text[start] == u'\r'))
        ++start;
    const QStringView rest = text.mid(start);
    return rest.startsWith(u"<task-notification>") || rest.startsWith(u"[Request interrupted")
           || rest.startsWith(u"Caveat:");
}

Agent::Project makeClaudeProject(const QString &id, const QString &path, const QString &directoryPath,
                                 std::vector<Agent::Session> sessions, bool sessionsLoaded)
{
    return Agent::Project(id, path, std::make_shared<const ClaudeProject>(directoryPath), std::move(sessions),
                          sessionsLoaded);
}

} // namespace kestrune
