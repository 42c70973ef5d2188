/*
 * Counts skill uses and MCP tool calls over whole transcripts, and checks how command and server
 * names are read from raw text. The builders make single blocks and messages, which go to
 * ToolUsage either alone, for the name rules, or as a list, for the counting functions. The name
 * rules feed the counts: a command found in a user's text goes into the same map as a Skill call.
 */
#include "model/tool_use_accounting.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

ContentBlock toolCall(const QString &name, std::optional<AnyCodable> input = {})
{
    ContentBlock block;
    block.type = QStringLiteral("tool_use");
    block.name = name;
    block.input = std::move(input);
    return block;
}

// Takes any value and not just a string, so that tests can also pass a skill of the wrong type.
ContentBlock skillCall(AnyCodable skill)
{
    return toolCall(QStringLiteral("Skill"), AnyCodable(AnyCodable::Object{{QStringLiteral("skill"), skill}}));
}

ContentBlock toolResult()
{
    ContentBlock block;
    block.type = QStringLiteral("tool_result");
    block.toolUseId = QStringLiteral("t1");
    return block;
}

ContentBlock textBlock(const QString &text)
{
    ContentBlock block;
    block.type = QStringLiteral("text");
    block.text = text;
    return block;
}

// Every message built here has the id "m", and their counts still add up, so counting must not
// merge messages by id.
ChatMessage message(MessageRole role, std::vector<ContentBlock> blocks)
{
    return ChatMessage(QStringLiteral("m"), role, MessageContent::blocks(std::move(blocks)));
}

ChatMessage userText(const QString &text)
{
    return ChatMessage(QStringLiteral("m"), MessageRole::User, MessageContent::text(text));
}

TEST(ToolUsage, CustomCommandNames)
{
    struct Case {
        const char16_t *text;
        std::optional<QString> name;
    };
    // White space around the name is trimmed, including a no-break space, but a space inside it
    // rejects the name. Both the slash and the closing tag are required.
    const Case cases[] = {
        {u"<command-name>/review</command-name>\n<command-args>main</command-args>", QStringLiteral("review")},
        {u"before <command-name>/ \tteam:deploy\u00a0</command-name>", QStringLiteral("team:deploy")},
        {u"<command-name>/clear</command-name>", std::nullopt},   // the agent's own
        {u"<command-name>/Clear</command-name>", QStringLiteral("Clear")}, // membership is case-sensitive
        {u"<command-name>/two words</command-name>", std::nullopt},
        {u"<command-name>/ </command-name>", std::nullopt},
        {u"<command-name>review</command-name>", std::nullopt}, // the "/" belongs to the marker
        {u"<command-name>/review", std::nullopt},
        {u"/review", std::nullopt},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(ToolUsage::customCommandName(userText(text)), c.name) << text.toStdString();
    }
    // Pins the size of the built-in list, so adding or removing a command needs a change here as
    // well. A name in that list is not reported as custom.
    EXPECT_EQ(ToolUsage::builtinSlashCommands().size(), 46);
}

TEST(ToolUsage, CountsSkillsAndUserCommandsInOneMap)
{
    const QString review = QStringLiteral("<command-name>/review</command-name>");
    const std::vector<ChatMessage> messages{
        message(MessageRole::Assistant, {skillCall(AnyCodable(QStringLiteral("/review"))),
                                         skillCall(AnyCodable(QStringLiteral("review"))),
                                         skillCall(AnyCodable(QStringLiteral("/")))}),
        // Calls that count nothing.
        message(MessageRole::Assistant, {skillCall(AnyCodable(42.0)), skillCall(AnyCodable(QString())),
                                         toolCall(QStringLiteral("Skill"), AnyCodable(QStringLiteral("review"))),
                                         toolCall(QStringLiteral("skill"), AnyCodable(AnyCodable::Object{
                                             {QStringLiteral("skill"), AnyCodable(QStringLiteral("x"))}}))}),
        userText(review),
        ChatMessage(QStringLiteral("a"), MessageRole::Assistant, MessageContent::text(review)),
        message(MessageRole::User, {textBlock(review), toolResult()}),
    };
    // "/review" and "review" are one skill and give two, and the user's command makes three. The
    // lone "/" loses its slash and counts under an empty name, while an empty skill counts
    // nothing. The command text adds nothing when the assistant wrote it or when a tool result
    // stands beside it.
    const ToolUsage::SkillCounts expected{{QStringLiteral("review"), 3}, {QString(), 1}};
    EXPECT_EQ(ToolUsage::skillCounts(messages), expected);
}

TEST(ToolUsage, CountsMcpToolsPerServer)
{
    std::vector<ContentBlock> calls;
    // The server ends at the first "__" after the prefix and the rest is the tool, so
    // "mcp__a__b__c" is tool "b__c" of server "a". A missing or empty part, or a prefix in
    // capitals, counts nothing.
    for (const char16_t *name : {u"mcp__github__create_issue", u"mcp__github__create_issue", u"mcp__github__list",
                                 u"mcp__a__b__c", u"mcp__github", u"mcp____x", u"mcp__srv__", u"Read",
                                 u"MCP__github__list"})
        calls.push_back(toolCall(QString::fromUtf16(name)));
    ContentBlock server = toolCall(QStringLiteral("mcp__web__fetch"));
    // Both call types count, so this one must show up under "web".
    server.type = QStringLiteral("server_tool_use");
    calls.push_back(server);
    ContentBlock result = toolResult();
    // The result carries a valid tool name, but only calls count. If it were included, "list"
    // would be 2.
    result.name = QStringLiteral("mcp__github__list");
    calls.push_back(result);

    const std::vector<ChatMessage> messages{message(MessageRole::User, calls)};
    const ToolUsage::McpToolCounts expected{
        {QStringLiteral("github"), {{QStringLiteral("create_issue"), 2}, {QStringLiteral("list"), 1}}},
        {QStringLiteral("a"), {{QStringLiteral("b__c"), 1}}},
        {QStringLiteral("web"), {{QStringLiteral("fetch"), 1}}},
    };
    EXPECT_EQ(ToolUsage::mcpToolCounts(messages), expected);
}

TEST(ToolUsage, ServerDisplayNames)
{
    struct Case {
        const char *server;
        const char *shown;
    };
    // The plugin name ends at the next underscore and the rest is the server, so "pay_ledger_api"
    // gives "ledger_api" of "pay". Doubled underscores give no empty part. With fewer than three
    // parts the name stays unchanged.
    const Case cases[] = {
        {"plugin_pay_ledger_api", "ledger_api (pay plugin)"},
        {"plugin__pay__ledger", "ledger (pay plugin)"},
        {"plugin_x", "plugin_x"},
        {"plugin", "plugin"},
        {"plugins_pay_ledger", "plugins_pay_ledger"},
        {"claude_ai_Google_Drive", "Google Drive (claude.ai)"},
        {"github", "github"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ToolUsage::mcpServerDisplayName(QString::fromUtf8(c.server)), QString::fromUtf8(c.shown)) << c.server;
}

} // namespace
} // namespace kestrune
