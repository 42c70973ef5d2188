/*
 * Exercises the on-disk side of the content index: which files it creates, keeps, deletes or
 * refuses to touch, and what survives a failed or interrupted save. IndexHarness supplies a
 * temporary folder, captures the saves that commits schedule, and holds a probe that can stop a
 * save midway; commitText stands for a finished build. On disk, a manifest maps session keys to
 * records, and a record's file is a stem shared by a .txt and a .low file. A commit writes a new
 * pair first, saveManifest then publishes it, and the pair it replaced goes last.
 */
#include "search/content_search_index.h"

#include "base/background_work.h"
#include "search_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <sys/stat.h>

namespace kestrune {
namespace {

using namespace Qt::StringLiterals;
using testing::commitText;
using testing::IndexHarness;
using testing::session;
using testing::textOf;

// A stem is 32 lowercase hex digits, a hyphen and a suffix. Case matters: a test below expects an
// upper-cased stem to be treated as a foreign name.
const QString kStemA = u"0123456789abcdef0123456789abcdef-a1"_s;
const QString kStemB = u"0123456789abcdef0123456789abcdef-b2"_s;
const QString kStemC = u"0123456789abcdef0123456789abcdef-c3"_s;

// Builds a manifest with one record, for the key claude|/s/a.jsonl|a. The default length of 3 fits
// the "abc" that tests write into the pair; another length would make the record disagree with its
// files.
QByteArray manifestNaming(const QString &stem, int version = 4, qint64 textLength = 3)
{
    return QStringLiteral(R"({"version":%1,"records":{"claude|/s/a.jsonl|a":{"file":"%2","sourceModified":1,)"
                          R"("sourceSize":3,"textLength":%3,"builtAt":2,"empty":false}}})")
        .arg(version)
        .arg(stem)
        .arg(textLength)
        .toUtf8();
}

// stat follows links, so a link reports the mode of its target. A missing file gives -1, which
// equals no mode the tests expect, so the comparison fails instead of passing by accident.
int modeOf(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
}

// One bad record discards the manifest as a whole, and with no record left the pair is an orphan
// and goes too. Names outside the index's own scheme, such as notes.txt and the folder sub, have
// to survive.
TEST(ContentSearchIndex, StartsEmptyFromADamagedOrOlderIndexAndKeepsForeignFiles)
{
    struct Case {
        const char *name;
        QByteArray manifest;
    };
    const Case cases[] = {
        {"version 3", manifestNaming(kStemA, 3)},
        {"not JSON", "{\"version\":4,"},
        {"a record without textLength", R"({"version":4,"records":{"k":{"file":"","sourceModified":1,"sourceSize":0,)"
                                        R"("builtAt":2,"empty":true}}})"},
        {"a length of the wrong type", manifestNaming(kStemA).replace("\"textLength\":3", "\"textLength\":\"3\"")},
        {"a file name that is no stem", manifestNaming(u"../../elsewhere"_s)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        IndexHarness harness;
        harness.writeFile(u"manifest.json"_s, c.manifest);
        harness.writeFile(kStemA + u".txt"_s, "abc");
        harness.writeFile(kStemA + u".low"_s, "abc");
        harness.writeFile(u"notes.txt"_s, "mine");
        QDir().mkpath(harness.folder() + u"/sub"_s);

        const auto index = harness.open();
        EXPECT_TRUE(index->isWritable());
        EXPECT_TRUE(index->manifest().records.isEmpty());
        EXPECT_EQ(harness.names(), (QStringList{u"lock"_s, u"notes.txt"_s, u"sub"_s}));
    }
}

TEST(ContentSearchIndex, MakesItsFolderAndFilesPrivate)
{
    IndexHarness harness;
    const auto index = harness.open();
    const auto record = commitText(*index, session(u"/s/a.jsonl"_s), "text\n");
    index->saveManifest();
    EXPECT_EQ(modeOf(harness.folder()), 0700);
    for (const auto &name : {u"lock"_s, u"manifest.json"_s, record.file + u".txt"_s, record.file + u".low"_s}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(modeOf(harness.folder() + u'/' + name), 0600);
    }
}

TEST(ContentSearchIndex, RefusesAnIndexFolderThatIsALinkAndSearchesInMemory)
{
    IndexHarness harness;
    const QString target = harness.root.filePath(u"elsewhere"_s);
    ASSERT_TRUE(QDir().mkpath(target));
    // A mode other than the 0700 the index gives its own folder, so the check at the end can tell
    // whether the target was touched through the link.
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0755), 0);
    // A user's file that happens to be named like a pair file, and no manifest: a wipe would take it.
    harness.writeFileAt(target + u'/' + kStemA + u".txt"_s, "mine");
    ASSERT_TRUE(QFile::link(target, harness.folder()));

