/*
 * Checks the two basic pieces that reading a rollout rests on: turning raw token counts into the
 * usage that is reported, and decoding one JSON line into a Line. A decoded line holds views into
 * the JSON document, so they can be used only inside the parse callback. Decoding is strict about
 * the types of known keys and ignores unknown ones.
 */
#include "providers/codex/codex_rollout.h"

#include "base/json.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrune::CodexRollout {
namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

TEST(CodexCounts, TokenUsageTakesCacheReadsAndWritesOutOfTheInput)
{
    struct Case {
        const char *name;
        Counts counts;
        std::optional<qint64> input, output, cacheRead, cacheCreation;
    };
    // Counts are given as input, cached, written and output, while the expectations put output
    // second. In the first case 100 - 30 - 10 leaves 60. In the second 10 - 30 is below zero and
    // becomes 0. An absent cache count turns into 0, but an absent output stays absent.
    const Case cases[] = {
        {"cached and written", {100, 30, 10, 5}, 60, 5, 30, 10},
        {"more cached than input", {10, 30, {}, {}}, 0, {}, 30, 0},
        {"nothing written", {}, 0, {}, 0, 0},
        // Counts come from a file: differences at the ends of the range clamp instead of wrapping.
        {"input at the bottom of the range", {kMin, kMax, {}, 1}, 0, 1, kMax, 0},
        {"negative cache counts at the top of the range", {kMax, -5, kMin, {}}, kMax, {}, -5, kMin},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TokenUsage usage = c.counts.tokenUsage(QStringLiteral("resp_1"));
        EXPECT_EQ(usage.inputTokens, c.input);
        EXPECT_EQ(usage.outputTokens, c.output);
        EXPECT_EQ(usage.cacheReadInputTokens, c.cacheRead);
        EXPECT_EQ(usage.cacheCreationInputTokens, c.cacheCreation);
        EXPECT_EQ(usage.messageId, QStringLiteral("resp_1"));
        EXPECT_FALSE(usage.cacheCreation || usage.speed || usage.inferenceGeo || usage.iterations);
    }
}

// The result is empty if the line does not decode. Its views outlive their document, so callers
// may test a returned line for presence but must take texts through the second parameter, which
// receives copies.
std::optional<Line> decodeLine(std::string_view text, std::vector<std::string> *texts = nullptr)
{
    std::optional<Line> result;
    json::parse(text, [&](const json::Element &root) {
        Line line;
        if (!decodeJson(root, line))
            return;
        // The views die with the document: copy what the test looks at.
        if (texts && line.payload && line.payload->content) {
            for (const ContentBlock &block : *line.payload->content)
                texts->emplace_back(block.text.value_or("<none>"));
        }
        result = line;
    });
    return result;
}

TEST(CodexLine, AWrongTypeAnywhereFailsTheLineUnknownKeysDoNot)
{
    struct Case {
        const char *name;
        std::string_view json;
        bool decodes;
    };
    // The type is required, while a null payload counts as absent. One wrong type deep in the
    // content fails the whole line, so no partly filled message can come out.
    const Case cases[] = {
        {"message", R"({"type":"response_item","payload":{"type":"message","role":"user","content":[]}})", true},
        {"unknown keys and null payload", R"({"type":"session_meta","payload":null,"extra":[1,2]})", true},
        {"no type", R"({"timestamp":"2025-01-01T00:00:00Z","payload":{}})", false},
        {"type is a number", R"({"type":7})", false},
        {"content is a string", R"({"type":"response_item","payload":{"content":"hello"}})", false},
        {"block text is a number", R"({"type":"response_item","payload":{"content":[{"text":1}]}})", false},
        {"cwd is an object", R"({"type":"session_meta","payload":{"cwd":{}}})", false},
        {"timestamp is a number", R"({"type":"x","timestamp":1})", false},
        {"not an object", R"(["type"])", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeLine(c.json).has_value(), c.decodes);
    }
}

TEST(CodexLine, BlocksKeepTheirOrderAndAbsentTexts)
{
    std::vector<std::string> texts;
    const auto line = decodeLine(
        R"({"type":"response_item","payload":{"content":[{"type":"input_text","text":"a"},{"type":"input_image"},{"text":null},{"text":"b"}]}})",
        &texts);
    ASSERT_TRUE(line);
    // An image block without text and a block whose text is null look the same, and both keep
    // their place among the others.
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "<none>", "<none>", "b"}));
}

} // namespace
} // namespace kestrune::CodexRollout
