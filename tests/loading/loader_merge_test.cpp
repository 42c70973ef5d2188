#include "loading/data_loader.h"

#include "base/background_work.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Agent::Project;
using Agent::ProviderType;
using Agent::Session;

Session session(const QString &id, double date, ProviderType type = ProviderType::Claude,
                std::optional<QString> lastMessage = std::nullopt, QString file = {})
{
    if (file.isEmpty())
        file = QStringLiteral("/store/%1.jsonl").arg(id);
    return Session(std::move(lastMessage), id, file, QStringLiteral("p"), Date(date), type);
}

Project project(const QString &path, std::vector<Session> sessions = {}, const QString &id = {})
{
    return Project(id.isEmpty() ? path : id, path, nullptr, std::move(sessions), true);
}

QStringList paths(const std::vector<Project> &projects)
{
    QStringList result;
    for (const Project &p : projects)
        result << p.path;
    return result;
}

const Project &at(const QHash<QString, Project> &found, const QString &path)
{
    const auto it = found.constFind(path);
    Q_ASSERT(it != found.cend());
    return *it;
}

QStringList sessionIds(const Project &p)
{
    QStringList result;
    for (const Session &s : p.sessions)
        result << s.id();
    return result;
}

TEST(LoaderOrder, ProjectsByNewestSessionThenPathWithEmptyProjectsLast)
{
    EXPECT_TRUE(DataLoader::ordered({}).empty());

    const auto list = DataLoader::ordered({
        project(QStringLiteral("/z-empty")),
        project(QStringLiteral("/old"), {session("o1", 100)}),
        project(QStringLiteral("/a-empty")),
        // The newest session decides, wherever it stands in the provider's order.
        project(QStringLiteral("/new"), {session("n1", 50), session("n2", 300)}),
        project(QStringLiteral("/tie-b"), {session("b", 200)}),
        project(QStringLiteral("/tie-a"), {session("a", 200)}),
        // An undated session still puts its project before the empty ones.
        project(QStringLiteral("/undated"), {Session(std::nullopt, "u", "/store/u", "p", Date::distantPast(),
                                                     ProviderType::Claude)}),
    });
    EXPECT_EQ(paths(list), (QStringList{"/new", "/tie-a", "/tie-b", "/old", "/undated", "/a-empty", "/z-empty"}));
    EXPECT_EQ(sessionIds(list[0]), (QStringList{"n2", "n1"}));
}

TEST(LoaderOrder, EqualDatesFallBackToKeyTextThenInputOrder)
{
    // "claude|…" sorts before "openai|…" whatever the input order.
    const auto byKind = DataLoader::ordered({project(
        "/p", {session("x", 10, ProviderType::Openai), session("x", 10, ProviderType::Claude)})});
    EXPECT_EQ(byKind[0].sessions[0].providerType(), ProviderType::Claude);
    EXPECT_EQ(byKind[0].sessions[1].providerType(), ProviderType::Openai);

    // Equal date and equal key: the sort is stable.
    const auto same = DataLoader::ordered(
        {project("/p", {session("x", 10, ProviderType::Claude, QStringLiteral("first")),
                        session("x", 10, ProviderType::Claude, QStringLiteral("second"))})});
    EXPECT_EQ(same[0].sessions[0].lastMessage(), QStringLiteral("first"));
}

TEST(LoaderOrder, ComparesTextsByCodePointNotUtf16Unit)
{
    // U+FFFD is below U+1F600, although its UTF-16 unit is above the surrogate that starts U+1F600.
    const QString emoji = QStringLiteral("/\U0001F600");
    const QString replacement = QStringLiteral("/\uFFFD");
    EXPECT_EQ(paths(DataLoader::ordered({project(emoji), project(replacement)})), (QStringList{replacement, emoji}));
    // A prefix sorts first.
    EXPECT_EQ(paths(DataLoader::ordered({project("/ab"), project("/a")})), (QStringList{"/a", "/ab"}));
}

TEST(LoaderMerge, OneProjectPerPathHoldingEveryAgentsSessions)
{
    QHash<QString, Project> found;
    std::vector<QString> orderedPaths;
    const std::vector<DataLoader::Item> items = {
        {Project("codex-id", "/work", nullptr, {}, false), {session("c", 20, ProviderType::Openai)}},
        {Project("/other", "/other", nullptr, {}, false), {session("o", 5)}},
        {project("/work", {}, "claude-id"), {session("a", 10, ProviderType::Claude)}},
    };
    DataLoader::merge(items, found, orderedPaths);
    EXPECT_EQ(orderedPaths, (std::vector<QString>{"/work", "/other"}));
    ASSERT_EQ(found.size(), 2);
    // The first project to arrive for the path stays the list's project.
    EXPECT_EQ(at(found, "/work").id, QStringLiteral("codex-id"));
    EXPECT_EQ(at(found, "/work").sessions.size(), 2u);

    // The scan read their sessions, whatever the providers said of the projects they yielded.
    EXPECT_TRUE(at(found, "/work").sessionsLoaded);
    EXPECT_TRUE(at(found, "/other").sessionsLoaded);

    // The same items again change nothing: no session is listed twice.
    DataLoader::merge(items, found, orderedPaths);
    EXPECT_EQ(orderedPaths.size(), 2u);
    EXPECT_EQ(at(found, "/work").sessions.size(), 2u);

    const auto list = DataLoader::workingList(orderedPaths, found);
    EXPECT_EQ(paths(list), (QStringList{"/work", "/other"}));
    EXPECT_EQ(sessionIds(list[0]), (QStringList{"c", "a"}));
    // A path without a project is skipped.
    const std::vector<QString> withMissing = {"/missing", "/other"};
    EXPECT_EQ(paths(DataLoader::workingList(withMissing, found)), (QStringList{"/other"}));

    // The working list itself, when nothing needs it after: the same list, its projects moved out.
    const auto moved = DataLoader::workingList(orderedPaths, std::move(found));
    EXPECT_EQ(paths(moved), (QStringList{"/work", "/other"}));
    EXPECT_EQ(sessionIds(moved[0]), (QStringList{"c", "a"}));
    EXPECT_TRUE(found.isEmpty());
}

