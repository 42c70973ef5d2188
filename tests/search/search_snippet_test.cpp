/*
 * Pins how SearchSnippet cuts a display line out of UTF-8 bytes around a byte range, and which
 * later line it offers as the next one. The expected texts fix a window of 60 bytes before the
 * match and 240 after it, with an ellipsis on a side that was cut. Ranges count bytes, not
 * characters, so a cut can fall inside a character.
 */
#include "search/search_snippet.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace Qt::StringLiterals;

const QString kEllipsis = u"\u2026"_s;

SearchSnippet snippetAt(const QByteArray &text, const QByteArray &match)
{
    const qsizetype at = text.indexOf(match);
    EXPECT_GE(at, 0);
    return SearchSnippet::make(text, ByteRange{at, at + match.size()});
}

TEST(SearchSnippet, TrimsALongLineAroundTheMatch)
{
    // 1,000 bytes of distinct digits with the match 500 bytes in.
    QByteArray line;
    for (int index = 0; line.size() < 1000; ++index)
        line += QByteArray::number(index % 10);
    line.replace(500, 5, "MATCH");
    const SearchSnippet snippet = SearchSnippet::make(line, ByteRange{500, 505});
    // The window runs from 500 - 60 = 440 to 505 + 240 = 745, inside the line at both ends, hence
    // two ellipses.
    EXPECT_EQ(snippet.line, kEllipsis + QString::fromLatin1(line.mid(440, 60 + 5 + 240)) + kEllipsis);
    EXPECT_FALSE(snippet.next);
}

TEST(SearchSnippet, ShowsTheLineStartWithin60Bytes)
{
    // 60 bytes before the match still fit; at 61 the first byte is cut and the ellipsis appears.
    for (const qsizetype before : {qsizetype(60), qsizetype(61)}) {
        SCOPED_TRACE(before);
        const QByteArray text = QByteArray(before, 'x') + "hit rest";
        const SearchSnippet snippet = SearchSnippet::make(text, ByteRange{before, before + 3});
        EXPECT_EQ(snippet.line.startsWith(kEllipsis), before == 61);
        EXPECT_TRUE(snippet.line.endsWith(u"hit rest"_s));
    }
    // An empty range at the very start.
    EXPECT_EQ(SearchSnippet::make("first line\nsecond", ByteRange{0, 0}),
              (SearchSnippet{u"first line"_s, u"second"_s}));
}

TEST(SearchSnippet, TakesTheNextLineThatIsNotBlank)
{
    struct Case {
        const char *name;
        QByteArray text;
        std::optional<QString> next;
    };
    // Runs of spaces collapse and the indent goes; a long next line keeps 240 bytes counted from
    // its own start.
    const Case cases[] = {
        {"the last line has none", "before\nthe hit", std::nullopt},
        {"blank lines only", "the hit\n\n  \n", std::nullopt},
        {"after two empty lines", "the hit\n\n\n  then   this\nnot this", u"then this"_s},
        {"a whitespace-only line is skipped", "the hit\n \t \nthat", u"that"_s},
        {"a long next line is cut", "the hit\n" + QByteArray(300, 'y'), QString(240, u'y') + kEllipsis},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SearchSnippet snippet = snippetAt(c.text, "hit");
        EXPECT_EQ(snippet.line, u"the hit"_s);
        EXPECT_EQ(snippet.next, c.next);
    }
}

TEST(SearchSnippet, DropsACharacterTheCutSplits)
{
    // 61 bytes before the match: the cut starts one byte into the two-byte "é" and drops what is left of it.
    const QByteArray text = "\xc3\xa9" + QByteArray(59, 'a') + "hit";
    const SearchSnippet snippet = SearchSnippet::make(text, ByteRange{61, 64});
    EXPECT_EQ(snippet.line, kEllipsis + QString(59, u'a') + u"hit"_s);
    // The last two bytes begin a three-byte character that never ends: they are dropped, and so is
    // the space before them.
    EXPECT_EQ(SearchSnippet::decode("a \xe2\x82", 0, 4), u"a"_s);
    EXPECT_EQ(SearchSnippet::decode("abc", 2, 1), QString());
}

TEST(SearchSnippet, ClampsARangeOutsideTheText)
{
    EXPECT_EQ(SearchSnippet::make("short", ByteRange{3, 99}).line, u"short"_s);
    // Both ends lie past the 5 bytes, yet the last line is still shown.
    EXPECT_EQ(SearchSnippet::make("short", ByteRange{99, 120}).line, u"short"_s);
}

} // namespace
} // namespace kestrune
