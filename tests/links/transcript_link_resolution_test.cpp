/*
 * Checks how a link in a transcript is resolved to the file it should open and to that file's
 * title. The fixture writes a small configuration folder to disk, and the tests resolve links
 * against it by agent id, tool call id, teammate name, message id or peer name. Calls that
 * recorded no agent are matched through the prompt that opens a sub-agent's log, which needs the
 * messages of the calling transcript. Many cases expect nothing: an ambiguous, stale or
 * out-of-folder match must not open a wrong file. Modification times matter to the message search,
 * so the fixture sets them explicitly for the files it is meant to find or to skip.
 */
#include "links/transcript_link_resolution.h"

#include "links/unrecorded_subagent_call.h"
#include "model/transcript_links.h"
#include "providers/claude/claude_transcript_parser.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune {

namespace TranscriptLinks {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of Target. In the unnamed namespace below it would be ignored and failures would print raw
// bytes.
void PrintTo(const Target &target, std::ostream *out)
{
    *out << target.filePath.toStdString() << " titled " << target.title.value_or(QStringLiteral("(none)")).toStdString();
}
} // namespace TranscriptLinks

namespace {

using TranscriptLinks::Target;

// Seconds since the epoch, the same instant as the timestamps in the transcript lines below. File
// times and registry entries are given as offsets from it.
constexpr double kLinkTime = 1'700'000'000;

// A Claude Code configuration folder: projects/-srv-app/S1.jsonl is the transcript the links are in, with
// its sub-agents in S1/subagents; other sessions hold messages at chosen modification times; sessions/
// is the registry of named sessions.
class TranscriptLinkResolution : public testing::Test {
protected:
    // GoogleTest makes a new fixture for each test, so every test gets its own folder and may
    // delete or add files without disturbing the others.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        projects = root.filePath(QStringLiteral("projects"));
        app = projects + QStringLiteral("/-srv-app");
        other = projects + QStringLiteral("/-srv-other");
        subagents = app + QStringLiteral("/S1/subagents");
        current = app + QStringLiteral("/S1.jsonl");
        write(current, "{}\n");

        write(subagents + QStringLiteral("/agent-a1.jsonl"), "{}\n");
        // With a type but no name or description, this agent is titled from its type. The next one
        // has no meta file at all and falls back to its id.
        write(subagents + QStringLiteral("/agent-a1.meta.json"), R"({"agentType":"Explore"})");
        write(subagents + QStringLiteral("/agent-d4.jsonl"), "{}\n"); // no meta file
        write(subagents + QStringLiteral("/agent-r7.jsonl"), "{}\n");
        write(subagents + QStringLiteral("/agent-r7.meta.json"),
              R"({"name":"researcher","description":"Reads the docs","toolUseId":"toolu_r"})");
        write(subagents + QStringLiteral("/agent-p9.jsonl"), "{}\n");
        write(subagents + QStringLiteral("/agent-p9.meta.json"), R"({"agentType":"Plan","toolUseId":"toolu_p"})");
        write(subagents + QStringLiteral("/agent-x9.meta.json"), R"({"name":"orphan"})"); // no transcript
        // Neither complete JSON nor an object. The lookups by name and tool call id have to get
        // past it and still find the other agents.
        write(subagents + QStringLiteral("/broken.meta.json"), "[1,2");
        // The id stands in no other file, so a search that went into the sub-agents folder would
        // show itself by finding it.
        write(subagents + QStringLiteral("/agent-s5.jsonl"), R"({"msg_id":"only-in-subagent"})");
        write(app + QStringLiteral("/agent-o3.jsonl"), "{}\n"); // beside the sessions, as older versions kept it

