/*
 * Runs global searches over made-up projects and checks what is delivered, in which order and up
 * to which cap. The fixture's add() fills the projects and, if given a text, the index; search()
 * then gathers candidates, derives their metadata, parses the query and calls run, which reports
 * through a Sink. Recorder is the other end of that Sink and keeps each delivery for the checks. A
 * query with too little text yields one listing; otherwise metadata hits come first, then batches
 * of text hits, then the closing counts, unless the run turns stale.
 */
#include "search/global_search.h"

#include "search_test_support.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <atomic>

namespace kestrune {
namespace {

using namespace Qt::StringLiterals;
using GlobalSearch::Candidate;
using testing::commitText;
using testing::IndexHarness;

// Records what a run delivers, in order.
struct Recorder {
    std::vector<QString> events;
    std::vector<QString> listed;
    std::vector<QString> metadata;
    std::vector<std::vector<QString>> batches;
    std::vector<GlobalSearch::ContentMatch> matches;
    // Unset until the end arrives, so a test can tell a run that stopped early from one that
    // finished with zero counts.
    std::optional<std::pair<qsizetype, qsizetype>> finished;
    std::function<bool()> current = [] { return true; };

    // The callbacks hold a pointer to this Recorder, so it has to stay in place and alive while a
    // run uses the sink. They fill plain vectors without a lock, which needs a run to deliver one
    // call at a time; isCurrent is different, as scan threads read it too.
    GlobalSearch::Sink sink()
    {
        GlobalSearch::Sink sink;
        sink.isCurrent = [this] { return current(); };
        sink.listing = [this](std::vector<Candidate> found) {
            events.push_back(u"listing"_s);
            for (const auto &candidate : found)
                listed.push_back(candidate.session.id());
        };
        sink.metadata = [this](std::vector<Candidate> found) {
            events.push_back(u"metadata"_s);
            for (const auto &candidate : found)
                metadata.push_back(candidate.session.id());
        };
        sink.content = [this](std::vector<GlobalSearch::ContentMatch> batch) {
            events.push_back(u"content"_s);
            batches.emplace_back();
            for (const auto &match : batch) {
                batches.back().push_back(match.candidate.session.id());
                matches.push_back(match);
            }
        };
        sink.finished = [this](qsizetype unindexed, qsizetype total) {
            events.push_back(u"finished"_s);
            finished = std::pair(unindexed, total);
        };
        return sink;
    }

    [[nodiscard]] std::vector<QString> contentIds() const
    {
        std::vector<QString> ids;
        for (const auto &batch : batches)
            ids.insert(ids.end(), batch.begin(), batch.end());
        return ids;
    }
};

class GlobalSearchRun : public ::testing::Test {
protected:
    IndexHarness harness;
    std::shared_ptr<ContentSearchIndex> index = harness.open();
    std::vector<Agent::Project> projects;
    QThreadPool scans;
    GlobalSearch::RunOptions options;

    void SetUp() override
    {
        // More than one thread, so texts can be scanned side by side and the order of the hits has
        // to be restored by the run.
        scans.setMaxThreadCount(3);
        options.pause = {};
        options.scanPool = &scans;
    }

    // A session of the project at path, id `id`, newer for larger `age`-less numbers; text is indexed unless absent.
    void add(const QString &projectPath, const QString &id, double modified, const std::optional<QByteArray> &text,
             const QString &lastMessage = u"a prompt"_s)
    {
        auto found = std::find_if(projects.begin(), projects.end(),
                                  [&](const Agent::Project &project) { return project.path == projectPath; });
        if (found == projects.end()) {
            projects.emplace_back(projectPath, projectPath);
            // emplace_back may move the vector's storage, which leaves the earlier iterator
            // invalid.
            found = projects.end() - 1;
        }
        const Agent::Session session(lastMessage, id, projectPath + u'/' + id + u".jsonl"_s, projectPath,
                                     Date(modified), Agent::ProviderType::Claude);
        found->sessions.push_back(session);
        // Empty bytes are still a text and get committed; only an absent one leaves the session
        // unindexed.
        if (text)
            commitText(*index, session, *text);
    }

