// --stats: the project statistics of every project the loader publishes, computed as the overlay computes them.
#include "commands.h"
#include "dump_json.h"
#include "store_scan.h"

#include "loading/data_loader.h"
#include "stats/project_stats_load.h"

#include <QEventLoop>

namespace kestrune::dump {

namespace {

void writeUsage(JsonWriter &writer, const UsageTotals &usage)
{
    writer.key("inputTokens").value(usage.inputTokens);
    writer.key("outputTokens").value(usage.outputTokens);
    writer.key("cacheCreationTokens").value(usage.cacheWrite);
    writer.key("cacheReadTokens").value(usage.cacheRead);
    writer.key("costUSD").value(usage.cost);
}

// The summary the overlay ends with, through the same load: newest first, many sessions at once.
ProjectStatsSummary summaryOf(const Agent::Project &project)
{
    ProjectStatsLoad load([](const ProjectStatsSummary &, qsizetype, qsizetype) {});
    QEventLoop loop;
    QObject::connect(&load, &ProjectStatsLoad::finished, &loop, &QEventLoop::quit);
    load.start(project);
    if (load.isRunning())
        loop.exec();
    return load.summary();
}

int runStats(const DumpContext &context)
{
    // The projects as the loader merges them (one per path, every agent's sessions), from one plain scan: the
    // loader's deliveries and snapshots would only add time.
    std::vector<DataLoader::Item> items;
    for (auto &scanned : scanStores(context.home).projects)
        items.push_back({std::move(scanned.project), std::move(scanned.sessions)});
    QHash<QString, Agent::Project> found;
    std::vector<QString> orderedPaths;
    DataLoader::merge(items, found, orderedPaths);
    items.clear();
    const std::vector<Agent::Project> projects = DataLoader::workingList(orderedPaths, found);

    JsonWriter writer;
    writer.beginObject();
    writer.key("projects").beginArray();
    for (const auto &project : projects) {
        const ProjectStatsSummary summary = summaryOf(project);
        writer.beginObject();
        writer.key("path").value(project.path);
        writer.key("sessions").value(qint64(project.sessions.size()));
        writer.key("totals").beginObject();
        writeUsage(writer, summary.totals());
        writer.endObject();
        writer.key("days").beginArray();
        for (const auto &[day, stats] : summary.days()) {
            writer.beginObject();
            writer.key("day").value(day.toString(Qt::ISODate));
            writeUsage(writer, stats.usage);
            writer.endObject();
        }
        writer.endArray();
        writer.key("models").beginArray();
        for (const auto &[model, usage] : summary.modelUsage()) {
            writer.beginObject();
            writer.key("model").value(model);
            writeUsage(writer, usage);
            writer.endObject();
        }
        writer.endArray();
        writer.endObject();
    }
    writer.endArray();
    writer.endObject();
    printJson(writer.bytes());
    return 0;
}

} // namespace

Command statsCommand()
{
    return Command{QStringLiteral("--stats"), QString(),
                   QStringLiteral("the statistics of every project the loader lists: totals, days and models"),
                   [](const DumpContext &context, const QString &) { return runStats(context); }};
}

} // namespace kestrune::dump
