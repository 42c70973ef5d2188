/*
 * Builds transcript links, writes them as URLs and reads them back, and derives them from message
 * origins, tool calls and file paths. A link is a set of optional fields (tool, agent, msg, peer
 * and a time), and the sources differ in which fields they can fill. Two rules run through the
 * tests: ids must pass isSafeComponent or they are dropped, while a peer name may be any text; and
 * a time alone never makes a link. The round trip goes through url() and then fromUrl(), which
 * takes text.
 */
#include "model/transcript_links.h"

#include "base/json.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrune {
namespace {

using namespace TranscriptLinks;

// Decodes real JSON so that the tests use blocks as they arrive in a log. A parse or decode
// failure is reported but does not stop the test, which then goes on with whatever was decoded.
ContentBlock block(std::string_view json)
{
    ContentBlock decoded;
    EXPECT_TRUE(json::parse(json, [&](const json::Element &root) { EXPECT_TRUE(decodeJson(root, decoded)); }));
    return decoded;
}

// The argument order is the order in which the fields appear in a URL. Four of the five have the
// same type, so a swapped pair would still compile.
TranscriptLink link(std::optional<QString> tool, std::optional<QString> agent, std::optional<QString> msg,
                    std::optional<QString> peer, std::optional<Date> at = {})
{
    return TranscriptLink{std::move(tool), std::move(agent), std::move(msg), std::move(peer), at};
}

TEST(TranscriptLinks, SafeComponents)
{
    struct Case {
        const char *name;
        QString text;
        bool safe;
    };
    const QString combiningE = QString::fromUtf8("e\u0301");
    // Letters, digits and combining marks of any script pass, but symbols, spaces and separators
    // do not. A name made only of dots is refused, while a leading dot is fine. The limit of 200
    // counts characters: 200 pairs of "e" and accent are 400 code units and still pass.
    const Case cases[] = {
        {"plain id", "toolu_01ABC-def.2", true},
        {"non-Latin letters and digits", QString::fromUtf8("日本語ид٣"), true},
        {"combining mark", combiningE, true},
        {"leading dot", ".hidden", true},
        {"empty", "", false},
        {"dot", ".", false},
        {"dot dot", "..", false},
        {"dots only", "....", false},
        {"slash", "a/b", false},
        {"backslash", "a\\b", false},
        {"space", "a b", false},
        {"colon", "uds:x", false},
        {"emoji is a symbol", QString::fromUtf8("a😀"), false},
        {"lone surrogate", QString(QChar(0xD800)) + "a", false},
        {"200 characters", QString(200, u'a'), true},
        {"201 characters", QString(201, u'a'), false},
        {"200 characters of two units each", combiningE.repeated(200), true},
        {"201 characters of two units each", combiningE.repeated(201), false},
        {"astral letters count once", QString::fromUtf8("𝐀").repeated(150), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSafeComponent(c.text), c.safe);
    }
}

TEST(TranscriptLinks, UrlHoldsThePresentFieldsInOrder)
{
    // A time only refines a link to something else, so without another field there is no URL.
    EXPECT_FALSE(url(link({}, {}, {}, {}, Date(5))));

    const auto toolAndPeer = url(link(QString("toolu_1"), {}, {}, QString("Ann")));
    ASSERT_TRUE(toolAndPeer);
    EXPECT_EQ(toolAndPeer->toString(QUrl::FullyEncoded), "kestrune-open:transcript?tool=toolu_1&peer=Ann");

    const auto all = url(link(QString("t"), QString("a"), QString("m"), QString("p"), Date(1700000000.9)));
    EXPECT_EQ(all->toString(QUrl::FullyEncoded), "kestrune-open:transcript?tool=t&agent=a&msg=m&peer=p&at=1700000000");
    // The fraction is cut toward zero: -1.9 becomes -1, where rounding down would give -2. The
    // empty peer is still written, because a field that is present but empty differs from a
    // missing one.
    EXPECT_EQ(url(link({}, {}, {}, QString(""), Date(-1.9)))->toString(QUrl::FullyEncoded),
              "kestrune-open:transcript?peer=&at=-1");
    // A time with no whole-seconds form is left out instead of overflowing.
    for (const double seconds : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 1e300})
        EXPECT_EQ(url(link({}, QString("a"), {}, {}, Date(seconds)))->toString(QUrl::FullyEncoded),
                  "kestrune-open:transcript?agent=a");
}

