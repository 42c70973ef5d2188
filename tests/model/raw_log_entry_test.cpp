/*
 * Decodes single JSON log lines into entries and separates two kinds of field. A wrong type in a
 * strict field makes the whole line fail, while in a lenient one (origin, attachment, error) it
 * merely leaves that field empty. All tests go through one helper that parses the text and decodes
 * its root element, then compare either the fields or just whether an entry came out. Unknown keys
 * are ignored at every level tried here.
 */
#include "model/raw_log_entry.h"

#include "base/json.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Gives nullopt both for text that does not parse and for a root the decoder refuses, so a test
// can't tell these two apart by the result.
std::optional<RawLogEntry> decode(std::string_view line)
{
    std::optional<RawLogEntry> entry;
    json::parse(line, [&](const json::Element &root) {
        // Decoding goes into a local first: a refused line may leave it half filled, and that must
        // not reach the caller.
        RawLogEntry decoded;
        if (decodeJson(root, decoded))
            entry = std::move(decoded);
    });
    return entry;
}

TEST(RawLogEntry, DecodesEveryDeclaredField)
{
    // The keys "cwd" and "extra" have no counterpart in the checks below; they are there to show
    // that undeclared keys do no harm.
    const auto entry = decode(R"({"uuid":"u1","parentUuid":"p1","sessionId":"s1","timestamp":"2025-03-01T12:00:00Z",
        "type":"assistant","subtype":"x","isSidechain":true,"isMeta":false,"costUSD":0.25,"durationMs":1500,
        "message":{"id":"msg_1","role":"assistant","content":[{"type":"text","text":"hi"}],"model":"m",
                   "stop_reason":"end_turn","usage":{"output_tokens":7}},
        "origin":{"kind":"peer","name":"Ann","body":"b","from":"agent-1","msg_id":"m1"},
        "attachment":{"type":"queued_command","prompt":"p","origin":{"kind":"peer"}},
        "error":"overloaded","cwd":"/tmp","extra":{"nested":[1,2]}})");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->uuid, QString("u1"));
    EXPECT_EQ(entry->parentUuid, QString("p1"));
    EXPECT_EQ(entry->sessionId, QString("s1"));
    // The timestamp stays the text it was in the line; decoding does not turn it into a date.
    EXPECT_EQ(entry->timestamp, std::string("2025-03-01T12:00:00Z"));
    EXPECT_EQ(entry->type, std::string("assistant"));
    EXPECT_EQ(entry->subtype, std::string("x"));
    EXPECT_EQ(entry->isSidechain, true);
    EXPECT_EQ(entry->isMeta, false);
    // 0.25 has an exact binary form, so comparing for equality is sound here.
    EXPECT_EQ(entry->costUSD, 0.25);
    EXPECT_EQ(entry->durationMs, 1500);
    ASSERT_TRUE(entry->message);
    EXPECT_EQ(entry->message->id, QString("msg_1"));
    EXPECT_EQ(entry->message->stopReason, QString("end_turn"));
    EXPECT_EQ(entry->message->content->plainText(), "hi");
    EXPECT_EQ(entry->message->usage->outputTokens, 7);
    // The members follow the order kind, name, body, from, msg_id, all of them optional.
    const RawLogEntry::Origin origin{QString("peer"), QString("Ann"), QString("b"), QString("agent-1"), QString("m1")};
    EXPECT_EQ(entry->origin, origin);
    const RawLogEntry::Attachment attachment{QString("queued_command"), QString("p"),
                                             RawLogEntry::Origin{QString("peer"), {}, {}, {}, {}}};
    EXPECT_EQ(entry->attachment, attachment);
    EXPECT_EQ(entry->error, QString("overloaded"));
}

