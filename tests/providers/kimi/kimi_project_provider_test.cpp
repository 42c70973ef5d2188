/*
 * Checks how the Kimi session index, state files and event logs turn into projects, sessions and
 * messages. The index names a session folder and its working folder on each line, and the provider
 * groups the first by the second. A session then needs its event log, while state.json can add a
 * title and a date. The last tests pass log bytes straight to KimiSession, which gathers streamed
 * assistant pieces into one turn until a shown user message or the end of the log closes it.
 */
#include "providers/kimi/kimi_project_provider.h"

#include "providers/kimi/kimi_session.h"
#include "../scratch_home.h"

#include <gtest/gtest.h>

#include <map>

namespace kestrune {
namespace {

using testing::ScratchHome;

// The session id is the same on each line made here, so telling sessions apart has to rest on
// their folders. Both values go into the JSON unescaped.
QByteArray indexLine(const QString &sessionDir, const char *workDir)
{
    return R"({"sessionId":"x","sessionDir":")" + sessionDir.toUtf8() + R"(","workDir":")" + workDir + "\"}\n";
}

TEST(KimiProjectProvider, GroupsIndexedSessionsByWorkingFolder)
{
    ScratchHome home;
    const QString a = home.makeFolder(QStringLiteral("s/a"));
    const QString b = home.makeFolder(QStringLiteral("s/b"));
    const QString c = home.makeFolder(QStringLiteral("s/c"));
    // The first listing of a session decides its project: b comes back with a trailing slash under
    // /v, is recognised, and /v gets no project. A line without a workDir and one that is not JSON
    // are passed over without ending the read.
    home.write(QStringLiteral(".kimi-code/session_index.jsonl"),
               indexLine(a, "/w") + indexLine(b, "/w") + indexLine(c, "/w/")
                   // Listed again (under any folder, in another spelling): still one session.
                   + indexLine(a, "/w") + indexLine(b + u'/', "/v")
                   // Relative folders would be read against the program's own folder.
                   + indexLine(QStringLiteral("s/a"), "/w") + indexLine(QStringLiteral("~/s/a"), "/w")
                   + R"({"sessionDir":")" + a.toUtf8() + "\"}\n" + "not json\n");

    std::map<QString, std::vector<QString>> found;
    for (const Agent::Project &project : KimiProjectProvider(home.path()).allProjects()) {
        EXPECT_EQ(project.path, project.id);
        // The assignment below would replace an earlier entry, so a second project with the same
        // id has to be noticed before it.
        EXPECT_EQ(found.count(project.id), 0u);
        found[project.id] = project.readerAs<KimiProject>()->sessionDirs();
    }
    // Working folders are compared as written, so /w and /w/ stay two projects, although a
    // trailing slash makes no difference to a session folder.
    const std::map<QString, std::vector<QString>> expected{{QStringLiteral("/w"), {a, b}}, {QStringLiteral("/w/"), {c}}};
    EXPECT_EQ(found, expected);
    // A home without an index gives an empty list, not an error.
    EXPECT_TRUE(KimiProjectProvider(home.filePath(QStringLiteral("none"))).allProjects().empty());
}

TEST(KimiProject, SessionsNeedTheirEventLogAndTakeTitleAndDateFromTheState)
{
    ScratchHome home;
    const QString log = QStringLiteral("/agents/main/wire.jsonl");
    struct Case {
        const char *folder;
        QByteArray state; // none when empty
        std::optional<QString> title;
        Date date;
    };
    // The update time wins over the creation time, which serves when there is no update time. An
    // update time that is present but unreadable does not fall back to the creation time: the date
    // is then the log's modification time, 300. The title "New Session" counts as no title.
    const Case cases[] = {
        {"updated", R"({"title":"Fix","updatedAt":"2025-03-14T09:00:00Z","createdAt":"2025-01-01T00:00:00Z"})",
         QStringLiteral("Fix"), Date(1741942800)},
        {"created", R"({"title":"New Session","createdAt":"2025-03-14T09:00:01Z"})", std::nullopt, Date(1741942801)},
        {"bad-update", R"({"updatedAt":"later","createdAt":"2025-03-14T09:00:01Z"})", std::nullopt, Date(300)},
        {"bad-state", R"({"title":5})", std::nullopt, Date(300)},
        {"no-state", {}, std::nullopt, Date(300)},
    };
    std::vector<QString> folders;
    for (const auto &c : cases) {
        const QString folder = QStringLiteral("s/") + QLatin1StringView(c.folder);
        // The log is empty, so its presence alone makes the folder a session.
        home.write(folder + log, {});
        home.setModified(folder + log, 300);
        if (!c.state.isEmpty())
            home.write(folder + QStringLiteral("/state.json"), c.state);
        folders.push_back(home.filePath(folder));
    }
    // A state file without a log is not enough, so six folders give five sessions.
    home.write(QStringLiteral("s/no-log/state.json"), R"({"title":"x"})");
    folders.push_back(home.filePath(QStringLiteral("s/no-log")));

    // The project is built from the folder list directly, so no index takes part in this test.
    const Agent::Project project(QStringLiteral("/w"), QStringLiteral("/w"), std::make_shared<KimiProject>(folders));
    const auto sessions = project.loadSessions();
    ASSERT_EQ(sessions.size(), std::size(cases));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        // Three of the sessions share the date 300, so their order says nothing about which is
        // which. They are looked up by id, which is the folder's name.
        const auto found = std::find_if(sessions.begin(), sessions.end(),
                                        [&](const auto &session) { return session.id() == QLatin1StringView(c.folder); });
        ASSERT_NE(found, sessions.end());
        EXPECT_EQ(found->lastMessage(), c.title);
        EXPECT_EQ(found->lastModified(), c.date);
        EXPECT_EQ(found->filePath(), home.filePath(QStringLiteral("s/") + QLatin1StringView(c.folder) + log));
        EXPECT_EQ(found->providerType(), Agent::ProviderType::Kimi);
    }
}

