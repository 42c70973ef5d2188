/*
 * Drives the inspector through loads whose git answers come from a fake, and once through a real
 * repository, then reads its labels, file list and diff. A load runs the commitDiff service on a
 * pool thread, where the fake can hold the answer back; the result reaches the widget through the
 * test's event loop, which the tests run by waiting for loadFinished. Held hashes and the answer
 * function must therefore be set before the load that uses them. The fixture's teardown lets go of
 * what is still held and waits for the pool before its members are destroyed.
 */
#include "app/commit_inspector.h"

#include "app/clamped_label.h"
#include "app/commit_file_list.h"
#include "app/diff_text_view.h"
#include "app/hover_button.h"
#include "base/blocking_pool.h"
#include "base/pool_task.h"
#include "links/diff_text.h"

#include "../git_repository.h"
#include "../one_core_global_pool.h"

#include <QSignalSpy>
#include <QSplitter>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

using namespace kestrune;

namespace {

using Answer = Result<CommitDiff, Git::Failure>;

// git as the test wants it: answers per hash, optionally held back until released. The hashes to hold are
// named before any load starts; the answers wait on atomics, which ThreadSanitizer orders by itself (a mutex
// taken by this test's main thread went unseen by it).
struct FakeGit {
    static constexpr std::size_t kSlots = 4;
    std::array<QString, kSlots> heldSha;
    std::array<std::atomic<bool>, kSlots> held{};
    // Slots are taken in order and not given back by a release, so one fixture can hold at most
    // kSlots times.
    std::size_t holding = 0;
    std::atomic<int> runs = 0;
    std::function<Answer(const QString &sha)> answer;

    Answer run(const QString &sha)
    {
        // Counted before the wait, so a test can see that a run has started while its answer is
        // still held.
        ++runs;
        for (std::size_t slot = 0; slot < holding; ++slot) {
            while (heldSha[slot] == sha && held[slot])
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return answer(sha);
    }
    void hold(const QString &sha)
    {
        // at() throws on a fifth hold, before the unchecked index into held on the next line is
        // reached.
        heldSha.at(holding) = sha;
        held[holding++] = true;
    }
    void release(const QString &sha)
    {
        // Clears each slot that carries the hash, so one release is enough for a hash held twice.
        // The slot keeps its hash, and later runs of it pass straight through.
        for (std::size_t slot = 0; slot < holding; ++slot) {
            if (heldSha[slot] == sha)
                held[slot] = false;
        }
    }
    void releaseAll()
    {
        for (auto &slot : held)
            slot = false;
    }
    int runCount() const { return runs; }
};

// Sets neither date nor body: the test of a commit without files relies on that when it expects
// the author alone in the meta label and a hidden body label.
CommitDiff commitNamed(const QString &sha, std::size_t files = 1)
{
    CommitDiff diff;
    diff.sha = sha;
    diff.author = QStringLiteral("Ada Lovelace");
    diff.subject = QStringLiteral("Subject of ") + sha;
    for (std::size_t i = 0; i < files; ++i) {
        CommitDiff::File file;
        file.path = QStringLiteral("src/file%1.c").arg(i);
        file.additions = 1;
        // An added line has no old number, only the new number 1, and it agrees with the file's
        // count of one addition.
        file.lines = {{CommitDiff::Line::Kind::Added, QStringLiteral("+x"), std::nullopt, 1}};
        diff.files.push_back(file);
    }
    return diff;
}

class CommitInspectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        git.answer = [](const QString &sha) -> Answer { return commitNamed(sha); };
        CommitInspector::Services services;
        // The repository is ignored, so the fake gives the same answer in all of them; only the
        // run count shows that another repository caused another run.
        services.commitDiff = [this](const QString &sha, const QString &) { return git.run(sha); };
        services.copyToClipboard = [this](const QString &text) { copied.push_back(text); };
        inspector = std::make_unique<CommitInspector>(services);
        inspector->resize(480, 700);
        inspector->show();
    }

    void TearDown() override
    {
        // Answers still held would keep their pool threads waiting for ever; the pool's tasks call into this
        // fixture's git, so they end before it goes.
        git.releaseAll();
        waitForTasks(blockingPool());
    }

