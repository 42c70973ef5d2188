/*
 * Checks text helpers that work on characters as a reader sees them, such as previews and cuts
 * that keep an emoji or a letter with its marks together, along with command detection, substring
 * search, joining, hashing and word ranges. Character limits count grapheme clusters, not UTF-16
 * units, and long texts are tried at many lengths because they are segmented in windows. Two tests
 * use isSharedWith to see whether a result reuses the input's buffer. The tests share no state,
 * only the _q literal.
 */
#include "model/text_helpers.h"

#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace kestrune {
namespace {

// Builds a QString from a UTF-16 literal of known length, so escapes arrive as code units without
// any decoding. The length counts units: an emoji outside the basic plane adds two.
QString operator""_q(const char16_t *text, size_t length)
{
    return QString(reinterpret_cast<const QChar *>(text), qsizetype(length));
}

TEST(TextHelpers, Sha256HexHashesStoredUTF8)
{
    // A null string is hashed as zero bytes, which gives the well-known digest of empty input.
    EXPECT_EQ(sha256Hex(QString()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Composed and decomposed "é" are different bytes, so different digests.
    EXPECT_NE(sha256Hex(u"\u00e9"_q), sha256Hex(u"e\u0301"_q));
    // The digest has 32 bytes, each written as two hex digits.
    EXPECT_EQ(sha256Hex(u"\u00e9"_q).size(), 64);
}

TEST(TextHelpers, PreviewLineCutsAndFlattens)
{
    struct Case {
        const char *name;
        QString text;
        int limit;
        // Unset when the text has nothing but blanks. A zero limit is a different case: there is
        // something to show, and only the ellipsis is left of it.
        std::optional<QString> expected;
    };
    // Leading blanks are skipped and do not count towards the limit; a line break or tab after
    // them becomes one space and does count. For a, CR LF, bcd with limit 3 the characters are a,
    // a space and b, and the ellipsis follows because c is left. Text of exactly the limit gets no
    // ellipsis.
    const Case cases[] = {
        {"empty", "", 5, std::nullopt},
        {"only blanks", u" \n\t\r\n\u00a0\u2028"_q, 5, std::nullopt},
        {"blank with a mark on it is skipped whole", u" \u0301"_q, 5, std::nullopt},
        {"exactly the limit after a leading tab", "\t hello", 5, "hello"},
        {"one more than the limit", "hello!", 5, u"hello\u2026"_q},
        {"zero limit", "abc", 0, u"\u2026"_q},
        {"tab inside", "a\tb", 10, "a b"},
        {"CR LF is one character and one space", "a\r\nbcd", 3, u"a b\u2026"_q},
        {"other line breaks", u"a\u2028b\u0085c\u000bd\re"_q, 10, "a b c d e"},
        {"space runs and trailing blanks stay", "a  b  ", 10, "a  b  "},
        {"combining marks", u"e\u0301e\u0301"_q, 1, u"e\u0301\u2026"_q},
        {"emoji ZWJ sequence", u"\U0001F468\u200D\U0001F469\u200D\U0001F467x"_q, 1,
         u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u2026"_q},
        {"flags pair up", u"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7"_q, 1, u"\U0001F1E9\U0001F1EA\u2026"_q},
        {"mark after a leading blank", u" \u0301abc"_q, 10, "abc"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(previewLine(c.text, c.limit), c.expected);
    }
}

// Long texts are segmented a window at a time; the clusters must match segmenting the whole text,
// including clusters that straddle a window's end or are longer than a window.
TEST(TextHelpers, PreviewLineOfLongTextsMatchesWholeTextSegmentation)
{
    const QString pieces[] = {
        "a", u"e\u0301"_q, u"\U0001F600"_q, u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_q,
        u"\U0001F1E9\U0001F1EA"_q, u"\u1100\u1161\u11A8"_q, u"\u0928\u092e\u0938\u094d\u0924\u0947"_q, "b",
    };
    QString text;
    // Steps of seven reach all eight pieces, and i / 5 shifts the order every fifth time, so
    // neighbours vary. At i = 4 and i = 5 the index is 4 both times, which puts two flags side by
    // side that must still pair up.
    for (int i = 0; i < 3000; ++i)
        text += pieces[(i * 7 + i / 5) % std::size(pieces)];
    text += "x";
    text += QString(700, QChar(0x0301)); // one cluster longer than any window
    text += "yz";

    // The finder starts at 0, so each boundary it reaches closes one cluster, and it returns -1
    // after the end. This count over the whole text is the reference for the windowed code.
    int clusters = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() >= 0)
        ++clusters;

    // With a limit equal to the count nothing is cut, and as the text has no blanks or line breaks
    // to flatten, it must come back unchanged.
    EXPECT_EQ(previewLine(text, clusters), text);
    EXPECT_EQ(previewLine(text, clusters - 1), text.chopped(1) + u'\u2026');
    EXPECT_EQ(previewLine(text, clusters - 2), text.chopped(2) + u'\u2026');
    // Three clusters less takes off z, y and the x with its 700 marks: 1 + 1 + 701 = 703 units.
    EXPECT_EQ(previewLine(text, clusters - 3), text.chopped(703) + u'\u2026');

    // A skin-tone modifier is an extender outside the basic plane: wherever a window ends, even between
    // its two UTF-16 units, it stays with its emoji.
    const QString thumbs = u"\U0001F44D\U0001F3FD"_q;
    // One more leading letter at a time moves the emoji by one unit, so that window ends fall at
    // different places within them. The limit covers the letters and both emoji, and just the b is
    // cut.
    for (int pad = 0; pad < 600; ++pad) {
        const QString padded = QString(pad, u'a') + thumbs + thumbs + "b";
        ASSERT_EQ(previewLine(padded, pad + 2), padded.chopped(1) + u'\u2026') << pad;
    }
}

// firstCharacters returns the bare cut; truncatedToCharacters adds an ellipsis, but only if
// something was cut off.
TEST(TextHelpers, CutsToWholeCharacters)
{
    const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_q; // one character, eight units
    const QString thumbs = u"\U0001F44D\U0001F3FD"_q;                        // emoji and skin tone
    const QString flags = u"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7"_q;   // two flags
    struct Case {
        const char *name;
        QString text;
        int limit;
        QString first;
        QString truncated;
    };
    // A limit below zero acts as zero. Length in units does not matter: the family has eight units
    // but is one character, so a limit of 1 keeps it without an ellipsis. Unlike in previewLine,
    // CR LF is kept as it is, though it still counts as one.
    const Case cases[] = {
        {"empty", "", 3, "", ""},
        {"exactly the limit", "abc", 3, "abc", "abc"},
        {"one more than the limit", "abcd", 3, "abc", u"abc\u2026"_q},
        {"zero limit", "abc", 0, "", u"\u2026"_q},
        {"negative limit", "abc", -2, "", u"\u2026"_q},
        {"more units than the limit, one character", family, 1, family, family},
        {"emoji sequence kept whole", family + family, 1, family, family + u'\u2026'},
        {"skin tone stays with its emoji", thumbs + thumbs + thumbs, 2, thumbs + thumbs, thumbs + thumbs + u'\u2026'},
        {"flags pair up", flags, 1, flags.left(4), flags.left(4) + u'\u2026'},
        {"marks stay on their letter", u"e\u0301e\u0301"_q, 1, u"e\u0301"_q, u"e\u0301\u2026"_q},
        {"CR LF is one character", "a\r\nb", 2, "a\r\n", u"a\r\n\u2026"_q},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstCharacters(c.text, c.limit), c.first);
        EXPECT_EQ(truncatedToCharacters(c.text, c.limit), c.truncated);
    }

    // Long texts are segmented a window at a time: a cluster across a window's end is still kept whole.
    for (int pad = 250; pad < 520; ++pad) {
        // The limit takes in the letters and the first emoji, so the second one must go as a
        // whole, skin tone included.
        const QString padded = QString(pad, u'a') + thumbs + thumbs;
        ASSERT_EQ(truncatedToCharacters(padded, pad + 1), QString(pad, u'a') + thumbs + u'\u2026') << pad;
    }
}

TEST(TextHelpers, IsLineBreak)
{
    // A carriage return counts by itself, since the check sees a single unit and cannot know
    // whether a line feed follows.
    for (const char16_t unit : {u'\n', u'\v', u'\f', u'\r', u'\u0085', u'\u2028', u'\u2029'})
        EXPECT_TRUE(isLineBreak(QChar(unit))) << int(unit);
    for (const char16_t unit : {u'\t', u' ', u'\u00a0', u'a', u'\u200b'})
        EXPECT_FALSE(isLineBreak(QChar(unit))) << int(unit);
}

TEST(TextHelpers, IsCommandMessage)
{
    struct Case {
        QString text;
        bool expected;
    };
    // A command is a slash as the first character after any blanks, then a name of letters,
    // digits, hyphens, underscores or colons up to a blank or the end. A second slash or a dot in
    // the name therefore rules it out, as in a path. The complete tags count too, in exactly this
    // case, and the stdout one is found in the middle of a text.
    const Case cases[] = {
        {"  /compact keep the plan", true},
        {"\n\t/help", true},
        {"/help\n", true},
        {"/team:review now", true},
        {"/ab-c_d:9", true},
        {u"/\u6d4b\u8bd5 \u53c2\u6570"_q, true},                 // Chinese word
        {u"/\u0928\u092e\u0938\u094d\u0924\u0947"_q, true},       // Devanagari with vowel signs and virama
        {u"/\u0645\u06cc\u200c\u062e\u0648\u0627\u0645"_q, true}, // Persian word with a non-joiner
        {u"/\U0001D400x"_q, true},                                // a letter outside the basic plane
        {"text <local-command-stdout>done</local-command-stdout>", true},
        {"<command-name>/clear</command-name>", true},
        {"/", false},
        {"  / help", false},
        {"/Users/me", false},
        {"/a.b", false},
        {u"/\U0001F4A1"_q, false}, // emoji are not letters
        {u"/\u0301ab"_q, false},   // the slash carries a mark: not a slash any more
        {"hello /help", false},
        {"<command-name", false},
        {"<Command-Name>x", false},
        {"", false},
        {"   ", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isCommandMessage(c.text), c.expected) << qPrintable(c.text);
}

TEST(TextHelpers, ContainsUTF8)
{
    EXPECT_TRUE(containsUTF8(u"h\u00e9llo <b>"_q, "llo <b>"));
    // A pattern longer than the text cannot match, and the next line shows that case is not
    // folded.
    EXPECT_FALSE(containsUTF8(QString("abc"), "abcd"));
    EXPECT_FALSE(containsUTF8(QString("ABC"), "abc"));
    EXPECT_TRUE(containsUTF8(QString("abc"), ""));
    EXPECT_TRUE(containsUTF8(u"caf\u00e9!"_q, "\xc3\xa9!")); // a non-ASCII pattern still matches bytes

    // FF is never valid in UTF-8. The bytes are searched as they are, so it must not stop the
    // search or hide what follows.
    const QByteArray bytes("x\xff<command-name>y");
    EXPECT_TRUE(containsUTF8(bytes, "<command-name>"));
    EXPECT_FALSE(containsUTF8(std::string_view("<command"), "<command-name>"));
    EXPECT_TRUE(containsUTF8(QByteArrayView(bytes).sliced(2, 5), "<comm"));
    // The view ends one byte short of the pattern, though the missing m comes next in the same
    // buffer. The search must keep to the view's length.
    EXPECT_FALSE(containsUTF8(QByteArrayView(bytes).sliced(2, 4), "<comm"));
}

TEST(TextHelpers, HasNonWhitespace)
{
    // The no-break space and the ideographic space U+3000 count as white space; the zero-width
    // joiner does not, although it shows nothing by itself.
    const std::pair<QString, bool> cases[] = {
        {"", false},
        {u" \t\n\r\u00a0\u2028\u2029\u0085\u3000"_q, false},
        {u"\u200d"_q, true},
        {u"  \U0001F600"_q, true},
        {"  x  ", true},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(hasNonWhitespace(text), expected) << qPrintable(text);
}

TEST(TextHelpers, JoinedTextsSharesASingleText)
{
    // A single text is handed back with its buffer shared; a copy of these 65536 units would show
    // as an unshared one.
    const QString only(1 << 16, u'x');
    EXPECT_TRUE(joinedTexts({only}, u"\n").isSharedWith(only));
    // An empty text keeps its place: separators stand on both sides of it, hence four line feeds
    // in a row.
    EXPECT_EQ(joinedTexts({"a", "", "b"}, u"\n\n"), "a\n\n\n\nb");
    EXPECT_EQ(joinedTexts({}, u"\n"), "");
}

TEST(TextHelpers, JoinedUtf8ConvertsEachTextAsFromUtf8Would)
{
    struct Case {
        const char *name;
        std::vector<std::string_view> texts;
    };
    // Each text is decoded for itself. C3 at the end of one and A9 at the start of the next would
    // make one letter if they were read as one sequence, but here each is invalid alone.
    const Case cases[] = {
        {"none", {}},
        {"one", {"caf\xc3\xa9"}},
        {"several, one empty", {"a", "", "\xe2\x86\x92 b"}},
        {"a sequence cut between two texts", {"x\xc3", "\xa9y"}},
        {"invalid bytes", {"\xff\xfe", "\x80"}},
        {"a byte order mark on a later text", {"a", "\xef\xbb\xbf" "b"}},
        {"outside the basic plane", {"\xf0\x9f\x98\x80", "\xf0\x9f\x98"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Decoding each text alone and joining afterwards is the reference, so the treatment of a
        // leading byte order mark applies to later texts as well as to the first.
        QStringList each;
        for (const std::string_view text : c.texts)
            each << QString::fromUtf8(text.data(), qsizetype(text.size()));
        EXPECT_EQ(joinedUtf8(c.texts, u"\n\n"), each.join(u"\n\n"));
    }
}

TEST(TextHelpers, SharedPartCopiesOnlyAPart)
{
    const QString text = "  a prompt ";
    // The second argument is a view into the first. If it covers the whole string the buffer is
    // shared; a smaller part gets a string of its own and does not keep the larger buffer alive.
    EXPECT_TRUE(sharedPart(text, text).isSharedWith(text));
    const QString part = sharedPart(text, QStringView(text).trimmed());
    EXPECT_EQ(part, "a prompt");
    EXPECT_FALSE(part.isSharedWith(text));
    EXPECT_EQ(sharedPart(text, QStringView(text).first(0)), "");
}

TEST(TextHelpers, WordRangeAroundAPosition)
{
    struct Case {
        const char *text;
        qsizetype position;
        qsizetype start;
        qsizetype end;
    };
    // Ranges are half open, so end is one past the last unit: position 9 falls in the second word
    // and gives 6 to 12. The space and the dot are ranges of their own, one unit long, and an
    // empty text gives an empty range.
    const Case cases[] = {
        {"parse header", 2, 0, 5},
        {"parse header", 0, 0, 5},
        {"parse header", 5, 5, 6},   // the space
        {"parse header", 9, 6, 12},
        {"parse header", 12, 6, 12}, // the end: the last word
        {"a.b", 1, 1, 2},
        {"", 0, 0, 0},
    };
    for (const auto &c : cases) {
        const auto range = wordRange(QString::fromUtf8(c.text), c.position);
        EXPECT_EQ(range, (std::pair<qsizetype, qsizetype>(c.start, c.end))) << c.text << " at " << c.position;
    }
}

TEST(TextHelpers, TwoCharactersAreUserPerceived)
{
    // Counting units would go wrong here: e with a mark has two and a flag has four, yet each is
    // one character. A leading blank does count as a character.
    EXPECT_FALSE(hasTwoCharacters(u""_q));
    EXPECT_FALSE(hasTwoCharacters(u"a"_q));
    EXPECT_FALSE(hasTwoCharacters(u"e\u0301"_q));
    EXPECT_FALSE(hasTwoCharacters(QString::fromUcs4(U"\U0001F1EB\U0001F1F7")));
    EXPECT_TRUE(hasTwoCharacters(u"ab"_q));
    EXPECT_TRUE(hasTwoCharacters(u" a"_q));
}

} // namespace
} // namespace kestrune
