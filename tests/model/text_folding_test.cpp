/*
 * Checks case folding and lowering of UTF-8 text, then the removal of inline markup and the
 * matching of simple tags. Expected case mappings come from ICU: fullLower and fullUpper feed
 * expectedFold, which expectedLowering narrows, and the tests compare these with foldTable, with
 * lowerInPlace through lowerCopy, and with lowered. The folding tests rest on one rule: a
 * character keeps its byte length, so text can be rewritten where it lies. Literal tables add
 * named characters, malformed bytes and markup.
 */
#include "model/text_folding.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using TextFolding::foldTable;
using TextFolding::lowerInPlace;

// The limits are where UTF-8 needs one more byte: 0x7FF still takes two, 0x800 takes three.
// expectedFold relies on this to compare the length of a character with that of its mapping.
int utf8Length(char32_t c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Encodes surrogates too (as ED A0 80 and so on), so the invalid form can be fed in.
std::string utf8(char32_t c)
{
    std::string out;
    switch (utf8Length(c)) {
    case 1:
        out += char(c);
        break;
    case 2:
        // The lead byte carries the bits above the low six, the next byte those six. U+00E9 gives
        // 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
        break;
    case 3:
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
        break;
    default:
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

std::string utf8(std::initializer_list<char32_t> codePoints)
{
    std::string out;
    for (const char32_t c : codePoints)
        out += utf8(c);
    return out;
}

// Takes its text by value, so lowering in place changes only this copy and the caller can still
// compare against the input.
std::string lowerCopy(std::string text)
{
    lowerInPlace(std::span<char>(text.data(), text.size()));
    return text;
}

// The expected values come from ICU's C++ string API, independently of the tables under test.
std::optional<char32_t> onlyCodePoint(const icu::UnicodeString &text)
{
    // Counts code points, not UTF-16 units, so a Deseret letter held in two units still counts as
    // one. A mapping that grows, such as U+0130 to i and a combining dot, gives nothing.
    if (text.countChar32() != 1)
        return std::nullopt;
    return char32_t(text.char32At(0));
}

std::optional<char32_t> fullLower(char32_t c)
{
    return onlyCodePoint(icu::UnicodeString(UChar32(c)).toLower(icu::Locale::getRoot()));
}

// Gives nothing where the upper case is longer than one code point, as for sharp s, which becomes
// SS.
std::optional<char32_t> fullUpper(char32_t c)
{
    return onlyCodePoint(icu::UnicodeString(UChar32(c)).toUpper(icu::Locale::getRoot()));
}

// What a code point folds to when it is found in foldTable (up to U+07FF) or looked up by lowering (above).
char32_t expectedFold(char32_t c)
{
    // Surrogates have no case mapping and are no characters by themselves, so they are settled
    // before a string is built from them.
    if (c >= 0xD800 && c <= 0xDFFF)
        return c;
    std::optional<char32_t> candidate;
    if (u_hasBinaryProperty(UChar32(c), UCHAR_CHANGES_WHEN_LOWERCASED))
        candidate = fullLower(c);
    // Characters that are already lower case but fold to another one go by way of their upper
    // case. U+00B5 uppers to U+039C, which lowers to U+03BC; U+03C2 reaches U+03C3 through U+03A3.
    // Above U+07FF this detour is not taken, so only plain lowering counts there.
    if (!candidate && c < 0x800 && u_hasBinaryProperty(UChar32(c), UCHAR_CHANGES_WHEN_CASEFOLDED)) {
        if (const auto upper = fullUpper(c))
            candidate = fullLower(*upper);
    }
    // A mapping of another length is dropped, since writing it in place would shift the bytes
    // after it. U+023A takes two bytes but lowers to the three-byte U+2C65, and U+017F would
    // shrink to a one-byte s; both stay as they are.
    return candidate && utf8Length(*candidate) == utf8Length(c) ? *candidate : c;
}

// Lowering differs from the table only in leaving U+0440 to U+047F alone.
char32_t expectedLowering(char32_t c)
{
    // U+0440 to U+045F are small letters that fold to themselves, so the exception shows only on
    // the capitals from U+0460: the table gives U+0461 for that one, lowering keeps U+0460.
    return c >= 0x440 && c <= 0x47F ? c : expectedFold(c);
}

// Goes through UTF-8, so the list may hold code points beyond U+FFFF but no surrogates, whose
// three-byte form would not survive the decoding.
QString fromCodePoints(std::initializer_list<char32_t> codePoints)
{
    return QString::fromStdString(utf8(codePoints));
}

TEST(TextFolding, FoldTableFollowsCaseMappingsForEveryTwoByteCodePoint)
{
    const auto &table = foldTable();
    int mismatches = 0;
    // The table is indexed by code point, and two-byte sequences end just below 0x800, so the
    // one-byte characters are covered as well.
    for (char32_t c = 0; c < 0x800; ++c) {
        // The count goes up only on a difference, because && skips its right side otherwise.
        // Reports stop after 20, while the final check still sees the full number.
        if (table[c] != expectedFold(c) && ++mismatches <= 20)
            ADD_FAILURE() << std::hex << "U+" << unsigned(c) << " folds to U+" << table[c] << ", expected U+"
                          << unsigned(expectedFold(c));
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(TextFolding, LowersEveryCodePointToItsSameLengthLowerCase)
{
    // All of Unicode in one buffer, so that the word-at-a-time ASCII path and the character path meet at
    // every kind of boundary; surrogates are in it in their invalid three-byte form and must stay.
    std::string input;
    std::string expected;
    // Four bytes is the longest encoding, so this bound spares both strings any regrowth.
    input.reserve(0x110000 * 4);
    expected.reserve(0x110000 * 4);
    // Start of each character in the input, plus one last entry for the end, so that offsets[c +
    // 1] exists for U+10FFFF too.
    std::vector<size_t> offsets;
    offsets.reserve(0x110001);
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        offsets.push_back(input.size());
        input += utf8(c);
        expected += utf8(expectedLowering(c));
    }
    offsets.push_back(input.size());
    // The offsets are taken from the input but are used on the expected and the lowered text as
    // well, which works only while each character keeps its length.
    ASSERT_EQ(input.size(), expected.size());

    const std::string output = lowerCopy(input);
    // With a shorter output, compare would throw for a start beyond its end, so the test stops
    // here instead.
    ASSERT_EQ(output.size(), input.size());
    int mismatches = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const size_t at = offsets[c];
        const size_t length = offsets[c + 1] - at;
        if (output.compare(at, length, expected, at, length) != 0 && ++mismatches <= 20)
            ADD_FAILURE() << std::hex << "U+" << unsigned(c) << " lowered wrongly, expected U+"
                          << unsigned(expectedLowering(c));
    }
    EXPECT_EQ(mismatches, 0);
}

// Spells out source and result for single characters, without the ICU helpers in between. Rows
// with two equal values are characters that must come through unchanged, for instance because
// their lower case has another length.
TEST(TextFolding, NamedCharacters)
{
    struct Case {
        const char *name;
        char32_t from;
        char32_t lowered;
    };
    const Case cases[] = {
        {"capital A with grave", 0xC0, 0xE0},
        {"micro sign folds to mu", 0xB5, 0x3BC},
        {"final sigma folds to sigma", 0x3C2, 0x3C3},
        {"capital sigma", 0x3A3, 0x3C3},
        {"capital I with dot above lowers to two code points", 0x130, 0x130},
        {"long s would become one byte", 0x17F, 0x17F},
        {"sharp s uppers to two code points", 0xDF, 0xDF},
        {"capital A with stroke lowers to three bytes", 0x23A, 0x23A},
        {"Cyrillic capital A", 0x410, 0x430},
        {"Cyrillic capital YA", 0x42F, 0x44F},
        {"Cyrillic capital IE with grave", 0x400, 0x450},
        {"Cyrillic capital IO", 0x401, 0x451},
        {"Cyrillic small ER", 0x440, 0x440},
        {"Cyrillic capital OMEGA is left alone", 0x460, 0x460},
        {"Cyrillic capital YAT is left alone", 0x462, 0x462},
        {"Cyrillic capital ZHE with breve", 0x4C1, 0x4C2},
        {"Georgian capital AN lowers to three bytes", 0x10A0, 0x2D00},
        {"capital sharp s lowers to two bytes", 0x1E9E, 0x1E9E},
        {"Greek capital alpha with psili and prosgegrammeni", 0x1F88, 0x1F80},
        {"ohm sign lowers to two-byte omega", 0x2126, 0x2126},
        {"Kelvin sign lowers to one-byte k", 0x212A, 0x212A},
        {"circled capital A", 0x24B6, 0x24D0},
        {"fullwidth capital A", 0xFF21, 0xFF41},
        {"CJK ideograph", 0x4E2D, 0x4E2D},
        {"Deseret capital long I", 0x10400, 0x10428},
        {"Adlam capital alif", 0x1E900, 0x1E922},
        {"emoji", 0x1F600, 0x1F600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lowerCopy(utf8(c.from)), utf8(c.lowered));
    }
    // The table lowers the historic capitals; only the in-place lowering leaves them.
    EXPECT_EQ(foldTable()[0x460], 0x461);
}

TEST(TextFolding, LoweredTextKeepsItsByteLength)
{
    // Eleven two-byte letters and two spaces make 24 bytes, before and after lowering. The small
    // letters that follow U+041F, with U+0440 among them, must stay as they are.
    const QString text = fromCodePoints({0xC0, 0xC9, 0xCE, ' ', 0x41F, 0x440, 0x438, 0x432, 0x435, 0x442, ' ',
                                         0x401, 0x416});
    const QByteArray lowered = TextFolding::lowered(text);
    EXPECT_EQ(lowered.size(), text.toUtf8().size());
    EXPECT_EQ(QString::fromUtf8(lowered), fromCodePoints({0xE0, 0xE9, 0xEE, ' ', 0x43F, 0x440, 0x438, 0x432,
                                                          0x435, 0x442, ' ', 0x451, 0x436}));

    // Sharp s, I with dot, Kelvin, ohm, capital sharp s, fullwidth ABC, Deseret long I.
    const QString mixed = QStringLiteral(u"Stra\u00DFe \u0130stanbul \u212A \u2126 \u1E9E \uFF21\uFF22\uFF23 "
                                         u"\U00010400 README.md");
    EXPECT_EQ(TextFolding::lowered(mixed), QStringLiteral(u"stra\u00DFe \u0130stanbul \u212A \u2126 \u1E9E "
                                                          u"\uFF41\uFF42\uFF43 \U00010428 readme.md")
                                               .toUtf8());
    EXPECT_TRUE(TextFolding::lowered(QString()).isEmpty());
}

// A byte may change only as ASCII or as part of a complete, valid sequence. C3 followed by 41
// shows why: the bits read as U+00C1, and writing its lower case U+00E1 would replace the A by the
// byte A1. Instead the A must become an ordinary a and C3 must stay.
TEST(TextFolding, LeavesCutAndMalformedSequencesAlone)
{
    struct Case {
        const char *name;
        std::string input;
        std::string lowered;
    };
    using namespace std::string_literals;
    // The overlong rows decode to a capital if the bits are put together without a range check: C1
    // 81 gives 0x41, and F0 8F BC A1 gives U+FF21. Some literals are split before a letter such as
    // A, because a hex escape goes on through every hex digit that follows and would swallow it.
    const Case cases[] = {
        {"two-byte character cut at the end", "\xC3\x80X\xC3"s, "\xC3\xA0x\xC3"s},
        {"three-byte character cut at the end", "AB\xEF\xBC"s, "ab\xEF\xBC"s},
        {"four-byte character cut at the end", "A\xF0\x90\x90"s, "a\xF0\x90\x90"s},
        {"lead byte alone at the end", "Z\xF0"s, "z\xF0"s},
        {"stray continuation bytes", "\x80\xBF" "A\x80"s, "\x80\xBF" "a\x80"s},
        // Read as one character, these would turn the capital into a continuation byte.
        {"lead byte before an ASCII capital", "\xC3" "A\xC3\x80"s, "\xC3" "a\xC3\xA0"s},
        {"three-byte lead before ASCII capitals", "\xEF\xBC" "ABC"s, "\xEF\xBC" "abc"s},
        {"overlong capital A", "\xC1\x81"s, "\xC1\x81"s},
        {"overlong capital A in three bytes", "\xE0\x81\x81"s, "\xE0\x81\x81"s},
        {"overlong fullwidth capital A", "\xF0\x8F\xBC\xA1"s, "\xF0\x8F\xBC\xA1"s},
        {"encoded surrogate", "\xED\xA0\x80" "A"s, "\xED\xA0\x80" "a"s},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80"s, "\xF4\x90\x80\x80"s},
        {"five-byte lead shaped like Deseret", "\xF8\x90\x90\x80"s, "\xF8\x90\x90\x80"s},
        {"bytes that never start a character", "\xFE\xFF\xC0"s, "\xFE\xFF\xC0"s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lowerCopy(c.input), c.lowered);
    }
    lowerInPlace(std::span<char>()); // an empty buffer is fine, whatever its pointer
}

TEST(TextFolding, MixedTextMatchesCharacterByCharacterLowering)
{
    // Random mixes move every kind of character to every offset of the eight-byte ASCII words.
    const char32_t pool[] = {'A', 'Z', 'a', 'z', '@', '[', '`', '{', ' ', '0', '\n', 0x7F, 0xC0, 0xDE, 0xE9,
                             0x130, 0x3A3, 0x3C2, 0x410, 0x42F, 0x401, 0x44F, 0x460, 0x4E2D, 0x212A, 0xFF21,
                             0xFF5A, 0x10400, 0x1F600};
    // The fixed seed makes each run produce the same texts, so the round number in a failure is
    // enough to find the text again.
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string input;
        std::string expected;
        // From 0 to 63 characters, so empty texts can occur and the longer ones span several
        // eight-byte words.
        const int length = int(random() % 64);
        // On average two characters in three are drawn from the ASCII capitals, the rest from the
        // pool. The expected text is put together one character at a time, so it cannot depend on
        // where the words fall.
        for (int index = 0; index < length; ++index) {
            // Runs of ASCII letters, so that whole words take the fast path now and then.
            const char32_t c = random() % 3 ? char32_t('A' + random() % 26) : pool[random() % std::size(pool)];
            input += utf8(c);
            expected += utf8(expectedLowering(c));
        }
        ASSERT_EQ(lowerCopy(input), expected) << "round " << round;
        // lowered starts from UTF-16 and must reach the same bytes. The pool holds no surrogates,
        // so the trip through QString loses nothing.
        ASSERT_EQ(TextFolding::lowered(QString::fromStdString(input)), QByteArray::fromStdString(expected));
    }
}

// Pairs of asterisks, pairs of tildes and single backticks are markers, while a lone asterisk or
// tilde is text. With three asterisks on each side of x, each run loses one pair and keeps one
// asterisk.
TEST(TextFolding, InlineMarkup)
{
    struct Case {
        const char *input;
        const char *stripped;
        bool markup;
    };
    // The flag tells that a marker character is present, not that stripping will change the text:
    // a*b has it set and stays the same. In the rows where it is false, stripping returns the text
    // as it was.
    const Case cases[] = {
        {"**bold** word ~~gone~~", "bold word gone", true},
        {"a*b", "a*b", true},
        {"`code`", "code", true},
        {"***x***", "*x*", true},
        {"~~~", "~", true},
        {"~/path/*.cpp ends in *", "~/path/*.cpp ends in *", true},
        {"``", "", true},
        {"**été** ~~naïve~~ `中文`", "été naïve 中文", true},
        {"plain text, nothing to strip", "plain text, nothing to strip", false},
        {"", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const QString text = QString::fromUtf8(c.input);
        // The UTF-16 and UTF-8 overloads have to agree, so each row runs through both, including
        // the one with multi-byte letters between markers.
        EXPECT_EQ(TextFolding::containsInlineMarkup(QStringView(text)), c.markup);
        EXPECT_EQ(TextFolding::containsInlineMarkup(QByteArrayView(c.input)), c.markup);
        EXPECT_EQ(TextFolding::stripInlineMarkup(text), QString::fromUtf8(c.stripped));
        EXPECT_EQ(TextFolding::stripInlineMarkup(QByteArray(c.input)), QByteArray(c.stripped));
    }
    // QString shares its buffer until a write, so the data pointers can be compared. constData is
    // needed for that, since data() on a non-const string may detach and give a new address.
    const QString plain = QString::fromUtf8("no markers here");
    EXPECT_EQ(TextFolding::stripInlineMarkup(plain).constData(), plain.constData()); // no copy
}

// The start of a text that a number of stripped bytes holds: the characters of its stripped text that fit whole,
// with the markers around them.
TEST(TextFolding, Utf8PrefixOfTheStrippedText)
{
    const char *const inputs[] = {
        "**bold** word ~~gone~~",
        "***x***",
        "a*b ~/*.cpp ends in *",
        "**\xC3\xA9t\xC3\xA9** `\xE4\xB8\xAD` \xF0\x9F\x98\x80 end",
        "``",
        "",
    };
    for (const char *input : inputs) {
        SCOPED_TRACE(input);
        const QString text = QString::fromUtf8(input);
        const QByteArray stripped = TextFolding::stripInlineMarkup(QByteArray(input));
        // Runs to one byte beyond the stripped text, to cover a budget larger than the text as
        // well as each cut inside a character.
        for (qsizetype bytes = 0; bytes <= stripped.size() + 1; ++bytes) {
            SCOPED_TRACE(bytes);
            // The budget counts UTF-8 bytes without markers, but units counts UTF-16 units of the
            // original text with them. In the first input a budget of 4 holds the word bold and
            // has to give 8 units, both its markers included; a budget of 0 has to give 2, past
            // the opening marker.
            const qsizetype units = TextFolding::utf8Prefix(text, bytes, TextFolding::Markers::Dropped).units;
            qsizetype fit = std::min(bytes, stripped.size());
            // Steps back from a continuation byte to the start of its character. In C3 A9 74 a
            // budget of 1 points at A9 and drops to 0, while a budget of 2 points at 74 and stays.
            // At the full size no byte follows, so the bound is checked before the index is used.
            while (fit > 0 && fit < stripped.size() && (static_cast<unsigned char>(stripped[fit]) & 0xC0) == 0x80)
                --fit;
            // Cutting the source and then stripping it must give the same bytes as stripping and
            // then cutting. This also catches a cut through the middle of a marker, where a single
            // asterisk would be left over as text.
            EXPECT_EQ(TextFolding::stripInlineMarkup(text.first(units).toUtf8()), stripped.first(fit));
            // What follows starts with the next character kept, not with a marker.
            if (units < text.size())
                EXPECT_TRUE(TextFolding::stripInlineMarkup(text.sliced(units)).startsWith(text[units]));
            else
                EXPECT_EQ(fit, stripped.size());
        }
    }
}

TEST(TextFolding, TagPattern)
{
    const auto &pattern = TextFolding::tagPattern();
    // The pattern comes as an optional, and the lines below dereference it, so the test stops here
    // if it is empty.
    ASSERT_TRUE(pattern.has_value());
    struct Case {
        const char *text;
        bool matches;
    };
    // A tag name starts with a lower-case letter and goes on with letters, digits or hyphens; a
    // slash may stand before it. Attributes, blanks, capitals and an empty name are refused.
    const Case cases[] = {
        {"<command-name>", true},
        {"</local-command-stdout>", true},
        {"<h1>", true},
        {"<Command>", false},
        {"<1a>", false},
        {"<a href=\"x\">", false},
        {"< a>", false},
        {"<>", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pattern->match(QString::fromUtf8(c.text)).hasMatch(), c.matches);
    }
    // Each tag is replaced by a space and the text between them stays. Of the two spaces before
    // the last word, one comes from the closing tag and one was already there.
    EXPECT_EQ(QStringLiteral("<command-name>/clear</command-name> now").replace(*pattern, QStringLiteral(" ")),
              QStringLiteral(" /clear  now"));
}

} // namespace
} // namespace kestrune
