/*
 * Writes a large synthetic home of Claude Code and Codex sessions, reads it back through the
 * providers and builds content search indexes over it on a thread pool. The corpus is made once
 * per process, on first use, and later calls share it. Each index build starts from an emptied
 * folder and ends only when all its tasks have finished and the manifest is saved.
 */
#include "search_corpus.h"

#include "base/pool_task.h"
#include "model/provider_registry.h"
#include "providers/registry/providers.h"
#include "synthetic_store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThreadPool>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kestrune::bench {

const SearchCorpus &searchCorpus()
{
    static const SearchCorpus *const made = [] {
        auto *corpus = new SearchCorpus;
        const QString home = corpus->folder.filePath(QStringLiteral("home"));
        QDir().mkpath(home);
        QElapsedTimer clock;
        clock.start();
        ClaudeStoreShape claude;
        // The shapes ask for 32 × 50 sessions of 256 KB and 8 × 25 of 512 KB: 1,800 sessions,
        // about 400 + 100 = 500 MB.
        claude.projects = 32;
        claude.sessionsPerProject = 50;
        claude.sessionBytes = 256 * 1024;
        claude.seed = 7;
        corpus->bytes += writeClaudeStore(home, claude).bytes;
        CodexStoreShape codex;
        codex.projects = 8;
        codex.sessionsPerProject = 25;
        codex.sessionBytes = 512 * 1024;
        corpus->bytes += writeCodexStore(home, codex).bytes;

        // Comes before makeProvider, which is asked for both kinds just below.
        installProviders();
        for (const auto kind : {Agent::ProviderType::Claude, Agent::ProviderType::Openai}) {
            Agent::makeProvider(kind, home)->projects([&](Agent::Project project) {
                // Sessions are loaded before the project is copied and then moved, so both the
                // list entry and the shared object carry them.
                project.sessions = project.loadSessions();
                project.sessionsLoaded = true;
                corpus->projects.push_back(project);
                // All sessions of a project point to this one object instead of holding a copy
                // each.
                const auto shared = std::make_shared<const Agent::Project>(std::move(project));
                for (const auto &session : shared->sessions)
                    corpus->sessions.push_back({session, shared});
            });
        }
        std::fprintf(stderr, "corpus: %zu sessions, %.0f MB written in %.1f s\n", corpus->sessions.size(),
                     double(corpus->bytes) / (1024.0 * 1024.0), double(clock.elapsed()) / 1000);
        return corpus;
    }();
    return *made;
}

std::shared_ptr<ContentSearchIndex> buildSearchIndex(const SearchCorpus &corpus, const QString &folder, int threads)
{
    // Deletes whatever the folder holds, so no session is skipped as already indexed; pass only a
    // folder that may be lost.
    QDir(folder).removeRecursively();
    auto index = ContentSearchIndex::create(folder);
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    std::atomic<int> failed = 0;
    for (const auto &listed : corpus.sessions) {
        // The tasks capture locals by reference, which holds because waitForTasks returns before
        // any of them goes away. The failure count is atomic as several threads raise it.
        startTask(pool, [&] {
            if (index->index(listed.session, *listed.project).kind != ContentSearchIndex::IndexOutcome::Kind::Indexed)
                ++failed;
        });
    }
    waitForTasks(pool);
    index->saveManifest();
    // Any outcome other than Indexed counts as a failure and ends the process, since figures from
    // a partial index would mislead.
    if (failed > 0) {
        std::fprintf(stderr, "%d builds failed\n", failed.load());
        std::abort();
    }
    return index;
}

} // namespace kestrune::bench
