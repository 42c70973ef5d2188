/*
 * Checks how a tool row's header is composed and how many lines it needs. headerTexts builds the
 * label, the error count and an optional badge, widths measures them, and lineCount sets the label
 * against the room the other two leave. The line count cases use literal widths, so they test the
 * arithmetic without any font. Line counts of whole rows are cached between calls, so a row that
 * must be measured afresh needs a new id.
 */
#include "chat/tool_header_metrics.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using ToolHeaderMetrics::Widths;

// Collects symbol names in text order. For a run with no attachment, or one of another type, the
// cast yields null and the run is skipped.
QStringList symbols(const AttributedText &text)
{
    QStringList names;
    for (const auto &run : text.runs()) {
        if (const auto *symbol = dynamic_cast<const SymbolAttachment *>(run.attributes().attachment.get()))
            names << symbol->symbol();
    }
    return names;
}

ToolGrouping::Header header(const QString &text, int errors = 0, std::optional<QString> duration = {},
                            std::optional<QString> icon = {}, bool complete = false)
{
    return {text, errors, std::move(duration), std::move(icon), complete};
}

TEST(ToolHeaderMetrics, PrefixSymbolsFollowTheState)
{
    struct Case {
        const char *name;
        bool isEvent, expanded, failed, foldable;
        QStringList symbols;
        ColorRole tint;
    };
    // An event's bell takes the place of the chevron: the last case is foldable and expanded, yet
    // bell.fill is its only symbol.
    const Case cases[] = {
        {"collapsed", false, false, false, true, {"chevron.right"}, ColorRole::SecondaryLabel},
        {"expanded", false, true, false, true, {"chevron.down"}, ColorRole::SecondaryLabel},
        {"not foldable: no chevron", false, false, false, false, {}, ColorRole::SecondaryLabel},
        {"an event has a bell even when not foldable", true, false, false, false, {"bell"}, ColorRole::SecondaryLabel},
        {"an open failed event", true, true, true, true, {"bell.fill"}, ColorRole::Error},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto texts =
            ToolHeaderMetrics::headerTexts(header(QStringLiteral("Build")), c.isEvent, c.expanded, c.failed, c.foldable);
        EXPECT_EQ(symbols(texts.label), c.symbols);
        // The last character belongs to the title and not to a symbol, so this checks the tint of
        // the text itself.
        EXPECT_EQ(texts.label.attributesAt(texts.label.length() - 1).foreground->role, c.tint);
        EXPECT_TRUE(texts.label.string().endsWith(QStringLiteral("Build")));
    }
}

TEST(ToolHeaderMetrics, ToolCallHeadersBreakOnlyBetweenParts)
{
    const auto texts = ToolHeaderMetrics::headerTexts(header(QStringLiteral("2 tool calls · Bash 2")), false, false,
                                                      false, true);
    // Spaces within a part become U+00A0, which does not break, while those around the dot stay
    // plain. A wrap can fall beside the dot but not between Bash and its count.
    EXPECT_TRUE(texts.label.string().endsWith(QStringLiteral("2\u00A0tool\u00A0calls · Bash\u00A02")));
    // Headers with an icon keep their text as it is.
    const auto thought = ToolHeaderMetrics::headerTexts(header(QStringLiteral("a b"), 0, {}, QStringLiteral("brain")),
                                                        false, false, false, true);
    EXPECT_EQ(symbols(thought.label), (QStringList{"chevron.right", "brain"}));
    // The no-break space ties the text to its icon, while the space between a and b stays
    // breakable.
    EXPECT_TRUE(thought.label.string().endsWith(QStringLiteral("\u00A0a b")));
}