    Recorder search(const QString &query, std::function<bool()> current = {})
    {
        const auto candidates = GlobalSearch::gatherSessionPairs(projects);
        const auto blobs = GlobalSearch::metadataBlobs(candidates);
        Recorder recorder;
        if (current)
            recorder.current = std::move(current);
        // The recorder is read as soon as this returns, so run has to deliver everything before it
        // does.
        GlobalSearch::run(candidates, blobs, GlobalSearch::parseQuery(query), *index, recorder.sink(), options);
        return recorder;
    }
};

TEST(GlobalSearchQuery, SplitsTextAndProjectTokens)
{
    struct Case {
        const char *name;
        QString query;
        GlobalSearch::ParsedQuery parsed;
    };
    // Tokens are lowered, keep their order and may repeat, while the text keeps its case and has
    // runs of blanks reduced to one space. In the first case the two spaces after Rename become
    // one and Billing-API becomes billing-api.
    const Case cases[] = {
        {"words and a token", u"Rename  the Parser proj:Billing-API"_s, {u"Rename the Parser"_s, {u"billing-api"_s}}},
        {"any case of the prefix", u"PROJ:Foo\tbar"_s, {u"bar"_s, {u"foo"_s}}},
        {"the long prefix", u"project:Web x project:web"_s, {u"x"_s, {u"web"_s, u"web"_s}}},
        {"a bare prefix is dropped", u"proj: fix"_s, {u"fix"_s, {}}},
        {"only blanks", u" \t \n"_s, {QString(), {}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GlobalSearch::parseQuery(c.query), c.parsed);
    }
}

TEST_F(GlobalSearchRun, ListsTheNewestSessionsOfTheProjectsOfAllTokens)
{
    add(u"/src/web-api"_s, u"old"_s, 10, std::nullopt);
    add(u"/src/web-api"_s, u"new"_s, 30, std::nullopt);
    add(u"/src/web-app"_s, u"app"_s, 20, std::nullopt);
    add(u"/src/billing"_s, u"bill"_s, 40, std::nullopt);
    for (int number = 0; number < 45; ++number)
        add(u"/src/many"_s, u"m%1"_s.arg(number), 100 + number, std::nullopt);

    auto recorder = search(u"proj:web x"_s); // one character of text: a listing
    EXPECT_EQ(recorder.events, std::vector<QString>{u"listing"_s});
    EXPECT_EQ(recorder.listed, (std::vector<QString>{u"new"_s, u"app"_s, u"old"_s}));
    // Tokens narrow each other: web-app contains web but not api, so only the two web-api sessions
    // stay.
    EXPECT_EQ(search(u"proj:WEB proj:api"_s).listed, (std::vector<QString>{u"new"_s, u"old"_s}));
    EXPECT_TRUE(search(u"proj:nothing"_s).listed.empty());
    const auto many = search(u"proj:many"_s).listed;
    ASSERT_EQ(many.size(), 40u);
    EXPECT_EQ(many.front(), u"m44"_s);
}

TEST_F(GlobalSearchRun, FindsMetadataFirstThenTextInCandidateOrder)
{
    add(u"/src/parser"_s, u"p1"_s, 50, "parser text here\n");
    add(u"/src/other"_s, u"o1"_s, 60, "we fixed the PARSER twice, the parser\nand then\n\nmore\n");
    add(u"/src/other"_s, u"o2"_s, 40, "nothing\n", u"Parser prompt"_s);
    add(u"/src/other"_s, u"o3"_s, 30, "a parser line\n");
    add(u"/src/other"_s, u"o4"_s, 20, "no match\n");

    const auto recorder = search(u"Parser"_s);
    EXPECT_EQ(recorder.events.front(), u"metadata"_s);
    EXPECT_EQ(recorder.events.back(), u"finished"_s);
    // The project path and the last message give metadata hits, which the text pass does not repeat.
    EXPECT_EQ(recorder.metadata, (std::vector<QString>{u"p1"_s, u"o2"_s}));
    // p1 has the word in its text as well, but it was a metadata hit already. o1 at 60 precedes o3
    // at 30, as candidates run from newest to oldest.
    EXPECT_EQ(recorder.contentIds(), (std::vector<QString>{u"o1"_s, u"o3"_s}));
    // The first hit came alone, at once.
    EXPECT_EQ(recorder.batches.front(), std::vector<QString>{u"o1"_s});
    // The snippet is the line of the match and the one after it, in their original case although
    // matching ignores case.
    EXPECT_EQ(recorder.matches.front().snippet, (SearchSnippet{u"we fixed the PARSER twice, the parser"_s, u"and then"_s}));
    // Five candidates less two metadata hits leave three for the text pass: o1, o3 and o4, each
    // with its text indexed.
    EXPECT_EQ(recorder.finished, std::pair(qsizetype(0), qsizetype(3)));
}

TEST_F(GlobalSearchRun, StopsAtTheCaps)
{
    for (int number = 0; number < 45; ++number)
        add(u"/src/needle-project"_s, u"p%1"_s.arg(number), 1000 + number, std::nullopt);
    // The number is padded to two digits, giving t00 to t34. With 30 hits allowed, the newest run
    // from t34 down to t05.
    for (int number = 0; number < 35; ++number)
        add(u"/src/other"_s, u"t%1"_s.arg(number, 2, 10, QChar(u'0')), 100 + number, "a needle\n");

    const auto recorder = search(u"needle"_s);
    EXPECT_EQ(recorder.metadata.size(), 40u);
    EXPECT_EQ(recorder.metadata.front(), u"p44"_s);
    const auto content = recorder.contentIds();
    ASSERT_EQ(content.size(), 30u);
    EXPECT_EQ(content.front(), u"t34"_s); // the newest 30
    EXPECT_EQ(content.back(), u"t05"_s);
}

TEST_F(GlobalSearchRun, CountsTheCandidatesNotIndexedYet)
{
    add(u"/p"_s, u"a"_s, 50, "alpha\n");
    add(u"/p"_s, u"empty"_s, 40, QByteArray()); // indexed, without text
    add(u"/p"_s, u"w1"_s, 30, std::nullopt);
    add(u"/p"_s, u"w2"_s, 20, std::nullopt);

    const auto recorder = search(u"zulu"_s);
    EXPECT_TRUE(recorder.metadata.empty());
    EXPECT_TRUE(recorder.batches.empty());
    // The session with empty text counts as indexed, so 2 of the 4 candidates are open: w1 and w2.
    EXPECT_EQ(recorder.finished, std::pair(qsizetype(2), qsizetype(4)));
}

TEST_F(GlobalSearchRun, AStaleRunDeliversNothingMore)
{
    for (int number = 0; number < 20; ++number)
        add(u"/p"_s, u"s%1"_s.arg(number), number, "needle\n");

    // Replaced right after the metadata pass: no content pass.
    // Read by the scan threads, set where the batches are delivered.
    std::atomic<bool> replaced = false;
    Recorder recorder;
    recorder.current = [&] { return !replaced; };
    auto sink = recorder.sink();
    const auto metadata = sink.metadata;
    sink.metadata = [&](std::vector<Candidate> found) {
        metadata(std::move(found));
        replaced = true;
    };
    const auto candidates = GlobalSearch::gatherSessionPairs(projects);
    GlobalSearch::run(candidates, GlobalSearch::metadataBlobs(candidates), GlobalSearch::parseQuery(u"needle"_s),
                      *index, sink, options);
    EXPECT_EQ(recorder.events, std::vector<QString>{u"metadata"_s});

    // Replaced after the first content hit: neither the batch gathered since nor the end arrives.
    replaced = false;
    Recorder second;
    second.current = [&] { return !replaced; };
    auto secondSink = second.sink();
    const auto content = secondSink.content;
    secondSink.content = [&](std::vector<GlobalSearch::ContentMatch> batch) {
        content(std::move(batch));
        replaced = true;
    };
    // With an hour between batches, hits after the first cannot go out on time; they are still
    // held back when the run turns stale.
    options.batchInterval = std::chrono::hours(1);
    GlobalSearch::run(candidates, GlobalSearch::metadataBlobs(candidates), GlobalSearch::parseQuery(u"needle"_s),
                      *index, secondSink, options);
    EXPECT_EQ(second.events, (std::vector<QString>{u"metadata"_s, u"content"_s}));
    // All 20 texts match, yet only the hit that came at once is recorded.
    EXPECT_EQ(second.contentIds().size(), 1u);

    // A run that is stale from the start delivers nothing at all.
    EXPECT_TRUE(search(u"needle"_s, [] { return false; }).events.empty());
}

} // namespace
} // namespace kestrune
