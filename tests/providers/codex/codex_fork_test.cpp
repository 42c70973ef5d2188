/*
 * Builds small rollouts in memory and checks where the part that belongs to a forked thread itself
 * begins. The thread and its turns carry version-7 UUIDs, so the times inside the ids tell turns
 * copied from the parent from turns made after the fork. The byte offset found that way is then
 * used to slice the rollout before its usage is counted, so that copied turns do not add their
 * tokens again.
 */
#include "providers/codex/codex_fork.h"
#include "providers/codex/codex_transcript_parser.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// A version-7 UUID minted at the given millisecond.
QByteArray uuidAt(qint64 milliseconds)
{
    // The first 48 bits of a version-7 UUID are its time: 12 hex digits, split 8 and 4. kForkedAt
    // is 0x19c6a830f60, which is padded to 019c6a830f60 and gives
    // 019c6a83-0f60-7abc-8def-0123456789ab.
    const QByteArray hex = QByteArray::number(milliseconds, 16).rightJustified(12, '0');
    return hex.first(8) + '-' + hex.sliced(8, 4) + "-7abc-8def-0123456789ab";
}

QByteArray meta(const QByteArray &id, const QByteArray &parentField)
{
    return R"({"timestamp":"2026-02-17T07:31:40.271Z","type":"session_meta","payload":{"id":")" + id + '"'
        + parentField + "}}\n";
}

// The output count doubles as the input of the running total, so turns with different counts also
// differ in their totals and none passes for a repeated event.
QByteArray turn(const QByteArray &turnId, qint64 output)
{
    return R"({"type":"turn_context","payload":{"turn_id":")" + turnId + R"(","model":"gpt-5"}})" "\n"
        R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":100,)"
        R"("output_tokens":)" + QByteArray::number(output) + R"(},"total_token_usage":{"input_tokens":)"
        + QByteArray::number(output) + "}}}}\n";
}

constexpr qint64 kForkedAt = 1'771'313'500'000;

TEST(CodexFork, OwnTurnsBeginAtTheFirstTurnMintedAfterTheFork)
{
    const QByteArray child = uuidAt(kForkedAt);
    const QByteArray parent = uuidAt(kForkedAt - 60'000);
    const QByteArray copied = meta(parent, "") + turn(uuidAt(kForkedAt - 50'000), 7) + turn(uuidAt(kForkedAt - 40'000), 8);
    const QByteArray own = turn(uuidAt(kForkedAt + 2'000), 11);
    struct Case {
        const char *name;
        QByteArray bytes;
        qsizetype expected;
    };
    const QByteArray spawned = meta(child, R"(,"source":{"subagent":{"thread_spawn":{"parent_thread_id":")" + parent
                                              + R"(","depth":1}}})");
    const QByteArray forked = meta(child, R"(,"forked_from_id":")" + parent + '"');
    const QByteArray plain = meta(child, R"(,"source":"cli")");
    // Where a fork is recognised, its meta line and the copied part come before the offset. With
    // no turns of its own that is the file's length, and a slice from there is empty. Without a
    // parent field, or with a version-4 id that gives no time to compare, the offset is 0 and the
    // whole file counts.
    const Case cases[] = {
        {"spawned sub-agent", spawned + copied + own, spawned.size() + copied.size()},
        {"forked thread", forked + copied + own, forked.size() + copied.size()},
        {"fork without own turns yet", forked + copied, forked.size() + copied.size()},
        {"a rollout of its own", plain + copied + own, 0},
        {"fork whose id carries no time", meta("0f0e0d0c-0b0a-4908-8706-050403020100", R"(,"forked_from_id":"p")") + copied + own, 0},
        {"empty file", QByteArray(), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodexRollout::ownTurnsOffset(c.bytes), c.expected);
    }

    // What the statistics count of the spawned sub-agent: its own turn only.
    const QByteArray bytes = spawned + copied + own;
    const auto usage = CodexRollout::usage(bytes.sliced(CodexRollout::ownTurnsOffset(bytes)));
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].usage.outputTokens, 11);
}

TEST(CodexFork, ReadsTheTimeOfVersion7Ids)
{
    EXPECT_EQ(CodexRollout::uuidV7Milliseconds(uuidAt(kForkedAt)), kForkedAt);
    EXPECT_EQ(CodexRollout::uuidV7Milliseconds("019c6a83-1048-75a2-9ea8-84c4983ca6be"), 0x019c6a831048);
    EXPECT_EQ(CodexRollout::uuidV7Milliseconds("019c6a83-1048-45a2-9ea8-84c4983ca6be"), -1) << "version 4";
    // One digit short here, and a last character that is not hex below: both give -1 and not a
    // time read from the intact front.
    EXPECT_EQ(CodexRollout::uuidV7Milliseconds("019c6a83-1048-75a2-9ea8-84c4983ca6b"), -1);
    EXPECT_EQ(CodexRollout::uuidV7Milliseconds("019c6a83-1048-75a2-9ea8-84c4983ca6bx"), -1);
}

} // namespace
} // namespace kestrune
