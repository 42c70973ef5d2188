/*
 * Checks how chat messages are decoded from JSON and turned into plain text. Two levels of
 * strictness meet here: malformed content becomes empty content and decoding still succeeds, while
 * a wrong type in the other checked fields rejects the message or payload around it. The plain
 * text is built from the blocks, and a message offers it eagerly only when no tool block takes
 * part.
 */
#include "model/chat_message.h"

#include "base/json.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrune {
namespace {

MessageContent decodeContent(std::string_view text)
{
    // The starting text "unset" would show up in the results if the decoder reported success
    // without replacing the content.
    MessageContent content = MessageContent::text(QStringLiteral("unset"));
    EXPECT_TRUE(json::parse(text, [&](const json::Element &root) { EXPECT_TRUE(decodeJson(root, content)); }));
    return content;
}

// Broken JSON and a refused message both give nullopt here, so the cases have to be well-formed
// JSON for a refusal to mean anything.
std::optional<ChatMessage> decodeMessage(std::string_view text)
{
    std::optional<ChatMessage> message;
    json::parse(text, [&](const json::Element &root) { message = decodeChatMessage(root); });
    return message;
}

TEST(MessageContent, PlainTextAndEagerTextFollowTheBlocks)
{
    struct Case {
        const char *name;
        const char *content;
        QString plainText;
        std::optional<QString> eagerText;
    };
    // Blocks that give text are joined by line breaks, and an empty text still takes its line
    // while an absent one does not. A tool call, or a tool result tied to an id, leaves the eager
    // text absent. A server tool result without an id is dropped, so the text beside it stays
    // eager. One undecodable block empties the whole list.
    const Case cases[] = {
        {"string", R"("hello")", "hello", QString("hello")},
        {"empty list", "[]", "", QString("")},
        {"text image text", R"([{"type":"text","text":"a"},{"type":"image","source":{"type":"base64","media_type":"image/png","data":"AA=="}},{"type":"text","text":"b"}])",
         "a\n[Image]\nb", QString("a\n[Image]\nb")},
        {"blank thinking adds nothing", R"([{"type":"text","text":"a"},{"type":"thinking","thinking":" \n "}])", "a", QString("a")},
        {"visible thinking", R"([{"type":"thinking","thinking":"hmm"}])", "hmm", QString("hmm")},
        {"empty text stays", R"([{"type":"text","text":""},{"type":"text","text":"b"}])", "\nb", QString("\nb")},
        {"text without text drops", R"([{"type":"text"},{"type":"text","text":"b"}])", "b", QString("b")},
        {"tool use without name", R"([{"type":"tool_use","id":"t1","input":{"x":1}}])", "[Tool: unknown]", std::nullopt},
        {"server tool use", R"([{"type":"server_tool_use","name":"web_search"}])", "[Tool: web_search]", std::nullopt},
        {"tool result without content", R"([{"type":"tool_result","tool_use_id":"t1"}])", "[Tool result]", std::nullopt},
        {"tool result with text", R"([{"type":"tool_result","tool_use_id":"t1","content":"out"}])", "out", std::nullopt},
        {"tool result with nested blocks", R"([{"type":"tool_result","content":[{"type":"text","text":"x"},{"type":"image"}]}])",
         "x\n[Image]", std::nullopt},
        {"server tool result with id", R"([{"type":"web_search_tool_result","tool_use_id":"t","content":"r"}])", "r", std::nullopt},
        {"server tool result without id", R"([{"type":"web_search_tool_result","content":"r"},{"type":"text","text":"a"}])", "a", QString("a")},
        {"notice name only", R"([{"type":"kestrune.notice","name":"Title","text":""}])", "Title", QString("Title")},
        {"notice empty", R"([{"type":"kestrune.notice"}])", "", QString("")},
        {"notice both", R"([{"type":"kestrune.notice","name":"T","text":"body"}])", "T\nbody", QString("T\nbody")},
        {"unknown type", R"([{"type":"redacted_thinking","data":"x"}])", "", QString("")},
        {"number", "42", "", QString("")},
        {"object", R"({"type":"text","text":"a"})", "", QString("")},
        {"null", "null", "", QString("")},
        {"one bad block empties all", R"([{"type":"text","text":"a"},{"text":"no type"}])", "", QString("")},
        {"wrong field type fails block", R"([{"type":"tool_result","is_error":"true"}])", "", QString("")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto content = decodeContent(c.content);
        EXPECT_EQ(content.plainText(), c.plainText);
        // Each possible cut is tried, from nothing to one unit past the end. For "a\n[Image]\nb",
        // 11 units long, whole must be false from 0 to 10 and true at 11 and 12; for an empty text
        // it is true at 0 already.
        for (qsizetype units = 0; units <= c.plainText.size() + 1; ++units) {
            bool whole = false;
            EXPECT_EQ(content.plainTextHead(units, whole), c.plainText.first(std::min(units, c.plainText.size())))
                << units;
            EXPECT_EQ(whole, units >= c.plainText.size()) << units;
        }
        const ChatMessage message(QStringLiteral("m"), MessageRole::User, content);
        EXPECT_EQ(message.eagerText(), c.eagerText);
        // Even when the eager text is absent, text() gives the full plain text.
        EXPECT_EQ(message.text(), c.plainText);
    }
}

TEST(MessageContent, TextReadsAsOneBareTextBlock)
{
    const auto blocks = MessageContent::text(QStringLiteral("hi")).blocks();
    ASSERT_EQ(blocks.size(), 1u);
    // Only type and text are set, so the comparison also fails if the conversion fills in another
    // field.
    ContentBlock expected;
    expected.type = QStringLiteral("text");
    expected.text = QStringLiteral("hi");
    EXPECT_EQ(blocks[0], expected); // every other field absent
}

TEST(ContentBlock, DecodesFieldsAndImages)
{
    const auto content = decodeContent(
        R"([{"type":"tool_use","id":"toolu_1","name":"Bash","input":{"command":"ls"}},
            {"type":"tool_result","tool_use_id":"toolu_1","is_error":true,"content":[{"type":"text","text":"boom"}]},
            {"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBO"}}])");
    // The kind is checked before blockList() because content that failed to decode would not hold
    // the blocks the lines below index into.
    ASSERT_EQ(content.kind(), MessageContent::Kind::Blocks);
    const auto &blocks = content.blockList();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(*blocks[0].input->textMember("command"), QStringLiteral("ls"));
    EXPECT_TRUE(blocks[0].isToolCall());
    EXPECT_EQ(blocks[1].isError, true);
    // A tool result's content is itself a MessageContent, so nested blocks turn into text in the
    // same way.
    EXPECT_EQ(blocks[1].content->plainText(), QStringLiteral("boom"));
    EXPECT_EQ(blocks[2].source->mediaType, QStringLiteral("image/png"));
    EXPECT_FALSE(blocks[2].timestamp);
}

