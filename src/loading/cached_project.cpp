/*
 * Stands in for a restored project until the loader publishes the real one: sessions come straight
 * from the project itself, while a request for messages polls the lookup until it yields a project
 * of the same path with another kind of reader.
 */
#include "loading/cached_project.h"

#include "loading/data_loader.h"

#include <cerrno>
#include <thread>

namespace kestrune {

CachedProjectReader::CachedProjectReader(Lookup published)
    : CachedProjectReader(std::move(published), Timing())
{
}

CachedProjectReader::CachedProjectReader(Lookup published, Timing timing)
    : m_published(std::move(published))
    , m_timing(timing)
{
}

std::vector<Agent::Session> CachedProjectReader::loadSessions(const Agent::Project &project) const
{
    return project.sessions;
}

Agent::MessagesResult CachedProjectReader::loadMessages(const Agent::Project &project,
                                                        const Agent::Session &session) const
{
    const auto deadline = std::chrono::steady_clock::now() + m_timing.timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Fetched afresh each round, as publishing replaces the list; the shared pointer keeps
        // this one alive while the candidate loads.
        const auto published = m_published ? m_published() : nullptr;
        if (published) {
            for (const Agent::Project &candidate : *published) {
                // Another restored project would only send us round in circles.
                if (candidate.path == project.path && !isCached(candidate))
                    return candidate.loadMessages(session);
            }
        }
        std::this_thread::sleep_for(m_timing.poll);
    }
    // No file was tried here: ENOENT is chosen to report the time-out.
    return ReadError::fromErrno(QStringLiteral("open"), session.filePath(), ENOENT);
}

bool CachedProjectReader::isCached(const Agent::Project &project)
{
    // The reader's type is what marks a project as restored.
    return project.readerAs<CachedProjectReader>() != nullptr;
}

CachedProjectReader::Lookup CachedProjectReader::sharedLoaderProjects()
{
    return [] { return DataLoader::shared().projects(); };
}

} // namespace kestrune