// A field that is missing or null is fine, but one with a wrong type costs the whole line, even
// when everything else in it could be read.
TEST(RawLogEntry, StrictFieldsFailTheLine)
{
    struct Case {
        const char *name;
        const char *line;
        bool decodes;
    };
    // Numbers are judged by value: 12.0 is a whole number and passes as durationMs, 12.5 does not.
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold, while -2^63 is
    // its lowest value and still fits. Booleans are not taken from 0, 1 or "true". Inside message
    // the role is strict, but content of an odd shape is let through.
    const Case cases[] = {
        {"empty object", "{}", true},
        {"array", "[1]", false},
        {"string", R"("x")", false},
        {"number", "5", false},
        {"null uuid reads as missing", R"({"uuid":null,"type":"user"})", true},
        {"isMeta string", R"({"isMeta":"true"})", false},
        {"isMeta number", R"({"isMeta":1})", false},
        {"isSidechain number", R"({"isSidechain":0})", false},
        {"timestamp number", R"({"timestamp":1700000000})", false},
        {"uuid number", R"({"uuid":5})", false},
        {"type object", R"({"type":{}})", false},
        {"durationMs fraction", R"({"durationMs":12.5})", false},
        {"durationMs integral double", R"({"durationMs":12.0})", true},
        {"durationMs above 64 bits", R"({"durationMs":9223372036854775808})", false},
        {"durationMs lowest", R"({"durationMs":-9223372036854775808})", true},
        {"costUSD string", R"({"costUSD":"0.1"})", false},
        {"costUSD integer", R"({"costUSD":1})", true},
        {"message not object", R"({"message":"hi"})", false},
        {"message role number", R"({"message":{"role":1}})", false},
        {"message with odd content", R"({"message":{"content":5}})", true},
        {"unknown keys at every level", R"({"x":[{}],"message":{"y":1,"content":[{"type":"text","text":"a","z":0}]}})", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.line).has_value(), c.decodes);
    }
    // The table shows only that a null uuid decodes; this shows that the field is then empty.
    EXPECT_FALSE(decode(R"({"uuid":null})")->uuid);
}

TEST(RawLogEntry, ShapeErrorsInLenientFieldsOnlyEmptyThem)
{
    struct Case {
        const char *name;
        const char *line;
        std::optional<RawLogEntry::Origin> origin;
        std::optional<RawLogEntry::Attachment> attachment;
        std::optional<QString> error;
    };
    using Origin = RawLogEntry::Origin;
    using Attachment = RawLogEntry::Attachment;
    // An origin is all or nothing: with "name":7 the valid kind "peer" is lost too. An attachment
    // is read member by member: with "type":5 it keeps the prompt "hi", and a bad origin inside it
    // leaves the type in place. A null member counts as missing and spoils nothing.
    const Case cases[] = {
        {"origin as string", R"({"origin":"peer"})", {}, {}, {}},
        {"origin with a bad member is dropped whole", R"({"origin":{"kind":"peer","name":7}})", {}, {}, {}},
        {"origin with null member", R"({"origin":{"kind":"peer","name":null}})", Origin{QString("peer"), {}, {}, {}, {}}, {}, {}},
        {"attachment type of wrong shape", R"({"attachment":{"type":5,"prompt":"hi"}})", {}, Attachment{{}, QString("hi"), {}}, {}},
        {"attachment origin of wrong shape", R"({"attachment":{"type":"queued_command","origin":{"msg_id":3}}})", {},
         Attachment{QString("queued_command"), {}, {}}, {}},
        {"attachment as array", R"({"attachment":[1]})", {}, {}, {}},
        {"error object", R"({"error":{"type":"overloaded"}})", {}, {}, {}},
        {"error string", R"({"error":"rate limited"})", {}, {}, QString("rate limited")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto entry = decode(c.line);
        // The line itself has to survive each of these shapes, which is the difference from the
        // strict fields.
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->origin, c.origin);
        EXPECT_EQ(entry->attachment, c.attachment);
        EXPECT_EQ(entry->error, c.error);
    }
}

} // namespace
} // namespace kestrune