// The time is a ready JSON member with its comma at the end, such as "time":1500, so that leaving
// it out still gives valid JSON. The text is not escaped: a backslash and n in it reach the parser
// as a line break.
QByteArray part(const char *text, const QByteArray &time = {})
{
    return R"({"type":"context.append_loop_event",)" + time
        + R"("event":{"type":"content.part","part":{"type":"text","text":")" + text + "\"}}}\n";
}

// The content is raw JSON, so that a case can mix block types. The time follows the same trailing
// comma rule as in part().
QByteArray appended(const char *role, const QByteArray &content, const QByteArray &time = {})
{
    return R"({"type":"context.append_message",)" + time + R"("message":{"role":")" + role + R"(","content":)"
        + content + "}}\n";
}

QByteArray text(const char *value)
{
    return R"([{"type":"text","text":")" + QByteArray(value) + "\"}]";
}

TEST(KimiSession, JoinsStreamedAssistantPiecesIntoOneMessage)
{
    struct Case {
        const char *name;
        QByteArray log;
        QStringList texts; // role initial, ":", text
    };
    // Pieces are joined with nothing between them and the finished turn is trimmed as a whole,
    // while text blocks inside one user message are joined by a line break and keep their outer
    // blanks.
    const Case cases[] = {
        {"parts then user", part("Hel") + part("lo") + appended("user", text("next")), {"a:Hello", "u:next"}},
        {"message then part", appended("assistant", text("A")) + part("B"), {"a:AB"}},
        {"trimmed turn, untrimmed user", part("  Hi") + part("\\n") + appended("user", text(" q ")),
         {"a:Hi", "u: q "}},
        {"other role does not split", part("a") + appended("system", text("s")) + part("b"), {"a:ab"}},
        {"reminder neither shown nor closing", part("a") + appended("user", text("<system-reminder>x")) + part("b"),
         {"a:ab"}},
        {"text blocks joined, others left out",
         appended("user", R"([{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}])"),
         {"u:a\nb"}},
        {"other loop events",
         R"({"type":"context.append_loop_event","event":{"type":"step.begin"}})" "\n"
         R"({"type":"context.append_loop_event","event":{"type":"content.part","part":{"type":"think","text":"t"}}})"
         "\n",
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList texts;
        for (const auto &message : KimiSession::messages(c.log))
            texts << (message.role == MessageRole::User ? "u:" : "a:") + message.text();
        EXPECT_EQ(texts, c.texts);
    }
}

TEST(KimiSession, TurnTakesTheTimeOfItsFirstDatedPiece)
{
    // The first turn is a, b, c and a blank: a has no time, so b's 1500 milliseconds give 1.5
    // seconds and c's 9000 is ignored. The last piece, d, has no user message after it, and the
    // end of the log closes its turn.
    const auto messages = KimiSession::messages(part("a") + part("b", R"("time":1500,)") + part("c", R"("time":9000,)")
                                                + part(" ") + appended("user", text("u"))
                                                + part("  ", R"("time":5000,)") + appended("user", text("v"))
                                                + part("d", R"("time":7000,)"));
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].timestamp, Date(1.5));
    EXPECT_EQ(messages[0].model, QStringLiteral("kimi"));
    EXPECT_EQ(messages[1].timestamp, std::nullopt);
    EXPECT_EQ(messages[1].model, std::nullopt);
    // The white-space turn gave no message, and its time did not carry over.
    EXPECT_EQ(messages[3].timestamp, Date(7));
}

} // namespace
} // namespace kestrune
