// Building one session's indexed text, deciding when it is due, and backing off from failing builds.
#include "search/content_search_index.h"

#include "base/background_work.h"
#include "base/json.h"
#include "model/provider_registry.h"
#include "providers/transcript_tail.h"

#include <QFile>

#include <algorithm>
#include <array>

#include <sys/stat.h>

namespace kestrune {

namespace {

// The wait after the first, second and third failure of a source state; the fourth gives up.
constexpr std::array<double, 3> kBackOff{5, 30, 120};

struct FileStatus {
    double modified = 0;
    qint64 size = 0;
};

std::optional<FileStatus> statusOf(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return FileStatus{double(status.st_mtim.tv_sec) + double(status.st_mtim.tv_nsec) / 1e9, qint64(status.st_size)};
}

// Removes the session from the running builds on every way out of a build.
class BuildingMark {
public:
    explicit BuildingMark(std::function<void()> release) : m_release(std::move(release)) {}
    BuildingMark(const BuildingMark &) = delete;
    BuildingMark &operator=(const BuildingMark &) = delete;
    ~BuildingMark() { m_release(); }

private:
    std::function<void()> m_release;
};

} // namespace

std::optional<double> ContentSearchIndex::IndexOutcome::retryDelay() const
{
    return kind == Kind::Cooling || kind == Kind::Failed ? seconds : std::nullopt;
}

std::optional<Date> ContentSearchIndex::sourceStamp(const QString &path)
{
    // A database changes its write-ahead log before the file itself; a session kept as a folder (OpenHands)
    // changes its "events" folder.
    std::optional<double> newest;
    for (const QString &candidate : {path, path + QStringLiteral("-wal"), path + QStringLiteral("/events")}) {
        if (const auto status = statusOf(candidate))
            newest = std::max(newest.value_or(status->modified), status->modified);
    }
    if (!newest)
        return std::nullopt;
    return Date(*newest);
}

qint64 ContentSearchIndex::sourceSize(const QString &path)
{
    qint64 size = 0;
    for (const QString &candidate : {path, path + QStringLiteral("-wal")}) {
        if (const auto status = statusOf(candidate))
            size += status->size;
    }
    return size;
}

ContentSearchIndex::Freshness ContentSearchIndex::freshness(const Agent::Session &session)
{
    const auto stamp = sourceStamp(session.filePath());
    if (!stamp)
        return Freshness::current(); // the source is gone: the text it left stays searchable
    const double modified = stamp->secondsSince1970();
    const qint64 size = sourceSize(session.filePath());
    const double now = this->now().secondsSince1970();
    std::optional<Record> record;
    std::optional<Failure> failure;
    m_state.withLock([&](const State &state) {
        if (const auto found = state.manifest.records.constFind(session.key().description());
            found != state.manifest.records.cend())
            record = *found;
        if (const auto found = state.failures.find(session.key()); found != state.failures.end())
            failure = found->second;
    });

    if (failure && failure->modified == modified && failure->size == size) {
        if (failure->attempts >= kGiveUpAttempts)
            return Freshness::current();
        if (failure->retryAt > now)
            return Freshness::cooling(failure->retryAt - now);
    }
    if (!record)
        return Freshness::stale(std::nullopt);
    if (m_isWritable && !filesCover(*record))
        return Freshness::stale(std::nullopt); // its files are gone or cut: build it again from nothing
    if (record->sourceModified == modified && record->sourceSize == size) {
        if (!record->unfinishedTail)
            return Freshness::current();
        const double elapsed = now - record->sourceModified;
        if (elapsed > kUnfinishedLineWait)
            return Freshness::stale(std::move(record));
        return Freshness::cooling(kUnfinishedLineWait - elapsed);
    }
    if (supportsTail(session))
        return Freshness::stale(std::move(record));
    const double elapsed = now - record->builtAt;
    if (elapsed < kRebuildInterval)
        return Freshness::cooling(kRebuildInterval - elapsed);
    return Freshness::stale(std::move(record));
}

ContentSearchIndex::IndexOutcome ContentSearchIndex::index(const Agent::Session &session,
                                                           const Agent::Project &project)
{
    const SessionKey &key = session.key();
    const bool started = m_state.withLock([&](State &state) { return state.building.insert(key).second; });
    if (!started)
        return {IndexOutcome::Kind::AlreadyBuilding, std::nullopt};
    const BuildingMark mark([this, &key] { m_state.withLock([&](State &state) { state.building.erase(key); }); });

    const Freshness fresh = freshness(session);
    if (fresh.kind == Freshness::Kind::Cooling)
        return {IndexOutcome::Kind::Cooling, fresh.seconds};
    if (fresh.kind == Freshness::Kind::Current)
        return {IndexOutcome::Kind::Current, std::nullopt};

    // What the new record and a failure hold: the source as it was when the build began.
    const Date modified = sourceStamp(session.filePath()).value_or(now());
    const qint64 size = sourceSize(session.filePath());
    const bool built = supportsTail(session) ? buildFromTail(session, fresh.record, modified, size)
                                             : buildFromTranscript(session, project, modified, size);
    if (!built)
        return {IndexOutcome::Kind::Failed, recordFailure(key, modified, size)};
    m_state.withLock([&](State &state) { state.failures.erase(key); });
    return {IndexOutcome::Kind::Indexed, std::nullopt};
}

std::optional<double> ContentSearchIndex::recordFailure(const SessionKey &key, Date modified, qint64 size)
{
    const double stamp = modified.secondsSince1970();
    const double now = this->now().secondsSince1970();
    return m_state.withLock([&](State &state) -> std::optional<double> {
        int attempts = 1;
        if (const auto found = state.failures.find(key); found != state.failures.end() && found->second.modified == stamp)
            attempts = found->second.size == size ? found->second.attempts + 1 : 1;
        const std::optional<double> delay =
            attempts <= int(kBackOff.size()) ? std::optional<double>(kBackOff[size_t(attempts - 1)]) : std::nullopt;
        state.failures.insert_or_assign(key, Failure{stamp, size, attempts, now + delay.value_or(0)});
        return delay;
    });
}

bool ContentSearchIndex::buildFromTail(const Agent::Session &session, const std::optional<Record> &record,
                                       Date modified, qint64 size)
{
    qint64 offset = 0;
    std::optional<JSONLCursor> cursor;
    QString stem;
    bool appending = false;
    QByteArray text;
    if (m_isWritable && record && !record->empty && record->cursor && trimFilesForAppend(*record)) {
        appending = true;
        cursor = record->cursor;
        offset = record->textLength;
        stem = record->file;
    }
    const auto final = now().secondsSince(modified) > kUnfinishedLineWait ? JSONLTail::Final::Yes : JSONLTail::Final::No;
    bool unfinished = false;
    // The steps are one load: the parsers keep their room from step to step, and a huge line waits its turn.
    const json::LoadScope load;
    for (;;) {
        // A long transcript takes many steps: the quit waits for one at most.
        if (quitRequested())
            return false;
        auto read = readTail(session, cursor, kTailReadBytes, JSONLTail::ReadToEnd::No, final);
        // The quit stops a read at any line: what came back then may lack the rest, and is never kept.
        if (!read || !read->has_value() || quitRequested())
            return false;
        MessageTail &tail = **read;
        cursor = tail.cursor;
        if (tail.reset) {
            // The transcript was replaced or rewritten: its text starts again, into a new pair.
            text.clear();
            appending = false;
            offset = 0;
        }
        std::erase_if(tail.committed, [](const ChatMessage &message) { return !hasSearchableText(message); });
        const QByteArray chunk = indexText(tail.committed);
        if (appending) {
            if (!appendToFiles(chunk, stem, offset))
                return false;
        } else {
            text.append(chunk);
        }
        offset += chunk.size();
        unfinished = tail.unfinished;
        if (!tail.hasMore)
            break;
        if (!cursor)
            return false; // more to read, and nowhere to resume from
    }

    if (!appending) {
        const auto written = newPairFor(text, session.key());
        if (!written)
            return false;
        stem = *written;
    }
    Record built = builtRecord(stem, modified, size, offset);
    built.cursor = cursor;
    built.unfinishedTail = unfinished;
    commit(built, session.key(), appending ? std::nullopt : std::optional<QByteArray>(std::move(text)));
    return true;
}

bool ContentSearchIndex::buildFromTranscript(const Agent::Session &session, const Agent::Project &project,
                                             Date modified, qint64 size)
{
    auto loaded = Agent::loadTranscript(session, project);
    // As above: a transcript read while the quit began may lack its end.
    if (!loaded || quitRequested())
        return false;
    std::vector<ChatMessage> messages = std::move(loaded).value();
    std::erase_if(messages, [](const ChatMessage &message) { return !hasSearchableText(message); });
    QByteArray text = indexText(messages);
    const auto stem = newPairFor(text, session.key());
    if (!stem)
        return false;
    const Record built = builtRecord(*stem, modified, size, text.size());
    commit(built, session.key(), std::move(text));
    return true;
}

std::optional<QString> ContentSearchIndex::newPairFor(QByteArrayView text, const SessionKey &key)
{
    if (!m_isWritable || text.isEmpty())
        return QString();
    return writeNewFiles(text, key);
}

ContentSearchIndex::Record ContentSearchIndex::builtRecord(const QString &stem, Date modified, qint64 size,
                                                           qint64 textLength) const
{
    Record built;
    built.file = stem;
    built.sourceModified = modified.secondsSince1970();
    built.sourceSize = size;
    built.textLength = textLength;
    built.builtAt = now().secondsSince1970();
    built.empty = textLength == 0;
    return built;
}

} // namespace kestrune