TEST(TranscriptLinks, UrlRoundTripsEveryPeerName)
{
    // These names contain the characters that have a meaning in a query. "%41 stays" must not come
    // back as "A stays", and the plus sign must not turn into a space.
    const QString peerNames[] = {
        "Ann",
        "two words",
        "a&b=c",
        "x+y z",
        "100% sure",
        "%41 stays",
        "?#/:;@[]",
        QString::fromUtf8("日本語のセッション"),
        QString::fromUtf8("emoji 😀👨‍👩‍👧"),
        "",
    };
    for (const auto &peer : peerNames) {
        SCOPED_TRACE(peer.toStdString());
        const auto original = link(QString("toolu_01"), QString("agent-7"), QString("m-1"), peer, Date(1700000000.75));
        const auto written = url(original);
        ASSERT_TRUE(written);
        // Only the time differs from the original: the URL holds whole seconds, so .75 is lost.
        const auto expected = link(QString("toolu_01"), QString("agent-7"), QString("m-1"), peer, Date(1700000000));
        // The way a clicked link comes back: its text.
        EXPECT_EQ(fromUrl(QStringView(written->toString())), expected);
        // The display form leaves more characters unescaped, and must still read back to the same
        // link.
        EXPECT_EQ(fromUrl(QStringView(written->toDisplayString())), expected);
    }
    const auto beforeEpoch = url(link({}, QString("a"), {}, {}, Date(-86400.5)));
    EXPECT_EQ(fromUrl(QStringView(beforeEpoch->toString())), link({}, QString("a"), {}, {}, Date(-86400)));
}

// QUrl folds "KESTRUNE-OPEN:" to the real scheme, so a link must be read from its text, never from a QUrl.
template<typename Url>
constexpr bool readsLinksFrom = requires(const Url &url) { TranscriptLinks::fromUrl(url); };
// The requires expression is false where the call would not compile, so adding an overload for
// QUrl, or a conversion that accepts one, breaks the build here.
static_assert(!readsLinksFrom<QUrl>);
// Keeps the check above meaningful: were fromUrl renamed or gone, the first assertion would hold
// for the wrong reason.
static_assert(readsLinksFrom<QStringView>);

TEST(TranscriptLinks, FromUrlPassesOverBadItems)
{
    struct Case {
        const char *name;
        const char *url;
        std::optional<TranscriptLink> link;
    };
    const QString longId(201, u't');
    // Has to live as long as the table below, which stores only the pointer from c_str().
    const std::string longTool = "kestrune-open:transcript?tool=" + longId.toStdString() + "&msg=m";
    // A bad item is passed over without spoiling the rest. When a key repeats, the last usable
    // value wins, so "a1" then "a2" gives "a2". The time works differently: a later bad value also
    // removes an earlier good one, as in "at=12&at=x1". Unlike url(), reading keeps a fraction
    // such as 12.5. The scheme must match exactly, in lower case, but the path after it is not
    // looked at.
    const Case cases[] = {
        {"unsafe agents and msg ignored, others count",
         "kestrune-open:transcript?agent=a%2Fb&agent=a:b&agent=a%20b&msg=..&tool=t1",
         link(QString("t1"), {}, {}, {})},
        {"201-character tool", longTool.c_str(), link({}, {}, QString("m"), {})},
        {"peer of any text", "kestrune-open:transcript?peer=..%2F%20x", link({}, {}, {}, QString("../ x"))},
        {"empty peer makes a link", "kestrune-open:transcript?peer=", link({}, {}, {}, QString(""))},
        {"empty agent ignored", "kestrune-open:transcript?agent=", std::nullopt},
        {"item without value", "kestrune-open:transcript?agent&msg=m", link({}, {}, QString("m"), {})},
        {"second agent wins", "kestrune-open:transcript?agent=a1&agent=a2", link({}, QString("a2"), {}, {})},
        {"at not a number", "kestrune-open:transcript?agent=a&at=soon", link({}, QString("a"), {}, {})},
        {"at keeps its fraction", "kestrune-open:transcript?agent=a&at=12.5", link({}, QString("a"), {}, {}, Date(12.5))},
        {"later bad at clears", "kestrune-open:transcript?agent=a&at=12&at=x1", link({}, QString("a"), {}, {})},
        {"at infinite", "kestrune-open:transcript?agent=a&at=inf", link({}, QString("a"), {}, {})},
        {"at not a number value", "kestrune-open:transcript?agent=a&at=nan", link({}, QString("a"), {}, {})},
        {"at overflowing", "kestrune-open:transcript?agent=a&at=1e400", link({}, QString("a"), {}, {})},
        {"at past year 9999", "kestrune-open:transcript?agent=a&at=1e15", link({}, QString("a"), {}, {})},
        {"at with trailing text", "kestrune-open:transcript?agent=a&at=12abc", link({}, QString("a"), {}, {})},
        {"unknown items ignored", "kestrune-open:transcript?x=1&agent=a", link({}, QString("a"), {}, {})},
        {"path is not checked", "kestrune-open:elsewhere?agent=a", link({}, QString("a"), {}, {})},
        {"timestamp alone", "kestrune-open:transcript?at=5", std::nullopt},
        {"no query", "kestrune-open:transcript", std::nullopt},
        {"capital scheme", "KESTRUNE-OPEN:transcript?agent=a", std::nullopt},
        {"other scheme", "https://example.com/transcript?agent=a", std::nullopt},
        {"scheme prefix only", "kestrune-opener:transcript?agent=a", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fromUrl(QStringView(QString::fromUtf8(c.url))), c.link);
    }
}

