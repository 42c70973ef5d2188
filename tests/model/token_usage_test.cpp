/*
 * Checks how token counts are read from JSON, summed, split by model and written in short form.
 * The decode helper runs the parser and decodeJson, and other tests fill a TokenUsage by hand to
 * check the totals, context size and side calls derived from it.
 */
#include "model/token_usage.h"

#include "base/json.h"
#include "base/json_writer.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Gives nothing both when the text does not parse and when decodeJson refuses a value. Decoding
// goes into a local first, so a half-filled result is not returned.
std::optional<TokenUsage> decode(std::string_view text)
{
    std::optional<TokenUsage> usage;
    json::parse(text, [&](const json::Element &root) {
        TokenUsage decoded;
        if (decodeJson(root, decoded))
            usage = decoded;
    });
    return usage;
}

TEST(TokenUsage, DecodesAndRoundTrips)
{
    // A missing field and a null one both read as unset, but a value of the wrong type rejects the
    // whole object, even when it is nested.
    EXPECT_EQ(decode("{}"), TokenUsage{});
    EXPECT_EQ(decode("{}")->totalTokens(), 0);
    EXPECT_EQ(decode(R"({"input_tokens":null})"), TokenUsage{});
    EXPECT_FALSE(decode(R"({"input_tokens":"5"})"));
    EXPECT_FALSE(decode(R"({"cache_creation":{"ephemeral_1h_input_tokens":true}})"));

    const auto usage = decode(
        R"({"input_tokens":10,"output_tokens":20,"cache_read_input_tokens":30,"cache_creation_input_tokens":40,
            "cache_creation":{"ephemeral_5m_input_tokens":15,"ephemeral_1h_input_tokens":25},"speed":"fast",
            "inference_geo":"us","iterations":[{"type":"message","input_tokens":1,"model":"m"}],
            "kestrune_message_id":"msg_1","service_tier":"standard"})");
    ASSERT_TRUE(usage);
    // 10 + 20 + 30 + 40. The 15 and 25 under cache_creation break down the 40 and are not added
    // again.
    EXPECT_EQ(usage->totalTokens(), 100);
    JsonWriter writer;
    writeJson(writer, *usage);
    const QByteArray written = writer.takeBytes();
    // Equality after writing and reading shows that decoded fields survive the trip. service_tier
    // is not written back, and the comparison holds without it.
    EXPECT_EQ(decode(std::string_view(written.constData(), size_t(written.size()))), usage);
    EXPECT_FALSE(written.contains("service_tier"));
}

TEST(TokenUsage, ContextTokensPreferTheLastMainIteration)
{
    TokenUsage usage;
    usage.inputTokens = 1;
    usage.cacheReadInputTokens = 2;
    usage.outputTokens = 1000;
    // Input plus cache reads, 1 + 2; output is not part of the context.
    EXPECT_EQ(usage.contextTokens(), 3);
    usage.iterations = std::vector<TokenUsage::Iteration>{
        {100, 5, 0, 0, QStringLiteral("message"), {}},
        {200, 5, 0, 0, QStringLiteral("tool"), {}},
        {300, 5, 10, 20, QStringLiteral("message"), {}},
    };
    // The last entry of type message wins: 300 + 10 + 20, with its output of 5 left out.
    EXPECT_EQ(usage.contextTokens(), 330);
    usage.iterations = std::vector<TokenUsage::Iteration>{{100, 5, 0, 0, QStringLiteral("other"), {}}};
    // No entry is a message, so the sum falls back to the top-level fields.
    EXPECT_EQ(usage.contextTokens(), 3);
}

TEST(TokenUsage, OtherModelUsagesKeepOnlyModelledSideCalls)
{
    TokenUsage usage;
    usage.speed = QStringLiteral("fast");
    // An entry is kept if it names a model and is not of type message; the first has no type and
    // passes. The speed set above is not carried over to it.
    usage.iterations = std::vector<TokenUsage::Iteration>{
        {1, 2, std::nullopt, 4, std::nullopt, QStringLiteral("haiku")},
        {9, 9, 9, 9, QStringLiteral("message"), QStringLiteral("opus")},
        {7, 7, 7, 7, QStringLiteral("tool"), std::nullopt},
    };
    const auto others = usage.otherModelUsages();
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].first, QStringLiteral("haiku"));
    TokenUsage expected;
    expected.inputTokens = 1;
    expected.outputTokens = 2;
    expected.cacheCreationInputTokens = 4;
    EXPECT_EQ(others[0].second, expected);
}

TEST(TokenUsage, SumsSaturate)
{
    TokenUsage usage;
    // These sums would overflow qint64, which is undefined for signed numbers, so they have to
    // stop at the limit, upwards and downwards.
    usage.inputTokens = std::numeric_limits<qint64>::max();
    usage.outputTokens = 5;
    usage.cacheReadInputTokens = std::numeric_limits<qint64>::max();
    EXPECT_EQ(usage.totalTokens(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(usage.contextTokens(), std::numeric_limits<qint64>::max());
    usage.inputTokens = std::numeric_limits<qint64>::min();
    usage.cacheReadInputTokens = -1;
    EXPECT_EQ(usage.contextTokens(), std::numeric_limits<qint64>::min());
}

TEST(TokenUsage, CompactCount)
{
    // The unit is picked from the count before rounding, so 999950 stays in K and shows as 1000.0K
    // instead of 1.00M. Counts below 1000 are printed plainly, and so is -5.
    const std::pair<qint64, const char *> cases[] = {
        {999, "999"},         {1000, "1.0K"},          {1500, "1.5K"},      {12345, "12.3K"},
        {999950, "1000.0K"},  {999999, "1000.0K"},     {1000000, "1.00M"},  {1234567, "1.23M"},
        {999999999, "1000.00M"}, {1000000000, "1.00B"}, {2500000000, "2.50B"}, {-5, "-5"},
    };
    for (const auto &[count, text] : cases)
        EXPECT_EQ(TokenUsage::compactCount(count), QString::fromLatin1(text)) << count;
}

} // namespace
} // namespace kestrune
