/*
 * Checks that a case-insensitive search reports ranges of the original text although it compares
 * folded text. Folding can change the length, so a position in the folded text has to be mapped
 * back before it is returned. The cases mix letters that grow when folded with letters that take
 * two UTF-16 units.
 */
#include "find/case_folded_text.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace kestrune {
namespace {

using Range = CaseFoldedText::Range;

// The text is folded by the constructor, but the query has to be folded by the caller, as here.
std::vector<Range> occurrences(const QString &text, const QString &query)
{
    return CaseFoldedText(text).occurrences(CaseFoldedText::fold(query));
}

TEST(CaseFoldedText, MatchesMapToTheOriginalTextWhateverTheFoldedLengths)
{
    struct Case {
        const char *name;
        QString text;
        QString query;
        std::vector<Range> expected;
    };
    const QString deseretCapital = QString::fromUcs4(U"\U00010400");
    const QString deseretSmall = QString::fromUcs4(U"\U00010428");
    // In the sharp s case the text folds to "mass und mass", where the second match starts at 9; ß
    // is one unit in the original, so it is reported at 8. A match must also cover whole original
    // letters, so a single s finds nothing in ß.
    const Case cases[] = {
        {"ASCII, any case", u"Hello HELLO hello"_s, u"hELLo"_s, {{0, 5}, {6, 5}, {12, 5}}},
        {"sharp s folds to ss and back", u"Maß und MASS"_s, u"mass"_s, {{0, 3}, {8, 4}}},
        {"ss finds the sharp s alone", u"ß"_s, u"SS"_s, {{0, 1}}},
        {"half of a sharp s is no match", u"ß"_s, u"s"_s, {}},
        {"after a dotted capital I", u"\u0130STANBUL und istanbul"_s, u"stanbul"_s, {{1, 7}, {14, 7}}},
        {"dotted capital I by its folding", u"\u0130STANBUL und istanbul"_s, u"i\u0307stanbul"_s, {{0, 8}}},
        {"plain i is not a dotted capital I", u"\u0130x"_s, u"ix"_s, {}},
        {"letters outside the BMP", deseretCapital + u"b word "_s + deseretSmall, deseretSmall, {{0, 2}, {9, 2}}},
        {"after letters outside the BMP", deseretCapital + deseretCapital + u" WORD"_s, u"word"_s, {{5, 4}}},
        {"Greek final sigma", u"ΟΔΟΣ οδος"_s, u"οδοσ"_s, {{0, 4}, {5, 4}}},
        {"occurrences do not overlap", u"aaaaa"_s, u"aa"_s, {{0, 2}, {2, 2}}},
        {"one-unit matches step by one", u"aAa"_s, u"a"_s, {{0, 1}, {1, 1}, {2, 1}}},
        {"empty query", u"abc"_s, QString(), {}},
        {"query longer than text", u"ab"_s, u"abc"_s, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(occurrences(c.text, c.query), c.expected);
    }
}

TEST(CaseFoldedText, MatchesAfterALengthChangeMapBackToTheSameText)
{
    // Every match, mapped back, must be the same text as the query up to case, wherever the length changed.
    const QString text = u"ß İ Straße STRASSE İİ straße"_s;
    for (const Range range : occurrences(text, u"straße"_s))
        EXPECT_EQ(CaseFoldedText::fold(QStringView(text).sliced(range.location, range.length)), u"strasse"_s);
    // Without this count the loop above would also pass if nothing were found.
    EXPECT_EQ(occurrences(text, u"straße"_s).size(), 3u);
}

TEST(CaseFoldedText, UnchangedTextIsSharedNotCopied)
{
    const QString text = QString::fromUtf8("already folded text");
    // Equal data pointers show that both strings share one buffer, which comparing their contents
    // could not tell.
    EXPECT_EQ(CaseFoldedText(text).folded().constData(), text.constData());
}

} // namespace
} // namespace kestrune
