/*
 * Checks how raw log lines become chat messages that hold one notice block, with a title, a
 * symbol, a body and sometimes a preview. Helpers decode a JSON line into an entry and pass it to
 * the conversion for meta lines or for system lines; the latter also takes the line itself, as
 * text or already parsed, because some of the content is read from there. The tests then inspect
 * the single block of the result. Further tests cover the helpers for code fences, hook script
 * names and pretty-printed JSON, and the size limits for very deep or very long entries.
 */
#include "model/log_entry_conversion.h"

#include "base/json.h"
#include "base/json_writer.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

RawLogEntry entryOf(std::string_view line)
{
    RawLogEntry entry;
    // The entry is filled inside the callback. A failed parse or decode is reported but does not
    // stop the test, so the caller then works with whatever was decoded.
    EXPECT_TRUE(json::parse(line, [&](const json::Element &root) { EXPECT_TRUE(decodeJson(root, entry)); }));
    return entry;
}

std::optional<ChatMessage> system(std::string_view line)
{
    // The id and the date are fixed, and a test that compares two conversions of one line has to
    // pass the same two values.
    return systemMessage(entryOf(line), line, QStringLiteral("u1"), Date(10));
}

// The returned reference is good only while the message lives, so callers either keep the message
// in a variable or finish with the block inside the same expression.
const ContentBlock &noticeBlock(const ChatMessage &message)
{
    EXPECT_EQ(message.content().blockList().size(), 1U);
    return message.content().blockList().front();
}

TEST(LogEntryConversion, NoticeShape)
{
    const auto message = metaMessage(entryOf(R"({"type":"user","isMeta":true,"message":{"content":"hello"}})"),
                                     QStringLiteral("uuid-1"), Date(99));
    EXPECT_EQ(message.id, "notice:uuid-1");
    EXPECT_EQ(message.role, MessageRole::Tool);
    EXPECT_EQ(message.timestamp, Date(99));
    EXPECT_FALSE(message.model || message.costUSD || message.usage || message.parentId || message.apiError);
    EXPECT_EQ(message.eagerText(), QString("Meta message\nhello"));
    // The block reuses general fields: name carries the title, id the symbol and text the body.
    // The message id is built from the uuid instead, as in notice:uuid-1.
    ContentBlock expected;
    expected.type = "kestrune.notice";
    expected.name = "Meta message";
    expected.text = "hello";
    expected.id = "info.circle";
    expected.preview = "hello";
    EXPECT_EQ(noticeBlock(message), expected);
}