        // The farther match is small and is found first; the nearer one lies at the end of a large file.
        write(other + QStringLiteral("/S3.jsonl"), R"({"msg_id":"m1"})", kLinkTime + 100);
        // Eight MiB of spaces stand before the id, so the search has to read far into the file. It
        // lies 10 s from the link and S3 lies 100 s from it, so this is the right answer even if
        // S3 is done first.
        write(app + QStringLiteral("/S2.jsonl"), QByteArray(8 << 20, ' ') + R"({"msg_id":"m1"})", kLinkTime + 10);
        // Holds both ids but lies 301 s before the link, one second too early. For m2 the next
        // file answers instead; m3 stands nowhere else and so has no result.
        write(other + QStringLiteral("/S4.jsonl"), R"({"msg_id":"m2"} {"msg_id":"m3"})", kLinkTime - 301);
        write(other + QStringLiteral("/S5.jsonl"), R"({"msg_id":"m2"})", kLinkTime - 299);

        const auto sessions = root.filePath(QStringLiteral("sessions"));
        // Registered 10 s before the link, so the name already belonged to this session when the
        // message was written. The entry after it starts 10 s too late.
        write(sessions + QStringLiteral("/1.json"), startedAt("peer", "S3", kLinkTime - 10));
        write(sessions + QStringLiteral("/2.json"), startedAt("late", "S5", kLinkTime + 10));
        write(sessions + QStringLiteral("/3.json"), R"({"name":"self","sessionId":"S1"})");
        // Joined to the project folder, this id would lead to S3.jsonl, which exists. The peer
        // must therefore be refused for the form of the id and not for a missing file.
        write(sessions + QStringLiteral("/4.json"), R"({"name":"climber","sessionId":"../-srv-other/S3"})");
        // Uses the name of a good entry with a session id that is a number. It must not hide the
        // entry in 1.json.
        write(sessions + QStringLiteral("/5.json"), R"({"name":"peer","sessionId":42})");
    }

    // Takes seconds but writes milliseconds, as the registry entries are read: an offset of -10
    // becomes 10000 less in the file. The names go into the JSON unescaped, so they must not
    // contain quotes or backslashes.
    static QByteArray startedAt(const char *name, const char *session, double seconds)
    {
        return QStringLiteral(R"({"name":"%1","sessionId":"%2","startedAt":%3})")
            .arg(QLatin1String(name), QLatin1String(session))
            .arg(qint64(seconds * 1000))
            .toUtf8();
    }

    // Creates missing folders and replaces an existing file, which lets a test write the same path
    // again and again. A failed assertion leaves only this function; the caller goes on, though
    // the test is marked as failed.
    static void write(const QString &path, const QByteArray &bytes, std::optional<double> modified = {})
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.flush(); // a write at close would set the modification time again
        // Without a given time the file keeps the moment of writing, so a file whose distance from
        // the link matters has to pass one.
        if (modified) {
            ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(qint64(*modified * 1000), Qt::UTC),
                                         QFileDevice::FileModificationTime));
        }
    }

    // The arguments are the ways to find a target, and the ones left out stay unset. link({}, {},
    // "m1") is thus a pure message link, and a fourth argument adds a peer.
    static TranscriptLink link(std::optional<QString> agent, std::optional<QString> toolUseId = {},
                               std::optional<QString> msgId = {}, std::optional<QString> peerName = {})
    {
        TranscriptLink link;
        link.agent = std::move(agent);
        link.toolUseId = std::move(toolUseId);
        link.msgId = std::move(msgId);
        link.peerName = std::move(peerName);
        link.timestamp = Date(kLinkTime);
        return link;
    }

    // Owns the folder on disk and removes it with everything in it when the fixture is destroyed.
    QTemporaryDir root;
    QString projects, app, other, subagents, current;
};

TEST_F(TranscriptLinkResolution, LayoutAroundSessionAndSubagentTranscripts)
{
    // For a session the folder is derived from the file's own name, S1.jsonl giving S1/subagents,
    // and there is no lead.
    EXPECT_EQ(TranscriptLinks::layoutOf(current),
              (TranscriptLinks::Layout{app + QStringLiteral("/S1/subagents"), std::nullopt, projects}));
    // Seen from a sub-agent's log, its own folder is the sub-agents folder, and the lead is the
    // session file that the folder S1 is named after.
    EXPECT_EQ(TranscriptLinks::layoutOf(subagents + QStringLiteral("/agent-a1.jsonl")),
              (TranscriptLinks::Layout{subagents, current, projects}));
}

