/*
 * Checks how aider's Markdown history becomes sessions and messages, first on text alone and then
 * through the provider on a history file in a temporary home. Parsing cuts the text at its start
 * lines, gives each session an id and a byte range, and sorts the lines between into user and
 * assistant messages. The provider tests write the history, list the project, load its sessions
 * and then their transcripts. Sessions and transcripts are read from the file again on each load,
 * so rewriting it between calls changes what an earlier project or session returns.
 */
#include "providers/aider/aider_project_provider.h"

#include "model/provider_registry.h"
#include "providers/aider/aider_history.h"
#include "providers/registry/providers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Holds just what the splitting cases compare; ids are left out, and the model is checked
// separately.
struct Brief {
    MessageRole role;
    QString text;
    bool operator==(const Brief &) const = default;
};

std::vector<Brief> briefs(const std::vector<ChatMessage> &messages)
{
    std::vector<Brief> result;
    for (const auto &message : messages)
        result.push_back({message.role, message.text()});
    return result;
}

// GoogleTest finds this by argument-dependent lookup and prints role and text when a comparison
// fails, instead of raw bytes.
void PrintTo(const Brief &brief, std::ostream *out)
{
    *out << rawValue(brief.role).toStdString() << ": " << brief.text.toStdString();
}

TEST(AiderHistory, SplitsLinesIntoUserAndAssistantMessages)
{
    using R = MessageRole;
    struct Case {
        const char *name;
        QStringList lines;
        std::vector<Brief> expected;
    };
    // Lines are joined first and the result trimmed as a whole. So "  a " and "  b  " between
    // blank lines give "a \n  b": the space after a and the indent of b are inside the text and
    // survive. User lines lose their marker, and a marker with nothing after it still counts as an
    // empty line.
    const Case cases[] = {
        {"two user lines make one message", {"#### fix the bug", "#### in main.py", "Done."},
         {{R::User, "fix the bug\nin main.py"}, {R::Assistant, "Done."}}},
        {"a quote ends the user message and is dropped", {"#### hi", "> Tokens: 1k", "", "hello"},
         {{R::User, "hi"}, {R::Assistant, "hello"}}},
        {"inner blank lines stay, outer ones go", {"", "a", "", "b", ""}, {{R::Assistant, "a\n\nb"}}},
        {"one line is trimmed at both ends", {" \t", "  a b \t", " "}, {{R::Assistant, "a b"}}},
        {"only the outer ends are trimmed", {"\t", "  a ", "  b  ", "\t"}, {{R::Assistant, "a \n  b"}}},
        {"only blanks and quotes", {"", "> note", ">", ""}, {}},
        {"a bare marker adds an empty line", {"#### one", "####", "#### two"}, {{R::User, "one\n\ntwo"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The views point into c.lines, which must outlive them.
        std::vector<QStringView> views(c.lines.cbegin(), c.lines.cend());
        const auto messages = AiderHistory::messages(views);
        EXPECT_EQ(briefs(messages), c.expected);
        for (const auto &message : messages)
            EXPECT_EQ(message.model, message.role == R::Assistant ? std::optional<QString>("aider") : std::nullopt);
    }
}

TEST(AiderHistory, SessionsStartAtTheMarkerAndKeepIdsOfTheirOwn)
{
    // Four start lines but three sessions: the last one holds nothing but a quote, gives no
    // message and is dropped. The line before the first marker belongs to no session. The second
    // start line differs from the first only in outer blanks, which are trimmed, so the two count
    // as equal.
    const QByteArray text = QByteArrayLiteral("lost line before any session\n"
                                        "# aider chat started at 2024-05-01 09:30:00\n"
                                        "#### first\nanswer one\n"
                                        "# aider chat started at  2024-05-01 09:30:00 \t\n"
                                        "#### second\nanswer two\n"
                                        "# aider chat started at 2024-05-02 10:00:00 (pid 7)\n"
                                        "#### third\n"
                                        "# aider chat started at 2024-05-03 08:00:00\n"
                                        "> only a note\n");
    const auto sessions = AiderHistory::parse(text);
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_EQ(sessions[0].id, "2024-05-01 09:30:00");
    EXPECT_EQ(sessions[1].startedAt, "2024-05-01 09:30:00");
    // The start text stays shared; just the id gets a number, beginning with 2 for the second
    // session.
    EXPECT_EQ(sessions[1].id, "2024-05-01 09:30:00 (2)");
    EXPECT_EQ(sessions[1].messages.front().text(), "second");
    // The start line names no zone, so it is read as local time.
    EXPECT_EQ(sessions[0].date, Date::fromDateTime(QDateTime(QDate(2024, 5, 1), QTime(9, 30), Qt::LocalTime)));
    EXPECT_FALSE(sessions[2].date); // extra text after the seconds: dated by the file when listed
    EXPECT_TRUE(AiderHistory::parse("#### no start line\nanswer\n").empty());
    // Each session knows its own lines: the bytes after its start line, up to the next one.
    EXPECT_EQ(text.sliced(sessions[1].begin, sessions[1].end - sessions[1].begin), "#### second\nanswer two");
    EXPECT_EQ(text.sliced(sessions[2].begin, sessions[2].end - sessions[2].begin), "#### third");
}

// A repeated start line numbers its sessions after the line's own text, whatever that holds.
TEST(AiderHistory, RepeatedStartLinesKeepTheirTextInTheirIds)
{
    // Percent signs would be taken for placeholders if the id were built by careless text
    // substitution; "%1" must simply become "%1 (2)" for the second session.
    for (const char *startedAt : {"2024-05-01 09:30:00 %2", "%1", "at 100% load"}) {
        SCOPED_TRACE(startedAt);
        const QByteArray start = QByteArray("# aider chat started at ") + startedAt + "\n";
        const auto sessions = AiderHistory::parse(start + "#### one\n" + start + "#### two\n");
        ASSERT_EQ(sessions.size(), 2u);
        EXPECT_EQ(sessions[0].id.toStdString(), startedAt);
        EXPECT_EQ(sessions[1].id.toStdString(), std::string(startedAt) + " (2)");
    }
}

class AiderProviderTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The registry is global: it has to be filled before makeProvider is called, and TearDown
        // empties it so that later tests start without it.
        installProviders();
        // Claude Code's folder for the project makes it a known project folder.
        m_project = m_home.filePath(QStringLiteral("work/app"));
        QString flattened = m_project;
        // The folder name is the project path with slashes turned into dashes: /tmp/x/work/app
        // becomes -tmp-x-work-app.
        flattened.replace(u'/', u'-');
        ASSERT_TRUE(QDir().mkpath(m_home.filePath(QStringLiteral(".claude/projects/") + flattened)));
        ASSERT_TRUE(QDir().mkpath(m_project));
    }
    void TearDown() override { Agent::installProviderRegistry({}); }

    // Replaces the whole history. A failed ASSERT leaves just this helper, not the test that
    // called it.
    void writeHistory(const QByteArray &bytes)
    {
        QFile file(m_project + QStringLiteral("/.aider.chat.history.md"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    std::vector<Agent::Project> projects()
    {
        std::vector<Agent::Project> found;
        // Other folders the provider may report are left out, so the tests can count on finding
        // one project or none.
        Agent::makeProvider(Agent::ProviderType::Aider, m_home.path())->projects([&](Agent::Project project) {
            if (project.path == m_project)
                found.push_back(std::move(project));
        });
        return found;
    }

    QTemporaryDir m_home;
    QString m_project;
};

TEST_F(AiderProviderTest, SessionsWithTheSameStartLineListAndLoadTheirOwnMessages)
{
    EXPECT_TRUE(projects().empty()); // a known folder without a history is no project
    writeHistory("# aider chat started at 2024-05-01 09:30:00\n#### first\nanswer one\n"
                 "# aider chat started at 2024-05-01 09:30:00\n#### second\nanswer two\n");
    const auto found = projects();
    ASSERT_EQ(found.size(), 1u);
    const auto sessions = found[0].loadSessions();
    ASSERT_EQ(sessions.size(), 2u);
    // Keys must differ although both start lines are identical, or one session would stand in for
    // the other.
    EXPECT_NE(sessions[0].key(), sessions[1].key());
    // Equal dates keep file order.
    EXPECT_EQ(sessions[0].lastMessage(), "first");
    EXPECT_EQ(sessions[1].lastMessage(), "second");

    for (const auto &session : sessions) {
        const auto transcript = Agent::loadTranscript(session, found[0]);
        ASSERT_TRUE(transcript);
        ASSERT_EQ(transcript->size(), 2u);
        // The preview is the user's prompt, "first", and not the answer that follows it.
        EXPECT_EQ(transcript->at(0).text(), session.lastMessage());
        // Numbering restarts in each session, so these ids are unique within one transcript but
        // not across sessions.
        EXPECT_EQ(transcript->at(0).id, "aider#0");
        EXPECT_EQ(transcript->at(1).id, "aider#1");
    }

    // The history was rewritten without the session: an empty transcript, not an error.
    writeHistory("# aider chat started at 2024-06-01 10:00:00\n#### other\n");
    // This session was listed before the rewrite, and its id no longer occurs in the file.
    const auto gone = Agent::loadTranscript(sessions[1], found[0]);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->empty());

    // One byte that is not UTF-8 costs one character, not the file.
    writeHistory("# aider chat started at 2024-06-01 10:00:00\n#### caf\xff\n"
                 "# aider chat started at 2024-06-02 10:00:00\n#### fine\n");
    const auto damaged = found[0].loadSessions();
    // The newer session comes first, so the damaged one from June 1 is at index 1.
    ASSERT_EQ(damaged.size(), 2u);
    EXPECT_EQ(damaged[1].lastMessage(), QStringLiteral("caf\uFFFD"));
    const auto loaded = Agent::loadTranscript(damaged[1], found[0]);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ(loaded->front().text(), QStringLiteral("caf\uFFFD"));
}

} // namespace
} // namespace kestrune