    const auto index = harness.open();
    EXPECT_FALSE(index->directory());
    EXPECT_FALSE(index->isWritable());
    const auto listed = session(u"/s/a.jsonl"_s);
    commitText(*index, listed, "in memory\n");
    index->saveManifest();
    EXPECT_EQ(textOf(index->entry(listed)), "in memory\n");
    EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{kStemA + u".txt"_s});
    EXPECT_EQ(modeOf(target), 0755);
}

TEST(ContentSearchIndex, SaysWhyItCannotUseTheFolder)
{
    struct Case {
        const char *name;
        std::function<void(const IndexHarness &)> prepare;
        QString problem; // the end of the line
    };
    // The link to itself cannot be resolved, so it has to be recognised as a link without being
    // followed.
    const Case cases[] = {
        {"a file", [](const IndexHarness &harness) { harness.writeFileAt(harness.folder(), "x"); },
         u"index is not a folder: searching without an index"_s},
        {"a link to itself",
         [](const IndexHarness &harness) { ASSERT_TRUE(QFile::link(harness.folder(), harness.folder())); },
         u"index is a symbolic link: searching without an index"_s},
        {"a lock that is a folder",
         [](const IndexHarness &harness) { ASSERT_TRUE(QDir().mkpath(harness.folder() + u"/lock"_s)); },
         u"lock: "_s + QString::fromLocal8Bit(std::strerror(EISDIR))},
        {"a lock that is a link",
         [](const IndexHarness &harness) {
             ASSERT_TRUE(QDir().mkpath(harness.folder()));
             // The target does not exist, so an open that followed the link could create a file
             // outside the index folder.
             ASSERT_TRUE(QFile::link(harness.root.filePath(u"elsewhere"_s), harness.folder() + u"/lock"_s));
         },
         u"lock: it is a symbolic link"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        IndexHarness harness;
        c.prepare(harness);
        const auto index = harness.open();
        EXPECT_FALSE(index->isWritable());
        EXPECT_TRUE(index->problem().endsWith(c.problem)) << index->problem().toStdString();
    }
    IndexHarness harness;
    EXPECT_EQ(harness.open()->problem(), QString());
}

TEST(ContentSearchIndex, NeverReadsAPairThroughALink)
{
    IndexHarness harness;
    harness.writeFile(u"manifest.json"_s, manifestNaming(kStemA, 4, 6));
    const QString outside = harness.root.filePath(u"secret"_s);
    harness.writeFileAt(outside, "secret text");
    for (const auto &extension : {u".txt"_s, u".low"_s})
        ASSERT_TRUE(QFile::link(outside, harness.folder() + u'/' + kStemA + extension));

    const auto index = harness.open();
    // The provider has to be Claude for the key to match the manifest's record; with another key
    // the entry would be missing whatever the files were.
    const auto listed = session(u"/s/a.jsonl"_s, Agent::ProviderType::Claude);
    EXPECT_EQ(textOf(index->entry(listed)), "<none>");
    EXPECT_FALSE(index->isIndexed(listed));
}

TEST(ContentSearchIndex, RemovesOnlyPairFilesNoRecordNames)
{
    IndexHarness harness;
    harness.writeFile(u"manifest.json"_s, manifestNaming(kStemA));
    // Beside the recorded pair, each of these misses one part of the scheme: .bak is no pair
    // extension, x is no stem, and the last stem is in upper case.
    const QStringList kept{kStemA + u".txt"_s, kStemA + u".low"_s, kStemB + u".bak"_s, u"x.txt"_s,
                           kStemC.toUpper() + u".txt"_s};
    for (const auto &name : kept)
        harness.writeFile(name, "abc");
    harness.writeFile(kStemB + u".txt"_s, "orphan");
    harness.writeFile(kStemC + u".low"_s, "a lowered file without its text file");

    const auto index = harness.open();
    EXPECT_EQ(index->manifest().records.size(), 1);
    QStringList expected = kept;
    expected << u"lock"_s << u"manifest.json"_s;
    expected.sort();
    EXPECT_EQ(harness.names(), expected);
}

// The writer still holds the lock when the reader opens, and this is what makes the second index
// read-only. Closing the writer first would leave the lock free for it.
TEST(ContentSearchIndex, ASecondCopyReadsButNeverWrites)
{
    IndexHarness harness;
    const auto writer = harness.open();
    const auto listed = session(u"/s/a.jsonl"_s);
    commitText(*writer, listed, "hello world\n");
    writer->saveManifest();
    const QByteArray manifest = harness.readFile(u"manifest.json"_s);
    harness.writeFile(kStemB + u".txt"_s, "an orphan only a writer removes");

    const auto reader = harness.open();
    EXPECT_FALSE(reader->isWritable());
    EXPECT_EQ(textOf(reader->entry(listed)), "hello world\n");
    EXPECT_FALSE(reader->writeNewFiles("x", listed.key()));

    // Its own builds stay in memory.
    const auto other = session(u"/s/b.jsonl"_s);
    const auto record = commitText(*reader, other, "only here\n");
    EXPECT_TRUE(record.file.isEmpty());
    EXPECT_EQ(textOf(reader->entry(other)), "only here\n");
    reader->saveManifest();
    // An empty set keeps nothing, so on a writer this would delete the recorded pair. On the
    // reader neither the manifest nor the files may change.
    reader->prune({});
    EXPECT_EQ(harness.readFile(u"manifest.json"_s), manifest);
    EXPECT_TRUE(harness.names().contains(kStemB + u".txt"_s));
    EXPECT_EQ(textOf(writer->entry(listed)), "hello world\n");
}

// Until the save, the manifest on disk still names the first pair, and a restart would load it.
// Deleting that pair at commit time would leave a record without files, so its stem waits in
// retired().
TEST(ContentSearchIndex, DeletesAReplacedPairOnlyAfterTheManifestIsSaved)
{
    IndexHarness harness;
    const auto index = harness.open();
    const auto listed = session(u"/s/a.jsonl"_s);
    const auto first = commitText(*index, listed, "first\n");
    index->saveManifest();
    const auto second = commitText(*index, listed, "second\n");

    EXPECT_NE(first.file, second.file);
    EXPECT_EQ(index->retired(), std::vector<QString>{first.file});
    EXPECT_TRUE(harness.names().contains(first.file + u".txt"_s));
    EXPECT_EQ(textOf(index->entry(listed)), "second\n");

    index->saveManifest();
    EXPECT_TRUE(index->retired().empty());
    EXPECT_FALSE(harness.names().contains(first.file + u".txt"_s));
    EXPECT_FALSE(harness.names().contains(first.file + u".low"_s));
    EXPECT_TRUE(harness.names().contains(second.file + u".low"_s));
}

TEST(ContentSearchIndex, AFailedSaveIsTriedAgain)
{
    IndexHarness harness;
    const auto index = harness.open();
    const auto listed = session(u"/s/a.jsonl"_s);
    const auto first = commitText(*index, listed, "first\n");
    index->saveManifest();
    commitText(*index, listed, "second\n");

    // A folder where the manifest goes: the rename over it fails.
    ASSERT_TRUE(QFile::remove(harness.folder() + u"/manifest.json"_s));
    ASSERT_TRUE(QDir().mkpath(harness.folder() + u"/manifest.json/x"_s));
    index->saveManifest();
    // A failed save has to keep both the unsaved mark and the retired stem: clearing either would
    // lose the retry or leave the first pair behind.
    EXPECT_TRUE(index->hasUnsavedChanges());
    EXPECT_EQ(index->retired(), std::vector<QString>{first.file});
    EXPECT_TRUE(harness.names().contains(first.file + u".txt"_s));

    ASSERT_TRUE(QDir(harness.folder() + u"/manifest.json"_s).removeRecursively());
    index->saveManifest();
    EXPECT_FALSE(index->hasUnsavedChanges());
    EXPECT_FALSE(harness.names().contains(first.file + u".txt"_s));
    EXPECT_EQ(ContentSearchIndex::Manifest::decode(harness.readFile(u"manifest.json"_s))->records.size(), 1);
}

TEST(ContentSearchIndex, ABurstOfCommitsSavesOnceLater)
{
    IndexHarness harness;
    const auto index = harness.open();
    for (int number = 0; number < 10; ++number)
        commitText(*index, session(u"/s/%1.jsonl"_s.arg(number)), "text\n");
    // Ten commits ask for one save: the first schedules it with a delay of 30, and the other nine
    // find it pending.
    ASSERT_EQ(harness.saveDelays, std::vector<double>{30});
    EXPECT_FALSE(harness.names().contains(u"manifest.json"_s));

    // Runs the captured save by hand in place of a timer. Once it has run, nothing is pending, so
    // the next commit schedules a second one.
    harness.saves.front()();
    EXPECT_EQ(ContentSearchIndex::Manifest::decode(harness.readFile(u"manifest.json"_s))->records.size(), 10);
    EXPECT_FALSE(index->hasUnsavedChanges());
    commitText(*index, session(u"/s/late.jsonl"_s), "text\n");
    EXPECT_EQ(harness.saveDelays.size(), 2u);
}

// Encoding the manifest of tens of thousands of sessions takes seconds on a loaded machine, and the quit waits for
// the pool that saves on schedule: such a save gives way to the quit, during the encoding too, and leaves the
// manifest to the flush at quit, which saves it whole.
TEST(ContentSearchIndexDeathTest, ASaveOnScheduleGivesWayToTheQuitAndTheFlushSavesIt)
{
    // The quit is once per process: it runs in a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test again from the top in the child, so the child has a
    // harness of its own and removes that folder itself.
    IndexHarness harness;
    EXPECT_EXIT(
        {
            const auto index = harness.open();
            for (int number = 0; number < 300; ++number)
                commitText(*index, session(u"/s/%1.jsonl"_s.arg(number)), "text\n");
            const bool stopped = BackgroundWork::shared().stopAll(std::chrono::seconds(60)).isEmpty();
            harness.saves.front()();
            const bool gaveWay = !harness.names().contains(u"manifest.json"_s) && index->hasUnsavedChanges();
            index->saveManifest();
            const auto saved = ContentSearchIndex::Manifest::decode(harness.readFile(u"manifest.json"_s));
            const bool flushed = saved && saved->records.size() == 300 && !index->hasUnsavedChanges();
            // _Exit runs no destructor, the temporary folder's neither.
            harness.root.remove();
            std::_Exit(stopped && gaveWay && flushed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");

    // Asked during the encoding, not only before it.
    ContentSearchIndex::Manifest manifest;
    for (int number = 0; number < 300; ++number)
        manifest.records.insert(u"claude|/s/%1.jsonl|%1"_s.arg(number), ContentSearchIndex::Record{});
    int asked = 0;
    // The first question gets 1 > 1, false, and the encoder goes on; the second gets 2 > 1, true,
    // and it returns no value. A count of exactly 2 shows that it does not ask again after being
    // told to stop.
    EXPECT_FALSE(manifest.encode([&asked] { return ++asked > 1; }));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(manifest.encode([] { return false; }), manifest.encode());
}

// Unlike a replaced pair, a pruned one does not wait for a save: no saveManifest runs here, yet
// the files are gone right after prune, which takes the keys to keep.
TEST(ContentSearchIndex, PruningForgetsAndDeletesAtOnce)
{
    IndexHarness harness;
    const auto index = harness.open();
    const auto kept = session(u"/s/kept.jsonl"_s);
    const auto gone = session(u"/s/gone.jsonl"_s);
    const auto keptRecord = commitText(*index, kept, "kept\n");
    const auto goneRecord = commitText(*index, gone, "gone\n");

    index->prune({kept.key()});
    EXPECT_FALSE(harness.names().contains(goneRecord.file + u".txt"_s));
    EXPECT_FALSE(index->entry(gone));
    EXPECT_EQ(textOf(index->entry(kept)), "kept\n");

    index->prune({});
    EXPECT_TRUE(index->manifest().records.isEmpty());
    EXPECT_FALSE(index->entry(kept));
    EXPECT_FALSE(harness.names().contains(keptRecord.file + u".low"_s));
}

TEST(ContentSearchIndex, ManifestRecordsRoundTrip)
{
    ContentSearchIndex::Manifest manifest;
    ContentSearchIndex::Record tail;
    tail.file = kStemA;
    // The fraction has more digits than a double holds, so the text form has to keep enough of
    // them to give back the same double.
    tail.sourceModified = 1712345678.123456789;
    tail.sourceSize = 123456789012;
    // The outer two values are 2^64 - 1 and 2^64 - 59. They lie beyond the signed 64-bit range and
    // above 2^53, where a double cannot hold every integer, so a codec that passed them through a
    // double would change them.
    tail.cursor = JSONLCursor{18446744073709551615u, 42, 7, 18446744073709551557u};
    tail.textLength = 40;
    tail.builtAt = 1712345679.5;
    tail.empty = false;
    tail.unfinishedTail = true;
    manifest.records.insert(u"claude|/s/a.jsonl|a"_s, tail);
    ContentSearchIndex::Record whole;
    manifest.records.insert(u"gemini|/s/b.json|b"_s, whole);

    const QByteArray encoded = manifest.encode();
    EXPECT_EQ(encoded.count("unfinishedTail"), 1); // never written as false
    EXPECT_EQ(encoded.count("cursor"), 1);
    const auto decoded = ContentSearchIndex::Manifest::decode(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->version, 4);
    EXPECT_EQ(decoded->records, manifest.records);
}

// A save cut off at each of its steps, and a build cut off before its commit, leave a folder that opens into
// an index whose every record's files are there, holding the old text or the new one.
TEST(ContentSearchIndex, ACrashAtAnyStepLeavesALoadableIndex)
{
    struct Case {
        const char *name;
        std::optional<ContentSearchIndex::SaveStep> crashAt; // none: the crash comes before the save
        QByteArray expected;
    };
    const Case cases[] = {
        {"before the save", std::nullopt, "old\n"},
        {"after encoding", ContentSearchIndex::SaveStep::Encoded, "old\n"},
        {"after the manifest was replaced", ContentSearchIndex::SaveStep::Replaced, "new\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        IndexHarness harness;
        const auto listed = session(u"/s/a.jsonl"_s);
        const auto other = session(u"/s/b.jsonl"_s);
        {
            const auto index = harness.open();
            commitText(*index, listed, "old\n");
            index->saveManifest();
            commitText(*index, listed, "new\n");
            commitText(*index, other, "other\n");
            (void)index->writeNewFiles("a pair written by a build that never committed", listed.key());
            if (c.crashAt) {
                // Returning false at the chosen step ends the save there, as if the process had
                // died; the steps before it go through.
                harness.saveProbe = [&](ContentSearchIndex::SaveStep step) { return step != *c.crashAt; };
                index->saveManifest();
            }
        } // the crash: nothing else runs, and the lock goes with the process

        // The probe refers to the loop's case and would also cut off a save of the reopened index.
        harness.saveProbe = nullptr;
        const auto reopened = harness.open();
        ASSERT_TRUE(reopened->isWritable());
        const auto manifest = reopened->manifest();
        // Crashing before the manifest is replaced leaves one record, the old text of a.jsonl, so
        // 1 pair. Crashing after it leaves two records, the new text and b.jsonl, so 2 pairs.
        // Leftovers such as the old pair or the uncommitted one have to be removed by open.
        int pairs = 0;
        for (const auto &record : manifest.records) {
            EXPECT_TRUE(reopened->filesCover(record));
            pairs += record.file.isEmpty() ? 0 : 1;
        }
        EXPECT_EQ(textOf(reopened->entry(listed)), c.expected);
        // No pair is left that no record names.
        EXPECT_EQ(harness.names().filter(u".txt"_s).size(), pairs);
        EXPECT_EQ(harness.names().filter(u".low"_s).size(), pairs);
    }
}

} // namespace
} // namespace kestrune
