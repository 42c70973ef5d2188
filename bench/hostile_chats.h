#pragma once

#include <QByteArray>
#include <QString>

namespace kestrune::bench {

// Claude Code transcripts that are hard to show, for measuring how late the main thread gets while a reader
// pages through them. Deterministic: the same arguments give the same bytes. Thread: any.
namespace HostileChats {

// About bytes of turns whose answers hold every Markdown form the renderer knows: headings, emphasis of
// every kind, inline code, links, web addresses, file paths and images, nested lists and task lists, nested
// quotes, tables, code blocks in each highlighted language and some that are not, inline and display
// formulas; prompts long enough to fold; tool calls with their results and thinking. answerBytes: the size
// of each answer (one answer of all bytes when it is as large).
[[nodiscard]] QByteArray allForms(const QByteArray &sessionId, qint64 bytes, qint64 answerBytes);

// A prompt and answers of runs formatted in turns (bold, italic, code, links, inline formulas, struck
// through), runs in all, in paragraphs of runsPerParagraph.
[[nodiscard]] QByteArray mixedRuns(const QByteArray &sessionId, int runs, int runsPerParagraph, int answers = 1);

// A session id for a transcript made here (its file is "<id>.jsonl").
[[nodiscard]] QByteArray sessionId(int number);

// Writes a home folder holding the hostile chats as sessions of one Claude Code project (working folder
// "/tmp/hostile"), from the oldest: 256 KB of every form in one answer, the same in answers of 16 KB, and an
// answer of 3,000 mixed runs. False when a file cannot be written.
bool writeHome(const QString &home);

} // namespace HostileChats

} // namespace kestrune::bench