    // The spy exists before the load starts, so the signal cannot be missed. A timeout ends only
    // this helper: ASSERT_TRUE returns from it, and the calling test goes on to its own checks.
    void loadAndWait(const QString &sha, const QString &repository = QStringLiteral("/srv/repo"))
    {
        QSignalSpy finished(inspector.get(), &CommitInspector::loadFinished);
        inspector->load(sha, repository);
        ASSERT_TRUE(finished.wait(10000));
    }

    FakeGit git;
    std::vector<QString> copied;
    // Declared last and so destroyed first, while git and copied, which its services reach through
    // the fixture, still exist.
    std::unique_ptr<CommitInspector> inspector;
};

TEST_F(CommitInspectorTest, ACommitOfARealRepository)
{
    if (!kestrune::testing::GitRepository::available())
        GTEST_SKIP() << "git is not installed";
    kestrune::testing::GitRepository repository;
    repository.init();
    repository.write("src/core/modified.c", "keep\nthis\n");
    repository.write("docs/deleted.md", "gone\n");
    repository.write("docs/a.md", "same\ncontent\n");
    // The length is given because the data starts with a zero byte, at which a plain string would
    // end and leave the file empty. That byte is also what makes git treat the file as binary.
    repository.write("logo.bin", QByteArray("\x00\x01\x02", 3));
    repository.commitAll("root");
    repository.write("src/core/modified.c", "keep\nthat\n\tindented\n");
    repository.git({"rm", "-q", "docs/deleted.md"});
    // The content stays the same, so git can pair the two paths as a rename, which adds nothing to
    // the line counts.
    repository.git({"mv", "docs/a.md", "docs/b.md"});
    repository.write("logo.bin", QByteArray("\x00\x03\x02", 3));
    QByteArray big;
    for (int i = 1; i <= 1000; ++i)
        big += "line " + QByteArray::number(i) + '\n';
    repository.write("big.txt", big);
    const QString sha = repository.commitAll("Add, modify, delete, rename\n\nWhy it was done.");

    CommitInspector::Services services = CommitInspector::Services::standard();
    // Only the clipboard is replaced; commitDiff stays the standard service and runs the real git.
    services.copyToClipboard = [this](const QString &text) { copied.push_back(text); };
    CommitInspector real(services);
    real.resize(480, 700);
    real.show();
    QSignalSpy finished(&real, &CommitInspector::loadFinished);
    // Asks with twelve characters of the hash. The copy button gives the whole hash at the end,
    // which can therefore only come from the loaded commit and not from the request.
    real.load(sha.left(12), repository.path());
    ASSERT_TRUE(finished.wait(30000));

    ASSERT_TRUE(real.diff()) << real.statusLabel().text().toStdString();
    EXPECT_EQ(real.shaLabel().text(), sha.left(10));
    EXPECT_EQ(real.subjectLabel().text(), "Add, modify, delete, rename");
    EXPECT_FALSE(real.bodyLabel().isHidden());
    EXPECT_EQ(real.bodyLabel().toolTip(), "Why it was done.");
    EXPECT_TRUE(real.metaLabel().text().startsWith(QStringLiteral("Ada Lovelace \u00B7 ")));
    // big.txt adds 1000 lines and modified.c adds 2, which makes 1002; modified.c and deleted.md
    // lose one line each. The rename and the binary file count as files but add no lines.
    EXPECT_EQ(real.summaryLabel().text(), "5 FILES CHANGED  +1002 -2");
    EXPECT_TRUE(real.statusLabel().isHidden());

    const auto &files = real.filesList();
    ASSERT_EQ(files.fileCount(), 5);
    EXPECT_EQ(files.selectedRow(), 0);
    // Looked up by name, so the test does not depend on the order in which the files are listed.
    // The five names differ, and emplace would keep only the first of two equal ones.
    std::map<QString, CommitPresentation::FileRow> rows;
    for (int i = 0; i < files.fileCount(); ++i)
        rows.emplace(files.fileRow(i).name, files.fileRow(i));
    EXPECT_EQ(rows.at("b.md").toolTip, QStringLiteral("docs/a.md \u2192 docs/b.md"));
    EXPECT_EQ(rows.at("b.md").letter, u'R');
    EXPECT_TRUE(rows.at("logo.bin").binary);
    EXPECT_EQ(rows.at("modified.c").additions, "+2");
    EXPECT_EQ(rows.at("modified.c").deletions, "-1");

    // Only the selected file's text is built: selecting another replaces it.
    for (int i = 0; i < files.fileCount(); ++i) {
        real.filesList().selectRow(i);
        const auto &text = real.diffView().text();
        const auto &name = files.fileRow(i).name;
        if (name == "big.txt") {
            ASSERT_TRUE(text.attributesAt(text.length() - 1).diffGutter);
            // The last line of big.txt is number 1000, so the number column must have room for
            // four digits.
            EXPECT_EQ(text.attributesAt(text.length() - 1).diffGutter->columnWidth, DiffText::columnWidth(4));
        } else if (name == "modified.c") {
            // The tab in the file is shown as four spaces after the plus sign.
            EXPECT_TRUE(text.string().contains(QStringLiteral("+    indented\n")));
        } else if (name == "logo.bin") {
            EXPECT_EQ(text.string(), QStringLiteral("Binary file \u2013 no text diff\n"));
        }
    }

    real.copyButton().click();
    EXPECT_EQ(copied, std::vector<QString>{sha}) << "the whole hash, although the label shows ten characters";
}

