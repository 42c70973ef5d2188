/*
 * Checks the pure text functions behind the index: what text a message contributes and how a query
 * is folded to match it. indexText() strips markers, composes characters, cuts each message at a
 * byte limit and ends it with a newline; foldedQuery() has to treat a query the same way, or a
 * match would be missed. The small builders at the top make the messages, and most tests walk a
 * table of named cases.
 */
#include "search/content_search_index.h"

#include "../peak_resident.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace Qt::StringLiterals;

ChatMessage textMessage(const QString &text, MessageRole role = MessageRole::User)
{
    return ChatMessage(u"m"_s, role, MessageContent::text(text));
}

ChatMessage blockMessage(std::vector<ContentBlock> blocks)
{
    return ChatMessage(u"m"_s, MessageRole::Assistant, MessageContent::blocks(std::move(blocks)));
}

ContentBlock toolCall(const QString &name)
{
    ContentBlock block;
    block.type = u"tool_use"_s;
    block.name = name;
    return block;
}

// Indexes a single message by viewing it as a span of one, so each result carries that one
// message's closing newline.
QByteArray indexed(const QString &text)
{
    const ChatMessage message = textMessage(text);
    return ContentSearchIndex::indexText(std::span(&message, 1));
}

TEST(IndexedText, PreparesEachMessageAsOneLine)
{
    struct Case {
        const char *name;
        QString text;
        QByteArray expected;
    };
    // Each tag is replaced by one space rather than removed, so
    // <command-name>/model</command-name> gives a space on both sides of /model. Emphasis markers
    // are removed outright, and only in the forms listed: a lone star is kept.
    const Case cases[] = {
        {"command tags become spaces", u"<command-name>/model</command-name>"_s, " /model \n"},
        {"task tags too", u"<task-notification>build done</task-notification>"_s, " build done \n"},
        {"a tag without a command marker stays", u"use <div> here"_s, "use <div> here\n"},
        {"emphasis markers go", u"a **bold** ~~gone~~ `code` word"_s, "a bold gone code word\n"},
        {"a single star stays", u"2 * 3"_s, "2 * 3\n"},
        {"a base letter and combining accent compose", u"cafe\u0301"_s, "caf\xc3\xa9\n"},
        {"German and Russian pass unchanged", u"Straße Привет"_s, u"Straße Привет\n"_s.toUtf8()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(indexed(c.text), c.expected);
    }
}

TEST(IndexedText, CutsALongMessageAtTheByteLimit)
{
    const QByteArray ascii = indexed(QString(100000, u'a'));
    // The limit counts the message's text alone; the extra byte is the newline added after the
    // cut.
    EXPECT_EQ(ascii.size(), ContentSearchIndex::kMessageTextLimit + 1);
    EXPECT_TRUE(ascii.endsWith("a\n"));

    // The byte at the limit starts a three-byte character: the cut keeps 65,535 bytes and marks the split.
    const QString split = QString(int(ContentSearchIndex::kMessageTextLimit - 1), u'a') + u"\u20ac\u20ac"_s;
    const QByteArray cut = indexed(split);
    // 65,535 letters, three bytes for the replacement character U+FFFD and one newline make
    // 65,539. A cut inside a character can therefore leave a message slightly above the limit, and
    // buffers sized from it must allow for that.
    EXPECT_EQ(cut.size(), ContentSearchIndex::kMessageTextLimit - 1 + 3 + 1);
    EXPECT_TRUE(cut.endsWith("a\xef\xbf\xbd\n"));

    // Split after the second of its three bytes: the same single replacement.
    const QString later = QString(int(ContentSearchIndex::kMessageTextLimit - 2), u'a') + u"\u20ac"_s;
    EXPECT_TRUE(indexed(later).endsWith("a\xef\xbf\xbd\n"));
}

TEST(IndexedText, WorksThroughOnlyTheHeadOfAHugeMessage)
{
    // 64 MB of UTF-16 with markers in every line, split over two blocks: joining, stripping or encoding all of
    // it would each take tens of megabytes more.
    const QString line = u"a `step` of a **long** build log\n"_s;
    // A line is 33 UTF-16 units, so a million of them take 66 million bytes. The second block is a
    // copy that shares this string through Qt's implicit sharing, so the text is in memory only
    // once.
    ContentBlock first;
    first.type = u"text"_s;
    first.text = line.repeated(1'000'000);
    ContentBlock second = first;
    const ChatMessage message = blockMessage({first, second});

    // Created after the message is built, so the message's own memory is not counted, only what
    // indexText() adds.
    const testing::PeakResidentGrowth growth;
    ASSERT_TRUE(growth.isAvailable());
    const QByteArray text = ContentSearchIndex::indexText(std::span(&message, 1));
    EXPECT_LT(growth.megabytes(), 8);
    EXPECT_EQ(text.size(), ContentSearchIndex::kMessageTextLimit + 1);
    EXPECT_TRUE(text.startsWith("a step of a long build log\na step"));

    // Markers alone take many heads to fill the limit: all of the text is looked at.
    const QByteArray sparse = indexed(QString(200000, u'`') + u"word"_s);
    // The first 65,536 units are all backticks and leave nothing once stripped. Stopping after one
    // head of that size would lose the word at the end.
    EXPECT_EQ(sparse, "word\n");
}

TEST(IndexedText, ChoosesTheMessagesWithText)
{
    // Whitespace alone does not count as text, whatever its length.
    EXPECT_FALSE(ContentSearchIndex::hasSearchableText(textMessage(u" \n\t "_s)));
    EXPECT_TRUE(ContentSearchIndex::hasSearchableText(textMessage(u"hi"_s, MessageRole::Tool)));
    ContentBlock unnamed;
    unnamed.type = u"kestrune.unknown"_s;
    EXPECT_FALSE(ContentSearchIndex::hasSearchableText(blockMessage({unnamed})));

    // A tool call has no eager text: its blocks' plain text is indexed.
    const ChatMessage call = blockMessage({toolCall(u"Bash"_s)});
    // Guards the case itself: with eager text present, the checks below would no longer cover the
    // text taken from blocks.
    ASSERT_FALSE(call.eagerText().has_value());
    EXPECT_TRUE(ContentSearchIndex::hasSearchableText(call));
    EXPECT_EQ(ContentSearchIndex::indexText(std::span(&call, 1)), "[Tool: Bash]\n");

    const ChatMessage two[] = {textMessage(u"one"_s), textMessage(u"two"_s)};
    EXPECT_EQ(ContentSearchIndex::indexText(two), "one\ntwo\n");
    // No messages give no bytes at all, not a lone newline.
    EXPECT_EQ(ContentSearchIndex::indexText({}), QByteArray());
}

TEST(IndexedText, ComposesOnlyWhatMayChange)
{
    struct Case {
        const char *name;
        QString text;
        bool needs;
    };
    // True means that composing may change the text, not that it will: a lone Greek alpha is
    // already composed and still answers true. A wrong false would be the harmful mistake, as the
    // text would then stay uncomposed and miss composed queries.
    const Case cases[] = {
        {"ASCII", u"plain text"_s, false},
        {"Latin up to U+02FF", u"Ærø ſ ɏ"_s, false},
        {"basic Cyrillic", u"Ѐ ѿ привет"_s, false},
        {"combining mark", u"e\u0301"_s, true},
        {"Greek", u"α"_s, true},
        {"CJK", u"漢"_s, true},
        {"emoji", u"🙂"_s, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ContentSearchIndex::needsComposition(QStringView(c.text)), c.needs);
        // The UTF-8 overload must agree with the UTF-16 one.
        EXPECT_EQ(ContentSearchIndex::needsComposition(QByteArrayView(c.text.toUtf8())), c.needs);
    }
}

TEST(IndexedText, FoldsTheQueryLikeTheText)
{
    struct Case {
        const char *name;
        QString query;
        QByteArray needle;
    };
    // Capital sharp s takes three bytes in UTF-8 and its small form two, so replacing it would
    // shift every later offset between lowered and original text. Markers alone are kept because
    // stripping them would leave nothing to search for.
    const Case cases[] = {
        {"Latin capitals", u"PARSER Fix"_s, "parser fix"},
        {"Cyrillic capitals", u"ПРИВЕТ"_s, u"привет"_s.toUtf8()},
        {"sharp s is neither expanded nor replaced", u"STRAẞE"_s, u"straẞe"_s.toUtf8()},
        {"markers around a word go", u"**word**"_s, "word"},
        {"markers alone are searched as they are", u"**"_s, "**"},
        {"spaces are kept", u"  two words "_s, "  two words "},
        {"composed like the text", u"Cafe\u0301"_s, "caf\xc3\xa9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ContentSearchIndex::foldedQuery(c.query), c.needle);
    }
    // Since sharp s is not expanded, a search for STRASSE does not find straße.
    EXPECT_NE(ContentSearchIndex::foldedQuery(u"STRASSE"_s), ContentSearchIndex::foldedQuery(u"straße"_s));
}

} // namespace
} // namespace kestrune
