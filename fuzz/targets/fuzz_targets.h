#pragma once

#include <QByteArrayView>

#include <span>
#include <string_view>

// The fuzz entry points: each takes any bytes and must neither crash, hang nor break the invariant it checks.
// The libFuzzer binaries (built with clang under KESTRUNE_FUZZ) and the replay test of the normal build call
// the same functions, so a saved input replays exactly what the fuzzer ran. Thread: any.
namespace kestrune::Fuzz {

struct Target {
    const char *name; // also the folder of its inputs under fuzz/corpus and fuzz/regressions
    void (*run)(QByteArrayView input);
};

// Every target, in a fixed order.
[[nodiscard]] std::span<const Target> targets();
// The target of that name; nothing for an unknown one.
[[nodiscard]] const Target *target(std::string_view name);

// Aborts with the message when an invariant does not hold: the fuzzer saves the input, the replay test fails.
void check(bool condition, const char *invariant);

void claudeTranscript(QByteArrayView input);
void codexTranscript(QByteArrayView input);
void promptHistory(QByteArrayView input);
void rawLogEntry(QByteArrayView input);
void json(QByteArrayView input);
void sidebarSnapshot(QByteArrayView input);
void transcriptLinks(QByteArrayView input);
void unifiedDiff(QByteArrayView input);
void textFolding(QByteArrayView input);
void byteSearch(QByteArrayView input);
void lineSplit(QByteArrayView input);
void timestamp(QByteArrayView input);
void geminiChat(QByteArrayView input);
void clineStore(QByteArrayView input);
void continueSessions(QByteArrayView input);
void copilotChat(QByteArrayView input);
void kiroChat(QByteArrayView input);
void openHandsEvent(QByteArrayView input);
void cursorComposer(QByteArrayView input);
void antigravityTranscript(QByteArrayView input);
void aiderHistory(QByteArrayView input);
void kimiSession(QByteArrayView input);
void qwenChat(QByteArrayView input);
void gooseSession(QByteArrayView input);
void grokSession(QByteArrayView input);
void codeBuddyChat(QByteArrayView input);
void databaseRows(QByteArrayView input);
void markdown(QByteArrayView input);
void webSocketFrames(QByteArrayView input);
void controlSocketMessage(QByteArrayView input);
void indexManifest(QByteArrayView input);
void indexPair(QByteArrayView input);
void liveStatus(QByteArrayView input);
void subagentMeta(QByteArrayView input);
void subagentLog(QByteArrayView input);
void gitCommitHeader(QByteArrayView input);

} // namespace kestrune::Fuzz