TEST(TranscriptLinks, FromOrigin)
{
    using Origin = RawLogEntry::Origin;
    const Date at(100);
    EXPECT_FALSE(fromOrigin(std::nullopt, at));
    // The "uds:" address has a colon and slashes, so it is no safe agent id. With no name and no
    // message id either, nothing is left but the time.
    EXPECT_FALSE(fromOrigin(Origin{QString("peer"), {}, QString("body"), QString("uds:/tmp/s"), {}}, at));
    EXPECT_EQ(fromOrigin(Origin{QString("peer"), {}, {}, QString("uds:/tmp/s"), QString("m1")}, at),
              link({}, {}, QString("m1"), {}, at));
    // Both the sender "../x" and the id "a b" are unsafe and dropped, but the name is kept with
    // its space and ampersand because peers are not restricted.
    EXPECT_EQ(fromOrigin(Origin{QString("peer"), QString("Ann & Bob"), {}, QString("../x"), QString("a b")}, {}),
              link({}, {}, {}, QString("Ann & Bob")));
    EXPECT_EQ(fromOrigin(Origin{{}, {}, {}, QString("agent-1"), {}}, at), link({}, QString("agent-1"), {}, {}, at));
}

TEST(TranscriptLinks, FromTaskCall)
{
    const auto call = block(R"({"type":"tool_use","id":"toolu_9","name":"Task","input":{"name":"worker","prompt":"x"}})");
    // A copy that differs only in its time, so the same call can be checked with and without one.
    auto timed = call;
    timed.timestamp = Date(42);
    // The id stands in the middle of running text: the spaces after the colon are skipped and the
    // comma ends it.
    const auto resultWithId = block(R"({"type":"tool_result","tool_use_id":"toolu_9",
        "content":[{"type":"text","text":"Done.\nagentId:   a1b2-c3_d, use it"}]})");
    const auto resultWithout = block(R"({"type":"tool_result","tool_use_id":"toolu_9","content":"done"})");
    const auto resultNoContent = block(R"({"type":"tool_result","tool_use_id":"toolu_9"})");

    // The agent id in the result wins over the name in the input, which is only used when the
    // result has none, as the next three checks show.
    EXPECT_EQ(fromTaskCall(timed, &resultWithId), link(QString("toolu_9"), QString("a1b2-c3_d"), {}, {}, Date(42)));
    EXPECT_EQ(fromTaskCall(call, &resultWithout), link(QString("toolu_9"), QString("worker"), {}, {}));
    EXPECT_EQ(fromTaskCall(call, &resultNoContent), link(QString("toolu_9"), QString("worker"), {}, {}));
    EXPECT_EQ(fromTaskCall(call, nullptr), link(QString("toolu_9"), QString("worker"), {}, {}));
    // Here the content is a plain string and the key is spelled with an underscore; both forms are
    // read.
    const auto snakeCase = block(R"({"type":"tool_result","content":"agent_id: x9"})");
    EXPECT_EQ(fromTaskCall(block(R"({"type":"tool_use","name":"Agent","input":{}})"), &snakeCase),
              link({}, QString("x9"), {}, {}));
    // "my worker" has a space and cannot be an agent id, so only the tool id remains. Without that
    // id, as in the next check, there is no link at all.
    EXPECT_EQ(fromTaskCall(block(R"({"type":"tool_use","id":"t","name":"Agent","input":{"name":"my worker"}})"), nullptr),
              link(QString("t"), {}, {}, {}));
    EXPECT_FALSE(fromTaskCall(block(R"({"type":"tool_use","name":"Agent","input":{"name":"my worker"}})"), nullptr));
    EXPECT_FALSE(fromTaskCall(block(R"({"type":"tool_use","id":"t","name":"agent"})"), nullptr));
    EXPECT_FALSE(fromTaskCall(block(R"({"type":"tool_use","id":"t"})"), nullptr));
}