TEST_F(CommitInspectorTest, OnlyTheNewestRequestIsShown)
{
    // Both are held before the first load, so neither answer can arrive until the test chooses,
    // and the older one can be made to come first.
    git.hold(QStringLiteral("aaaaaaa"));
    git.hold(QStringLiteral("bbbbbbb"));
    QSignalSpy finished(inspector.get(), &CommitInspector::loadFinished);
    inspector->load(QStringLiteral("aaaaaaa"), QStringLiteral("/srv/repo"));
    inspector->load(QStringLiteral("bbbbbbb"), QStringLiteral("/srv/repo"));
    EXPECT_EQ(inspector->shaLabel().text(), "bbbbbbb");

    git.release(QStringLiteral("aaaaaaa"));
    // loadFinished comes for an outdated answer too. Waiting for it shows that A's answer has
    // arrived, so the checks below do not pass merely because it is still on its way.
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_FALSE(inspector->diff()) << "A's answer is dropped";
    EXPECT_TRUE(inspector->isLoading()) << "the spinner runs on for B";
    EXPECT_TRUE(inspector->subjectLabel().isHidden());

    git.release(QStringLiteral("bbbbbbb"));
    // The wait is for a further signal, not for the one already recorded, so the same spy serves
    // for both answers.
    ASSERT_TRUE(finished.wait(10000));
    ASSERT_TRUE(inspector->diff());
    EXPECT_EQ(inspector->diff()->sha, "bbbbbbb");
    EXPECT_FALSE(inspector->isLoading());
    EXPECT_EQ(inspector->subjectLabel().text(), "Subject of bbbbbbb");
}

// On one core a git run on Qt's global pool would take its only thread, and the inspector's own painting would
// wait for the run to end.
TEST_F(CommitInspectorTest, AGitRunLeavesThePaintingThreadsFree)
{
    // In place before the load and kept until the test ends, so the git run starts and finishes
    // under the one-thread limit.
    const kestrune::testing::OneCoreGlobalPool oneCore;
    git.hold(QStringLiteral("aaaaaaa"));
    QSignalSpy finished(inspector.get(), &CommitInspector::loadFinished);
    inspector->load(QStringLiteral("aaaaaaa"), QStringLiteral("/srv/repo"));
    // Without the event loop, whose painting would wait for the thread asked about; the bound only ends a wait that
    // would never end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (git.runCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(git.runCount(), 1) << "the git run did not start";
    // The answer is still held here, so the fill has to run while the git run occupies its thread.
    EXPECT_TRUE(oneCore.runsAFill());

    git.release(QStringLiteral("aaaaaaa"));
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(inspector->subjectLabel().text(), "Subject of aaaaaaa");
}

