/*
 * Looks up one session by its key text in a fresh scan of the home and prints it with its messages
 * as one JSON object. The transcript is loaded before any JSON is written, so a failed load leaves
 * no partial output.
 */
#include "commands.h"
#include "dump_json.h"
#include "store_scan.h"

#include "model/provider_registry.h"

namespace kestrune::dump {

namespace {

int dumpSession(const DumpContext &context, const QString &keyText)
{
    // The scan reads the whole home before the first comparison, so an early match saves no
    // scanning time.
    for (const auto &entry : scanStores(context.home).projects) {
        for (const auto &session : entry.sessions) {
            // The whole key text has to match exactly; the id part alone finds nothing. The first
            // match ends the search, even when its transcript cannot be loaded.
            if (session.key().description() != keyText)
                continue;
            const auto messages = Agent::loadTranscript(session, entry.project);
            if (!messages)
                return fail(QStringLiteral("cannot load %1: %2").arg(keyText, messages.error().message));

            JsonWriter writer;
            writer.beginObject();
            writer.key("session");
            writeSession(writer, session);
            writer.key("messages").beginArray();
            for (const auto &message : messages.value())
                writeMessage(writer, message);
            writer.endArray();
            writer.endObject();
            printJson(writer.bytes());
            return 0;
        }
    }
    return fail(QStringLiteral("no session has the key %1 (keys are listed by --list)").arg(keyText));
}

} // namespace

Command sessionCommand()
{
    return Command{QStringLiteral("--session"), QStringLiteral("KEY"),
                   QStringLiteral("the messages of the session with this key, as --list prints it (\"kind|file|id\")"),
                   dumpSession};
}

} // namespace kestrune::dump
