#include "commands.h"
#include "dump_json.h"
#include "store_scan.h"

#include "base/pool_task.h"
#include "model/byte_search.h"
#include "search/content_search_index.h"
#include "search/search_snippet.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <atomic>

namespace kestrune::dump {

namespace {

struct Candidate {
    Agent::Session session;
    std::shared_ptr<const Agent::Project> project;
};

// Every session of the home, newest first, each with its project (with its sessions, as the loader lists them).
std::vector<Candidate> candidates(const QString &home)
{
    std::vector<Candidate> list;
    for (auto &entry : scanStores(home)) {
        entry.project.sessions = entry.sessions;
        const auto project = std::make_shared<const Agent::Project>(std::move(entry.project));
        for (const auto &session : project->sessions)
            list.push_back({session, project});
    }
    std::stable_sort(list.begin(), list.end(), [](const Candidate &left, const Candidate &right) {
        return left.session.lastModified() > right.session.lastModified();
    });
    return list;
}

int search(const DumpContext &context, const QString &query)
{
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
    if (!index->isWritable())
        return fail(QStringLiteral("another program holds the index in %1").arg(folder));

    // Built as the indexer builds, but on every core: the tool waits for the whole home.
    const auto list = candidates(context.home);
    QElapsedTimer clock;
    clock.start();
    std::atomic<int> failed = 0;
    QThreadPool pool;
    for (const auto &candidate : list) {
        startTask(pool, [&index, &failed, candidate] {
            if (index->index(candidate.session, *candidate.project).kind == ContentSearchIndex::IndexOutcome::Kind::Failed)
                ++failed;
        });
    }
    waitForTasks(pool);
    index->saveManifest();
    const qint64 buildMilliseconds = clock.elapsed();

    // FIXME: the global search run takes over here, with its metadata pass and project tokens.
    const QByteArray needle = ContentSearchIndex::foldedQuery(query);
    JsonWriter writer;
    writer.beginObject();
    writer.key("query").value(query);
    writer.key("index").value(folder);
    writer.key("sessions").value(qint64(list.size()));
    writer.key("failed").value(qint64(failed.load()));
    writer.key("buildMilliseconds").value(buildMilliseconds);
    writer.key("hits").beginArray();
    for (const auto &candidate : list) {
        if (needle.size() < 2)
            break;
        const auto entry = index->entry(candidate.session);
        if (!entry)
            continue;
        const auto found = rangeOfBytes(entry->lowered.view(), needle);
        if (!found)
            continue;
        const auto snippet = SearchSnippet::make(entry->original.view(), *found);
        writer.beginObject();
        writer.key("kind").value(Agent::rawValue(candidate.session.providerType()));
        writer.key("key").value(candidate.session.key().description());
        writer.key("title").value(snippet.line);
        writer.key("context");
        if (snippet.next)
            writer.value(*snippet.next);
        else
            writer.null();
        writer.endObject();
    }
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
