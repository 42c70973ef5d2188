/*
 * Scans the stores under the home folder once and prints the projects found, each with its
 * sessions, followed by sums per kind and what could not be read. The sums are gathered while the
 * projects are written, so they come after them in the document.
 */
#include "commands.h"
#include "dump_json.h"
#include "store_scan.h"

#include <map>

namespace kestrune::dump {

namespace {

int listStores(const DumpContext &context)
{
    const auto scanned = scanStores(context.home);

    JsonWriter writer;
    writer.beginObject();
    writer.key("home").value(context.home);
    writer.key("projects").beginArray();
    struct Count {
        qint64 projects = 0;
        qint64 sessions = 0;
    };
    // Sorted by provider type, which keeps the order of "kinds" steady between runs. A kind
    // without a project has no entry.
    std::map<Agent::ProviderType, Count> counts;
    for (const auto &entry : scanned.projects) {
        // The first access creates a zero Count. Two projects of one kind with 3 and 1 sessions
        // end as 2 projects and 4 sessions.
        auto &count = counts[entry.kind];
        ++count.projects;
        count.sessions += qint64(entry.sessions.size());

        writer.beginObject();
        writer.key("kind").value(Agent::rawValue(entry.kind));
        writer.key("id").value(entry.project.id);
        writer.key("path").value(entry.project.path);
        writer.key("sessions").beginArray();
        for (const auto &session : entry.sessions)
            writeSession(writer, session);
        writer.endArray();
        writer.endObject();
    }
    writer.endArray();
    writer.key("kinds").beginObject();
    for (const auto &[kind, count] : counts) {
        writer.key(Agent::rawValue(kind).toStdString());
        writer.beginObject();
        writer.key("projects").value(count.projects);
        writer.key("sessions").value(count.sessions);
        writer.endObject();
    }
    writer.endObject();
    // Unreadable places are reported inside the document; the exit status stays 0.
    writeUnreadable(writer, scanned.unreadable);
    writer.endObject();
    printJson(writer.bytes());
    return 0;
}

} // namespace

Command listCommand()
{
    return Command{QStringLiteral("--list"), QString(),
                   QStringLiteral("every project and session found, with each session's key"),
                   [](const DumpContext &context, const QString &) { return listStores(context); }};
}

} // namespace kestrune::dump
