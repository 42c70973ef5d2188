/*
 * Checks how token usage turns into a price and a tooltip. A model id is matched to a row of the
 * price table, with an allowed version suffix ignored, and the row's rates are applied to input,
 * output, cache reads and cache writes. The tests then cover what changes that sum: cache
 * lifetime, long prompts, fast mode and region. The tooltip tests share the default locale as
 * global state, which their fixture sets and resets.
 */
#include "model/model_pricing.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrune {
namespace {

// Finds a row by its exact key, without any suffix rules, so the lookup can be checked against the
// table itself.
std::optional<ModelPricing> row(QLatin1String key)
{
    for (const auto &entry : ModelPricing::table()) {
        if (entry.key == key)
            return entry.pricing;
    }
    return std::nullopt;
}

TEST(ModelPricing, TableIsSortedLongestKeyFirst)
{
    const auto table = ModelPricing::table();
    ASSERT_EQ(table.size(), 33u);
    // Keys of equal length may come in any order. The longer ones have to come first so that a
    // search in table order meets claude-opus-4-1 before claude-opus-4.
    for (std::size_t i = 1; i < table.size(); ++i)
        EXPECT_GE(table[i - 1].key.size(), table[i].key.size()) << i;
}

TEST(ModelPricing, LooksUpModelIdsAsAgentsWriteThem)
{
    struct Case {
        const char16_t *model;
        const char *key; // nullptr: no price
    };
    // What follows the key decides the match. For claude-opus-4-20250514 the key claude-opus-4
    // leaves "-20250514", a date, so it is accepted. For claude-opus-4-10 the longer key leaves
    // "0" and the shorter one "-10"; neither is a version, so there is no price. Text before the
    // family name, such as a provider prefix, is skipped, and case does not matter.
    const Case cases[] = {
        {u"claude-opus-4-1", "claude-opus-4-1"},
        {u"claude-opus-4-1-20250805", "claude-opus-4-1"},
        {u"claude-opus-4-1-2025-08-05", "claude-opus-4-1"},
        {u"claude-opus-4-1-v2", "claude-opus-4-1"},
        {u"claude-opus-4-1@20250805", "claude-opus-4-1"},
        {u"claude-opus-4-1:0", "claude-opus-4-1"},
        {u"claude-opus-4-1[1m]", "claude-opus-4-1"},
        {u"claude-opus-4-20250514", "claude-opus-4"},
        {u"claude-sonnet-4-6", "claude-sonnet-4-6"},
        // Seven or nine digits are no date, and no shorter key accepts its own tail either.
        {u"claude-opus-4-1234567", nullptr},
        {u"claude-opus-4-123456789", nullptr},
        {u"claude-opus-4-10", nullptr},
        {u"gpt-5", "gpt-5"},
        {u"gpt-5-mini", nullptr},
        {u"gpt-5.1", nullptr},
        {u"gpt-5-codex", nullptr},
        {u"gpt-5.3-codex", "gpt-5.3-codex"},
        {u"gpt-6.2-sol-2026-01-10", "gpt-6.2-sol"},
        {u"CLAUDE-SONNET-4-5-20250929", "claude-sonnet-4-5"},
        {u"us.anthropic.claude-haiku-4-5-20251001-v1:0", "claude-haiku-4-5"},
        {u"openai/GPT-5.4", "gpt-5.4"},
        // "claude-" anywhere wins over an earlier "gpt-".
        {u"gpt-5 via claude-sonnet-4", "claude-sonnet-4"},
        {u"gemini-2.5-pro", nullptr},
        {u"", nullptr},
    };
    for (const auto &c : cases) {
        const QString model = QString::fromUtf16(c.model);
        SCOPED_TRACE(model.toStdString());
        const auto found = ModelPricing::lookup(model);
        if (!c.key) {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found);
        // The row is dereferenced without a check, so each expected key above has to exist in the
        // table.
        EXPECT_EQ(*found, *row(QLatin1String(c.key)));
    }
}

TEST(ModelPricing, VersionSuffixes)
{
    struct Case {
        const char16_t *tail;
        bool accepted;
    };
    // A tail is accepted if it is empty, starts with a bracket, @, a colon or "-v", or starts with
    // a date of eight digits, plain or as 4-2-2. Other text may follow the date but not a further
    // digit, so "-20250101-extra" passes and "-202501011" fails. Digits of other scripts count
    // too.
    const Case cases[] = {
        {u"", true},           {u"[1m]", true},        {u"@latest", true},    {u":0", true},
        {u"-v", true},         {u"-vertex", true},     {u"-20250101", true},  {u"-20250101-extra", true},
        {u"-2025-01-01", true}, {u"-2025-01-01T1", true}, {u"-١٢٣٤٥٦٧٨", true}, {u"x", false},
        {u"-", false},         {u"-2025010", false},   {u"-202501011", false}, {u"-2025-1-01", false},
        {u".1", false},        {u"-mini", false},      {u"--20250101", false},
    };
    for (const auto &c : cases) {
        const QString tail = QString::fromUtf16(c.tail);
        EXPECT_EQ(ModelPricing::isVersionSuffix(tail), c.accepted) << tail.toStdString();
    }
}

// The written total is optional because a missing total and a total of 0 are different inputs. In
// the split, the 5-minute count comes first and the 1-hour count second.
TokenUsage usage(qint64 input, qint64 output, qint64 read, std::optional<qint64> written,
                 std::optional<TokenUsage::CacheCreation> split = {})
{
    TokenUsage result;
    result.inputTokens = input;
    result.outputTokens = output;
    result.cacheReadInputTokens = read;
    result.cacheCreationInputTokens = written;
    result.cacheCreation = split;
    return result;
}

TEST(ModelPricing, CostSplitsCacheWritesByLifetime)
{
    // claude-opus-4-1: 15 / 75 / 1.5 / 18.75 (5 min) / 30 (1 h) per million.
    constexpr double kWithoutWrites = (1000 * 15.0 + 2000 * 75.0 + 10000 * 1.5) / 1e6;
    struct Case {
        const char *name;
        TokenUsage usage;
        double expected;
    };
    // Everything but the writes costs (15,000 + 150,000 + 15,000) / 1e6 = 0.18. The mixed case
    // adds (7,500 + 18,000) / 1e6 = 0.0255, which makes 0.2055. If the total is missing, the parts
    // of the split are still charged.
    const Case cases[] = {
        {"no split: all at the 5-minute rate", usage(1000, 2000, 10000, 1000), kWithoutWrites + 1000 * 18.75 / 1e6},
        {"all 1-hour", usage(1000, 2000, 10000, 1000, TokenUsage::CacheCreation{0, 1000}),
         kWithoutWrites + 1000 * 30.0 / 1e6},
        {"mixed", usage(1000, 2000, 10000, 1000, TokenUsage::CacheCreation{400, 600}),
         kWithoutWrites + (400 * 18.75 + 600 * 30.0) / 1e6},
        // A split without parts must not make the writes free.
        {"split with no parts", usage(1000, 2000, 10000, 1000, TokenUsage::CacheCreation{}),
         kWithoutWrites + 1000 * 18.75 / 1e6},
        {"split of zeros", usage(1000, 2000, 10000, 1000, TokenUsage::CacheCreation{0, 0}),
         kWithoutWrites + 1000 * 18.75 / 1e6},
        {"split without total", usage(1000, 2000, 10000, std::nullopt, TokenUsage::CacheCreation{0, 1000}),
         kWithoutWrites + 1000 * 30.0 / 1e6},
        {"nothing", TokenUsage{}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto price = cost(c.usage, u"claude-opus-4-1-20250805");
        ASSERT_TRUE(price);
        EXPECT_DOUBLE_EQ(*price, c.expected);
    }
    // An unknown model has no price, which must not be confused with a price of zero.
    EXPECT_FALSE(cost(usage(1000, 0, 0, 0), u"llama-3"));
}

TEST(ModelPricing, LongContextSwitchesEveryRateAboveTheThreshold)
{
    // claude-haiku-5-5: base 0.1 / 0.5 / 0.01 / 0.125 / 0.2, above 100,000 prompt tokens 0.5 / 2.5 / 0.05 / 0.625 / 1.
    struct Case {
        const char *name;
        TokenUsage usage;
        double expected;
    };
    // The prompt size is input plus cache reads plus the written total, and it has to exceed the
    // threshold: 99,000 + 1,000 + 1 = 100,001 moves every token to the higher rates, not just the
    // one above. The split's 5 tokens are charged but not added to the prompt size, so 99,999
    // stays at the base rates.
    const Case cases[] = {
        {"exactly the threshold", usage(100'000, 1000, 0, 0), (100'000 * 0.1 + 1000 * 0.5) / 1e6},
        {"output does not count", usage(90'000, 50'000, 0, 0), (90'000 * 0.1 + 50'000 * 0.5) / 1e6},
        {"one above, reads and writes count", usage(99'000, 1000, 1000, 1),
         (99'000 * 0.5 + 1000 * 2.5 + 1000 * 0.05 + 1 * 0.625) / 1e6},
        {"the split is not the prompt size", usage(99'999, 0, 0, 0, TokenUsage::CacheCreation{0, 5}),
         (99'999 * 0.1 + 5 * 0.2) / 1e6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A missing price becomes -1, which matches no expected value and fails without
        // dereferencing an empty optional.
        EXPECT_DOUBLE_EQ(cost(c.usage, u"claude-haiku-5-5").value_or(-1), c.expected);
    }
}

TEST(ModelPricing, FastModeAndUsRegionRaiseThePrice)
{
    const TokenUsage plain = usage(1'000'000, 0, 0, 0); // $15 on claude-opus-4-1
    struct Case {
        std::optional<QString> speed;
        std::optional<QString> geo;
        double expected;
    };
    // The factors are 2 for fast mode and 1.1 for the region, and they multiply: 15 * 2 * 1.1 =
    // 33. Both values are compared with their exact case, so "Fast" and "US" change nothing.
    const Case cases[] = {
        {{}, {}, 15},
        {QStringLiteral("fast"), {}, 30},
        {{}, QStringLiteral("us"), 16.5},
        {QStringLiteral("fast"), QStringLiteral("us"), 33},
        {QStringLiteral("Fast"), QStringLiteral("US"), 15},
        {QStringLiteral("standard"), QStringLiteral("eu"), 15},
    };
    for (const auto &c : cases) {
        TokenUsage tiered = plain;
        tiered.speed = c.speed;
        tiered.inferenceGeo = c.geo;
        EXPECT_DOUBLE_EQ(cost(tiered, u"claude-opus-4-1").value_or(-1), c.expected)
            << c.speed.value_or(QString()).toStdString() << c.geo.value_or(QString()).toStdString();
    }
}

TEST(ModelPricing, HugeCountsStayFinite)
{
    // Three such prompt counts add up to about 2.8e19, beyond the signed 64-bit range. This model
    // has a long-context threshold, so that sum matters.
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    const auto price = cost(usage(kMax, kMax, kMax, kMax), u"claude-haiku-5-5");
    ASSERT_TRUE(price);
    EXPECT_TRUE(std::isfinite(*price));
    EXPECT_GT(*price, 0);
}

// The tooltip groups digits by the default locale, which belongs to the whole process. It is reset
// after each test, even a failed one, so that later tests do not inherit it.
class TooltipTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(TooltipTest, ShowsCountsPriceAndFastMode)
{
    EXPECT_EQ(tooltip(TokenUsage{}, std::nullopt),
              QStringLiteral("Input: 0\nOutput: 0\nCache read: 0\nCache write: 0\nTotal: 0"));

    // The price is (12,340 * 15 + 600 * 30) / 1e6 = 0.2031, doubled by fast mode to 0.4062. The
    // missing 5-minute part shows as 0, and the total counts the 600 written tokens once.
    TokenUsage fast = usage(12'340, 0, 0, 600, TokenUsage::CacheCreation{std::nullopt, 600});
    fast.speed = QStringLiteral("fast");
    EXPECT_EQ(tooltip(fast, QStringLiteral("claude-opus-4-1")),
              QStringLiteral("Input: 12,340\nOutput: 0\nCache read: 0\nCache write: 600 (1h: 600, 5m: 0)\n"
                             "Total: 12,940\n≈ $0.4062 at list prices\nFast mode"));

    // No price line without a priced model; "Fast" is not fast mode; a 1-hour part of 0 shows no split.
    TokenUsage other = usage(1, 2, 3, 4, TokenUsage::CacheCreation{4, 0});
    other.speed = QStringLiteral("Fast");
    const QString expected = QStringLiteral("Input: 1\nOutput: 2\nCache read: 3\nCache write: 4\nTotal: 10");
    EXPECT_EQ(tooltip(other, QStringLiteral("llama-3")), expected);
    EXPECT_EQ(tooltip(other, std::nullopt), expected);
}

TEST_F(TooltipTest, PriceKeepsADecimalPointInEveryLocale)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Digit grouping follows the German locale, but the price keeps its point: 12,340 * 15 / 1e6 =
    // 0.1851.
    const QString text = tooltip(usage(12'340, 0, 0, 0), QStringLiteral("claude-opus-4-1"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Input: 12.340\n"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n≈ $0.1851 at list prices"))) << text.toStdString();
}

} // namespace
} // namespace kestrune
