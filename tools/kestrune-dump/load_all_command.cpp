/*
 * Loads the transcript of each session that the scan finds and prints sizes, token sums and load
 * times per provider kind, then for all kinds together. The loop in loadAll fills one KindTotals
 * per kind; token counts come from the messages, or for Codex from a second read of the session's
 * file. A session that fails to load is reported and counted, the run goes on, and the exit status
 * becomes 1.
 */
#include "commands.h"
#include "dump_json.h"
#include "store_scan.h"

#include "base/saturating.h"
#include "model/provider_registry.h"
#include "model/response_usage.h"
#include "providers/codex/codex_transcript_parser.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <map>

namespace kestrune::dump {

namespace {

struct KindTotals {
    qint64 sessions = 0;
    qint64 failed = 0;
    qint64 messages = 0;
    qint64 bytes = 0; // of the sessions' files, where the store is one file
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 cacheCreationTokens = 0;
    qint64 cacheReadTokens = 0;
    qint64 nanoseconds = 0;

    // Merges one kind into the grand total. Bytes and tokens use saturatingAdd, as they do while
    // being gathered, since these numbers come from files and could overflow a plain sum.
    void add(const KindTotals &other)
    {
        sessions += other.sessions;
        failed += other.failed;
        messages += other.messages;
        bytes = saturatingAdd(bytes, other.bytes);
        inputTokens = saturatingAdd(inputTokens, other.inputTokens);
        outputTokens = saturatingAdd(outputTokens, other.outputTokens);
        cacheCreationTokens = saturatingAdd(cacheCreationTokens, other.cacheCreationTokens);
        cacheReadTokens = saturatingAdd(cacheReadTokens, other.cacheReadTokens);
        nanoseconds += other.nanoseconds;
    }
};

// A count the record does not give adds 0.
void addUsage(KindTotals &totals, const TokenUsage &usage)
{
    totals.inputTokens = saturatingAdd(totals.inputTokens, usage.inputTokens.value_or(0));
    totals.outputTokens = saturatingAdd(totals.outputTokens, usage.outputTokens.value_or(0));
    totals.cacheCreationTokens = saturatingAdd(totals.cacheCreationTokens, usage.cacheCreationInputTokens.value_or(0));
    totals.cacheReadTokens = saturatingAdd(totals.cacheReadTokens, usage.cacheReadInputTokens.value_or(0));
}

// Sums the entries of ResponseUsage::counted rather than the usage on each message, since several
// messages can belong to one response and would count it repeatedly.
void addUsage(KindTotals &totals, const std::vector<ChatMessage> &messages)
{
    for (const auto &response : ResponseUsage::counted(messages))
        addUsage(totals, response.usage);
}

// Codex keeps its token counts in records of their own, not on the messages.
void addCodexUsage(KindTotals &totals, const QString &rolloutPath)
{
    QFile file(rolloutPath);
    // A file that cannot be opened adds no tokens and leaves the failed count as it is; that one
    // tells of transcript loads only.
    if (!file.open(QIODevice::ReadOnly))
        return;
    for (const auto &entry : CodexRollout::usage(file.readAll()))
        addUsage(totals, entry.usage);
}

void writeTotals(JsonWriter &writer, const KindTotals &totals)
{
    writer.beginObject();
    writer.key("sessions").value(totals.sessions);
    writer.key("failed").value(totals.failed);
    writer.key("messages").value(totals.messages);
    writer.key("bytes").value(totals.bytes);
    writer.key("inputTokens").value(totals.inputTokens);
    writer.key("outputTokens").value(totals.outputTokens);
    writer.key("cacheCreationTokens").value(totals.cacheCreationTokens);
    writer.key("cacheReadTokens").value(totals.cacheReadTokens);
    // Example: 500,000,000 ns and 20,000,000 bytes give 0.5 s, so 500 milliseconds and 20 / 0.5 =
    // 40 megabytes per second. A megabyte is 1,000,000 bytes here.
    const double seconds = double(totals.nanoseconds) / 1e9;
    writer.key("milliseconds").value(seconds * 1e3);
    // The test for zero avoids a division by zero when no time was measured.
    writer.key("megabytesPerSecond").value(seconds > 0 ? double(totals.bytes) / 1e6 / seconds : 0.0);
    writer.endObject();
}

int loadAll(const DumpContext &context)
{
    // The scan is timed apart from the loads, so it does not lower the rates per kind.
    QElapsedTimer scanTimer;
    scanTimer.start();
    const auto scanned = scanStores(context.home);
    const qint64 scanNanoseconds = scanTimer.nsecsElapsed();

    std::map<Agent::ProviderType, KindTotals> byKind;
    for (const auto &entry : scanned) {
        for (const auto &session : entry.sessions) {
            auto &totals = byKind[session.providerType()];
            // Counted before the load, so "sessions" includes the failed ones.
            ++totals.sessions;
            // A path that is not a regular file adds no bytes, so the rate of such a kind leaves
            // those sessions' data out while their load time still counts.
            if (const QFileInfo file(session.filePath()); file.isFile())
                totals.bytes = saturatingAdd(totals.bytes, file.size());

            QElapsedTimer timer;
            timer.start();
            const auto messages = Agent::loadTranscript(session, entry.project);
            // Added before the result is looked at, so failed loads count as well. Taking the file
            // size and the extra read for Codex lie outside the timed span.
            totals.nanoseconds += timer.nsecsElapsed();
            if (!messages) {
                ++totals.failed;
                fail(QStringLiteral("cannot load %1: %2").arg(session.key().description(), messages.error().message));
                continue;
            }
            totals.messages += qint64(messages->size());
            // Codex keeps its counts in records of its own; its messages' usage is not counted beside them.
            if (session.providerType() == Agent::ProviderType::Openai)
                addCodexUsage(totals, session.filePath());
            else
                addUsage(totals, messages.value());
        }
    }

    // Filled in the loop below while the kinds are written, so "total" has to come after them.
    KindTotals all;
    JsonWriter writer;
    writer.beginObject();
    writer.key("home").value(context.home);
    writer.key("scanMilliseconds").value(double(scanNanoseconds) / 1e6);
    writer.key("kinds").beginObject();
    for (const auto &[kind, totals] : byKind) {
        writer.key(Agent::rawValue(kind).toStdString());
        writeTotals(writer, totals);
        all.add(totals);
    }
    writer.endObject();
    writer.key("total");
    writeTotals(writer, all);
    writer.endObject();
    printJson(writer.bytes());
    // The document is printed in full even when sessions failed; the status alone tells a script
    // about it.
    return all.failed == 0 ? 0 : 1;
}

} // namespace

Command loadAllCommand()
{
    return Command{QStringLiteral("--load-all"), QString(),
                   QStringLiteral("loads every whole transcript: counts, token sums and time per kind"),
                   [](const DumpContext &context, const QString &) { return loadAll(context); }};
}

} // namespace kestrune::dump
