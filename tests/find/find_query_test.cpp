/*
 * Table-driven checks of two text steps behind a find: a query becomes lowered UTF-8 needles, and
 * a context line with ellipses yields at most one piece to serve as a hint.
 */
#include "find/find_query.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace kestrune {
namespace {

TEST(FindQuery, NeedlesAreTheLoweredTermsWithoutMarkup)
{
    struct Case {
        const char *name;
        QString query;
        std::vector<QByteArray> expected;
    };
    // A query made only of separators falls back to itself, so the list does not come out empty.
    // Nothing is normalized: the e with a combining accent keeps its bytes 65 CC 81, while the
    // precomposed one stays C3 A9.
    const Case cases[] = {
        {"words joined by a hyphen and a space", u"Alpha-beta Gamma"_s, {"alpha", "beta", "gamma"}},
        {"only separators: the query itself", u"**"_s, {"**"}},
        {"emphasis markers are separators", u"**Bold**"_s, {"bold"}},
        {"letters and marks outside ASCII", u"ÉCOLE e\u0301t\u00E9"_s, {"\xC3\xA9" "cole", "e\xCC\x81t\xC3\xA9"}},
        {"a capital whose lower case is longer stays", u"\u0130stanbul"_s, {"\xC4\xB0stanbul"}},
        {"digits are part of a term", u"v2.0"_s, {"v2", "0"}},
        {"a trailing space", u"word "_s, {"word"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindQuery::needles(c.query), c.expected);
    }
}

TEST(FindQuery, HintIsTheLongestPieceOfTheContextLine)
{
    struct Case {
        const char *name;
        std::optional<QString> line;
        std::optional<QString> expected;
    };
    // Length is counted in characters, not UTF-16 units: the three accented letters take six units
    // but count as 3, so abcd wins with 4.
    const Case cases[] = {
        {"no line", std::nullopt, std::nullopt},
        {"the longest piece, trimmed", u"ab \u2026  the longest piece \n\u2026 cd"_s, u"the longest piece"_s},
        {"the earliest on ties", u"abc\u2026def"_s, u"abc"_s},
        {"counted in characters", u"e\u0301e\u0301e\u0301\u2026abcd"_s, u"abcd"_s},
        {"a single character is no hint", u"a \u2026 b"_s, std::nullopt},
        {"a line without marks", u"  whole line "_s, u"whole line"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindQuery::hint(c.line), c.expected);
    }
}

} // namespace
} // namespace kestrune