TEST(LogEntryConversion, MetaLines)
{
    struct Case {
        const char *name;
        const char *line;
        QString title;
        QString symbol;
        QString body;
        // An empty optional means that there is no preview, which is different from a preview with
        // an empty string.
        std::optional<QString> preview;
    };
    // The image test looks at the start of the trimmed text, while the reminder tag may stand
    // anywhere. Fencing is a separate choice: it applies when the text begins with a tag, so a
    // reminder after "Note: " stays plain. The preview is the first line of the text before
    // fencing, hence "<system-reminder>" and not the backticks.
    const Case cases[] = {
        {"image note after spaces", R"({"isMeta":true,"message":{"content":"  [Image: source: /tmp/a.png]\n"}})",
         "Image note", "photo", "[Image: source: /tmp/a.png]", QString("[Image: source: /tmp/a.png]")},
        {"reminder is found anywhere and not fenced",
         R"({"isMeta":true,"message":{"content":[{"type":"text","text":"Note: <system-reminder>x</system-reminder>"}]}})",
         "System reminder", "gearshape", "Note: <system-reminder>x</system-reminder>",
         QString("Note: <system-reminder>x</system-reminder>")},
        {"reminder first is fenced", R"({"isMeta":true,"message":{"content":"<system-reminder>\nx\n</system-reminder>"}})",
         "System reminder", "gearshape", "```\n<system-reminder>\nx\n</system-reminder>\n```", QString("<system-reminder>")},
        {"command echo", R"({"isMeta":true,"message":{"content":"<command-name>/clear</command-name>"}})",
         "Local command", "terminal", "```\n<command-name>/clear</command-name>\n```",
         QString("<command-name>/clear</command-name>")},
        {"local command output", R"({"isMeta":true,"message":{"content":"<local-command-stdout>ok</local-command-stdout>"}})",
         "Local command", "terminal", "```\n<local-command-stdout>ok</local-command-stdout>\n```",
         QString("<local-command-stdout>ok</local-command-stdout>")},
        {"image test is a prefix test", R"({"isMeta":true,"message":{"content":"see [Image #1]"}})", "Meta message",
         "info.circle", "see [Image #1]", QString("see [Image #1]")},
        {"other tag", R"({"isMeta":true,"message":{"content":"<b>x</b>"}})", "Meta message", "info.circle",
         "```\n<b>x</b>\n```", QString("<b>x</b>")},
        {"no message", R"({"isMeta":true})", "Meta message", "info.circle", "", std::nullopt},
        {"message without content", R"({"isMeta":true,"message":{"role":"user"}})", "Meta message", "info.circle", "",
         std::nullopt},
        {"origin of another kind is no peer", R"({"isMeta":true,"origin":{"kind":"hook","name":"x"},"message":{"content":"a"}})",
         "Meta message", "info.circle", "a", QString("a")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto message = metaMessage(entryOf(c.line), QStringLiteral("id"), std::nullopt);
        const auto &block = noticeBlock(message);
        EXPECT_EQ(block.name, c.title);
        EXPECT_EQ(block.id, c.symbol);
        EXPECT_EQ(block.text, c.body);
        EXPECT_EQ(block.preview, c.preview);
        EXPECT_FALSE(block.link);
    }
}

TEST(LogEntryConversion, PeerMessages)
{
    // A peer origin takes precedence over the message content, which is ignored because the origin
    // has a body. The title uses the first line with text and collapses its spaces, so "\n  hi
    // there \nmore" gives "hi there", while the block keeps the body unchanged.
    const auto full = metaMessage(
        entryOf(R"({"isMeta":true,"origin":{"kind":"peer","name":"Ann & co","body":"\n  hi   there \nmore",
            "from":"agent-1","msg_id":"m1"},"message":{"content":"ignored"}})"),
        QStringLiteral("u"), Date(5));
    const auto &block = noticeBlock(full);
    EXPECT_EQ(block.name, QString("Message from Ann & co · hi there"));
    EXPECT_EQ(block.text, QString("\n  hi   there \nmore"));
    EXPECT_EQ(block.id, QString("bubble.left"));
    EXPECT_FALSE(block.preview);
    // The link takes its ids from the origin's from and msg_id fields, and its name and date from
    // the sender and the message.
    EXPECT_EQ(block.link, (TranscriptLink{{}, QString("agent-1"), QString("m1"), QString("Ann & co"), Date(5)}));

    // No name, no body (the content stands in, untrimmed) and nothing to link to.
    const auto anonymous = metaMessage(
        entryOf(R"({"isMeta":true,"origin":{"kind":"peer"},"message":{"content":"  \n "}})"), QStringLiteral("u"), {});
    // The content is blank, so nothing follows the sender part of the title.
    EXPECT_EQ(noticeBlock(anonymous).name, QString("Message from another session"));
    EXPECT_EQ(noticeBlock(anonymous).text, QString("  \n "));
    EXPECT_FALSE(noticeBlock(anonymous).link);
}