TEST(ToolHeaderMetrics, ErrorsAndBadgeTakeTheirRoom)
{
    const auto plain = ToolHeaderMetrics::widths(
        ToolHeaderMetrics::headerTexts(header(QStringLiteral("Run")), false, false, false, true));
    EXPECT_GT(plain.label, 0);
    EXPECT_EQ(plain.errors, 0);
    EXPECT_EQ(plain.badge, 0);

    const auto texts =
        ToolHeaderMetrics::headerTexts(header(QStringLiteral("Run"), 3, QStringLiteral("4s")), false, false, false, true);
    EXPECT_EQ(symbols(texts.errors), QStringList{"xmark.octagon.fill"});
    EXPECT_TRUE(texts.errors.string().endsWith(QStringLiteral(" 3")));
    ASSERT_TRUE(texts.badge);
    EXPECT_EQ(symbols(*texts.badge), QStringList{"clock"});
    const auto widths = ToolHeaderMetrics::widths(texts);
    // Errors and badge leave the label's own width alone and narrow its room instead, together
    // with a fixed 23.
    EXPECT_EQ(widths.label, plain.label);
    EXPECT_GT(widths.errors, 8 + 11);
    EXPECT_GT(widths.badge, 20 + 9);
    EXPECT_EQ(ToolHeaderMetrics::labelRoom(widths, 500), 500 - widths.badge - 23 - widths.errors);
}

TEST(ToolHeaderMetrics, LineCounts)
{
    struct Case {
        const char *name;
        Widths widths;
        qreal headerWidth;
        int lines;
    };
    // A header of 123 less 23 leaves exactly 100, which a label of 100 still fits. Errors and
    // badge of 10 each bring the room down to 80. At a header width of 10 the difference is
    // negative, so the minimum of 40 decides.
    const Case cases[] = {
        {"fits", {100, 0, 0}, 123, 1},
        {"one point too wide", {101, 0, 0}, 123, 2},
        {"errors and badge narrow the room", {100, 10, 10}, 123, 2},
        {"the room never drops below 40", {40, 0, 0}, 10, 1},
        {"above 40 on a narrow header", {41, 0, 0}, 10, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToolHeaderMetrics::lineCount(c.widths, c.headerWidth), c.lines);
    }
}

ChatMessage thinking(const QString &id, const QString &thought)
{
    ContentBlock block;
    block.type = QStringLiteral("thinking");
    block.thinking = thought;
    return ChatMessage(id, MessageRole::Tool, MessageContent::blocks({block}));
}

TEST(ToolHeaderMetrics, RowLineCountsAreCachedPerIdAndBlockCount)
{
    const auto shortRow = thinking(QStringLiteral("thought:cache-a"), QStringLiteral("Short"));
    EXPECT_EQ(ToolHeaderMetrics::lineCount(shortRow, 700), 1);
    // Same id and block count: the first measurement stands, although the text grew.
    const auto grown = thinking(QStringLiteral("thought:cache-a"), QString(300, u'x'));
    EXPECT_EQ(ToolHeaderMetrics::lineCount(grown, 700), 1);
    // The same 300 characters under a new id take two lines, so the 1 above can only be the
    // remembered count.
    EXPECT_EQ(ToolHeaderMetrics::lineCount(thinking(QStringLiteral("thought:cache-b"), QString(300, u'x')), 700), 2);
}

TEST(ToolHeaderMetrics, CompleteHeadersFoldOnlyWhenLongerThanTwoLines)
{
    // A header that is not complete folds even when it is short. A complete one must need more
    // than two lines, as 400 characters do at 400 points.
    EXPECT_TRUE(ToolHeaderMetrics::isFoldable(header(QStringLiteral("Short"), 0, {}, {}, false), 400));
    EXPECT_FALSE(ToolHeaderMetrics::isFoldable(header(QStringLiteral("Short"), 0, {}, {}, true), 400));
    EXPECT_TRUE(ToolHeaderMetrics::isFoldable(
        header(QStringLiteral("word ").repeated(80), 0, {}, QStringLiteral("brain"), true), 400));
    // The header line may be lower than a command line, but by less than one point.
    EXPECT_GT(ToolHeaderMetrics::lineHeight(), ToolHeaderMetrics::commandLineHeight() - 1);
}

} // namespace
} // namespace kestrune