TEST_F(TranscriptLinkResolution, SubagentLinks)
{
    const auto dash = QStringLiteral(" \u2013 ");
    const auto in = [&](const char *name) { return subagents + u'/' + QLatin1String(name); };
    struct Case {
        const char *name;
        TranscriptLink link;
        QString from;
        std::optional<Target> expected;
    };
    // A tool call id goes before the name: the link that says researcher but carries toolu_p opens
    // p9, not r7. A name in the meta file makes the title "Teammate", otherwise it is "Subagent"
    // with the type or, failing that, the id. "lead" has a meaning only inside a sub-agent's log,
    // and a meta file alone is not enough to open anything.
    const Case cases[] = {
        {"by agent id, titled from the agent type", link(QStringLiteral("a1")), current,
         Target{in("agent-a1.jsonl"), QStringLiteral("Subagent") + dash + QStringLiteral("Explore")}},
        {"by agent id without a meta file", link(QStringLiteral("d4")), current,
         Target{in("agent-d4.jsonl"), QStringLiteral("Subagent") + dash + QStringLiteral("d4")}},
        {"by teammate name", link(QStringLiteral("researcher")), current,
         Target{in("agent-r7.jsonl"), QStringLiteral("Teammate researcher") + dash + QStringLiteral("Reads the docs")}},
        {"a tool call id beats a name match", link(QStringLiteral("researcher"), QStringLiteral("toolu_p")), current,
         Target{in("agent-p9.jsonl"), QStringLiteral("Subagent") + dash + QStringLiteral("Plan")}},
        {"by tool call id alone", link({}, QStringLiteral("toolu_r")), current,
         Target{in("agent-r7.jsonl"), QStringLiteral("Teammate researcher") + dash + QStringLiteral("Reads the docs")}},
        {"a sibling from a sub-agent's log", link(QStringLiteral("d4")), in("agent-a1.jsonl"),
         Target{in("agent-d4.jsonl"), QStringLiteral("Subagent") + dash + QStringLiteral("d4")}},
        {"beside the session, as older versions kept it", link(QStringLiteral("o3")), current,
         Target{app + QStringLiteral("/agent-o3.jsonl"), QStringLiteral("Subagent") + dash + QStringLiteral("o3")}},
        {"the lead from a sub-agent's log", link(QStringLiteral("lead")), in("agent-a1.jsonl"), Target{current, {}}},
        {"the lead from the session itself", link(QStringLiteral("lead")), current, std::nullopt},
        {"a meta file without its transcript", link(QStringLiteral("orphan")), current, std::nullopt},
        {"an unknown agent", link(QStringLiteral("nobody")), current, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TranscriptLinks::resolve(c.link, c.from), c.expected);
    }
}

TEST_F(TranscriptLinkResolution, TaskCallOfACurrentStoreOpensItsSubagent)
{
    // Current versions name the sub-agent only beside the result; neither the result's text nor the meta
    // file (agentType and description only) does.
    const QByteArray lines =
        R"({"type":"assistant","uuid":"c","timestamp":"2023-11-14T22:13:20Z","message":{"role":"assistant",)"
        R"("content":[{"type":"tool_use","id":"toolu_x","name":"Task","input":{"description":"Look around",)"
        R"("subagent_type":"Explore","prompt":"Find the config."}}]}})"
        "\n"
        R"({"type":"user","uuid":"r","message":{"role":"user","content":[{"type":"tool_result",)"
        R"("tool_use_id":"toolu_x","content":[{"type":"text","text":"The config is in etc/."}]}]},)"
        R"("toolUseResult":{"status":"completed","prompt":"Find the config.","agentId":"a1","totalTokens":12})"
        "}\n";
    const auto messages = ClaudeTranscript::messages(lines);
    ASSERT_EQ(messages.size(), 2u);
    // The call is the first block of the first message and its result the first block of the
    // second. The agent id a1 is taken from toolUseResult, which lies beside the message and not
    // in its content.
    const auto taskLink = TranscriptLinks::fromTaskCall(messages[0].content().blockList().front(),
                                                        &messages[1].content().blockList().front());
    ASSERT_TRUE(taskLink);
    EXPECT_EQ(TranscriptLinks::resolve(*taskLink, current),
              (Target{subagents + QStringLiteral("/agent-a1.jsonl"),
                      QStringLiteral("Subagent \u2013 Explore")}));
}

