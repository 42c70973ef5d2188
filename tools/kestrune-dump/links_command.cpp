// --links: every sub-agent link of the Claude Code sessions, resolved as a click on it would be.
#include "commands.h"
#include "dump_json.h"
#include "store_scan.h"

#include "links/transcript_link_resolution.h"
#include "model/provider_registry.h"
#include "model/transcript_links.h"

#include <QHash>

namespace kestrune::dump {

namespace {

// The first three narrow down: opened <= links <= calls. The last counts sessions, not calls.
struct LinkCounts {
    qint64 calls = 0;  // "Agent" and "Task" calls
    qint64 links = 0;  // calls that got a link
    qint64 opened = 0; // links that lead to a transcript
    qint64 failed = 0; // sessions whose transcript could not be loaded
};

// Works in two passes, because a call's result stands in a later message than the call. The first
// pass indexes the results by tool use id; the second pairs each call with its result and writes
// an object for each link.
void writeLinks(JsonWriter &writer, const Agent::Session &session, const std::vector<ChatMessage> &messages,
                LinkCounts &counts)
{
    // Holds pointers into messages, which must stay unchanged while this map is in use. If two
    // results name the same id, the later one replaces the earlier.
    QHash<QString, const ContentBlock *> results;
    for (const auto &message : messages) {
        for (const auto &block : message.content().blockList()) {
            if (block.isToolResult() && block.toolUseId)
                results.insert(*block.toolUseId, &block);
        }
    }
    for (const auto &message : messages) {
        for (const auto &call : message.content().blockList()) {
            if (!call.isToolCall() || !call.name || (*call.name != u"Agent" && *call.name != u"Task"))
                continue;
            ++counts.calls;
            // Null when the call has no id or no result was found for it; the link is then made
            // from the call alone.
            const ContentBlock *result = call.id ? results.value(*call.id) : nullptr;
            const auto link = TranscriptLinks::fromTaskCall(call, result);
            if (!link)
                continue;
            ++counts.links;
            const auto target = TranscriptLinks::resolve(*link, session.filePath(), {}, messages);
            // A link without a target is still written, with an empty "target", so the gap between
            // "linked" and "opened" can be traced to its entries.
            if (target)
                ++counts.opened;
            writer.beginObject();
            writer.key("session").value(session.filePath());
            writer.key("toolUseId").value(link->toolUseId.value_or(QString()));
            writer.key("agent").value(link->agent.value_or(QString()));
            writer.key("target").value(target ? target->filePath : QString());
            writer.endObject();
        }
    }
}

int dumpLinks(const DumpContext &context)
{
    LinkCounts counts;
    JsonWriter writer;
    writer.beginObject();
    writer.key("links").beginArray();
    for (const auto &entry : scanStores(context.home).projects) {
        if (entry.kind != Agent::ProviderType::Claude)
            continue;
        for (const auto &session : entry.sessions) {
            const auto messages = Agent::loadTranscript(session, entry.project);
            if (!messages) {
                // One session that cannot be read does not hide the links of the others.
                ++counts.failed;
                // The message goes to standard error, which keeps the JSON on standard output
                // intact. The status that fail returns is not used here; the failed count decides
                // it at the end.
                fail(QStringLiteral("cannot load %1: %2").arg(session.key().description(), messages.error().message));
                continue;
            }
            writeLinks(writer, session, messages.value(), counts);
        }
    }
    writer.endArray();
    // The counts are complete only after the last session, so they follow the array.
    writer.key("calls").value(counts.calls);
    writer.key("linked").value(counts.links);
    writer.key("opened").value(counts.opened);
    writer.key("failed").value(counts.failed);
    writer.endObject();
    printJson(writer.bytes());
    return counts.failed == 0 ? 0 : 1;
}

} // namespace

// The empty argument name makes runDump refuse a value for this option.
Command linksCommand()
{
    return Command{QStringLiteral("--links"), QString(),
                   QStringLiteral("every sub-agent link of the Claude Code sessions and the transcript it opens"),
                   [](const DumpContext &context, const QString &) { return dumpLinks(context); }};
}

} // namespace kestrune::dump
