/*
 * Exercises reading text back from a ContentSearchIndex. Each test opens an index through
 * IndexHarness, and those that need text put it in with commitText() before asking for it with
 * entry() or isIndexed(). Where a test is about what survives on disk, it calls saveManifest(),
 * lets that index go out of scope and opens the same folder again, so the second index has no
 * cached text to answer from. The last test watches the process-wide count of live mappings while
 * entries are let go and mapped again.
 */
#include "search/content_search_index.h"

#include "model/byte_search.h"
#include "search_test_support.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace Qt::StringLiterals;
using testing::commitText;
using testing::IndexHarness;
using testing::session;
using testing::textOf;

TEST(IndexLookup, TellsWhatItHoldsOfASession)
{
    IndexHarness harness;
    const auto index = harness.open();
    const auto unknown = session(u"/s/unknown.jsonl"_s);
    EXPECT_FALSE(index->entry(unknown));
    EXPECT_FALSE(index->isIndexed(unknown));
    EXPECT_FALSE(index->isGivenUp(unknown));

    const auto blank = session(u"/s/blank.jsonl"_s);
    // A session built to empty text has no entry to search but still counts as indexed, which
    // tells it apart from one that was never built.
    commitText(*index, blank, {});
    EXPECT_FALSE(index->entry(blank));
    EXPECT_TRUE(index->isIndexed(blank));
}

TEST(IndexLookup, GivesTheCachedTextAfterItsFileIsGone)
{
    IndexHarness harness;
    const auto listed = session(u"/s/a.jsonl"_s);
    QString stem;
    {
        const auto index = harness.open();
        stem = commitText(*index, listed, "text\n").file;
        index->saveManifest();
        ASSERT_TRUE(QFile::remove(harness.folder() + u'/' + stem + u".low"_s));
        // Cached when the build committed.
        EXPECT_EQ(textOf(index->entry(listed)), "text\n");
        EXPECT_TRUE(index->isIndexed(listed));
    }
    // A new index has to find both files of the pair on disk. With the .low file gone it gives no
    // text, and the session counts as not indexed.
    const auto reopened = harness.open();
    EXPECT_FALSE(reopened->entry(listed));
    EXPECT_FALSE(reopened->isIndexed(listed));
}

TEST(IndexLookup, ReadsOnlyTheValidPrefixOfAPair)
{
    IndexHarness harness;
    const auto listed = session(u"/s/a.jsonl"_s);
    {
        const auto index = harness.open();
        const auto stem = commitText(*index, listed, "valid\n").file;
        // Saved before the append, so the manifest knows 6 valid bytes while each file then grows
        // by 14 to 20.
        index->saveManifest();
        // What an interrupted append leaves behind.
        for (const auto &extension : {u".txt"_s, u".low"_s}) {
            QFile file(harness.folder() + u'/' + stem + extension);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write("half an append");
        }
    }
    const auto entry = harness.open()->entry(listed);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->original.view(), "valid\n");
    EXPECT_EQ(entry->lowered.view(), "valid\n");
}

TEST(IndexLookup, AQueryMatchesInAnyCase)
{
    IndexHarness harness;
    const auto index = harness.open();
    const auto listed = session(u"/s/a.jsonl"_s);
    commitText(*index, listed, u"Привет МИР, Parser fixed\n"_s.toUtf8());
    const auto entry = index->entry(listed);
    ASSERT_TRUE(entry);
    for (const auto &query : {u"мир"_s, u"ПРИВЕТ"_s, u"PARSER"_s, u"**parser** fixed"_s}) {
        SCOPED_TRACE(query.toStdString());
        // The range is found in the lowered text and applied to the original, which works only
        // while both keep the same byte offsets.
        const auto found = rangeOfBytes(entry->lowered.view(), ContentSearchIndex::foldedQuery(query));
        ASSERT_TRUE(found);
        // The same range holds the words as written.
        EXPECT_EQ(QString::fromUtf8(entry->original.view().sliced(found->start, found->size())).toLower(),
                  QString::fromUtf8(ContentSearchIndex::foldedQuery(query)));
    }
}

TEST(IndexLookup, KeepsTheNumberOfMappedFilesBoundedHoweverManySessions)
{
    // The kernel allows a process about 65,000 maps: a large home must not keep one per indexed file.
    IndexHarness harness;
    // More than twice the limit, so earlier entries must be let go while later ones are committed.
    const qsizetype sessions = ContentSearchIndex::kMappedEntryLimit * 2 + 10;
    const qsizetype before = SharedBytes::liveMappings();
    {
        const auto index = harness.open();
        std::vector<Agent::Session> listed;
        for (qsizetype number = 0; number < sessions; ++number) {
            listed.push_back(session(u"/s/"_s + QString::number(number) + u".jsonl"_s));
            commitText(*index, listed.back(), "text " + QByteArray::number(number) + '\n');
            // An entry can hold two mappings, the original and the lowered text, hence twice the
            // entry limit.
            ASSERT_LE(SharedBytes::liveMappings() - before, 2 * ContentSearchIndex::kMappedEntryLimit);
        }
        index->saveManifest();
        for (const auto &each : listed) {
            // Still found after its mapping was let go.
            ASSERT_EQ(textOf(index->entry(each)), "text " + each.id().toUtf8() + '\n');
            ASSERT_LE(SharedBytes::liveMappings() - before, 2 * ContentSearchIndex::kMappedEntryLimit);
        }
    }
    EXPECT_EQ(SharedBytes::liveMappings(), before);
}

} // namespace
} // namespace kestrune
