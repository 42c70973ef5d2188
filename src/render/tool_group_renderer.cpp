/*
 * Renders messages into blocks and names with string keys what can be opened or shown further in
 * them. render picks a layout by the kind of message; for tool activity, toolCallBlocks pairs
 * calls with results by id, writes a line for each call and adds its inside when the line's key is
 * in the caller's open set. A key is a prefix and an id: "call:" and "result:" open a line,
 * "output:" shows an output whole and "text:" more of a message's text. The other functions derive
 * such keys from a message without rendering it, for searching and for opening lines. The open set
 * belongs to the caller, and nothing is remembered here.
 */
#include "render/tool_group_renderer.h"

#include "model/task_notification.h"
#include "model/tool_grouping.h"
#include "model/transcript_links.h"
#include "render/chat_font_settings.h"
#include "render/markdown_renderer.h"
#include "render/message_text_preparation.h"

#include <QHash>
#include <QTextBoundaryFinder>

namespace kestrune::ToolGroupRenderer {

namespace {

// Counted in user-perceived characters, not UTF-16 units. A longer summary is cut there with no
// mark at its end.
constexpr qsizetype kSummaryCharacterLimit = 200;

const QString kSummaryKeys[] = {
    QStringLiteral("description"), QStringLiteral("command"), QStringLiteral("file_path"),
    QStringLiteral("notebook_path"), QStringLiteral("path"), QStringLiteral("pattern"), QStringLiteral("url"),
    QStringLiteral("query"), QStringLiteral("prompt"), QStringLiteral("content"), QStringLiteral("message"),
};

// A static object, so that inputObject can return a reference that stays valid after it returns.
const AnyCodable::Object &emptyObject()
{
    static const AnyCodable::Object empty;
    return empty;
}

// A missing input and one that is not an object both read as empty, so callers can iterate without
// a test. Otherwise the reference leads into call and must not outlive it.
const AnyCodable::Object &inputObject(const ContentBlock &call)
{
    const AnyCodable::Object *object = call.input ? call.input->object() : nullptr;
    return object ? *object : emptyObject();
}

// The first limit user-perceived characters of text.
QString prefixCharacters(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype characters = 0;
    // Cutting at a boundary keeps an emoji or an accented letter whole. Text with more units than
    // limit but not more characters runs through the loop and is returned unchanged below.
    for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
        if (++characters == limit)
            return text.first(end);
    }
    return text;
}

// The chevron before a call's name. The desktop has no symbol images to rely on: a triangle in the font.
AttributedText chevron(bool isOpen, const QFont &font)
{
    TextAttributes attributes;
    attributes.font = font;
    return AttributedText(isOpen ? QStringLiteral("\u25BE") : QStringLiteral("\u25B8"), attributes);
}

AttributedTextBuilder toggleLine(std::span<const StyledPart> parts, const QString &key, bool isOpen)
{
    const QFont codeFont = ChatFontSettings::current().codeFont;
    AttributedTextBuilder line;
    line.append(chevron(isOpen, codeFont));
    TextAttributes spaceAttributes;
    spaceAttributes.font = codeFont;
    line.append(u" ", spaceAttributes);
    // Marks where the styled parts begin, after the triangle and the space. The paragraph style is
    // read from there, because those two were added without one.
    const qsizetype prefixLength = line.length();
    line.append(styled(parts, Spacing::Compact));
    std::optional<ParagraphStyle> paragraph;
    // When every part was empty there is no character at this position to read from, and the line
    // keeps its attributes without a paragraph style.
    if (line.length() > prefixLength)
        paragraph = line.attributesAt(prefixLength).paragraphStyle;
    // Covers the triangle too, so the whole line carries the key and shares one paragraph style.
    // toolLine is what makes shrinkDetailFonts leave the line at its size.
    line.updateAttributes(0, line.length(), [&](TextAttributes &attributes) {
        if (paragraph)
            attributes.paragraphStyle = paragraph;
        attributes.toolToggle = key;
        attributes.toolLine = true;
    });
    // Handed back as a builder so that callLine can append a link afterwards. Text added then does
    // not carry the toggle key.
    return line;
}

void appendTranscriptLink(const QString &label, const QUrl &url, AttributedTextBuilder &line)
{
    // Sets toolLine but no toggle key: the link belongs to the line in looks, yet has a target of
    // its own.
    TextAttributes base;
    base.font = ChatFontSettings::current().codeFont;
    base.toolLine = true;
    // Takes over the style of the last character so that the whole line stays one evenly spaced
    // paragraph.
    if (!line.isEmpty())
        base.paragraphStyle = line.attributesAt(line.length() - 1).paragraphStyle;
    line.append(u"  ", base);
    TextAttributes link = base;
    link.link = url;
    link.foreground = TextColor{ColorRole::Link};
    // The tooltip is chosen by the label's text, so the label in transcriptLink and this
    // comparison must be changed together; otherwise the link to an agent's transcript gets the
    // other tooltip.
    link.toolTip = label == u"Open transcript" ? QStringLiteral("Open this agent's own transcript")
                                               : QStringLiteral("Open the transcript this message went to");
    line.append(label + QStringLiteral(" \u2197"), link);
}

// At most one link per call, and a task's own transcript is tried before a message's recipient.
std::optional<std::pair<QString, TranscriptLink>> transcriptLink(const ContentBlock &call, const ContentBlock *result)
{
    if (auto link = TranscriptLinks::fromTaskCall(call, result))
        return std::pair{QStringLiteral("Open transcript"), std::move(*link)};
    if (auto link = TranscriptLinks::fromSendMessage(call, result))
        return std::pair{QStringLiteral("Open recipient"), std::move(*link)};
    return std::nullopt;
}

AttributedText callLine(const ContentBlock &call, const ContentBlock *result, const QString &key, bool isOpen)
{
    std::vector<StyledPart> parts;
    parts.push_back({call.name.value_or(QStringLiteral("tool")), Style::CallName});
    if (const auto summary = ToolGrouping::inputSummary(call, kSummaryKeys))
        parts.push_back({QStringLiteral("  ") + prefixCharacters(*summary, kSummaryCharacterLimit), Style::CallSummary});
    // This mark needs a result and the next one needs its absence, so a line never carries both. A
    // server_tool_use call without a result gets neither.
    if (result && result->isError.value_or(false))
        parts.push_back({QStringLiteral("  \u00B7 failed"), Style::CallError});
    if (!result && call.type != u"server_tool_use")
        parts.push_back({QStringLiteral("  \u00B7 no result"), Style::CallSummary});

    // The link is appended only after this, since toggleLine puts its key on everything the line
    // holds at that point.
    AttributedTextBuilder line = toggleLine(parts, key, isOpen);
    if (const auto link = transcriptLink(call, result)) {
        if (const auto url = TranscriptLinks::url(link->second))
            appendTranscriptLink(link->first, *url, line);
    }
    return line.take();
}

// The spacing values equal those styled uses for Spacing::Regular, so the link sits among the
// other paragraphs evenly. They are written out here and have to be kept in step by hand.
MessageBlock linkParagraph(const QString &label, const QUrl &url)
{
    TextAttributes attributes;
    attributes.font = ChatFontSettings::current().bodyFont;
    ParagraphStyle paragraph;
    paragraph.paragraphSpacing = 4;
    paragraph.paragraphSpacingBefore = 6;
    paragraph.lineSpacing = 1.5;
    attributes.paragraphStyle = paragraph;
    attributes.link = url;
    attributes.foreground = TextColor{ColorRole::Link};
    return MessageBlock::text(AttributedText(label + QStringLiteral(" \u2197"), attributes));
}

MessageBlock singlePart(const QString &text, Style style)
{
    const StyledPart part{text, style};
    return MessageBlock::text(styled({&part, 1}, Spacing::Regular));
}

// Takes the second list by value so that its blocks can be moved out; a temporary passed in costs
// no copy of the blocks.
void append(std::vector<MessageBlock> &blocks, std::vector<MessageBlock> more)
{
    for (MessageBlock &block : more)
        blocks.push_back(std::move(block));
}

std::vector<MessageBlock> noticeBlocks(const std::vector<ContentBlock> &content)
{
    std::vector<MessageBlock> blocks;
    // Only the first block is looked at, for the text as well as for the link. Without any text
    // the note "No content" stands in, and a link can still follow it.
    const ContentBlock *first = content.empty() ? nullptr : &content.front();
    if (first && first->text && !first->text->isEmpty())
        blocks = renderMarkdown(truncatedForDisplay(*first->text));
    else
        blocks.push_back(singlePart(QStringLiteral("No content"), Style::Secondary));
    if (first && first->link) {
        if (const auto url = TranscriptLinks::url(*first->link)) {
            // An agent without a message id means the link leads to a subagent's transcript. In
            // all other cases it is labelled as the sender's.
            const bool subagent = first->link->agent && !first->link->msgId;
            blocks.push_back(linkParagraph(
                subagent ? QStringLiteral("Open subagent transcript") : QStringLiteral("Open sender's transcript"),
                *url));
        }
    }
    return blocks;
}

std::vector<MessageBlock> notificationBlocks(const std::vector<ContentBlock> &content)
{
    if (content.empty() || !content.front().content)
        return {};
    // The notification is parsed from the plain text nested in the first block. If that fails, the
    // message renders to no blocks at all.
    const auto notification = TaskNotification::parse(content.front().content->plainText());
    if (!notification)
        return {};
    std::vector<MessageBlock> blocks;
    std::vector<StyledPart> first;
    // The same status text is drawn in the error style for a failure and as a title otherwise.
    if (notification->status)
        first.push_back({*notification->status, notification->isFailure() ? Style::Error : Style::Title});
    if (notification->taskId)
        first.push_back({QStringLiteral("  \u00B7 task ") + *notification->taskId, Style::Secondary});
    if (!first.empty())
        blocks.push_back(MessageBlock::text(styled(first, Spacing::Regular)));
    if (notification->outputFile)
        blocks.push_back(singlePart(*notification->outputFile, Style::Path));
    if (notification->result)
        append(blocks, renderMarkdown(truncatedForDisplay(*notification->result)));
    if (notification->note)
        blocks.push_back(singlePart(*notification->note, Style::Secondary));
    return blocks;
}

OutputExtent extentOf(const ContentBlock &result, const ToolCallKeys &open)
{
    // The id is required because results without one would all share the bare key "output:", and
    // showing one whole would show them all whole.
    return result.toolUseId && open.contains(outputKey(result)) ? OutputExtent::Whole : OutputExtent::Capped;
}

std::vector<MessageBlock> toolCallBlocks(const std::vector<ContentBlock> &content, const ToolCallKeys &open)
{
    // Filled in a pass of its own, because a call's line must know of a result that stands further
    // on in the list. The pointers lead into content, which must stay unchanged while they are
    // used.
    QHash<QString, const ContentBlock *> results;
    for (const ContentBlock &block : content) {
        if (block.isToolResult() && block.toolUseId)
            results.insert(*block.toolUseId, &block); // a later result replaces an earlier one
    }
    std::vector<MessageBlock> blocks;
    QSet<QString> seenCalls;
    for (const ContentBlock &block : content) {
        if (block.isToolCall()) {
            // Null when the call has no id or nothing answers it; callLine then decides whether to
            // say so.
            const ContentBlock *result = block.id ? results.value(*block.id) : nullptr;
            if (block.id)
                seenCalls.insert(*block.id);
            const QString key = toggleKey(block);
            const bool isOpen = open.contains(key);
            blocks.push_back(MessageBlock::text(callLine(block, result, key, isOpen)));
            if (isOpen) {
                append(blocks, inputBlocks(block.name.value_or(QStringLiteral("tool")), inputObject(block)));
                if (result)
                    append(blocks, resultBlocks(*result, extentOf(*result, open)));
            }
        } else if (block.isToolResult()) {
            // Already shown inside its call, which came earlier in the list. Drawing it here as
            // well would repeat the output.
            if (block.toolUseId && seenCalls.contains(*block.toolUseId))
                continue;
            // The same text toggleKey gives for this block. The two must match, or keys taken from
            // toggleKeys would not open this line.
            const QString key = QStringLiteral("result:") + block.toolUseId.value_or(QString());
            const bool isOpen = open.contains(key);
            const StyledPart part{block.isError.value_or(false) ? QStringLiteral("Result (failed)")
                                                                : QStringLiteral("Result"),
                                  Style::CallName};
            blocks.push_back(MessageBlock::text(toggleLine({&part, 1}, key, isOpen).take()));
            if (isOpen)
                append(blocks, resultBlocks(block, extentOf(block, open)));
        }
    }
    return blocks;
}

QSet<QString> callIds(const std::vector<ContentBlock> &content)
{
    QSet<QString> ids;
    for (const ContentBlock &block : content) {
        if (block.isToolCall() && block.id)
            ids.insert(*block.id);
    }
    return ids;
}

} // namespace

