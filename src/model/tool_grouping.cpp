/*
 * Cuts a transcript into display rows and derives the texts a row header shows. group() walks the
 * messages once, gathering neighbouring tool blocks, even across messages, into one open group
 * that visible text, a thought or a notification closes. The type of a row's first block then says
 * what kind of row it is, and header() and command() branch on that. duration() relies on the
 * block times that group() fills in. The home folder is the one piece of shared state; it sits
 * behind a mutex and affects inputSummary() alone.
 */
#include "model/tool_grouping.h"

#include "model/task_notification.h"
#include "model/text_helpers.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace kestrune::ToolGrouping {

namespace {

// Below U+0300 no two characters join into one user-perceived character except CR LF, and both of those are
// white space, so character-wise collapsing gives the same result as grapheme-wise there.
bool needsGraphemes(QStringView text)
{
    // Surrogates lie above this bound too, so text with characters outside the basic plane takes
    // the grapheme path.
    for (const QChar c : text) {
        if (c.unicode() >= 0x300)
            return true;
    }
    return false;
}

// Joins a surrogate pair into one code point. A lone surrogate comes back as its own value, and
// empty text as 0.
char32_t firstCodePoint(QStringView text)
{
    if (text.size() >= 2 && text[0].isHighSurrogate() && text[1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[0], text[1]);
    return text.isEmpty() ? 0 : text[0].unicode();
}

// Splits at white-space characters, drops empty pieces and joins with single spaces. A user-perceived
// character counts as white space by its first code point, so marks attached to a space go with it.
QString collapseWhitespace(QStringView text)
{
    QString result;
    result.reserve(text.size());
    bool pendingSpace = false;
    // A space is only remembered here and written before the next visible piece, so leading and
    // trailing white space vanish and a run becomes one space: "  a \n b " gives "a b".
    const auto take = [&](QStringView piece, bool isSpace) {
        if (isSpace) {
            pendingSpace = !result.isEmpty();
            return;
        }
        if (pendingSpace) {
            result.append(u' ');
            pendingSpace = false;
        }
        result.append(piece);
    };
    if (!needsGraphemes(text)) {
        for (qsizetype i = 0; i < text.size(); ++i)
            take(text.mid(i, 1), text[i].isSpace());
        return result;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype start = 0;
    // toNextBoundary() returns -1 past the last boundary, which fails the test against start and
    // ends the loop.
    for (qsizetype end = finder.toNextBoundary(); end > start; end = finder.toNextBoundary()) {
        const QStringView piece = text.mid(start, end - start);
        take(piece, QChar::isSpace(firstCodePoint(piece)));
        start = end;
    }
    return result;
}

// Longest thought, in characters, that a header shows whole.
constexpr int kThoughtHeaderLimit = 400;

bool isToolActivityBlock(const ContentBlock &block)
{
    return block.isToolCall() || block.isToolResult();
}

// The first of `content.blocks`, without copying: a text content reads as one "text" block, which none of
// the row tests looks for.
const ContentBlock *firstBlock(const ChatMessage &message)
{
    const auto &blocks = message.content().blockList();
    if (message.content().kind() != MessageContent::Kind::Blocks || blocks.empty())
        return nullptr;
    // The pointer refers into the message's own blocks, so it must not be used after the message
    // changes or goes away.
    return &blocks.front();
}

bool firstBlockIs(const ChatMessage &message, QStringView type)
{
    const ContentBlock *block = firstBlock(message);
    return block && block->type == type;
}

QString joinParts(const QStringList &parts)
{
    return parts.join(QStringLiteral(" · "));
}

// The mutex guards path, which one thread may set while others compute summaries.
struct HomeHook {
    std::mutex mutex;
    QString path;
};

// A local static is built on first use, and the language makes that safe when several threads
// arrive at once.
HomeHook &homeHook()
{
    static HomeHook hook;
    return hook;
}

} // namespace

// Rows keep the order of the transcript. An assistant message m1 with text and a tool call,
// followed by a tool message m2 with the result, gives a text row "m1" and one tool row "tools:m1"
// that holds both call and result.
std::vector<ChatMessage> group(std::span<const ChatMessage> messages)
{
    std::vector<ChatMessage> rows;
    rows.reserve(messages.size());
    std::vector<ContentBlock> pending;
    std::optional<QString> groupId;
    std::optional<Date> groupTimestamp;

    // Emits the open group, if there is one, and resets all three variables so that the next tool
    // block starts a new group. It must run before another row is appended, or the tool row would
    // land after what followed it.
    const auto closeGroup = [&] {
        if (groupId && !pending.empty())
            rows.emplace_back(*groupId, MessageRole::Tool, MessageContent::blocks(std::move(pending)), groupTimestamp);
        pending.clear();
        groupId.reset();
        groupTimestamp.reset();
    };
    // A row's id is its identity in tables and caches, so rows cut from one message must not share one:
    // a repeated id (text, tool call, text, thought) gets "#1", "#2", ... The first keeps its plain form.
    // Each base id counts its own suffixes, so a message of many parts costs one pass; the set guards the rare
    // id that a message's own ids already spell ("thought:m#1").
    QSet<QString> idsOfMessage;
    QHash<QString, int> suffixesOfMessage;
    // For a message m made of text, tool call, text and thought, the second text row asks for "m"
    // again and gets "m#1". A base id's counter starts at 0 and keeps its value, so later repeats
    // don't try the used numbers again.
    const auto uniqueId = [&](QString id) {
        if (idsOfMessage.contains(id)) {
            int &suffix = suffixesOfMessage[id];
            QString candidate;
            do
                candidate = id + u'#' + QString::number(++suffix);
            while (idsOfMessage.contains(candidate));
            id = std::move(candidate);
        }
        idsOfMessage.insert(id);
        return id;
    };
    // Moves the blocks into the new row and empties the vector, so the caller can go on collecting
    // text in it.
    const auto appendTextRow = [&](const ChatMessage &message, QString id, std::vector<ContentBlock> &blocks) {
        rows.emplace_back(uniqueId(std::move(id)), message.role, MessageContent::blocks(std::move(blocks)), message.timestamp,
                          message.model, message.costUSD, message.usage, message.parentId);
        blocks.clear();
    };

    for (const auto &message : messages) {
        const auto &content = message.content();
        const bool isBlockList = content.kind() == MessageContent::Kind::Blocks;
        const auto &blocks = content.blockList();

        // A user message that carries tool calls or results is not tested as a notification, since
        // its text may belong to tool output.
        if (message.role == MessageRole::User
            && !(isBlockList && std::any_of(blocks.begin(), blocks.end(), isToolActivityBlock))) {
            const QString text = message.text();
            if (const auto notification = TaskNotification::parse(text)) {
                closeGroup();
                ContentBlock block;
                block.type = QStringLiteral("notification");
                block.text = notification->displayText();
                // The displayed text is the short form; the full original text stays with the
                // block as its content.
                block.content = MessageContent::text(text);
                rows.emplace_back(QStringLiteral("event:") + message.id, MessageRole::Tool,
                                  MessageContent::blocks({std::move(block)}), message.timestamp);
                continue;
            }
        }

        // Only tool blocks and visible thoughts force a message apart. Without them it is passed
        // on whole as a single row, or dropped when it is blank.
        const bool split = isBlockList && std::any_of(blocks.begin(), blocks.end(), [](const ContentBlock &block) {
            return isToolActivityBlock(block) || block.visibleThinking();
        });
        if (!split) {
            bool visible = false;
            if (const auto &eager = message.eagerText()) {
                visible = hasNonWhitespace(*eager);
            } else {
                visible = std::any_of(blocks.begin(), blocks.end(), [](const ContentBlock &block) {
                    const auto text = block.plainText();
                    return text && hasNonWhitespace(*text);
                });
            }
            if (visible) {
                closeGroup();
                rows.push_back(message);
            }
            // A blank message leaves the open group open: it does not interrupt a run of tool activity.
            continue;
        }

        std::vector<ContentBlock> textBlocks;
        // Ids need to be distinct among the rows of one message, so the bookkeeping starts afresh
        // for each.
        idsOfMessage.clear();
        suffixesOfMessage.clear();
        int thoughts = 0;
        bool rowMade = false;
        for (const auto &block : blocks) {
            if (block.visibleThinking()) {
                // The open group precedes the collected text, and that text precedes this thought,
                // so the rows are closed in this order.
                closeGroup();
                if (!textBlocks.empty())
                    appendTextRow(message, message.id, textBlocks);
                QString id = QStringLiteral("thought:") + message.id;
                // The first thought of m is "thought:m", the second "thought:m#1".
                if (thoughts >= 1)
                    id += u'#' + QString::number(thoughts);
                rows.emplace_back(uniqueId(std::move(id)), MessageRole::Tool, MessageContent::blocks({block}),
                                  message.timestamp, message.model);
                ++thoughts;
                rowMade = true;
            } else if (isToolActivityBlock(block)) {
                // Text between two tool calls ends the group before it; tool blocks with no text
                // between them stay together.
                if (!textBlocks.empty()) {
                    closeGroup();
                    appendTextRow(message, message.id, textBlocks);
                }
                if (!groupId) {
                    // The message that opens the group names it. A tool message lends its plain
                    // id; other roles get the "tools:" prefix, because a text row of the same
                    // message may already use the plain id.
                    groupId = uniqueId(message.role == MessageRole::Tool ? message.id
                                                                         : QStringLiteral("tools:") + message.id);
                    groupTimestamp = message.timestamp;
                }
                pending.push_back(block);
                // duration() skips blocks without a time, so a block that lacks one takes its
                // message's.
                if (!pending.back().timestamp)
                    pending.back().timestamp = message.timestamp;
                rowMade = true;
            } else if (block.type == u"image") {
                // Images travel in the same row as the text around them.
                textBlocks.push_back(block);
            } else if (block.type == u"text" && block.text && hasNonWhitespace(*block.text)) {
                // Text of white space alone is left out and so doesn't split a run of tool calls.
                // Block types not named in this chain are left out as well.
                textBlocks.push_back(block);
            }
        }
        // Text left after the last tool block or thought. A message m with a tool call and then
        // text gives "tools:m" and "m#text".
        if (!textBlocks.empty()) {
            closeGroup();
            appendTextRow(message, rowMade ? message.id + QStringLiteral("#text") : message.id, textBlocks);
        }
    }
    // A transcript that ends in tool activity still has its group open here; without this call
    // that row would be lost.
    closeGroup();
    return rows;
}

// The three special kinds are tested first; whatever remains is counted as tool activity.
// firstBlock() can be dereferenced in those branches because each test has already found a first
// block.
Header header(const ChatMessage &row)
{
    if (isNotification(row)) {
        const ContentBlock *block = firstBlock(row);
        return {block->text.value_or(QStringLiteral("Background task update")), 0, std::nullopt, std::nullopt, false};
    }
    if (isThinking(row)) {
        // Collapsing comes before cutting, so the limit applies to the characters that are shown.
        // The header is marked complete when the collapsed thought fits whole.
        const QString thought = collapseWhitespace(firstBlock(row)->visibleThinking().value_or(QString()));
        QString cut = firstCharacters(thought, kThoughtHeaderLimit);
        if (cut.size() < thought.size())
            return {std::move(cut) + u'…', 0, std::nullopt, QStringLiteral("brain"), false};
        return {thought, 0, std::nullopt, QStringLiteral("brain"), true};
    }
    if (isNotice(row)) {
        // A notice keeps its title in the block's name and the name of its icon in the block's id.
        const ContentBlock *block = firstBlock(row);
        return {block->name.value_or(QStringLiteral("Notice")), 0, std::nullopt, block->id, false};
    }

    // Names in order of first appearance; the stable sort keeps that order among equal counts.
    std::vector<std::pair<QString, int>> perName;
    int calls = 0;
    int errors = 0;
    // Errors are counted on results as well as calls, while the call count and the names come from
    // calls alone.
    for (const auto &block : row.content().blockList()) {
        if (block.isError.value_or(false))
            ++errors;
        if (!block.isToolCall())
            continue;
        ++calls;
        const QString name = block.name.value_or(QStringLiteral("tool"));
        const auto found = std::find_if(perName.begin(), perName.end(),
                                        [&](const auto &entry) { return entry.first == name; });
        if (found != perName.end())
            ++found->second;
        else
            perName.emplace_back(name, 1);
    }
    std::stable_sort(perName.begin(), perName.end(), [](const auto &a, const auto &b) { return a.second > b.second; });

    // Names past the fourth are summed up as a number of names, not calls: five names used 3, 2,
    // 1, 1 and 1 times read "8 tool calls", four names with their counts, then "+1 more".
    constexpr std::size_t kShownNames = 4;
    QStringList parts;
    parts.append(calls == 1 ? QStringLiteral("1 tool call") : QString::number(calls) + QStringLiteral(" tool calls"));
    for (std::size_t i = 0; i < perName.size() && i < kShownNames; ++i)
        parts.append(perName[i].first + u' ' + QString::number(perName[i].second));
    if (perName.size() > kShownNames)
        parts.append(u'+' + QString::number(perName.size() - kShownNames) + QStringLiteral(" more"));
    return {joinParts(parts), errors, duration(row), std::nullopt, false};
}

// Joins the separate header fields into one line, such as "3 tool calls · Bash 3 · 1 error · 12s".
// Zero errors and a missing duration add nothing.
QString headerSummary(const ChatMessage &row)
{
    const Header state = header(row);
    QStringList parts{state.text};
    if (state.errors == 1)
        parts.append(QStringLiteral("1 error"));
    else if (state.errors > 1)
        parts.append(QString::number(state.errors) + QStringLiteral(" errors"));
    if (state.duration)
        parts.append(*state.duration);
    return joinParts(parts);
}

std::optional<QString> command(const ChatMessage &row)
{
    if (isThinking(row))
        return std::nullopt;
    if (isNotice(row)) {
        const auto &preview = firstBlock(row)->preview;
        return preview ? std::optional<QString>(truncatedToCharacters(*preview, kHeaderTextLimit)) : std::nullopt;
    }
    if (isNotification(row))
        return std::nullopt;
    // The order is the priority: a call with both a command and a description shows its command.
    static const QString keys[] = {
        QStringLiteral("command"), QStringLiteral("file_path"), QStringLiteral("notebook_path"),
        QStringLiteral("path"),    QStringLiteral("pattern"),   QStringLiteral("url"),
        QStringLiteral("query"),   QStringLiteral("description"), QStringLiteral("prompt"),
    };
    // The first tool call decides alone; when it has no summary, later calls are not tried.
    for (const auto &block : row.content().blockList()) {
        if (block.isToolCall())
            return inputSummary(block, keys);
    }
    return std::nullopt;
}

std::optional<QString> inputSummary(const ContentBlock &block, std::span<const QString> keys)
{
    if (!block.input || !block.input->object())
        return std::nullopt;
    // Keys that are missing, not text or empty are passed over. The first one with text settles
    // the result, even when collapsing leaves nothing of it.
    for (const auto &key : keys) {
        const QString *value = block.input->textMember(key);
        if (!value || value->isEmpty())
            continue;
        // Collapsing never lengthens the text, and the header shows one line: a few times the limit is plenty.
        QString summary = truncatedToCharacters(
            collapseWhitespace(QStringView(*value).first(std::min<qsizetype>(value->size(), 4 * kHeaderTextLimit))),
            kHeaderTextLimit);
        if (summary.isEmpty())
            return std::nullopt;
        // With "/home/mel" installed, "/home/mel/src" becomes "~/src". A path further inside the
        // text is left as it is.
        const QString home = homePath();
        // Only the whole home folder is "~": "/home/mel" must not turn "/home/melanie" into "~anie".
        if (!home.isEmpty() && summary.startsWith(home)
            && (summary.size() == home.size() || summary[home.size()] == u'/'))
            summary.replace(0, home.size(), QStringLiteral("~"));
        return summary;
    }
    return std::nullopt;
}

// Spans from the earliest to the latest block time, whatever order the blocks are in. A single
// time gives a span of 0 seconds, for which formatDuration() returns nothing.
std::optional<QString> duration(const ChatMessage &row)
{
    std::optional<Date> earliest;
    std::optional<Date> latest;
    for (const auto &block : row.content().blockList()) {
        if (!block.timestamp)
            continue;
        if (!earliest || *block.timestamp < *earliest)
            earliest = block.timestamp;
        if (!latest || *block.timestamp > *latest)
            latest = block.timestamp;
    }
    if (!earliest)
        return std::nullopt;
    // latest is set whenever earliest is, so the one check above covers both.
    return formatDuration(latest->secondsSince(*earliest));
}

std::optional<QString> formatDuration(double seconds)
{
    // Written as a negation so that NaN, which fails every comparison, is refused along with spans
    // under a second.
    if (!(seconds >= 1))
        return std::nullopt;
    // Out-of-range stamps from a damaged log must not overflow the conversion below.
    constexpr double kLongest = 1e15;
    // Rounding comes before the unit is chosen, so 59.6 seconds reads "1min 0s" and not "60s".
    const auto whole = static_cast<qint64>(std::round(std::min(seconds, kLongest)));
    if (whole < 60)
        return QString::number(whole) + u's';
    if (whole < 3600)
        return QString::number(whole / 60) + QStringLiteral("min ") + QString::number(whole % 60) + u's';
    // Seconds are dropped from an hour on: 3725 seconds reads "1h 2min".
    return QString::number(whole / 3600) + QStringLiteral("h ") + QString::number((whole / 60) % 60)
        + QStringLiteral("min");
}

std::optional<QString> firstLine(const QString &text)
{
    const QStringView all(text);
    qsizetype start = 0;
    while (start <= all.size()) {
        // CR LF is one user-perceived character, so a line feed right after a carriage return ends no line.
        qsizetype end = start;
        // For "a\r\nb" the scan runs to the end of the text, and the result is "a b".
        while (end < all.size() && !(all[end] == u'\n' && (end == 0 || all[end - 1] != u'\r')))
            ++end;
        // A fence line is skipped but the code after it is not, so a text that opens with a code
        // block yields the first line of that code.
        const QStringView piece = all.mid(start, end - start);
        if (!piece.isEmpty() && !piece.startsWith(u"```") && hasNonWhitespace(piece))
            return collapseWhitespace(piece);
        start = end + 1;
    }
    return std::nullopt;
}

void setHomePath(const QString &path)
{
    QString trimmed = path;
    // inputSummary() expects a slash right after the home folder, so the stored path must not end
    // in one. A path of "/" becomes empty, which turns shortening off.
    while (trimmed.endsWith(u'/'))
        trimmed.chop(1);
    auto &hook = homeHook();
    const std::lock_guard lock(hook.mutex);
    hook.path = trimmed;
}

QString homePath()
{
    auto &hook = homeHook();
    const std::lock_guard lock(hook.mutex);
    // The result is copied while the lock is held, so a later setHomePath() can't change it under
    // the caller.
    return hook.path;
}

} // namespace kestrune::ToolGrouping

namespace kestrune {

// Unlike the two tests below, this one doesn't look at the role.
bool isNotification(const ChatMessage &message)
{
    return ToolGrouping::firstBlockIs(message, u"notification");
}

bool isThinking(const ChatMessage &message)
{
    return message.role == MessageRole::Tool && ToolGrouping::firstBlockIs(message, u"thinking");
}

bool isNotice(const ChatMessage &message)
{
    return message.role == MessageRole::Tool && ToolGrouping::firstBlockIs(message, u"kestrune.notice");
}

// Defined by exclusion: thoughts, notices and notifications made by group() carry the Tool role
// too.
bool isToolActivity(const ChatMessage &message)
{
    return message.role == MessageRole::Tool && !isNotification(message) && !isThinking(message)
        && !isNotice(message);
}

} // namespace kestrune