// Windows ignores a drive letter's case, and agents write it either way.
TEST(LoaderMerge, WindowsDriveLettersInEitherCaseAreOneProject)
{
    QHash<QString, Project> found;
    std::vector<QString> orderedPaths;
    const std::vector<DataLoader::Item> items = {
        {project(R"(C:\Users\me\app)"), {session("a", 10, ProviderType::Claude)}},
        {project(R"(c:\Users\me\app)"), {session("c", 20, ProviderType::Openai)}},
        {project("/home/c:/app"), {session("p", 5)}},
        {project("/home/C:/app"), {session("q", 5)}},
    };
    DataLoader::merge(items, found, orderedPaths);
    const auto list = DataLoader::workingList(orderedPaths, found);
    ASSERT_EQ(list.size(), 3u) << "a POSIX path keeps its case";
    EXPECT_EQ(list[0].path, QStringLiteral(R"(C:\Users\me\app)")) << "the first to arrive names it";
    EXPECT_EQ(sessionIds(list[0]), (QStringList{"c", "a"}));

    // A saved list written before the merge still finds its live project.
    const std::vector<Project> seed = {project(R"(c:\Users\me\app)", {session("old", 1)})};
    const auto overlaid = DataLoader::overlaySeed(list, seed);
    EXPECT_EQ(overlaid.size(), 3u);
}

TEST(LoaderMerge, SessionListedTwiceTakesTheLaterFileAndDateAndTheBetterPreview)
{
    const std::optional<QString> none;
    const QString command = QStringLiteral("/compact");
    const QString prompt = QStringLiteral("fix the parser");
    const QString later = QStringLiteral("scan prompt");
    struct Case {
        const char *name;
        std::optional<QString> listed;
        std::optional<QString> arriving;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"command replaced by a prompt", command, later, later},
        {"prompt kept", prompt, later, prompt},
        {"command kept when the scan has none", command, none, command},
        {"absent filled", none, later, later},
        {"both absent", none, none, none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QHash<QString, Project> found;
        std::vector<QString> orderedPaths;
        // "/h/./s.jsonl" and "/h/s.jsonl" standardise alike: one key, two spellings of the file.
        const std::vector<DataLoader::Item> items = {
            {project("/p", {}, "history"), {session("s", 10, ProviderType::Claude, c.listed, "/h/./s.jsonl")}},
            {project("/p", {}, "scan"), {session("s", 99, ProviderType::Claude, c.arriving, "/h/s.jsonl")}},
        };
        DataLoader::merge(items, found, orderedPaths);
        ASSERT_EQ(at(found, "/p").sessions.size(), 1u);
        const Session &merged = at(found, "/p").sessions[0];
        EXPECT_EQ(merged.lastMessage(), c.expected);
        EXPECT_EQ(merged.filePath(), QStringLiteral("/h/s.jsonl"));
        EXPECT_EQ(merged.lastModified(), Date(99));
        EXPECT_EQ(at(found, "/p").id, QStringLiteral("history"));
    }
}

TEST(LoaderOverlay, SavedProjectsStayUntilLiveOnesReplaceThem)
{
    const std::vector<Project> live = {project("/b", {session("b", 5)}), project("/a", {session("a1", 1)})};
    // Without a seed the list comes back as given, not re-ordered.
    EXPECT_EQ(paths(DataLoader::overlaySeed(live, std::nullopt)), (QStringList{"/b", "/a"}));

    const std::vector<Project> seed = {
        project("/gone", {session("g", 3)}),
        // Saved sessions of a live project: one it already has, one its scan has not reached yet.
        project("/a", {session("a1", 1, ProviderType::Claude, QStringLiteral("saved")), session("a2", 9)}, "saved-a"),
    };
    const auto overlay = DataLoader::overlaySeed(live, seed);
    EXPECT_EQ(paths(overlay), (QStringList{"/a", "/b", "/gone"}));
    EXPECT_EQ(overlay[0].id, QStringLiteral("/a")); // the live project, not the saved one
    EXPECT_EQ(sessionIds(overlay[0]), (QStringList{"a2", "a1"}));
    EXPECT_EQ(overlay[0].sessions[1].lastMessage(), std::nullopt); // the live session, shown once
}

// A load's thread makes lists of tens of thousands of sessions while the quit waits for it: once the quit has
// begun each list stops at the next project, cut short, and the load drops it.
TEST(LoaderListsDeathTest, StopAtTheNextProjectOnceTheQuitHasBegun)
{
    // The quit is once per process: it runs in a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<Project> unordered = {project("/a", {session("old", 1), session("new", 2)}), project("/b")};
    QHash<QString, Project> found;
    std::vector<QString> orderedPaths;
    DataLoader::merge(std::vector<DataLoader::Item>{{unordered[0], unordered[0].sessions}}, found, orderedPaths);
    EXPECT_EXIT(
        {
            const bool stopped = BackgroundWork::shared().stopAll(std::chrono::seconds(60)).isEmpty();
            const bool copyCut = DataLoader::workingList(orderedPaths, found).empty();
            const bool orderCut = sessionIds(DataLoader::ordered(unordered).front()) == (QStringList{"old", "new"});
            const bool overlayCut = DataLoader::overlaySeed(unordered, unordered).empty();
            std::_Exit(stopped && copyCut && orderCut && overlayCut ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kestrune