// A call without an id is keyed by its name, so several such calls of one name in a message open
// and close together.
QString toggleKey(const ContentBlock &block)
{
    if (block.isToolCall())
        return QStringLiteral("call:") + block.id.value_or(block.name.value_or(QString()));
    return QStringLiteral("result:") + block.toolUseId.value_or(QString());
}

QString outputKey(const ContentBlock &result)
{
    return QStringLiteral("output:") + result.toolUseId.value_or(QString());
}

ToolCallKeys outputKeys(const ChatMessage &message)
{
    ToolCallKeys keys;
    for (const ContentBlock &block : message.content().blocks()) {
        if (block.isToolResult() && block.toolUseId)
            keys.insert(outputKey(block));
    }
    return keys;
}

// Turns "call:abc" and "result:abc" both into "output:abc". This works because a result's
// toolUseId is the id of its call. Keys with another prefix, such as "text:", are passed over.
ToolCallKeys outputKeysOf(const ToolCallKeys &toggleKeys)
{
    ToolCallKeys keys;
    for (const QString &key : toggleKeys) {
        for (const QLatin1StringView prefix : {QLatin1StringView("call:"), QLatin1StringView("result:")}) {
            if (key.startsWith(prefix))
                keys.insert(QStringLiteral("output:") + key.sliced(prefix.size()));
        }
    }
    return keys;
}