TEST(LogEntryConversion, TitlesAreCutAt160Characters)
{
    // Two joiners tie three emoji of two units each together, which makes 3 * 2 + 2 = 8 units. A
    // limit counted in units would cut after 20 families instead of 160.
    const QString family = QString::fromUtf8("👨‍👩‍👧"); // one character of eight UTF-16 units
    struct Case {
        const char *name;
        QString line;
        QString expected;
    };
    const Case cases[] = {
        {"160 kept", QString(160, u'a'), QString(160, u'a')},
        {"161 cut", QString(161, u'a'), QString(160, u'a') + u'…'},
        {"200 cut", QString(200, u'b'), QString(200, u'b').left(160) + u'…'},
        {"160 clusters kept", family.repeated(160), family.repeated(160)},
        {"161 clusters cut", family.repeated(161), family.repeated(160) + u'…'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawLogEntry peer;
        // The second line must never reach the title, and it must not cause an ellipsis when the
        // first line has exactly 160 characters.
        peer.origin = RawLogEntry::Origin{QString("peer"), QString("A"), c.line + "\nrest", {}, {}};
        // The limit covers the quoted line alone; the "Message from A · " part comes on top of it.
        EXPECT_EQ(noticeBlock(metaMessage(peer, "u", {})).name, "Message from A · " + c.expected);

        RawLogEntry away;
        // The entry carries just the subtype. The summary text is read from the JSON line, which
        // is why one is written here.
        away.subtype = "away_summary";
        JsonWriter line;
        line.beginObject().key("content").value(c.line + "\nrest").endObject();
        // The view borrows the writer's bytes, so the writer has to stay in scope until the
        // conversion is done.
        const std::string_view bytes(line.bytes().constData(), size_t(line.bytes().size()));
        EXPECT_EQ(noticeBlock(*systemMessage(away, bytes, "u", {})).name, c.expected);
    }
}

TEST(LogEntryConversion, SystemLines)
{
    struct Case {
        const char *name;
        const char *line;
        QString title;
        QString body;
        QString symbol;
        std::optional<QString> preview;
    };
    // Lines without usable string content fall back to their JSON, with keys sorted and
    // bookkeeping such as type, subtype, uuid and timestamp left out; numeric or empty content
    // counts as unusable. The number 9007199254740993 is 2^53 + 1, which a double would round to
    // ...992, so integers must keep their exact value. In hook lists an object without a command
    // is skipped, but one element that is no object discards the whole list. For compaction, a
    // token count given as a string is ignored, while 3000.0 prints as 3000.
    const Case cases[] = {
        {"no subtype, no content: the line as JSON",
         R"({"type":"system","uuid":"u","level":"info","timestamp":"t","zeta":[1,2.5,{"b":null,"a":"x/y"}],"alpha":9007199254740993})",
         "System · system",
         "```json\n{\n  \"alpha\": 9007199254740993,\n  \"zeta\": [\n    1,\n    2.5,\n    {\n      \"a\": \"x/y\",\n      \"b\": null\n    }\n  ]\n}\n```",
         "gearshape", QString("{")},
        {"bookkeeping only", R"({"type":"system","uuid":"u","cwd":"/x","sessionId":"s","isMeta":false})", "System · system",
         "```json\n{}\n```", "gearshape", QString("{}")},
        {"numeric content is no content", R"({"type":"system","content":5})", "System · system",
         "```json\n{\n  \"content\": 5\n}\n```", "gearshape", QString("{")},
        {"other subtype with content", R"({"type":"system","subtype":"api_error","content":"Retrying\nin 5s"})",
         "System · api_error", "Retrying\nin 5s", "gearshape", QString("Retrying")},
        {"other subtype with empty content", R"({"type":"system","subtype":"x","content":""})", "System · x",
         "```json\n{\n  \"content\": \"\"\n}\n```", "gearshape", QString("{")},
        {"stop hook without details", R"({"type":"system","subtype":"stop_hook_summary"})", "Stop hook", "", "flag",
         std::nullopt},
        {"stop hook with errors only", R"({"type":"system","subtype":"stop_hook_summary","hookErrors":["boom"]})",
         "Stop hook · failed", "```\nboom\n```", "flag", std::nullopt},
        {"stop hook with commands and errors",
         R"({"type":"system","subtype":"stop_hook_summary","hookInfos":[{"command":"python3 \"$HOME/.claude/hooks/check.py\" --strict"},{"command":"/usr/bin/say done"},{"x":1}],"hookErrors":["e1",{"code":2}]})",
         "Stop hook · check.py, say · failed",
         "```bash\npython3 \"$HOME/.claude/hooks/check.py\" --strict\n/usr/bin/say done\n```\n\n```\ne1\n{\"code\":2}\n```",
         "flag", std::nullopt},
        {"hook infos with a non-object", R"({"type":"system","subtype":"stop_hook_summary","hookInfos":[{"command":"a.sh"},"b.sh"]})",
         "Stop hook", "", "flag", std::nullopt},
        {"away summary", R"({"type":"system","subtype":"away_summary","content":"\n\nBuilt the   parser.\nNext: tests"})",
         "Built the parser.", "\n\nBuilt the   parser.\nNext: tests", "moon", std::nullopt},
        {"away summary without content", R"({"type":"system","subtype":"away_summary"})", "Away summary", "", "moon",
         std::nullopt},
        {"informational", R"({"type":"system","subtype":"informational","content":"Model changed\nto opus"})", "Info",
         "Model changed\nto opus", "info.circle", QString("Model changed")},
        {"informational without content", R"({"type":"system","subtype":"informational"})", "Info", "", "info.circle",
         std::nullopt},
        {"local command without run", R"({"type":"system","subtype":"local_command"})", "/command", "", "terminal",
         std::nullopt},
        {"local command with empty args",
         R"({"type":"system","subtype":"local_command","commandRun":{"command":"model","args":""},"content":"<local-command-stdout>Set model</local-command-stdout>\n"})",
         "/model", "```\n<local-command-stdout>Set model</local-command-stdout>\n```", "terminal",
         QString("<local-command-stdout>Set model</local-command-stdout>")},
        {"local command with args", R"({"type":"system","subtype":"local_command","commandRun":{"command":"model","args":"opus 4"}})",
         "/model opus 4", "", "terminal", std::nullopt},
        {"local command run of wrong shape", R"({"type":"system","subtype":"local_command","commandRun":"model"})",
         "/command", "", "terminal", std::nullopt},
        {"compaction", R"({"type":"system","subtype":"compact_boundary","compactMetadata":{"trigger":"auto","preTokens":"12","postTokens":3000.0}})",
         "Conversation compacted", "Trigger: auto\n\nTokens after: 3000", "arrow.down.right.and.arrow.up.left",
         QString("Trigger: auto")},
        {"compaction without metadata", R"({"type":"system","subtype":"compact_boundary"})", "Conversation compacted", "",
         "arrow.down.right.and.arrow.up.left", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto message = system(c.line);
        // The optional is dereferenced below, so an empty one has to end the test here.
        ASSERT_TRUE(message);
        EXPECT_EQ(message->id, "notice:u1");
        const auto &block = noticeBlock(*message);
        EXPECT_EQ(block.name, c.title);
        EXPECT_EQ(block.text, c.body);
        EXPECT_EQ(block.id, c.symbol);
        // The preview comes from the unfenced text: JSON spread over several lines gives "{", an
        // entry with nothing left gives "{}".
        EXPECT_EQ(block.preview, c.preview);
        // A caller that parsed the line already gets the same notice.
        json::parse(c.line, [&](const json::Element &root) {
            // The parsed root is used inside the callback, and the id and date match those of the
            // helper, so any difference comes from the path taken.
            EXPECT_EQ(systemMessage(entryOf(c.line), root, QStringLiteral("u1"), Date(10)), message);
        });
    }
}

