/*
 * Counts which skills, custom slash commands and MCP tools a transcript used. skillCounts() merges
 * two sources under one name, skill calls made by the model and commands found in user messages,
 * and customCommandName() filters the latter against the built-in list. mcpToolCounts() splits
 * tool names into server and tool, and mcpServerDisplayName() turns such a server name into a
 * readable label. Apart from constant tables built on first use, no state is kept between calls.
 */
#include "model/tool_use_accounting.h"

#include <QStringView>

namespace kestrune::ToolUsage {

namespace {

// The maker's web chat service, named after the servers it provides.
constexpr QStringView kWebChatService = u"claude.ai";

// Covers tabs and Unicode space separators such as the no-break space, but not line breaks.
bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Narrows the view without copying, so the result lives no longer than the text behind it.
QStringView trimmedHorizontally(QStringView text)
{
    while (!text.isEmpty() && isHorizontalSpace(text.front()))
        text = text.mid(1);
    while (!text.isEmpty() && isHorizontalSpace(text.back()))
        text.chop(1);
    return text;
}

bool carriesToolActivity(const ChatMessage &message)
{
    for (const auto &block : message.content().blockList()) {
        if (block.isToolCall() || block.isToolResult())
            return true;
    }
    return false;
}

} // namespace

// Names are stored without the slash, the form customCommandName() compares against. A command
// missing from this set is counted as a custom one.
const QSet<QString> &builtinSlashCommands()
{
    static const QSet<QString> names{
        QStringLiteral("add-dir"), QStringLiteral("agents"), QStringLiteral("bug"),
        QStringLiteral("btw"), QStringLiteral("clear"), QStringLiteral("compact"),
        QStringLiteral("config"), QStringLiteral("context"), QStringLiteral("copy"),
        QStringLiteral("cost"), QStringLiteral("doctor"), QStringLiteral("effort"),
        QStringLiteral("exit"), QStringLiteral("export"), QStringLiteral("fast"),
        QStringLiteral("feedback"), QStringLiteral("help"), QStringLiteral("hooks"),
        QStringLiteral("ide"), QStringLiteral("install-github-app"), QStringLiteral("login"),
        QStringLiteral("logout"), QStringLiteral("mcp"), QStringLiteral("memory"),
        QStringLiteral("model"), QStringLiteral("output-style"), QStringLiteral("permissions"),
        QStringLiteral("plugin"), QStringLiteral("plugins"), QStringLiteral("privacy-settings"),
        QStringLiteral("quit"), QStringLiteral("release-notes"), QStringLiteral("rename"),
        QStringLiteral("resume"), QStringLiteral("rewind"), QStringLiteral("sandbox"),
        QStringLiteral("stats"), QStringLiteral("status"), QStringLiteral("statusline"),
        QStringLiteral("tasks"), QStringLiteral("terminal-setup"), QStringLiteral("theme"),
        QStringLiteral("todos"), QStringLiteral("upgrade"), QStringLiteral("usage"),
        QStringLiteral("vim"),
    };
    return names;
}

std::optional<QString> customCommandName(const ChatMessage &message)
{
    // Tool output may quote a command marker, so messages with tool blocks are not searched.
    if (carriesToolActivity(message))
        return std::nullopt;
    const QString text = message.content().plainText();
    constexpr QStringView opening = u"<command-name>/";
    const qsizetype open = text.indexOf(opening);
    if (open < 0)
        return std::nullopt;
    // The slash belongs to the opening marker and so is not part of the name: "/deploy" yields
    // "deploy", while "/clear" is built in and yields nothing.
    const qsizetype nameStart = open + opening.size();
    const qsizetype close = text.indexOf(u"</command-name>", nameStart);
    if (close < 0)
        return std::nullopt;
    const QStringView name = trimmedHorizontally(QStringView(text).mid(nameStart, close - nameStart));
    // A space left inside the name after trimming means this is not a single command word.
    if (name.isEmpty() || name.contains(u' '))
        return std::nullopt;
    QString result = name.toString();
    if (builtinSlashCommands().contains(result))
        return std::nullopt;
    return result;
}

SkillCounts skillCounts(std::span<const ChatMessage> messages)
{
    static const QString skillKey = QStringLiteral("skill");
    SkillCounts counts;
    for (const auto &message : messages) {
        for (const auto &block : message.content().blockList()) {
            // An absent name compares unequal to "Skill", so nameless calls are skipped here too.
            if (!block.isToolCall() || block.name != u"Skill" || !block.input)
                continue;
            const QString *skill = block.input->textMember(skillKey);
            if (!skill || skill->isEmpty())
                continue;
            // Dropping the leading slash makes "/deploy" and "deploy" one entry, the same key a
            // typed command gets below.
            ++counts[skill->startsWith(u'/') ? skill->mid(1) : *skill];
        }
        if (message.role == MessageRole::User) {
            if (const auto command = customCommandName(message))
                ++counts[*command];
        }
    }
    return counts;
}

// The first double underscore after the prefix ends the server name, and the rest is the tool:
// "mcp__files__read__all" counts under server "files" and tool "read__all".
McpToolCounts mcpToolCounts(std::span<const ChatMessage> messages)
{
    constexpr QStringView prefix = u"mcp__";
    McpToolCounts counts;
    for (const auto &message : messages) {
        for (const auto &block : message.content().blockList()) {
            if (!block.isToolCall() || !block.name || !block.name->startsWith(prefix))
                continue;
            const QStringView rest = QStringView(*block.name).mid(prefix.size());
            const qsizetype separator = rest.indexOf(u"__");
            // Covers both a missing separator (-1) and an empty server name (0).
            if (separator <= 0)
                continue;
            const QStringView tool = rest.mid(separator + 2);
            if (tool.isEmpty())
                continue;
            ++counts[rest.left(separator).toString()][tool.toString()];
        }
    }
    return counts;
}

QString mcpServerDisplayName(const QString &server)
{
    constexpr QStringView webChatPrefix = u"claude_ai_";
    // "claude_ai_My_Notes" becomes "My Notes (claude.ai)".
    if (server.startsWith(webChatPrefix)) {
        QString name = server.mid(webChatPrefix.size());
        name.replace(u'_', u' ');
        return name + QStringLiteral(" (") + kWebChatService.toString() + u')';
    }
    // At most three non-empty pieces; the third keeps any further underscores.
    QStringView pieces[3];
    int found = 0;
    QStringView rest(server);
    while (found < 3) {
        while (rest.startsWith(u'_'))
            rest = rest.mid(1);
        if (rest.isEmpty())
            break;
        // "plugin_tools_my_server" splits into "plugin", "tools" and "my_server", and is shown as
        // "my_server (tools plugin)".
        if (found == 2) {
            pieces[found++] = rest;
            break;
        }
        const qsizetype end = rest.indexOf(u'_');
        pieces[found++] = end < 0 ? rest : rest.left(end);
        // The rest still begins with the underscore; the inner loop strips it, along with repeats,
        // so no piece is empty.
        rest = end < 0 ? QStringView() : rest.mid(end);
    }
    if (found == 3 && pieces[0] == u"plugin")
        return pieces[2].toString() + QStringLiteral(" (") + pieces[1].toString() + QStringLiteral(" plugin)");
    // Names that fit neither pattern are shown unchanged, underscores included.
    return server;
}

} // namespace kestrune::ToolUsage
