#include "render/message_text_preparation.h"

#include "../peak_resident.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

const QString kNoteTail = QStringLiteral(" more not shown here \u2013 Export the chat for the full text.*");

// A text of `size` ASCII bytes with one line feed at `lineFeed` (or none).
QString asciiText(qsizetype size, qsizetype lineFeed = -1)
{
    QString text(size, u'a');
    if (lineFeed >= 0)
        text[lineFeed] = u'\n';
    return text;
}

// Capped, a text keeps its first 64 KiB, up to a line feed in their second half. Shown further, it keeps what holds
// twice the bytes the search index keeps of it, its markers not counted, up to 512 KiB in all, cut where that falls.
TEST(TruncatedForDisplay, CutsWithASizeNote)
{
    struct Case {
        const char *name;
        TextExtent extent;
        QString text;
        qsizetype keptLength;
        const char *size;
    };
    constexpr TextExtent capped = TextExtent::Capped;
    constexpr TextExtent further = TextExtent::Further;
    const Case cases[] = {
        {"exactly 64 KiB stays whole", capped, asciiText(65536), -1, nullptr},
        {"one byte more is cut", capped, asciiText(65537), 65536, "1 byte"},
        {"a line feed in the second half ends the cut", capped, asciiText(100000, 40000), 40000, "60 KB"},
        {"a line feed in the first half is ignored", capped, asciiText(100000, 20000), 65536, "34 KB"},
        {"further, 64 KiB stays whole", further, asciiText(65536), -1, nullptr},
        {"further, past the cut, within 128 KiB, stays whole", further, asciiText(100000, 70000), -1, nullptr},
        {"further, plain text is cut at 128 KiB, not at a line feed", further, asciiText(200000, 131000), 131072,
         "69 KB"},
        // Seven units hold three bytes, "ab ": 43,690 of them and "**ab**" hold 131,072.
        {"further, markers take no room", further, QStringLiteral("**ab** ").repeated(60000), 43690 * 7 + 6, "114 KB"},
        {"further, a text of markers is cut at 512 KiB", further, QString(600000, u'`') + QStringLiteral("word"),
         524288, "76 KB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString result = truncatedForDisplay(c.text, c.extent);
        if (!c.size) {
            EXPECT_EQ(result, c.text);
            continue;
        }
        const QString note = QStringLiteral("\n\n*\u2026 ") + QString::fromUtf8(c.size) + kNoteTail;
        EXPECT_EQ(result, c.text.first(c.keptLength) + note);
    }
}

TEST(TruncatedForDisplay, HidesPastTheCutWhatShowsFurther)
{
    const QString lines = asciiText(65000, 64999);
    struct Case {
        const char *name;
        QString text;
        bool hides;
    };
    const Case cases[] = {
        {"on the line the cut splits", lines + QStringLiteral("Zanzibar") + asciiText(2000), true},
        {"past 64 KiB", asciiText(100000) + QStringLiteral("zanzibar"), true},
        {"before the cut", QStringLiteral("zanzibar") + lines + asciiText(2000), false},
        {"before and past the cut", QStringLiteral("zanzibar") + lines + QStringLiteral("zanzibar") + asciiText(2000),
         true},
        {"past what shows further", asciiText(200000) + QStringLiteral("zanzibar"), false},
        {"a text shown whole", QStringLiteral("zanzibar"), false},
        {"nowhere", lines + asciiText(2000), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hidesPastDisplayCut(c.text, QStringLiteral("ZANZIBAR")), c.hides);
    }
}

TEST(TruncatedForDisplay, ACharacterCutInHalfBecomesAReplacementCharacter)
{
    // 65535 ASCII bytes, then a 3-byte character across the limit.
    const QString text = QString(65535, u'a') + QStringLiteral("\u20AC") + QString(10, u'b');
    const QString result = truncatedForDisplay(text);
    const qsizetype note = result.indexOf(QStringLiteral("\n\n*\u2026"));
    ASSERT_GT(note, 0);
    EXPECT_EQ(result[note - 1], QChar(0xFFFD));
    // 1 byte of the euro sign was kept: 2 of it and the 10 b's were not.
    EXPECT_TRUE(result.endsWith(QStringLiteral("12 bytes") + kNoteTail));
}

TEST(TruncatedForDisplay, CutsAHugeTextWithoutEncodingAllOfIt)
{
    // 43 MB of UTF-16 that is 23 MB of UTF-8: the note counts what is left out without a copy of it.
    const QString line = QStringLiteral("a line of a build log \u2192 done\n");
    const QString text = line.repeated(750'000);
    const testing::PeakResidentGrowth growth(std::as_bytes(std::span(text)));
    ASSERT_TRUE(growth.isAvailable());
    const QString result = truncatedForDisplay(text);
    const QString further = truncatedForDisplay(text, TextExtent::Further);
    EXPECT_LT(growth.megabytes(), 8);
    EXPECT_TRUE(further.endsWith(QStringLiteral("23.1 MB") + kNoteTail));
    const qsizetype note = result.indexOf(QStringLiteral("\n\n*\u2026"));
    ASSERT_GT(note, 0);
    EXPECT_EQ(result.first(note), text.first(note));
    EXPECT_TRUE(result.endsWith(QStringLiteral("23.2 MB") + kNoteTail));

    // Lone surrogates count one byte each, as toUtf8 writes them; a pair cut at the limit four.
    const QString surrogates = QChar(0xDC00) + QString(65533, u'a') + QStringLiteral("\U0001F600") + QChar(0xD800)
                               + QString(9, u'b');
    EXPECT_TRUE(truncatedForDisplay(surrogates).endsWith(QStringLiteral("12 bytes") + kNoteTail));
}

TEST(FormattedFileSize, UsesDecimalUnits)
{
    const std::pair<qint64, const char *> cases[] = {
        {0, "0 bytes"}, {999, "999 bytes"}, {34464, "34 KB"}, {999499, "999 KB"}, {999999, "1 MB"},
        {1250000, "1.3 MB"}, {3450000000, "3.45 GB"},
    };
    for (const auto &[bytes, expected] : cases)
        EXPECT_EQ(formattedFileSize(bytes), QString::fromUtf8(expected)) << bytes;
}

TEST(RenderUserText, PastedSectionsBecomeQuotedItalicBlocks)
{
    const auto only = renderUserText(QStringLiteral("  \n<pasted_content id=\"p1\">\nline one\r\nline two\n\n\n"
                                                    "</pasted_content>\n  "));
    ASSERT_EQ(only.size(), 1u);
    ASSERT_TRUE(only[0].asText());
    const AttributedText &text = only[0].asText()->text;
    EXPECT_EQ(text.string(), QStringLiteral("\u201Cline one\nline two\u201D"));
    const TextAttributes &first = text.attributesAt(0);
    EXPECT_TRUE((first.font && first.font->italic()) || first.obliqueness > 0);
    EXPECT_EQ(first.paragraphStyle->paragraphSpacing, 0);
    EXPECT_EQ(text.attributesAt(text.length() - 1).paragraphStyle->paragraphSpacing, 9);
}

TEST(RenderUserText, ClosingTagsMayRepeatTheirIdButNotAnother)
{
    const auto withId = renderUserText(QStringLiteral("Look:\n<pasted_content id=\"a\">x</pasted_content id=\"a\">\nEnd"));
    ASSERT_EQ(withId.size(), 3u);
    EXPECT_EQ(withId[1].asText()->text.string(), QStringLiteral("\u201Cx\u201D"));
    EXPECT_EQ(withId[2].asText()->text.string(), QStringLiteral("End"));

    // A closing tag with another id does not end the section: it runs on to the next fitting one.
    const auto other = renderUserText(
        QStringLiteral("<pasted_content id=\"a\">x</pasted_content id=\"b\"> y</pasted_content>"));
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].asText()->text.string(), QStringLiteral("\u201Cx</pasted_content id=\"b\"> y\u201D"));

    // An unmatched tag leaves everything to Markdown.
    const auto unmatched = renderUserText(QStringLiteral("<pasted_content id=\"a\">never closed"));
    ASSERT_EQ(unmatched.size(), 1u);
    EXPECT_FALSE(unmatched[0].asText()->text.string().startsWith(u'\u201C'));
}

} // namespace
} // namespace kestrune
