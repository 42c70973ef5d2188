#include "fuzz/targets/fuzz_targets.h"

#include "links/unrecorded_subagent_call.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

namespace kestrune::Fuzz {

namespace {

// The reader's first piece: a log whose first message crosses it is read in more than one piece.
constexpr qsizetype kFirstPiece = 16 * 1024;
// Below the least the reader takes for any prompt: a log this long is read to its end.
constexpr qsizetype kAlwaysRead = 64 * 1024;

bool opensWith(const QString &path, const QByteArray &log, const QString &prompt)
{
    QFile file(path);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(log) == log.size(),
          "the log can be written");
    file.close();
    return TranscriptLinks::opensWithPrompt(path, prompt);
}

// A line that holds no message, of exactly length bytes with its newline (at least 30).
QByteArray fillerLine(qsizetype length)
{
    const QByteArray head = R"({"type":"progress","data":")";
    const QByteArray tail = "\"}\n";
    return head + QByteArray(length - head.size() - tail.size(), 'x') + tail;
}

} // namespace

// The first line is the prompt, the rest a sub-agent's log. Lines that hold no message before it change
// nothing, wherever the reader's pieces then cut the log.
void subagentLog(QByteArrayView input)
{
    static QTemporaryDir folder;
    const qsizetype newline = input.indexOf('\n');
    const QString prompt = QString::fromUtf8(newline < 0 ? input : input.first(newline));
    const QByteArray log = newline < 0 ? QByteArray() : input.sliced(newline + 1).toByteArray();
    const QString path = folder.filePath(QStringLiteral("agent-a1.jsonl"));
    const bool opens = opensWith(path, log, prompt);
    if (log.size() > kAlwaysRead - kFirstPiece)
        return;
    // The first piece ends after the log's first byte, in its middle, and at its end.
    for (const qsizetype into : {qsizetype(1), log.size() / 2, log.size()}) {
        const QByteArray filler = fillerLine(std::max<qsizetype>(kFirstPiece - into, 64));
        check(opensWith(path, filler + log, prompt) == opens, "lines without a message before the log change nothing");
    }
}

} // namespace kestrune::Fuzz
