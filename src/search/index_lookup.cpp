// Reading the search index back: a session's text for a byte scan, and what the index knows of a session.
#include "search/content_search_index.h"

namespace kestrune {

std::optional<ContentSearchIndex::Entry> ContentSearchIndex::entry(const Agent::Session &session)
{
    const SessionKey &key = session.key();
    const QString name = key.description();
    std::optional<Entry> cached;
    std::optional<Record> record;
    bool roomToMap = false;
    m_state.withLock([&](State &state) {
        if (const Entry *found = state.cached(key)) {
            cached = *found;
            return;
        }
        roomToMap = qsizetype(state.mappedOrder.size()) < kMappedEntryLimit;
        if (const auto found = state.manifest.records.constFind(name); found != state.manifest.records.cend())
            record = *found;
    });
    if (cached)
        return cached;
    if (!record || record->empty)
        return std::nullopt;

    // Once the mapped set is full, a scan over thousands of sessions reads each text instead: mapping and
    // unmapping them one after another on every scan thread costs far more than reading them.
    auto loaded = loadEntry(*record, roomToMap ? Load::Map : Load::Read);
    if (!loaded || !roomToMap)
        return loaded;
    return m_state.withLock([&](State &state) -> std::optional<Entry> {
        // Another caller may have loaded it meanwhile, or a rebuild committed a new pair: the text read from the
        // pair this call looked up is then not the session's text any more.
        if (const Entry *found = state.cached(key))
            return *found;
        const auto now = state.manifest.records.constFind(name);
        if (now == state.manifest.records.cend() || now->file != record->file)
            return std::nullopt;
        state.cache(key, *loaded, true);
        return loaded;
    });
}

bool ContentSearchIndex::isIndexed(const Agent::Session &session)
{
    const SessionKey &key = session.key();
    return m_state.withLock([&](const State &state) {
        if (state.entries.contains(key))
            return true;
        const auto record = state.manifest.records.constFind(key.description());
        if (record == state.manifest.records.cend())
            return false;
        if (record->empty || !m_directory)
            return true;
        return filesExist(*record);
    });
}

bool ContentSearchIndex::isGivenUp(const Agent::Session &session)
{
    const auto failure = m_state.withLock([&](const State &state) -> std::optional<Failure> {
        const auto found = state.failures.find(session.key());
        if (found == state.failures.end())
            return std::nullopt;
        return found->second;
    });
    if (!failure || failure->attempts < kGiveUpAttempts)
        return false;
    const auto stamp = sourceStamp(session.filePath());
    return stamp && stamp->secondsSince1970() == failure->modified && sourceSize(session.filePath()) == failure->size;
}

} // namespace kestrune