TEST_F(CommitInspectorTest, ARequestIsNeverRepeatedAndAnErrorStays)
{
    git.answer = [](const QString &sha) -> Answer {
        return Git::Failure::failed(sha + QStringLiteral(" is not a commit in ~/src"));
    };
    loadAndWait(QStringLiteral("aaaaaaa"));
    EXPECT_EQ(inspector->statusLabel().text(), "aaaaaaa is not a commit in ~/src");
    EXPECT_FALSE(inspector->statusLabel().isHidden());
    // A failure leaves the header with hash and close button, and hides what needs a loaded
    // commit: the split and the copy button.
    EXPECT_TRUE(inspector->split().isHidden());
    EXPECT_TRUE(inspector->copyButton().isHidden());
    EXPECT_FALSE(inspector->closeButton().isHidden());
    EXPECT_EQ(inspector->shaLabel().text(), "aaaaaaa");

    // The same hash and repository start nothing, even after a failure. No event loop runs between
    // this call and the checks, so isLoading would still be true if a load had begun.
    inspector->load(QStringLiteral("aaaaaaa"), QStringLiteral("/srv/repo"));
    EXPECT_EQ(git.runCount(), 1);
    EXPECT_EQ(inspector->statusLabel().text(), "aaaaaaa is not a commit in ~/src");
    EXPECT_FALSE(inspector->isLoading());

    // The same hash in another repository is another request.
    loadAndWait(QStringLiteral("aaaaaaa"), QStringLiteral("/srv/other"));
    EXPECT_EQ(git.runCount(), 2);

    git.answer = [](const QString &) -> Answer { return Git::Failure::noGit(); };
    // A hash not asked for before, so the request cannot be taken for a repeated one and the new
    // answer is really fetched.
    loadAndWait(QStringLiteral("ccccccc"));
    EXPECT_EQ(inspector->statusLabel().text(), "git was not found. Install git (sudo apt install git) to see commits.");
}

TEST_F(CommitInspectorTest, ACommitWithoutFilesBodyOrDate)
{
    git.answer = [](const QString &sha) -> Answer { return commitNamed(sha, 0); };
    loadAndWait(QStringLiteral("aaaaaaa"));
    EXPECT_EQ(inspector->summaryLabel().text(), "0 FILES CHANGED  +0 -0");
    // With no files there is no row to select, which the list reports as -1, and the diff stays
    // empty.
    EXPECT_EQ(inspector->filesList().selectedRow(), -1);
    EXPECT_TRUE(inspector->diffView().text().isEmpty());
    EXPECT_TRUE(inspector->bodyLabel().isHidden());
    EXPECT_EQ(inspector->metaLabel().text(), "Ada Lovelace");
    EXPECT_TRUE(inspector->statusLabel().isHidden());

    int closed = 0;
    inspector->onClose = [&] { ++closed; };
    inspector->closeButton().click();
    EXPECT_EQ(closed, 1);
    inspector->copyButton().click();
    EXPECT_EQ(copied, std::vector<QString>{"aaaaaaa"});
}

TEST_F(CommitInspectorTest, TheDividerWaitsForRoomAndIsPlacedOncePerCommit)
{
    // So many rows need more height than the list's share of the split, so the share decides where
    // the divider goes.
    git.answer = [](const QString &sha) -> Answer { return commitNamed(sha, 200); };
    inspector->resize(480, 200); // the split is 120 high or less under the header
    loadAndWait(QStringLiteral("aaaaaaa"));
    ASSERT_LE(inspector->split().height(), 120);
    const int before = inspector->split().sizes().value(0);

    inspector->resize(480, 900);
    // Lets the layout work that follows the resize take place before the sizes are read.
    QCoreApplication::processEvents();
    const int height = inspector->split().height();
    ASSERT_GT(height, 120);
    const int placed = inspector->split().sizes().value(0);
    EXPECT_NE(placed, before);
    // The list gets four tenths of the split: 280 of a height of 700, for example, with one pixel
    // allowed for rounding.
    EXPECT_NEAR(placed, 0.4 * height, 1);

    inspector->resize(480, 1000);
    QCoreApplication::processEvents();
    EXPECT_EQ(inspector->split().sizes().value(0), placed) << "the list keeps its height; the diff takes the change";
}

} // namespace
