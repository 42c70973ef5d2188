// --loader: one full load through the project loader, each update printed as it arrives.
#include "commands.h"
#include "dump_json.h"

#include "loading/data_loader.h"
#include "loading/update_stream.h"

#include <QElapsedTimer>

namespace kestrune::dump {

namespace {

// Counts the sessions of one update's project list.
qint64 sessionCount(const std::vector<Agent::Project> &projects)
{
    qint64 count = 0;
    for (const auto &project : projects)
        count += qint64(project.sessions.size());
    return count;
}

int runLoader(const DumpContext &context)
{
    // No snapshot: a developer tool neither shows nor replaces the application's saved sidebar.
    DataLoader loader(context.home, DataLoader::allProviders(context.home), DataLoader::Snapshot{});

    // Started before the load, so each time printed is the time since the load began, not since
    // the previous update.
    QElapsedTimer timer;
    timer.start();
    UpdateStream stream;
    loader.load(std::nullopt, stream.sink());

    // One JSON object per line as each update arrives, then the final list as one document.
    std::optional<DataLoader::Update> last;
    int index = 0;
    // Ends at the first empty result of next(). Updates are printed inside the loop rather than
    // collected, which makes their arrival visible.
    while (auto update = stream.next()) {
        // Read before the line is built, so the cost of counting and printing this update is not
        // in its own time.
        const double milliseconds = double(timer.nsecsElapsed()) / 1e6;
        JsonWriter line;
        line.beginObject();
        line.key("update").value(qint64(index++));
        line.key("scan").value(qint64(update->scan));
        line.key("projects").value(qint64(update->projects.size()));
        line.key("sessions").value(sessionCount(update->projects));
        line.key("milliseconds").value(milliseconds);
        line.endObject();
        printJson(line.bytes());
        // Moved only after the line has used the update. Each one replaces the one before, so
        // after the loop this holds the final list.
        last = std::move(update);
    }
    // Without an update there is no final list to print, and the command ends with status 1.
    if (!last)
        return fail(QStringLiteral("the load gave no update"));

    JsonWriter writer;
    writer.beginObject();
    writer.key("home").value(context.home);
    writer.key("scan").value(qint64(last->scan));
    // True when the scan the loader names as published is the one the last update came from.
    writer.key("published").value(loader.publishedScan() == last->scan);
    writer.key("projects").beginArray();
    for (const auto &project : last->projects) {
        writer.beginObject();
        writer.key("id").value(project.id);
        writer.key("path").value(project.path);
        writer.key("sessions").beginArray();
        for (const auto &session : project.sessions)
            writeSession(writer, session);
        writer.endArray();
        writer.endObject();
    }
    writer.endArray();
    writer.endObject();
    printJson(writer.bytes());
    return 0;
}

} // namespace

// Standard output holds several JSON documents in a row, one per update and then the list, so it
// cannot be parsed as a single one.
Command loaderCommand()
{
    return Command{QStringLiteral("--loader"), QString(),
                   QStringLiteral("one full load through the loader: each update as it arrives, then the final list"),
                   [](const DumpContext &context, const QString &) { return runLoader(context); }};
}

} // namespace kestrune::dump