ToolCallKeys hiddenOutputKeys(const ChatMessage &message, const QString &query)
{
    ToolCallKeys keys;
    for (const ContentBlock &block : message.content().blocks()) {
        // A result without an id is skipped, since extentOf never shows such an output whole and a
        // key for it would change nothing.
        if (block.isToolResult() && block.toolUseId && hidesText(block, query))
            keys.insert(outputKey(block));
    }
    return keys;
}

QString textKey(const ChatMessage &message)
{
    return QStringLiteral("text:") + message.id;
}

TextExtent textExtent(const ChatMessage &message, const ToolCallKeys &open)
{
    return open.contains(textKey(message)) ? TextExtent::Further : TextExtent::Capped;
}

// The keys whose presence in the open set can change how this message is drawn. Thinking, notices
// and notifications are rendered without looking at that set.
ToolCallKeys renderingKeys(const ChatMessage &message)
{
    if (message.role != MessageRole::Tool)
        return {textKey(message)};
    if (!isToolActivity(message))
        return {};
    return toggleKeys(message) + outputKeys(message);
}

ToolCallKeys hiddenKeys(const ChatMessage &message, const QString &query)
{
    if (message.role == MessageRole::Tool)
        return isToolActivity(message) ? hiddenOutputKeys(message, query) : ToolCallKeys();
    // Without images the message is cut as one text. With them imageMessageBlocks cuts each text
    // block separately, so each has to be checked against its own cut.
    if (!showsImages(message))
        return hidesPastDisplayCut(message.text(), query) ? ToolCallKeys{textKey(message)} : ToolCallKeys();
    for (const ContentBlock &block : message.content().blockList()) {
        // One key widens all texts of the message, so the first hidden match settles it.
        if (block.type == u"text" && block.text && hidesPastDisplayCut(*block.text, query))
            return {textKey(message)};
    }
    return {};
}

