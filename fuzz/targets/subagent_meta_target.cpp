#include "fuzz/targets/fuzz_targets.h"

#include "links/transcript_link_resolution.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace kestrune::Fuzz {

namespace {

// A session with one sub-agent and a session registry, in a folder of its own for the process.
struct Layout {
    QTemporaryDir folder;
    QString session = folder.filePath(QStringLiteral(".claude/projects/-p/5e55a0a1-0000-4000-8000-000000000001.jsonl"));
    QString subagents = folder.filePath(QStringLiteral(".claude/projects/-p/5e55a0a1-0000-4000-8000-000000000001/subagents"));
    QString registry = folder.filePath(QStringLiteral(".claude/sessions"));

    Layout()
    {
        QDir().mkpath(subagents);
        QDir().mkpath(registry);
        write(session, "{}\n");
        write(subagents + QStringLiteral("/agent-a1.jsonl"), "{}\n");
    }

    static void write(const QString &path, QByteArrayView bytes)
    {
        QFile file(path);
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes.data(), bytes.size()) == bytes.size(),
              "a layout file can be written");
    }
};

} // namespace

// The same bytes as a sub-agent's meta file and as a session registry entry: a link resolved through them leads
// to a transcript of the layout or nowhere.
void subagentMeta(QByteArrayView input)
{
    static Layout layout;
    Layout::write(layout.subagents + QStringLiteral("/agent-a1.meta.json"), input);
    Layout::write(layout.registry + QStringLiteral("/1.json"), input);
    TranscriptLink byAgent;
    byAgent.agent = QStringLiteral("a1");
    TranscriptLink byToolCall;
    byToolCall.toolUseId = QStringLiteral("toolu_1");
    byToolCall.agent = QStringLiteral("helper");
    TranscriptLink byPeer;
    byPeer.peerName = QStringLiteral("peer");
    for (const TranscriptLink &link : {byAgent, byToolCall, byPeer}) {
        const auto target = TranscriptLinks::resolve(link, layout.session);
        if (target)
            check(QFile::exists(target->filePath), "a link leads to a transcript that is there");
    }
}

} // namespace kestrune::Fuzz
