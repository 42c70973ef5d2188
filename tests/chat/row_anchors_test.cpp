/*
 * Checks how a scroll position is kept as a row and a fraction of its height, and how such a
 * position waits for its session to load. Rows is a simple stack of heights that stands in for the
 * list, so expected offsets can be worked out by hand. The anchor tests capture a position and
 * restore it after heights change; the last test parks positions and takes them with different
 * transcripts.
 */
#include "chat/row_anchors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kestrune {
namespace {

// Rows stacked from y = 0 with the given heights.
class Rows final : public RowGeometry {
public:
    explicit Rows(std::vector<double> heights) : m_heights(std::move(heights)) {}

    int rowCount() const override { return int(m_heights.size()); }
    int rowAt(double y) const override
    {
        // A row covers its top edge but not its bottom edge, so a row of height 0 is never found.
        // With heights 100, 0, 50, 200, y = 100 gives row 2. Above the first row or from 350 on,
        // the result is -1.
        double top = 0;
        for (int row = 0; row < rowCount(); ++row) {
            if (y >= top && y < top + m_heights[std::size_t(row)])
                return row;
            top += m_heights[std::size_t(row)];
        }
        return -1;
    }
    double rowTop(int row) const override
    {
        double top = 0;
        for (int index = 0; index < row; ++index)
            top += m_heights[std::size_t(index)];
        return top;
    }
    double rowHeight(int row) const override { return m_heights[std::size_t(row)]; }

    // Public, so that a test can change the heights between capturing and restoring.
    std::vector<double> m_heights;
};

TEST(RowAnchors, CaptureFindsTheRowAtTheVisibleTop)
{
    const Rows rows({100, 0, 50, 200});
    struct Case {
        const char *name;
        double offset;
        std::optional<RowAnchor> anchor;
    };
    // The inset of 30 is added to the offset to get the visible top. 90 + 30 = 120 lies 20 into
    // row 2, which starts at 100 and is 50 high: 20 / 50 = 0.4. -70 + 30 = -40 is above row 0,
    // whose height of 100 gives -0.4.
    const Case cases[] = {
        {"inside a row", 120 - 30, RowAnchor{2, 0.4}},
        {"above the first row looks at row 0", -40 - 30, RowAnchor{0, -0.4}},
        {"below the last row", 1000, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RowAnchors::capture(rows, c.offset, 30), c.anchor);
    }
    // A row of no height captures with fraction 0.
    struct AtZero final : RowGeometry {
        int rowCount() const override { return 1; }
        int rowAt(double) const override { return 0; }
        double rowTop(int) const override { return 10; }
        double rowHeight(int) const override { return 0; }
    } zero;
    // The visible top is 15 below this row's top, and dividing that by a height of 0 would give no
    // usable fraction.
    EXPECT_EQ(RowAnchors::capture(zero, 25, 0), (RowAnchor{0, 0}));
}

TEST(RowAnchors, RestoringKeepsTheRowNotThePixelOffset)
{
    Rows rows({100, 100, 100, 100});
    const auto anchor = RowAnchors::capture(rows, 150 - 30, 30);
    ASSERT_EQ(anchor, (RowAnchor{1, 0.5}));
    // The rows above were measured again and grew.
    rows.m_heights = {300, 200, 100, 100};
    // Row 1 now starts at 300 and half of its 200 is 100; taking off the inset of 30 gives 370,
    // well within the limits of -30 and 10000.
    EXPECT_EQ(RowAnchors::restoredOffset(rows, *anchor, 30, -30, 10000), 300 + 100 - 30);
    // Near the end the offset stops at the last possible position; above the top at the first.
    EXPECT_EQ(RowAnchors::restoredOffset(rows, {3, 0.9}, 30, -30, 400), 400);
    // Unclamped, this would be 0 - 0.5 * 300 - 30 = -180. The case before it would be 600 + 90 -
    // 30 = 660.
    EXPECT_EQ(RowAnchors::restoredOffset(rows, {0, -0.5}, 30, -30, 400), -30);
    // The transcript became shorter.
    EXPECT_FALSE(RowAnchors::restoredOffset(rows, {4, 0}, 30, -30, 400));
}

ChatMessage text(const char *id, const char *value)
{
    return ChatMessage(QString::fromUtf8(id), MessageRole::User, MessageContent::text(QString::fromUtf8(value)));
}

Agent::Session session(const char *id)
{
    return Agent::Session(std::nullopt, QString::fromUtf8(id), QStringLiteral("/t/%1.jsonl").arg(id),
                          QStringLiteral("p"), Date(), Agent::ProviderType::Claude);
}

TEST(PendingScroll, ParkedPositionsApplyOnlyToTheirSessionAndOnlyOnce)
{
    const Agent::Project project(QStringLiteral("p"), QStringLiteral("/t"));
    const std::vector<ChatMessage> rows{text("1", "see abc"), text("2", "other"), text("3", "abc again")};
    const ChatTranscript a(session("a"), project, rows);
    const ChatTranscript b(session("b"), project, rows);
    // Matches rows 0 and 2 of the three, so the test can tell the latest match from the first.
    const auto mentionsAbc = [](const ChatMessage &message) { return message.text().contains(u"abc"); };

    PendingScroll pending;
    pending.setAnchor(a.session().key(), {1, 0.25});
    EXPECT_EQ(pending.take(&a), (RowAnchor{1, 0.25}));
    // Taking a position also clears it, so a later load of the same session does not scroll again.
    EXPECT_FALSE(pending.take(&a));

    // A position for A is dropped by a load of B.
    pending.setAnchor(a.session().key(), {1, 0.25});
    pending.setRowMatch(a.session().key(), mentionsAbc);
    EXPECT_FALSE(pending.take(&b));
    EXPECT_TRUE(pending.isEmpty());
    EXPECT_FALSE(pending.take(&a));

    // The latest matching row wins, also over an anchor.
    pending.setAnchor(b.session().key(), {0, 0.5});
    pending.setRowMatch(b.session().key(), mentionsAbc);
    // Row 2 is the last match; it is taken with fraction 0, its top edge, and the parked anchor at
    // row 0 is ignored.
    EXPECT_EQ(pending.take(&b), (RowAnchor{2, 0}));
    pending.setRowMatch(b.session().key(), [](const ChatMessage &) { return false; });
    EXPECT_FALSE(pending.take(&b));
    pending.setAnchor(b.session().key(), {0, 0.5});
    // Taking with no transcript gives nothing and still drops what was parked.
    EXPECT_FALSE(pending.take(nullptr));
    EXPECT_TRUE(pending.isEmpty());
}

} // namespace
} // namespace kestrune
