/*
 * Watches the agents' session stores under one home folder and posts sessionsChanged with the
 * paths that changed. start() sorts the store table into folders that exist, which share one file
 * event stream, and folders not there yet, for which the nearest existing parent is watched. File
 * events pass through handleEvents() to the notification, while parent-folder events and vanished
 * stores lead to ancestorChanged(), which moves the parent watches or restarts the whole set.
 * changedProviders() maps paths back to agent kinds, so that a load can rescan those alone.
 */
#include "loading/session_watcher.h"

#include "base/notification_center.h"
#include "platform/folder_event_source.h"
#include "providers/claude/claude_project_provider.h"
#include "store/home_directory.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <cstring>

namespace kestrune {

namespace {

Q_LOGGING_CATEGORY(lcSessionWatcher, "kestrune.SessionWatcher")

using Agent::ProviderType;

// For stores watched all the way down. The other rows of roots() give a number of levels, where 0
// stands for the store folder alone.
constexpr int kAll = FileEventStream::kUnlimitedDepth;

// The folder of the Cline extension's data inside an editor's global storage (its publisher-qualified id).
#define CLINE_FOLDER "globalStorage/saoudrizwan.claude-dev"
// A macro, not a constant, so that the compiler joins it with the literal that follows, also
// inside QStringLiteral: MAC_SUPPORT "amazon-q" is one string, "Library/Application
// Support/amazon-q".
#define MAC_SUPPORT "Library/Application Support/"

// Plain C strings keep the table constexpr; prefixTexts() holds the same rows as QString for
// matching.
struct Prefix {
    const char *relativePath;
    ProviderType type;
};

// Tested in order: ".gemini/antigravity/" stands before ".gemini/" so that Antigravity's files map to it alone.
// Every prefix ends with "/", so a store folder itself matches none.
constexpr Prefix kPrefixes[] = {
    {".claude/", ProviderType::Claude},
    {".codex/sessions/", ProviderType::Openai},
    {".codebuddy/projects/", ProviderType::Codebuddy},
    {".continue/sessions/", ProviderType::ContinueDev},
    {".forge/", ProviderType::Forge},
    {".gemini/antigravity/", ProviderType::Antigravity},
    {".gemini/", ProviderType::Gemini},
    {".grok/sessions/", ProviderType::Grok},
    {".kimi-code/", ProviderType::Kimi},
    {".local/share/goose/sessions/", ProviderType::Goose},
    {MAC_SUPPORT "Block/goose/sessions/", ProviderType::Goose},
    {".local/share/opencode/", ProviderType::Opencode},
    {".openhands/conversations/", ProviderType::Openhands},
    {".pearai/sessions/", ProviderType::Pearai},
    {".qwen/projects/", ProviderType::Qwen},
    {MAC_SUPPORT "Code/User/" CLINE_FOLDER "/", ProviderType::Cline},
    {MAC_SUPPORT "Code/User/workspaceStorage/", ProviderType::Copilot},
    {MAC_SUPPORT "Cursor/User/", ProviderType::Cursor},
    {MAC_SUPPORT "Kiro/User/globalStorage/kiro.kiroagent/", ProviderType::Kiro},
    {MAC_SUPPORT "amazon-q/", ProviderType::Amazonq},
    // Where the same agents keep their stores on Linux.
    {".config/goose/sessions/", ProviderType::Goose},
    {".config/Code/User/" CLINE_FOLDER "/", ProviderType::Cline},
    {".config/Code/User/workspaceStorage/", ProviderType::Copilot},
    {".config/Cursor/User/", ProviderType::Cursor},
    {".config/Kiro/User/globalStorage/kiro.kiroagent/", ProviderType::Kiro},
    {".local/share/amazon-q/", ProviderType::Amazonq},
};

struct PrefixText {
    QString text;
    ProviderType type;
};

// Converts the table on the first call and keeps it, since changedProviders() searches it for
// every changed path. The rows stay in table order, which the first-match search depends on.
const std::vector<PrefixText> &prefixTexts()
{
    static const std::vector<PrefixText> texts = [] {
        std::vector<PrefixText> result;
        for (const Prefix &prefix : kPrefixes)
            result.push_back({QString::fromUtf8(prefix.relativePath), prefix.type});
        return result;
    }();
    return texts;
}

// Drops paths whose changes bring no session: lock files, temporary files and whatever lies inside
// a ".git" folder.
bool isIgnored(const QString &path)
{
    return path.endsWith(QLatin1String(".lock")) || path.endsWith(QLatin1String(".tmp"))
        || path.contains(QLatin1String("/.git/"));
}

// The character after the home prefix must be a slash: with home "/home/ann", "/home/ann/.codex"
// is inside, but "/home/anna" is not, although it starts with the same text.
bool isAtOrInside(const QString &candidate, const QString &home)
{
    return candidate == home || (candidate.startsWith(home) && candidate.size() > home.size()
                                 && candidate.at(home.size()) == u'/');
}

// Yields "/" for "/a" and for a path without a slash, so a walk upwards ends at the root and never
// at an empty string.
QString parentFolder(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.first(slash);
}

QString rootPath(const QString &home, const SessionWatcher::Root &root)
{
    return home + u'/' + root.relativePath;
}

} // namespace

// The home folder is read on the first call; a later change of HomeDirectory::path() does not move
// this watcher.
SessionWatcher &SessionWatcher::shared()
{
    // Never destroyed: its watches live as long as the process.
    static SessionWatcher *const watcher = new SessionWatcher(HomeDirectory::path());
    return *watcher;
}

SessionWatcher::SessionWatcher(QString home) : SessionWatcher(std::move(home), Options{}) {}

// Nothing is watched until start(). Trailing slashes go because rootPath() adds its own and
// isAtOrInside() expects a slash right after the home text: "/home/ann//" becomes "/home/ann",
// while "/" stays.
SessionWatcher::SessionWatcher(QString home, Options options) : m_home(std::move(home)), m_options(options)
{
    while (m_home.size() > 1 && m_home.endsWith(u'/'))
        m_home.chop(1);
}

SessionWatcher::~SessionWatcher() = default;

// Which folders are watched and how deep; kPrefixes decides separately which agent a path belongs
// to. A new store needs a row in both: with a root but no matching prefix, its changes make
// changedProviders() give up and return no value.
const std::vector<SessionWatcher::Root> &SessionWatcher::roots()
{
    static const std::vector<Root> table = {
        // Claude Code's prompt history sits in ".claude" itself, its transcripts directly in the project
        // folders, and its sub-agents' transcripts in "<project>/<session>/subagents". Of a session folder
        // only that folder is watched: the others ("tool-results") hold no transcripts.
        {QStringLiteral(".claude"), 0},
        {QStringLiteral(".claude/projects"), 3, QStringLiteral("subagents")},
        {QStringLiteral(".codex/sessions"), kAll},
        {QStringLiteral(".codebuddy/projects"), kAll},
        {QStringLiteral(".continue/sessions"), kAll},
        {QStringLiteral(".forge"), 0},
        // Gemini's chats lie three levels down, Antigravity's transcripts five.
        {QStringLiteral(".gemini"), 5},
        {QStringLiteral(".grok/sessions"), kAll},
        {QStringLiteral(".kimi-code"), kAll},
        {QStringLiteral(".local/share/goose/sessions"), 0},
        // The database lies in the folder itself; beside it are per-message folders and git snapshots.
        {QStringLiteral(".local/share/opencode"), 0},
        {QStringLiteral(".openhands/conversations"), 2},
        {QStringLiteral(".pearai/sessions"), kAll},
        {QStringLiteral(".qwen/projects"), kAll},
        {QStringLiteral(MAC_SUPPORT "Block/goose/sessions"), 0},
        {QStringLiteral(MAC_SUPPORT "Code/User/" CLINE_FOLDER), 2},
        // One folder per workspace, the chats in its "chatSessions"; the extensions' folders stay unwatched.
        {QStringLiteral(MAC_SUPPORT "Code/User/workspaceStorage"), 2},
        // Cursor's user folder also holds a folder per edited file ("History"): only its two databases'
        // folders are watched.
        {QStringLiteral(MAC_SUPPORT "Cursor/User/globalStorage"), 0},
        {QStringLiteral(MAC_SUPPORT "Cursor/User/workspaceStorage"), 1},
        {QStringLiteral(MAC_SUPPORT "Kiro/User/globalStorage/kiro.kiroagent"), 1},
        {QStringLiteral(MAC_SUPPORT "amazon-q"), 0},
        {QStringLiteral(".config/goose/sessions"), 0},
        {QStringLiteral(".config/Code/User/" CLINE_FOLDER), 2},
        {QStringLiteral(".config/Code/User/workspaceStorage"), 2},
        {QStringLiteral(".config/Cursor/User/globalStorage"), 0},
        {QStringLiteral(".config/Cursor/User/workspaceStorage"), 1},
        {QStringLiteral(".config/Kiro/User/globalStorage/kiro.kiroagent"), 1},
        {QStringLiteral(".local/share/amazon-q"), 0},
    };
    return table;
}

// Returns no value as soon as one path lies outside home or matches no prefix, even if earlier
// paths matched, because a partial set would hide that change. An empty list of paths gives an
// empty set, which is a different answer: nothing changed.
std::optional<QSet<Agent::ProviderType>> SessionWatcher::changedProviders(std::span<const QString> paths,
                                                                          QStringView home)
{
    const QString prefix = home.endsWith(u'/') ? home.toString() : home.toString() + u'/';
    QSet<ProviderType> result;
    for (const QString &path : paths) {
        if (!path.startsWith(prefix))
            return std::nullopt;
        // Only the part below home is compared: "/home/ann/.codex/sessions/a" leaves
        // ".codex/sessions/a", which maps to Openai.
        const QStringView rest = QStringView(path).sliced(prefix.size());
        const auto row = std::find_if(prefixTexts().begin(), prefixTexts().end(),
                                      [rest](const PrefixText &candidate) { return rest.startsWith(candidate.text); });
        if (row == prefixTexts().end())
            return std::nullopt;
        result.insert(row->type);
    }
    return result;
}

// Sorts the stores by whether their folder exists now. The result is a momentary picture, so
// ancestorChanged() takes it again after it has moved watches.
SessionWatcher::Split SessionWatcher::splitRoots(const QString &home)
{
    Split split;
    for (const Root &root : roots()) {
        const QString path = rootPath(home, root);
        if (QFileInfo::exists(path)) {
            split.existing.append(path);
            continue;
        }
        // Climbs to the nearest folder that exists but never above home. If only ".local" exists,
        // ".local/share/goose/sessions" yields ".local". If home itself does not exist, the store
        // contributes no ancestor.
        for (QString candidate = parentFolder(path); isAtOrInside(candidate, home);
             candidate = parentFolder(candidate)) {
            if (QFileInfo::exists(candidate)) {
                // Several absent stores often share a parent, home above all; it is listed once.
                if (!split.ancestors.contains(candidate))
                    split.ancestors.append(candidate);
                break;
            }
        }
    }
    return split;
}

void SessionWatcher::stop()
{
    m_ancestors.reset();
    m_stream.reset();
}

// Builds all watches anew, also on a watcher that already runs. With no store present there is no
// stream, and the parent watches alone count as watching.
void SessionWatcher::start()
{
    stop();
    const Split split = splitRoots(m_home);
    // ancestorChanged() compares against this list to tell a store that has just appeared from one
    // already known.
    m_watchedRoots = split.existing;
    bool ok = watchAncestors(split.ancestors);
    if (!m_watchedRoots.isEmpty() && !startStream(m_watchedRoots)) {
        // The error number is read from the stream, so the reset has to come after the log call.
        qCCritical(lcSessionWatcher, "File event stream for %ld session stores failed to start: errno %d",
                   long(m_watchedRoots.size()), m_stream->error());
        m_stream.reset();
        ok = false;
    }
    // True only if every parent folder could be watched and the stream, if there is one, covers
    // its trees completely.
    m_isWatching = ok && (!m_stream || m_stream->isComplete());
}

// Goes through roots() again to recover each path's depth and deepest folder name. The paths must
// therefore be spelled exactly as rootPath() builds them, as those from splitRoots() are.
bool SessionWatcher::startStream(const QStringList &paths)
{
    std::vector<FileEventStream::Tree> trees;
    for (const Root &root : roots()) {
        const QString path = rootPath(m_home, root);
        if (paths.contains(path))
            trees.push_back({path, root.maxDepth, root.deepestName});
    }
    FileEventStream::Handlers handlers;
    handlers.events = [this](const QStringList &changed) { handleEvents(changed); };
    // Handled on a later turn: rootGone may rebuild the stream that reports it.
    handlers.treeGone = [this](const QString &path) {
        // The path is captured by value, since the call runs after the handler has returned. With
        // this as context, Qt drops the queued call if the watcher is destroyed first.
        QMetaObject::invokeMethod(this, [this, path] { rootGone(path); }, Qt::QueuedConnection);
    };
    handlers.limitReached = [this] { limitReached(); };
    // Stored in the member before it starts, so that a handler running during the start can
    // already count its watches and start() can read the error after a failure.
    m_stream = std::make_unique<FileEventStream>(std::move(trees),
                                                 FileEventStream::Options{m_options.latency, m_options.watchBudget},
                                                 std::move(handlers));
    return m_stream->start();
}

// Brings the watched parent folders in line with wanted, keeping the existing source and the
// folders that are still needed. A folder that cannot be watched is logged and makes the result
// false, but the remaining ones are still tried.
bool SessionWatcher::watchAncestors(const QStringList &wanted)
{
    if (!m_ancestors)
        m_ancestors = std::make_unique<FolderEventSource>([this](const QString &) { scheduleAncestorCheck(); });
    for (const QString &folder : m_ancestors->folders()) {
        if (!wanted.contains(folder))
            m_ancestors->unwatch(folder);
    }
    bool ok = true;
    for (const QString &folder : wanted) {
        if (const int error = m_ancestors->watch(folder)) {
            qCCritical(lcSessionWatcher, "Cannot watch %s for new session stores: errno %d",
                       qUtf8Printable(folder), error);
            ok = false;
        }
    }
    return ok;
}

// A batch that holds nothing but ignored paths posts no change at all.
void SessionWatcher::handleEvents(const QStringList &paths)
{
    QStringList kept;
    kept.reserve(paths.size());
    for (const QString &path : paths) {
        if (!isIgnored(path))
            kept.append(path);
    }
    if (kept.isEmpty())
        return;
    // Comes before the post, so that a listener that rescans at once does not meet cached folder
    // data from before the change.
    ClaudeProject::FolderCache::shared().invalidate(kept);
    postChange(kept);
}

void SessionWatcher::scheduleAncestorCheck()
{
    // Events arrive inside the parent-folder source's read; the check may rebuild that source.
    if (std::exchange(m_ancestorCheckQueued, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the check runs: a burst of events shares one check, yet an event that
            // arrives during the check queues another.
            m_ancestorCheckQueued = false;
            ancestorChanged();
        },
        Qt::QueuedConnection);
}

// Looks for stores that have appeared, and otherwise moves the parent watches closer to those
// still absent. When ".local/share" is made, the watch for Goose's store moves there from
// ".local".
void SessionWatcher::ancestorChanged()
{
    // Each move is followed by another look, because a deeper folder may have been made before the
    // new watch stood and would give no event. The loop ends when the folders settle; the limit of
    // 8 stops it if they do not.
    for (int pass = 0; pass < 8; ++pass) {
        const Split split = splitRoots(m_home);
        QStringList appeared;
        for (const QString &path : split.existing) {
            if (!m_watchedRoots.contains(path))
                appeared.append(path);
        }
        if (!appeared.isEmpty()) {
            // Watching starts before the change is posted, so files written during the resulting
            // rescan are noticed. The post names the store folders themselves, as files already in
            // them produced no events.
            start();
            postChange(appeared);
            return;
        }
        const QStringList current = m_ancestors ? m_ancestors->folders() : QStringList();
        // Compared as sets, since the order of the folders carries no meaning.
        if (QSet<QString>(split.ancestors.begin(), split.ancestors.end())
            == QSet<QString>(current.begin(), current.end()))
            return;
        if (!watchAncestors(split.ancestors))
            m_isWatching = false;
    }
}

void SessionWatcher::rootGone(const QString &path)
{
    // Unlike a stream on folder paths, inotify watches the folder itself: a store folder deleted and made
    // again is a new folder, picked up like a store that appears for the first time.
    m_watchedRoots.removeAll(path);
    // With the path off the list, a folder that is already back counts as newly appeared and
    // restarts the watches; otherwise its nearest existing parent is watched for its return.
    ancestorChanged();
}

void SessionWatcher::limitReached()
{
    // Static, so the message is written once per process, however many watchers or restarts reach
    // the limit; the flag below is cleared each time.
    static bool logged = false;
    if (!std::exchange(logged, true)) {
        qCCritical(lcSessionWatcher,
                   "inotify watch limit reached after %ld watches (fs.inotify.max_user_watches); session stores "
                   "beyond it are picked up by the periodic reload",
                   long(watchCount()));
    }
    m_isWatching = false;
}

QStringList SessionWatcher::ancestorFolders() const
{
    return m_ancestors ? m_ancestors->folders() : QStringList();
}

qsizetype SessionWatcher::watchCount() const
{
    return (m_stream ? m_stream->watchCount() : 0) + (m_ancestors ? m_ancestors->folders().size() : 0);
}

// Takes changed files from handleEvents() and whole store folders from ancestorChanged(). The
// watcher is passed as the sender, and the listener finds the list under "paths".
void SessionWatcher::postChange(const QStringList &paths)
{
    NotificationCenter::shared().post(Notifications::sessionsChanged, QVariant::fromValue(static_cast<QObject *>(this)),
                                      {{QStringLiteral("paths"), paths}});
}

} // namespace kestrune