// Transcript lines of sub-agent calls, as Claude Code writes them.
QByteArray subagentCall(const char *id, const char *agentType, const char *description, const char *prompt)
{
    // Returns one complete line with its line feed, so calls and results can be joined with + into
    // a transcript. The arguments are inserted without escaping and must not contain quotes or
    // backslashes.
    return QByteArray(R"({"type":"assistant","uuid":"u-)") + id + R"(","timestamp":"2023-11-14T22:13:20Z",)"
        R"("message":{"role":"assistant","content":[{"type":"tool_use","id":")" + id + R"(","name":"Agent",)"
        R"("input":{"description":")" + description + R"(","subagent_type":")" + agentType + R"(","prompt":")"
        + prompt + "\"}}]}}\n";
}

// toolUseResult is inserted as it is, so it must be a whole JSON value: an object, or a string
// that brings its own quotes. The id must equal that of the call, since it is the only tie between
// the two.
QByteArray subagentResult(const char *id, const QByteArray &toolUseResult, bool isError)
{
    return QByteArray(R"({"type":"user","uuid":"r-)") + id + R"(","message":{"role":"user","content":[)"
        R"({"type":"tool_result","tool_use_id":")" + id + R"(","is_error":)" + (isError ? "true" : "false")
        + R"(,"content":"over"}]},"toolUseResult":)" + toolUseResult + "}\n";
}

// The inner quotes belong to the value and make it a JSON string. As it is not an object it has no
// agentId, which is what leaves the call without a recorded agent.
const QByteArray kRejected = R"("User rejected tool use")";

TEST_F(TranscriptLinkResolution, ACallThatRecordedNoAgentOpensTheOneLogThatAnswersIt)
{
    // Another session, so that the logs of the fixture's session stay out of the way.
    const QString session = app + QStringLiteral("/S7.jsonl");
    const QString logs = app + QStringLiteral("/S7/subagents");
    // Writes the meta file and the log of one agent together, because a match needs both.
    const auto log = [&](const char *agent, const QByteArray &meta, const QByteArray &lines) {
        write(logs + QStringLiteral("/agent-") + QLatin1String(agent) + QStringLiteral(".meta.json"), meta);
        write(logs + QStringLiteral("/agent-") + QLatin1String(agent) + QStringLiteral(".jsonl"), lines);
    };
    // The shape of a sub-agent's log: a user message with the prompt comes first, then an answer.
    // The prompt is inserted without escaping.
    const auto opening = [](const char *prompt) {
        return QByteArray(R"({"parentUuid":null,"isSidechain":true,"type":"user","message":{"role":"user",)"
                          R"("content":")") + prompt + R"("},"uuid":"s"})" "\n"
            + R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"On it."}]}})" "\n";
    };
    // The first two logs differ only in the agent type, so neither description nor prompt can
    // decide between them. The two that count files are the same in everything and must stay
    // undecided.
    log("l1", R"({"agentType":"Explore","description":"Find the launcher"})", opening("Which command starts it?"));
    log("t1", R"({"agentType":"Plan","description":"Find the launcher"})", opening("Which command starts it?"));
    log("k1", R"({"agentType":"Explore","description":"Count files"})", opening("How many?"));
    log("k2", R"({"agentType":"Explore","description":"Count files"})", opening("How many?"));
    log("p1", R"({"agentType":"Explore","description":"Read the notes"})", opening("Read NOTES.md."));
    log("c1", R"({"agentType":"Explore","description":"Check the build"})", opening("Does it build?"));
    // Type and prompt fit the call toolu_m, but the meta file names another call. That record
    // excludes the log from any guess.
    log("m1", R"({"agentType":"Explore","description":"Find the tests","toolUseId":"toolu_other"})",
        opening("Where are the tests?"));
    // The first line has no message and has to be passed over, and the prompt comes as a list with
    // one text block instead of a plain string.
    log("b1", R"({"agentType":"Explore","description":"List the branches"})",
        R"({"type":"summary","summary":"Branches"})" "\n"
        R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"Which branches exist?"}]}})" "\n");

    const QByteArray launcher = subagentCall("toolu_l", "Explore", "Find the launcher", "Which command starts it?");
    const auto dash = QStringLiteral(" \u2013 ");
    const auto in = [&](const char *name) { return logs + u'/' + QLatin1String(name); };
    struct Case {
        const char *name;
        QByteArray lines;
        const char *toolUseId;
        std::optional<Target> expected;
        // Only the case without messages turns this off. The prompt is then unknown to the
        // resolver, and so is whether another call asked the same.
        bool withMessages = true;
    };
    // A log is opened only if it is the single one that fits and nothing else claims it. The call
    // toolu_c recorded c1, so the equal call toolu_f may not have it. Two different calls that
    // asked alike give nothing, while a repeat of the same id counts as one call. An agent id that
    // was recorded but has no log is not replaced by l1, although l1 would fit. The titles use the
    // description here, which goes before the agent type.
    const Case cases[] = {
        {"a call the user rejected", launcher + subagentResult("toolu_l", kRejected, true), "toolu_l",
         Target{in("agent-l1.jsonl"), QStringLiteral("Subagent") + dash + QStringLiteral("Find the launcher")}},
        {"a call without a result", launcher, "toolu_l",
         Target{in("agent-l1.jsonl"), QStringLiteral("Subagent") + dash + QStringLiteral("Find the launcher")}},
        {"a call the transcript repeats", launcher + launcher, "toolu_l",
         Target{in("agent-l1.jsonl"), QStringLiteral("Subagent") + dash + QStringLiteral("Find the launcher")}},
        {"the agent type tells two logs apart",
         subagentCall("toolu_t", "Plan", "Find the launcher", "Which command starts it?"), "toolu_t",
         Target{in("agent-t1.jsonl"), QStringLiteral("Subagent") + dash + QStringLiteral("Find the launcher")}},
        {"a first message of one text block, after a line of no message",
         subagentCall("toolu_b", "Explore", "List the branches", "Which branches exist?"), "toolu_b",
         Target{in("agent-b1.jsonl"), QStringLiteral("Subagent") + dash + QStringLiteral("List the branches")}},
        {"without the transcript's messages", launcher, "toolu_l", std::nullopt, false},
        {"an agent type no log has",
         subagentCall("toolu_g", "general-purpose", "Find the launcher", "Which command starts it?"), "toolu_g",
         std::nullopt},
        {"another prompt", subagentCall("toolu_p", "Explore", "Read the notes", "Read README.md."), "toolu_p",
         std::nullopt},
        {"two logs answer alike", subagentCall("toolu_k", "Explore", "Count files", "How many?"), "toolu_k",
         std::nullopt},
        {"two calls without an agent asked alike",
         launcher + subagentCall("toolu_l2", "Explore", "Find the launcher", "Which command starts it?"), "toolu_l",
         std::nullopt},
        {"the only log that answers is another call's",
         subagentCall("toolu_c", "Explore", "Check the build", "Does it build?")
             + subagentResult("toolu_c", R"({"status":"completed","agentId":"c1"})", false)
             + subagentCall("toolu_f", "Explore", "Check the build", "Does it build?")
             + subagentResult("toolu_f", kRejected, true),
         "toolu_f", std::nullopt},
        {"a meta file that names another call",
         subagentCall("toolu_m", "Explore", "Find the tests", "Where are the tests?"), "toolu_m", std::nullopt},
        {"a call that recorded an agent whose log is gone",
         launcher + subagentResult("toolu_l", R"({"status":"completed","agentId":"gone"})", false), "toolu_l",
         std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto messages = ClaudeTranscript::messages(c.lines);
        std::optional<TranscriptLink> taskLink;
        for (const auto &message : messages) {
            for (const auto &block : message.content().blockList()) {
                // Takes the first block with the wanted id, so a repeated call does not replace
                // the link already made.
                if (!taskLink && block.isToolCall() && block.id == QString::fromLatin1(c.toolUseId)) {
                    const ContentBlock *result = nullptr;
                    // Looks through all messages for the result and keeps the last match. Without
                    // one the pointer stays null, which is how a call without a result is passed
                    // on. It points into messages, which stay alive until the link is made.
                    for (const auto &other : messages) {
                        for (const auto &answer : other.content().blockList())
                            result = answer.isToolResult() && answer.toolUseId == block.id ? &answer : result;
                    }
                    taskLink = TranscriptLinks::fromTaskCall(block, result);
                }
            }
        }
        ASSERT_TRUE(taskLink);
        // The empty third argument stands where a stop request could be passed. The span only
        // refers to messages and does not copy them, so the vector has to outlive the call.
        EXPECT_EQ(TranscriptLinks::resolve(*taskLink, session, {},
                                           c.withMessages ? std::span(messages) : std::span<const ChatMessage>()),
                  c.expected);
    }
}