std::vector<MessageBlock> render(const ChatMessage &message, const ToolCallKeys &openToolCalls)
{
    // Held in a local for the whole rendering, because toolCallBlocks keeps pointers into it.
    const std::vector<ContentBlock> content = message.content().blocks();
    if (isNotification(message))
        return notificationBlocks(content);
    if (isThinking(message)) {
        const auto thinking = content.empty() ? std::nullopt : content.front().visibleThinking();
        return renderMarkdown(truncatedForDisplay(thinking.value_or(QString())));
    }
    if (isNotice(message))
        return noticeBlocks(content);
    // Whatever is none of the kinds above is treated as tool calls. Only this path uses the open
    // set.
    return toolCallBlocks(content, openToolCalls);
}

bool showsImages(const ChatMessage &message)
{
    const MessageContent &content = message.content();
    // The kind is tested first, so the block list is read only for content made of blocks.
    return content.kind() == MessageContent::Kind::Blocks
           && std::any_of(content.blockList().begin(), content.blockList().end(),
                          [](const ContentBlock &block) { return block.type == u"image"; });
}

// Text, image, text, image comes out as one row with both images, followed by the two texts in
// their order. The extent applies to each text by itself, not to their sum.
std::vector<MessageBlock> imageMessageBlocks(std::span<const ContentBlock> blocks, TextExtent extent)
{
    std::vector<ImageBlock> images;
    std::vector<MessageBlock> others;
    for (const ContentBlock &block : blocks) {
        if (block.type == u"image") {
            // An image that does not decode keeps its place among the texts as a note, while
            // decoded ones move to the row at the top.
            if (auto image = ImageBlock::fromSource(block.source ? &*block.source : nullptr))
                images.push_back(std::move(*image));
            else
                others.push_back(singlePart(QStringLiteral("[Image]"), Style::Secondary));
        } else if (block.type == u"text" && block.text && !block.text->isEmpty()) {
            append(others, renderUserText(truncatedForDisplay(*block.text, extent)));
        }
    }
    // Returning early avoids an image row with nothing in it.
    if (images.empty())
        return others;
    std::vector<MessageBlock> result;
    result.reserve(others.size() + 1);
    result.push_back(MessageBlock::images(std::move(images)));
    append(result, std::move(others));
    return result;
}

