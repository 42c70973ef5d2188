/*
 * Checks textHead and isSpaces against slow reference code that converts the whole input with
 * QString. cutWhole builds the expected text, and expectSameAsWhole compares it with textHead,
 * once with spaces kept and once trimmed. Named edge cases go through that comparison first, then
 * random byte strings from a fixed seed.
 */
#include "base/text_head.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace kestrune {
namespace {

// What a list keeps of the whole text: converted, trimmed if asked, then cut, never between surrogate halves.
QString cutWhole(const std::vector<std::string_view> &pieces, QStringView separator, qsizetype limit,
                 TextHead::Spaces spaces)
{
    // Pieces are converted one by one before the join, so a character whose bytes are split over
    // two pieces becomes replacement characters instead of being put together.
    QStringList texts;
    for (const std::string_view piece : pieces)
        texts << QString::fromUtf8(piece.data(), qsizetype(piece.size()));
    QString text = texts.join(separator);
    if (spaces == TextHead::Spaces::Trim)
        text = text.trimmed();
    // The limit counts UTF-16 units, not bytes or characters. For "ab😀cd" and limit 3, unit 2 is
    // the high half of the pair, so the cut moves back to 2 and leaves "ab". Testing limit > 0
    // first keeps at(-1) from being reached.
    if (text.size() > limit)
        text.truncate(limit > 0 && text.at(limit - 1).isHighSurrogate() ? limit - 1 : limit);
    return text;
}

void expectSameAsWhole(const std::vector<std::string_view> &pieces, qsizetype limit)
{
    for (const auto spaces : {TextHead::Spaces::Keep, TextHead::Spaces::Trim}) {
        SCOPED_TRACE(spaces == TextHead::Spaces::Trim ? "trimmed" : "kept");
        EXPECT_EQ(textHead(pieces, u"\n", limit, spaces), cutWhole(pieces, u"\n", limit, spaces));
    }
}

TEST(TextHead, IsTheCutOfTheWholeText)
{
    // The cases hold views of this string and the next one, so both must be named locals that
    // outlive the table.
    const std::string longAscii(20000, 'a');
    const std::string spacesThenText = std::string(9000, ' ') + "\u3000\u00a0 text " + std::string(9000, ' ');
    struct Case {
        const char *name;
        std::vector<std::string_view> pieces;
        qsizetype limit;
    };
    const Case cases[] = {
        {"short", {"a title"}, 4096},
        {"long", {longAscii}, 4096},
        {"exactly the limit", {"abcd"}, 4},
        {"two-byte characters over the limit", {"ééééé"}, 3},
        {"a pair cut in two", {"ab\U0001F600cd"}, 3},
        {"a pair cut in two by the join", {"ab", "\U0001F600cd"}, 4},
        {"a pair that ends the text", {"ab\U0001F600"}, 4},
        {"leading spaces longer than the limit", {spacesThenText}, 8},
        {"trailing spaces past the limit", {"text    ", "   "}, 6},
        {"text past spaces past the limit", {"text    ", "   x"}, 6},
        {"blank", {"  \t\n ", " "}, 4},
        {"empty pieces", {"", "", "b"}, 4},
        {"no room", {"abc"}, 0},
        {"invalid bytes", {"a\xff\xfe" "b\xe2\x82" "c\xf0\x9f\x98" "d\x80\x80\x80\x80\x80" "e"}, 9},
        {"a byte-order mark", {"\xef\xbb\xbf" "text"}, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectSameAsWhole(c.pieces, c.limit);
    }
}

TEST(TextHead, TellsSpacesFromTheBytes)
{
    for (const std::string_view text : {"", " \t\r\n\v\f", "\u3000\u00a0\u2028\u0085", "\u3000x", " \xff",
                                        "\xe3\x80", "\xe0\x80\xa0", "\xc0\xa0", "\u200b", "\U0001F600"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(isSpaces(text), QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed().isEmpty());
    }
}

// Chunks of UTF-8 that are cut at arbitrary bytes, valid or not, with spaces of every width: the head is the
// whole text's cut for every limit.
TEST(TextHead, MatchesTheWholeConversionForAnyBytes)
{
    // Some fragments are incomplete alone but valid when they meet: "\xe2\x82" followed by "\x80"
    // is one three-byte character.
    static constexpr std::array<std::string_view, 12> kFragments{
        "a", " ", "\t", "é", "日本", "\U0001F600", "\u3000", "\u00a0", "\xff", "\xe2\x82", "\x80", "\xf0\x9f"};
    // The fixed seed gives the same sequence in every run, so a failing round can be repeated.
    std::mt19937 random(45);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> owned(1 + random() % 3);
        for (auto &piece : owned) {
            const int count = int(random() % 40);
            for (int index = 0; index < count; ++index)
                piece += kFragments[random() % kFragments.size()];
        }
        // The views are taken after the strings are finished, because appending can move a
        // string's bytes.
        const std::vector<std::string_view> pieces(owned.begin(), owned.end());
        for (qsizetype limit = 0; limit < 24; ++limit) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", limit " << limit);
            expectSameAsWhole(pieces, limit);
        }
    }
}

} // namespace
} // namespace kestrune