TEST_F(TranscriptLinkResolution, APromptIsLookedForOnlyInTheFirstMessage)
{
    // Every case overwrites this one file, so the answer has to come from its present content.
    const QString log = subagents + QStringLiteral("/agent-z.jsonl");
    // Ends with a line feed, which the second case removes with chopped(1): the last line counts
    // even when it is not terminated.
    const QByteArray later = R"({"type":"user","message":{"role":"user","content":"Go."}})" "\n";
    struct Case {
        const char *name;
        QByteArray bytes;
        bool expected;
    };
    const Case cases[] = {
        {"the first line", later, true},
        {"without a final newline", later.chopped(1), true},
        {"after a blank line and a line of no JSON", "\n{\"type\":\n" + later, true},
        {"only in a later message",
         R"({"type":"assistant","message":{"role":"assistant","content":"Hi."}})" "\n" + later, false},
        {"a longer text", R"({"type":"user","message":{"role":"user","content":"Go. Now."}})" "\n", false},
        {"an escaped text", R"({"type":"user","message":{"role":"user","content":"\u0047o."}})" "\n", true},
        {"behind a line far longer than the prompt could make", QByteArray(1 << 20, ' ') + "\n" + later, false},
        {"an empty file", {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write(log, c.bytes);
        EXPECT_EQ(TranscriptLinks::opensWithPrompt(log, QStringLiteral("Go.")), c.expected);
    }
    // A log that cannot be opened counts as no match and raises no error.
    EXPECT_FALSE(TranscriptLinks::opensWithPrompt(subagents + QStringLiteral("/missing.jsonl"), QStringLiteral("Go.")));
}

TEST_F(TranscriptLinkResolution, AnAgentIdThatIsNoSinglePathComponentReachesNoFile)
{
    // "agent-x/../../../../-srv-other/S3.jsonl" would lead out of the sub-agents folder to another session.
    ASSERT_TRUE(QDir().mkpath(subagents + QStringLiteral("/agent-x")));
    // Proves that the path does reach a file, so that the empty result below comes from refusing
    // the id. From agent-x the four steps up lead through subagents, S1 and -srv-app to projects,
    // and then down to S3. The folder agent-x has to exist, because the system walks through it.
    ASSERT_TRUE(QFileInfo::exists(subagents + QStringLiteral("/agent-x/../../../../-srv-other/S3.jsonl")));
    EXPECT_EQ(TranscriptLinks::resolve(link(QStringLiteral("x/../../../../-srv-other/S3")), current), std::nullopt);
}

TEST_F(TranscriptLinkResolution, MessageSearchTakesTheMatchNearestInTime)
{
    // S2 is 10 s from the link and S3 100 s, so each run has to name S2, in whatever order the
    // files are finished.
    for (int run = 0; run < 5; ++run) // whichever search finishes first
        EXPECT_EQ(TranscriptLinks::resolve(link({}, {}, QStringLiteral("m1")), current),
                  (Target{app + QStringLiteral("/S2.jsonl"), {}}));
    // Modified 301 s before the link: not searched; 299 s before: searched.
    EXPECT_EQ(TranscriptLinks::resolve(link({}, {}, QStringLiteral("m2")), current),
              (Target{other + QStringLiteral("/S5.jsonl"), {}}));
    // The id stands only in S4, which the limit shuts out, so even a sole match is given up when
    // its file is too old.
    EXPECT_EQ(TranscriptLinks::resolve(link({}, {}, QStringLiteral("m3")), current), std::nullopt);
    EXPECT_EQ(TranscriptLinks::resolve(link({}, {}, QStringLiteral("only-in-subagent")), current), std::nullopt)
        << "sub-agents' logs are not searched";
}

TEST_F(TranscriptLinkResolution, SecondClickComesFromTheCacheAndAMissIsNotCached)
{
    const auto first = TranscriptLinks::resolve(link({}, {}, QStringLiteral("m1")), current);
    ASSERT_TRUE(first);
    // With the file gone, only a remembered answer can still name it. A cached target is thus
    // returned without a look at whether its file still exists.
    ASSERT_TRUE(QFile::remove(first->filePath));
    EXPECT_EQ(TranscriptLinks::resolve(link({}, {}, QStringLiteral("m1")), current), first)
        << "answered without reading any file";

    // The first search finds nothing, then the file appears and the same link has to find it. If
    // the miss were remembered, a message written later could not be reached.
    EXPECT_EQ(TranscriptLinks::resolve(link({}, {}, QStringLiteral("m9")), current), std::nullopt);
    write(other + QStringLiteral("/S6.jsonl"), R"({"msg_id":"m9"})", kLinkTime);
    EXPECT_EQ(TranscriptLinks::resolve(link({}, {}, QStringLiteral("m9")), current),
              (Target{other + QStringLiteral("/S6.jsonl"), {}}));
}

TEST_F(TranscriptLinkResolution, PeerLinks)
{
    struct Case {
        const char *peer;
        std::optional<Target> expected;
    };
    // Only the first has a usable entry that was registered before the link. Each of the next
    // three has an entry in the registry and is refused for its own reason; the last is in no
    // entry.
    const Case cases[] = {
        {"peer", Target{other + QStringLiteral("/S3.jsonl"), {}}},
        {"late", std::nullopt},    // registered after the message was written
        {"self", std::nullopt},    // the transcript the link is in
        {"climber", std::nullopt}, // a session id that is no single path component
        {"stranger", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.peer);
        EXPECT_EQ(TranscriptLinks::resolve(link({}, {}, {}, QString::fromLatin1(c.peer)), current), c.expected);
    }
    // A message that is not found falls back to the peer.
    EXPECT_EQ(TranscriptLinks::resolve(link({}, {}, QStringLiteral("unknown"), QStringLiteral("peer")), current),
              (Target{other + QStringLiteral("/S3.jsonl"), {}}));
}

TEST_F(TranscriptLinkResolution, AStopRequestEndsTheSearchWithNothing)
{
    // The request is true from the first time it is asked. The same link succeeds right after, so
    // the empty result here is due to the stop and not to a missing message.
    EXPECT_EQ(TranscriptLinks::resolve(link({}, {}, QStringLiteral("m2")), current, [] { return true; }), std::nullopt);
    // Nothing was cached for the stopped search.
    EXPECT_EQ(TranscriptLinks::resolve(link({}, {}, QStringLiteral("m2")), current),
              (Target{other + QStringLiteral("/S5.jsonl"), {}}));
}

} // namespace
} // namespace kestrune