TEST(ChatMessage, DecodesAndRejects)
{
    struct Case {
        const char *name;
        const char *json;
        bool decodes;
    };
    // Content must be present but may be null, which reads as empty text, whereas a missing member
    // rejects the message. Optional members may be null, but a wrong type within them, such as a
    // token count given as text, is refused.
    const Case cases[] = {
        {"minimal", R"({"id":"1","role":"user","content":"hi"})", true},
        {"full", R"({"id":"1","role":"assistant","content":[],"timestamp":"2025-03-01T12:00:00Z","model":"m","costUSD":0.25,"usage":{"input_tokens":3},"parentId":"0"})", true},
        {"null content is empty text", R"({"id":"1","role":"tool","content":null})", true},
        {"unknown role", R"({"id":"1","role":"robot","content":"hi"})", false},
        {"missing content", R"({"id":"1","role":"user"})", false},
        {"numeric id", R"({"id":1,"role":"user","content":"hi"})", false},
        {"bad usage", R"({"id":"1","role":"user","content":"hi","usage":{"input_tokens":"5"}})", false},
        {"optional null", R"({"id":"1","role":"system","content":"x","model":null})", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeMessage(c.json).has_value(), c.decodes);
    }
    // Takes the "full" case by its position, so a case inserted before it would change what is
    // checked here.
    const auto full = decodeMessage(cases[1].json);
    ASSERT_TRUE(full);
    // Date counts seconds from 1970 in UTC; noon on 1 March 2025 is 1740830400.
    EXPECT_EQ(full->timestamp, Date(1740830400));
    EXPECT_EQ(full->costUSD, 0.25);
    EXPECT_EQ(full->usage->inputTokens, 3);
    EXPECT_FALSE(full->apiError);
}

TEST(MessagePayload, FailsOnWrongTypesButNotOnContent)
{
    const auto decodes = [](std::string_view text) {
        // Stays false if the text does not parse, as the callback then has no say.
        bool ok = false;
        json::parse(text, [&](const json::Element &root) {
            MessagePayload payload;
            ok = decodeJson(root, payload);
        });
        return ok;
    };
    // The number 5 as content is tolerated and a null stop reason passes, while a number as model
    // or a fractional token count fails the whole payload.
    EXPECT_TRUE(decodes(R"({"role":"assistant","content":5,"stop_reason":null})"));
    EXPECT_FALSE(decodes(R"({"model":3})"));
    EXPECT_FALSE(decodes(R"({"usage":{"output_tokens":1.5}})"));
}

} // namespace
} // namespace kestrune