// Makes the inside of an opened call smaller than its line. Each call takes off another two
// pixels, so it should run once per text.
void shrinkDetailFonts(AttributedTextBuilder &text)
{
    text.updateAttributes(0, text.length(), [](TextAttributes &attributes) {
        if (attributes.toolLine || !attributes.font)
            return;
        QFont smaller = *attributes.font;
        // Qt accepts only pixel sizes above zero, so fonts of 1 or 2 pixels end at 1.
        smaller.setPixelSize(std::max(1, smaller.pixelSize() - 2));
        attributes.font = smaller;
    });
}

ToolCallKeys toggleKeys(const ChatMessage &message)
{
    const std::vector<ContentBlock> content = message.content().blocks();
    const QSet<QString> ids = callIds(content);
    ToolCallKeys keys;
    for (const ContentBlock &block : content) {
        // Every call has a line of its own, but a result counts only when no call in the message
        // has its id. One without an id is looked up as an empty string.
        if (block.isToolCall())
            keys.insert(toggleKey(block));
        else if (block.isToolResult() && !ids.contains(block.toolUseId.value_or(QString())))
            keys.insert(toggleKey(block));
    }
    return keys;
}

std::optional<QString> lastToggleKey(const ChatMessage &message)
{
    const std::vector<ContentBlock> content = message.content().blocks();
    // Collected from the whole message beforehand, because walking backwards meets a result before
    // the call it belongs to.
    const QSet<QString> ids = callIds(content);
    for (auto it = content.rbegin(); it != content.rend(); ++it) {
        if (it->isToolCall())
            return toggleKey(*it);
        if (it->isToolResult() && !ids.contains(it->toolUseId.value_or(QString())))
            return toggleKey(*it);
    }
    return std::nullopt;
}

QString searchableText(const ChatMessage &message)
{
    QString text = message.text();
    if (!isToolActivity(message))
        return text;
    for (const ContentBlock &block : message.content().blocks()) {
        // Calls whose input is missing or not an object add nothing. Of the others only the values
        // are added, not the key names, so a search for "command" does not hit every shell call.
        if (!block.isToolCall() || !block.input || !block.input->object())
            continue;
        for (const auto &[key, value] : *block.input->object()) {
            text += u'\n';
            text += describe(value);
        }
    }
    return text;
}

ToolCallKeys toggleKeys(const ChatMessage &message, const QString &query)
{
    const std::vector<ContentBlock> content = message.content().blocks();
    // Results are gathered first so that a match in an output can be credited to its call, whose
    // line is what opens it.
    QHash<QString, QString> resultTexts;
    for (const ContentBlock &block : content) {
        if (block.isToolResult() && block.toolUseId)
            resultTexts.insert(*block.toolUseId, contentText(block));
    }
    ToolCallKeys keys;
    for (const ContentBlock &block : content) {
        QString haystack;
        if (block.isToolCall()) {
            QStringList values;
            for (const auto &[key, value] : inputObject(block)) {
                // A match in the description alone does not select the call, although
                // searchableText does include that value.
                if (key != u"description")
                    values.append(describe(value));
            }
            haystack = values.join(u'\n') + u'\n' + (block.id ? resultTexts.value(*block.id) : QString());
        } else if (block.isToolResult()) {
            haystack = contentText(block);
        } else {
            continue;
        }
        // An empty query is contained in every text, so it would select all calls and results.
        if (haystack.contains(query, Qt::CaseInsensitive))
            keys.insert(toggleKey(block));
    }
    return keys;
}

} // namespace kestrune::ToolGroupRenderer