TEST(LogEntryConversion, SystemLinesThatDoNotParse)
{
    RawLogEntry entry;
    entry.subtype = "turn_duration";
    // This subtype yields no message at all. The broken line is not the reason, since a stop hook
    // with the same line still gets its notice below.
    EXPECT_FALSE(systemMessage(entry, "{not json", "u", {}));
    entry.subtype = "stop_hook_summary";
    // Without a readable line there are no commands or errors to add, which leaves the bare title.
    EXPECT_EQ(noticeBlock(*systemMessage(entry, "{not json", "u", {})).name, QString("Stop hook"));
    entry.subtype.reset();
    // An array is valid JSON but has no fields to show, so the body becomes an empty object.
    EXPECT_EQ(noticeBlock(*systemMessage(entry, "[1,2]", "u", {})).text, QString("```json\n{}\n```"));
}

TEST(LogEntryConversion, CodeFence)
{
    struct Case {
        QString text;
        QString language;
        QString expected;
    };
    // Line breaks of every kind listed here are stripped from both ends, including the Unicode
    // separators, vertical tab and form feed. Spaces and tabs stay because indentation matters in
    // code: "  a\tb  " keeps both margins. If nothing remains the result is empty, without a
    // fence, whereas two spaces count as text and are fenced.
    const Case cases[] = {
        {"a", "", "```\na\n```"},
        {"\n\r\n  a\tb  \r\n\n", "bash", "```bash\n  a\tb  \n```"},
        {QString::fromUtf8("\u2028\u0085x\u2029\u000B\u000C"), "", "```\nx\n```"},
        {"", "json", ""},
        {"\n\r\n", "json", ""},
        {"  ", "", "```\n  \n```"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(codeFence(c.text, c.language), c.expected);
    }
}

TEST(LogEntryConversion, HookScriptName)
{
    struct Case {
        QString command;
        QString expected;
    };
    // A word with a script extension is preferred over the program that runs it, whatever the case
    // of the extension, so bash and /bin/sh give way to check.py and hook.sh. Without one, the
    // last path part of the first word is used: /usr/local/bin/notify gives notify. Quotes and a
    // trailing slash are dropped, and a blank command comes back unchanged.
    const Case cases[] = {
        {R"(bash -c 'python3 "/Users/me/.claude/hooks/check.py" --strict')", "check.py"},
        {"/usr/local/bin/notify --title done", "notify"},
        {"node ./scripts/a.mjs b.ts", "b.ts"},
        {"./RUN.PY now", "RUN.PY"},
        {"'/opt/tools/'", "tools"},
        {"   ", "   "},
        {"", ""},
        {"\t/bin/sh\n/x/y/hook.sh\n", "hook.sh"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        EXPECT_EQ(hookScriptName(c.command), c.expected);
    }
}

// Indenting every level of a deep nest makes a notice grow with the square of the depth: a 1.5 KB line gave a
// million characters, a 1 MB line gigabytes. Deep levels go on one line, and a huge entry is cut with a note.
TEST(LogEntryConversion, SystemNoticeOfAHostileLineStaysSmall)
{
    // The text is copied out before the temporary message is destroyed at the end of the
    // expression.
    const auto body = [](const std::string &line) { return noticeBlock(*system(line)).text.value_or(QString()); };
    // With two spaces per level, the opening and closing lines of 725 levels would need about 2 *
    // 725 * 726 = 1,052,700 spaces.
    const std::string nest = R"({"type":"system","d":)" + std::string(725, '[') + std::string(725, ']') + "}";
    const QString nested = body(nest);
    // The brackets alone take 1,450 characters, which leaves roughly as many for the indented
    // outer levels.
    EXPECT_LT(nested.size(), 3000);
    EXPECT_TRUE(nested.startsWith(QStringLiteral("```json\n{\n  \"d\": [\n    [\n")));
    EXPECT_TRUE(nested.contains(QStringLiteral("[[[[]]]]")));
    // Folding the deep levels is enough here, so nothing may be dropped from the entry.
    EXPECT_FALSE(nested.contains(QStringLiteral("Cut:")));

    // This entry is wide instead of deep, so folding does not help. At about nine characters for
    // each indented element, the list alone would pass 900,000 characters, and the length has to
    // be cut.
    std::string wide = R"({"type":"system","d":[)";
    for (int i = 0; i < 100'000; ++i)
        wide += R"("é",)";
    // The final element follows the last comma, which keeps the array valid JSON.
    wide += R"("end"],"s":")" + std::string(200'000, 'x') + R"("})";
    const QString cut = body(wide);
    EXPECT_LT(cut.size(), 70'000);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("*Cut: the entry is larger than shown here.*")));
    // The letter é takes two bytes in UTF-8, so a cut in the middle of one would show up as a
    // replacement character.
    EXPECT_FALSE(cut.contains(QChar::ReplacementCharacter));
}

TEST(LogEntryConversion, PrettyEntryJSON)
{
    // The result is a string of its own, so it can leave the callback while the parsed root cannot
    // be relied on afterwards.
    const auto pretty = [](std::string_view text) {
        QString result;
        EXPECT_TRUE(json::parse(text, [&](const json::Element &root) { result = prettyEntryJSON(root); }));
        return result;
    };
    // The helper gives an empty string for a root that is no object, whereas a system notice for
    // such a line shows "{}".
    EXPECT_EQ(pretty("[1]"), "");
    EXPECT_EQ(pretty(R"({"type":"system","logicalParentUuid":"x","dataFlowOn":true,"slug":"s","entrypoint":"cli"})"), "{}");
    // Of two equal keys the first wins, so "b" stays {} and the later 1 is dropped. Empty
    // containers stay on one line. The value of "e" is 2^64 - 1, too large for a signed 64-bit
    // integer, and still has to print exactly. Control characters stay escaped, but é and the
    // slash are written as they are.
    EXPECT_EQ(pretty(R"({"b":{},"a":[],"c":"tab\tquote\"back\\ctl\u0001é/","d":-1.5e300,"e":18446744073709551615,"b":1})"),
              QString::fromUtf8("{\n  \"a\": [],\n  \"b\": {},\n  \"c\": \"tab\\tquote\\\"back\\\\ctl\\u0001é/\",\n"
                                "  \"d\": -1.5e+300,\n  \"e\": 18446744073709551615\n}"));
}

} // namespace
} // namespace kestrune