TEST(TranscriptLinks, FromSendMessage)
{
    auto broadcast = block(R"({"type":"tool_use","id":"t","name":"SendMessage","input":{"to":"*","message":"hi"}})");
    broadcast.timestamp = Date(7);
    // The content is a string that itself holds JSON, and the spaces around its colon must not
    // hide the id.
    const auto sent = block(R"({"type":"tool_result","content":"{\"ok\":true, \"msg_id\" : \"m-123\"}"})");
    // "*" names no single receiver, so a link exists only once the result supplies a message id.
    EXPECT_FALSE(fromSendMessage(broadcast, nullptr));
    EXPECT_EQ(fromSendMessage(broadcast, &sent), link({}, {}, QString("m-123"), {}, Date(7)));

    const auto toName = block(R"({"type":"tool_use","name":"SendMessage","input":{"to":"team lead"}})");
    EXPECT_EQ(fromSendMessage(toName, nullptr), link({}, {}, {}, QString("team lead")));
    const auto toAgent = block(R"({"type":"tool_use","name":"SendMessage","input":{"to":"agent-2"}})");
    // A receiver that is a safe id may be an agent or a session name, so it fills both fields.
    // "team lead" above has a space and fills only the peer.
    EXPECT_EQ(fromSendMessage(toAgent, &sent), link({}, QString("agent-2"), QString("m-123"), QString("agent-2")));
    EXPECT_FALSE(fromSendMessage(block(R"({"type":"tool_use","name":"SendMessage","input":{"to":"uds:/tmp/x"}})"), nullptr));
    EXPECT_FALSE(fromSendMessage(block(R"({"type":"tool_use","name":"SendMessage","input":"agent-2"})"), nullptr));
    EXPECT_FALSE(fromSendMessage(block(R"({"type":"tool_use","name":"Task","input":{"to":"agent-2"}})"), nullptr));
}

TEST(TranscriptLinks, ParentSessionOfSubagentTranscripts)
{
    struct Case {
        const char *path;
        std::optional<QString> parent;
    };
    // The parent is the folder directly above "subagents", and that name must match in case. A
    // path that starts at "subagents" has no such folder, so it gives nothing.
    const Case cases[] = {
        {"/home/u/.claude/projects/-home-u-app/6c1b2f0e/subagents/agent-a1.jsonl", QString("6c1b2f0e")},
        {"/home/u/.claude/projects/-home-u-app/6c1b2f0e.jsonl", std::nullopt},
        {"/home/u/.claude/projects/-home-u-app/6c1b2f0e/Subagents/agent-a1.jsonl", std::nullopt},
        {"/subagents/agent-a1.jsonl", std::nullopt},
        {"subagents/agent-a1.jsonl", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(parentSessionId(QString::fromUtf8(c.path)), c.parent);
    }
}

} // namespace
} // namespace kestrune
