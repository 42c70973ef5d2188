/*
 * Builds a content index over the sessions found in a home, runs one query against it and prints
 * the outcome as a single JSON object. Control runs straight down: pick and open the index folder,
 * index the sessions in parallel, save the manifest, then let the search call back into a sink
 * that appends to one list of hits. That list and the counts are read as soon as the run returns,
 * so the callbacks have to deliver before then.
 */
#include "commands.h"
#include "dump_json.h"
#include "store_scan.h"

#include "base/pool_task.h"
#include "search/content_search_index.h"
#include "search/global_search.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThreadPool>

#include <atomic>

namespace kestrune::dump {

namespace {

// Every project of the home with its sessions, as the loader publishes them.
std::vector<Agent::Project> projectsOf(const QString &home)
{
    std::vector<Agent::Project> projects;
    for (auto &entry : scanStores(home).projects) {
        // The sessions go into the project before the project itself is moved into the list. The
        // scan keeps them beside the project, so the loaded flag is set by hand to match.
        entry.project.sessions = std::move(entry.sessions);
        entry.project.sessionsLoaded = true;
        projects.push_back(std::move(entry.project));
    }
    return projects;
}

void writeHit(JsonWriter &writer, const GlobalSearch::Hit &hit)
{
    writer.beginObject();
    writer.key("kind").value(Agent::rawValue(hit.session.providerType()));
    // The same text that --session compares with, so a key printed here can be passed to it
    // unchanged.
    writer.key("key").value(hit.session.key().description());
    writer.key("content").value(hit.isContentMatch);
    writer.key("title").value(hit.title);
    writer.key("context");
    if (hit.context)
        writer.value(*hit.context);
    else
        writer.null();
    writer.key("subtitle").value(hit.subtitle);
    writer.endObject();
}

int search(const DumpContext &context, const QString &query)
{
    // Lives to the end of the function because destroying it deletes the folder. The index printed
    // for a run without --index is therefore gone once the command ends.
    std::optional<QTemporaryDir> temporary;
    QString folder;
    if (context.indexDirectory) {
        folder = *context.indexDirectory;
    } else {
        temporary.emplace();
        if (!temporary->isValid())
            return fail(QStringLiteral("cannot make a temporary index folder"));
        folder = temporary->path() + QStringLiteral("/index");
    }
    const auto index = ContentSearchIndex::create(folder);
    if (!index->problem().isEmpty())
        return fail(index->problem());
    if (!index->isWritable())
        return fail(QStringLiteral("another program holds the index in %1").arg(folder));

    // Built as the indexer builds, but on every core: the tool waits for the whole home.
    const auto candidates = GlobalSearch::gatherSessionPairs(projectsOf(context.home));
    QElapsedTimer clock;
    clock.start();
    std::atomic<int> failed = 0;
    QThreadPool pool;
    for (const auto &candidate : candidates) {
        // The tasks hold references to the index, the counter and an element of the candidates, so
        // these have to outlive the pool's work.
        startTask(pool, [&index, &failed, &candidate] {
            if (index->index(candidate.session, *candidate.project).kind == ContentSearchIndex::IndexOutcome::Kind::Failed)
                ++failed;
        });
    }
    // Nothing below may move above this wait: the manifest and the failure count are complete only
    // when the last build has ended. The measured time covers the builds and the saving of the
    // manifest, not the scan before them.
    waitForTasks(pool);
    index->saveManifest();
    const qint64 buildMilliseconds = clock.elapsed();

    // The panel's search, delivered here in its order: a listing, or the metadata hits and then the text hits.
    const GlobalSearch::ParsedQuery parsed = GlobalSearch::parseQuery(query);
    const QString home = context.home;
    std::vector<GlobalSearch::Hit> hits;
    std::optional<std::pair<qsizetype, qsizetype>> finished;
    GlobalSearch::Sink sink;
    // One query runs per process, so no newer one can replace it.
    sink.isCurrent = [] { return true; };
    sink.listing = [&](std::vector<GlobalSearch::Candidate> found) {
        for (const auto &candidate : found)
            hits.push_back(GlobalSearch::metadataHit(candidate, QString(), home));
    };
    sink.metadata = [&](std::vector<GlobalSearch::Candidate> found) {
        for (const auto &candidate : found)
            hits.push_back(GlobalSearch::metadataHit(candidate, parsed.text, home));
    };
    sink.content = [&](std::vector<GlobalSearch::ContentMatch> batch) {
        for (const auto &match : batch)
            hits.push_back(GlobalSearch::contentHit(match.candidate, match.snippet, parsed.text, home));
    };
    sink.finished = [&](qsizetype unindexed, qsizetype total) { finished = std::pair(unindexed, total); };
    GlobalSearch::RunOptions options;
    options.pause = {};
    GlobalSearch::run(candidates, GlobalSearch::metadataBlobs(candidates), parsed, *index, sink, options);

    JsonWriter writer;
    writer.beginObject();
    writer.key("query").value(query);
    writer.key("index").value(folder);
    writer.key("sessions").value(qint64(candidates.size()));
    // A session that fails to index does not fail the command: the status stays 0 and this count
    // is the sign of it.
    writer.key("failed").value(qint64(failed.load()));
    writer.key("buildMilliseconds").value(buildMilliseconds);
    // Both members are left out if the run never reported its end. "searched" is the whole total,
    // unindexed sessions included: a report of (3, 40) prints 40 searched and 3 unindexed.
    if (finished) {
        writer.key("searched").value(qint64(finished->second));
        writer.key("unindexed").value(qint64(finished->first));
    }
    writer.key("hits").beginArray();
    for (const auto &hit : hits)
        writeHit(writer, hit);
    writer.endArray();
    writer.endObject();
    printJson(writer.bytes());
    return 0;
}

} // namespace

Command searchCommand()
{
    return Command{QStringLiteral("--search"), QStringLiteral("QUERY"),
                   QStringLiteral("builds the search index of the home (in --index DIR, else a temporary folder) "
                                  "and prints the hits of the query"),
                   search};
}

} // namespace kestrune::dump
