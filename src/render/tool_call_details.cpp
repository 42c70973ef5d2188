/*
 * Turns a tool call's input and its result into message blocks along two separate paths.
 * inputBlocks first tries a layout made for the tool, removes the keys that layout used up and
 * sends the rest through genericInputBlocks; resultBlocks gathers texts and images and joins the
 * texts into one code block. Joined output passes two cuts in a fixed order, a UTF-8 byte cut
 * while joining and then a line and character cut, and the lines hidden by both end up in a single
 * note. hidesText repeats those cuts to find out whether a match is out of sight, so the two must
 * change together. No state is kept between calls.
 */
#include "render/tool_call_details.h"

#include "base/json_writer.h"
#include "model/text_folding.h"
#include "render/chat_font_settings.h"

#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace kestrune::ToolGroupRenderer {

namespace {

// Removed from the leftover input once a special form was built, so no "description" pair appears
// under it. The plain JSON fallback of inputBlocks still contains it.
const QString kDescriptionKey = QStringLiteral("description");
// Tried in this order, and the first key that holds a string wins. With both file_path and path
// present, file_path is the heading and path stays in the leftover input.
const QString kPathKeys[] = {QStringLiteral("file_path"), QStringLiteral("notebook_path"), QStringLiteral("path")};

// The fonts come from the snapshot the caller took, so all parts of one text agree. A new Style
// needs its own case here: without one its text would carry default attributes, with no font or
// colour chosen.
TextAttributes styleAttributes(Style style, const ChatFontSettings::Typography &fonts)
{
    using Weight = ChatFontSettings::Weight;
    TextAttributes attributes;
    switch (style) {
    case Style::Title:
        attributes.font = ChatFontSettings::bodyFont(fonts.family, fonts.size, Weight::Semibold);
        attributes.foreground = TextColor{ColorRole::Label};
        break;
    case Style::Secondary:
        attributes.font = fonts.bodyFont;
        attributes.foreground = TextColor{ColorRole::SecondaryLabel};
        break;
    case Style::Path:
        attributes.font = fonts.codeFont;
        attributes.foreground = TextColor{ColorRole::Label};
        break;
    case Style::Error:
        attributes.font = ChatFontSettings::bodyFont(fonts.family, fonts.size, Weight::Medium);
        attributes.foreground = TextColor{ColorRole::Error};
        break;
    case Style::CallName: {
        QFont bold = fonts.codeFont;
        bold.setBold(true);
        attributes.font = bold;
        attributes.foreground = TextColor{ColorRole::Label};
        break;
    }
    case Style::CallSummary:
        attributes.font = fonts.codeFont;
        attributes.foreground = TextColor{ColorRole::SecondaryLabel};
        break;
    case Style::CallError:
        attributes.font = fonts.codeFont;
        attributes.foreground = TextColor{ColorRole::Error};
        break;
    }
    return attributes;
}

// Counts "\n" code units, which is what the notes count in cut-off text.
qint64 lineFeeds(QStringView text)
{
    return text.count(u'\n');
}

// Takes off "\n" only: a space or "\r" at the end stops the loop, so "a\r\n\n" becomes "a\r". A
// text of nothing but line feeds becomes empty.
QString withoutTrailingLineFeeds(QStringView text)
{
    while (text.endsWith(u'\n'))
        text.chop(1);
    return text.toString();
}

// The UTF-16 length of the kept part: up to and including the 160th "\n" character or the 12000th
// character, whichever comes first; nothing when the text ends first. Characters are grapheme clusters,
// so a "\r\n" pair is one character that is not a line feed.
std::optional<qsizetype> cutPosition(const QString &text)
{
    // A boundary finder analyses all the text it is given: look at a growing prefix, not at megabytes.
    qsizetype window = std::min<qsizetype>(text.size(), 4 * kOutputCharacterLimit);
    // Each round scans again from the start with a window twice as large. Starting over costs
    // little, because the earlier rounds together are shorter than the last one, and most texts
    // are decided in the first.
    for (;;) {
        const bool whole = window == text.size();
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), window);
        qsizetype start = 0;
        int characters = 0;
        int lines = 0;
        // toNextBoundary returns -1 when no boundary is left, which ends the loop. start trails
        // one boundary behind, so start and end enclose exactly the character being counted.
        for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
            if (!whole && end == window)
                break; // the window may cut a character in half
            ++characters;
            if (end - start == 1 && text[start] == u'\n')
                ++lines;
            // A limit reached at the very end of the text hides nothing, so no cut is reported. A
            // text of exactly 160 lines, the last one ended by "\n", therefore gets no note.
            if (lines == kOutputLineLimit || characters == kOutputCharacterLimit)
                return end < text.size() ? std::optional(end) : std::nullopt;
            start = end;
        }
        if (whole)
            return std::nullopt;
        // Reached when the window ran out before either limit, for example when characters with
        // many combining marks fill 48000 units with fewer than 12000 characters.
        window = std::min<qsizetype>(text.size(), window * 2);
    }
}

// Whether text has more than limit user-perceived characters.
bool exceedsCharacters(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return false; // a character takes at least one UTF-16 unit
    // Most characters are one or two units: look at a short prefix first, more only when needed.
    for (qsizetype window = std::min<qsizetype>(text.size(), 4 * (limit + 1));; window = std::min<qsizetype>(text.size(), window * 4)) {
        const bool whole = window == text.size();
        // With a limit of 120 the first window is 4 * 121 = 484 units, enough for 121 characters
        // of up to four units each. Only text with longer clusters needs another round, and the
        // count stops at the first character past the limit.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), window);
        qsizetype characters = 0;
        for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
            if (!whole && end == window)
                break;
            if (++characters > limit)
                return true;
        }
        if (whole)
            return false;
    }
}

// Declared ahead of its definition because appendPrettyObject and this function call each other
// for nested values. depth is the level of the line the value starts on; its children are indented
// one level more.
void appendPrettyJson(QByteArray &out, const AnyCodable &value, int depth);

// Begins the new line itself, so callers write a comma or an opening bracket first and no "\n" of
// their own. Calling it before the comma would put the comma at the head of the next line.
void appendIndent(QByteArray &out, int depth)
{
    out.append('\n');
    out.append(QByteArray(depth * 2, ' '));
}

void appendJsonString(QByteArray &out, const QString &text)
{
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    // The view only points into utf8, which has to stay alive until the escaped bytes are
    // appended.
    appendJsonEscaped(out, std::string_view(utf8.constData(), std::size_t(utf8.size())));
    out.append('"');
}

QString numberText(double number)
{
    // Below 1e15 a double holds whole numbers exactly and the cast cannot overflow, so 3.0 is
    // written "3" and -0.0 is written "0". Larger whole numbers take the general form below.
    if (std::isfinite(number) && std::abs(number) < 1e15 && std::round(number) == number)
        return QString::number(qint64(number));
    // Writes the fewest digits that read back as the same double, so 0.1 stays "0.1". Non-finite
    // numbers also end here when inlineText asks; appendPrettyJson turns them into null before
    // calling.
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

// At depth 0 an object with a = 1 becomes "{", a line with two spaces and "a" : 1, and a closing
// "}" on its own line. The closing brace uses depth and the members depth + 1, which lines it up
// with the line that opened the object.
void appendPrettyObject(QByteArray &out, const AnyCodable::Object &object, int depth)
{
    if (object.empty()) {
        out.append("{}");
        return;
    }
    out.append('{');
    bool first = true;
    for (const auto &[key, member] : object) { // std::map: keys already sorted
        if (!first)
            out.append(',');
        first = false;
        appendIndent(out, depth + 1);
        appendJsonString(out, key);
        out.append(" : ");
        appendPrettyJson(out, member, depth + 1);
    }
    appendIndent(out, depth);
    out.append('}');
}

void appendPrettyJson(QByteArray &out, const AnyCodable &value, int depth)
{
    // Each branch dereferences only the accessor that belongs to the kind just tested. A new kind
    // needs a branch, otherwise nothing is written and the JSON around it loses a value.
    switch (value.kind()) {
    case AnyCodable::Kind::Object:
        appendPrettyObject(out, *value.object(), depth);
        break;
    case AnyCodable::Kind::Array: {
        const auto &array = *value.array();
        if (array.empty()) {
            out.append("[]");
            break;
        }
        out.append('[');
        for (std::size_t i = 0; i < array.size(); ++i) {
            if (i > 0)
                out.append(',');
            appendIndent(out, depth + 1);
            appendPrettyJson(out, array[i], depth + 1);
        }
        appendIndent(out, depth);
        out.append(']');
        break;
    }
    case AnyCodable::Kind::Text:
        appendJsonString(out, *value.text());
        break;
    case AnyCodable::Kind::Number: {
        const double number = *value.number();
        // JSON has no spelling for infinity or NaN, so both become null.
        out.append(std::isfinite(number) ? numberText(number).toLatin1() : QByteArray("null"));
        break;
    }
    case AnyCodable::Kind::Boolean:
        out.append(*value.boolean() ? "true" : "false");
        break;
    case AnyCodable::Kind::Null:
        out.append("null");
        break;
    }
}

// Nothing means that the value does not fit on the key and value line, and genericInputBlocks then
// puts it in the JSON block. That goes for objects, arrays, text with a line feed and text over
// 120 characters; an empty string still counts as inline.
std::optional<QString> inlineText(const AnyCodable &value)
{
    switch (value.kind()) {
    case AnyCodable::Kind::Boolean:
        return *value.boolean() ? QStringLiteral("true") : QStringLiteral("false");
    case AnyCodable::Kind::Number:
        return numberText(*value.number());
    case AnyCodable::Kind::Text: {
        const QString &text = *value.text();
        if (text.contains(u'\n') || exceedsCharacters(text, kInlineValueLimit))
            return std::nullopt;
        return text;
    }
    case AnyCodable::Kind::Null:
        return QStringLiteral("null");
    default:
        return std::nullopt;
    }
}

MessageBlock textBlock(std::span<const StyledPart> parts, Spacing spacing = Spacing::Regular)
{
    return MessageBlock::text(styled(parts, spacing));
}

MessageBlock singlePartBlock(const QString &text, Style style)
{
    // Kept in a named local because the span only points at it, and it must live until the text is
    // built.
    const StyledPart part{text, style};
    return textBlock({&part, 1});
}

// The blocks of a tool's own layout and the input keys they already show. inputBlocks erases the
// consumed keys before drawing the rest, so a key that is drawn but not listed here would appear
// twice.
struct SpecialForm {
    std::vector<MessageBlock> blocks;
    std::vector<QString> consumed;
};

// Gives nothing for a tool without a layout of its own, and also when the field the layout depends
// on is missing or of the wrong kind: the command for Bash, a path for the file tools, the edits
// for MultiEdit. inputBlocks then falls back to JSON, so odd input still shows.
std::optional<SpecialForm> specialInputBlocks(const QString &name, const AnyCodable::Object &input)
{
    // Null stands for both a missing key and a value that is not a string. The pointer leads into
    // input, so it must not outlive it.
    const auto textOf = [&](const QString &key) -> const QString * {
        const auto it = input.find(key);
        return it == input.end() ? nullptr : it->second.text();
    };
    if (name == u"Bash") {
        const QString *command = textOf(QStringLiteral("command"));
        if (!command)
            return std::nullopt;
        return SpecialForm{{MessageBlock::code(QStringLiteral("bash"), *command)}, {QStringLiteral("command")}};
    }
    const bool known = name == u"Read" || name == u"Edit" || name == u"MultiEdit" || name == u"Write";
    if (!known)
        return std::nullopt;
    const QString *path = nullptr;
    QString pathKey;
    for (const QString &key : kPathKeys) {
        if ((path = textOf(key))) {
            pathKey = key;
            break;
        }
    }
    if (!path)
        return std::nullopt;
    const MessageBlock pathLine = singlePartBlock(*path, Style::Path);
    const auto textOrEmpty = [](const QString *text) { return text ? *text : QString(); };

    if (name == u"Read") {
        const auto member = [&](const char *key) {
            const auto it = input.find(QLatin1String(key));
            return it == input.end() ? nullptr : &it->second;
        };
        // A limit without an offset leaves the suffix empty. It is then not marked as consumed,
        // and the generic line shows it instead.
        const auto offset = integerValue(member("offset"));
        QString suffix;
        if (offset) {
            const auto limit = integerValue(member("limit"));
            qint64 end = 0;
            suffix = QStringLiteral("  \u00B7 lines ") + QString::number(*offset);
            // Signed overflow is undefined in C++, so the addition is checked. An end that does
            // not fit in 64 bits is drawn as an open range, the same as a missing limit.
            if (limit && !__builtin_add_overflow(*offset, *limit, &end))
                suffix += u'\u2013' + QString::number(end);
            else
                suffix += u'\u2026';
        }
        // The suffix may be empty here; styled leaves empty parts out, so the path then stands
        // alone.
        const StyledPart parts[] = {{*path, Style::Path}, {suffix, Style::Secondary}};
        SpecialForm form{{textBlock(parts)}, {pathKey}};
        if (!suffix.isEmpty())
            form.consumed.insert(form.consumed.end(), {QStringLiteral("offset"), QStringLiteral("limit")});
        return form;
    }
    if (name == u"Edit") {
        const QString diff = editDiff(textOrEmpty(textOf(QStringLiteral("old_string"))),
                                      textOrEmpty(textOf(QStringLiteral("new_string"))));
        return SpecialForm{{pathLine, MessageBlock::code(std::nullopt, diff)},
                           {pathKey, QStringLiteral("old_string"), QStringLiteral("new_string")}};
    }
    if (name == u"MultiEdit") {
        const auto it = input.find(QStringLiteral("edits"));
        const AnyCodable::Array *edits = it == input.end() ? nullptr : it->second.array();
        if (!edits)
            return std::nullopt;
        QStringList diffs;
        for (const AnyCodable &edit : *edits) {
            // One edit that is not an object gives up the whole form, because the diffs would
            // otherwise leave it out silently. The JSON fallback shows all the edits.
            if (!edit.object())
                return std::nullopt;
            // editDiff caps each edit by itself, so a note about hidden lines can stand in the
            // middle of the joined block, above the separator.
            diffs.append(editDiff(textOrEmpty(edit.textMember(QStringLiteral("old_string"))),
                                  textOrEmpty(edit.textMember(QStringLiteral("new_string")))));
        }
        return SpecialForm{{pathLine, MessageBlock::code(std::nullopt, diffs.join(QStringLiteral("\n\u22EF\n")))},
                           {pathKey, QStringLiteral("edits")}};
    }
    // Write
    const QString content = textOrEmpty(textOf(QStringLiteral("content")));
    // The language comes from the path's extension alone, and an unknown one gives a code block
    // without a language. The content is capped before it becomes a block, so the note is part of
    // the code text.
    return SpecialForm{{pathLine, MessageBlock::code(language(*path), truncatedOutput(content))},
                       {pathKey, QStringLiteral("content")}};
}

// Whether the text's last line is whole, or the rest of it was cut off by the caller.
enum class LastLine { Whole, Cut };

// The kept text without its trailing line feeds and, when lines were left out, the note that counts them.
QString withNote(QStringView kept, qint64 hidden)
{
    if (hidden == 0)
        return withoutTrailingLineFeeds(kept);
    // Trailing line feeds go first so that the note sits directly under the last kept line. Those
    // dropped here are not added to the count.
    return withoutTrailingLineFeeds(kept) + QStringLiteral("\n\u2026 ") + QString::number(hidden)
        + (hidden == 1 ? QStringLiteral(" more line") : QStringLiteral(" more lines"))
        + QStringLiteral(" \u2013 Export the chat for the full text");
}

// truncatedOutput with the caller's cut: a last line cut in the middle is one more hidden line, unless
// the 160-line or 12000-character cut leaves it out anyway and counts it with the rest.
QString capped(const QString &text, qint64 hiddenLines, LastLine lastLine)
{
    const auto cut = cutPosition(text);
    const qint64 hidden = hiddenLines
        + (cut ? 1 + lineFeeds(QStringView(text).sliced(*cut)) : (lastLine == LastLine::Cut ? 1 : 0));
    return withNote(cut ? QStringView(text).first(*cut) : QStringView(text), hidden);
}

// The texts joined with "\n", at most byteLimit UTF-8 bytes of them, and what the byte cut left out.
struct Joined {
    QString text;
    // Counts lines left out entirely. A last line cut in the middle is not included; lastLine
    // reports it, and capped or wholeOutput adds it.
    qint64 hiddenLines = 0;
    LastLine lastLine = LastLine::Whole;
};

// With a limit of 5 and the texts "abc" and "de\nf", "abc" and the separator take 4 bytes and
// leave room for "d". The rest "e\nf" has one line feed, so hiddenLines is 1 and lastLine is Cut,
// which the callers turn into 2 hidden lines.
Joined joinedPrefix(std::span<const QString> texts, qsizetype byteLimit)
{
    Joined joined;
    qsizetype joinedBytes = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const QString &text = texts[i];
        if (i > 0) {
            joined.text += u'\n';
            ++joinedBytes;
        }
        // The separator is added without a check, so the remaining room could otherwise turn
        // negative. An empty text still fits when the room is 0.
        const qsizetype room = std::max<qsizetype>(byteLimit - joinedBytes, 0);
        // Each UTF-16 unit is at most 3 UTF-8 bytes: short texts fit without being measured unit by unit.
        if (text.size() * 3 <= room) {
            joined.text += text;
            joinedBytes += text.toUtf8().size();
            continue;
        }
        const TextFolding::Utf8Prefix fit = TextFolding::utf8Prefix(text, room);
        joined.text += QStringView(text).first(fit.units);
        joinedBytes += fit.bytes;
        if (fit.units == text.size())
            continue;
        // Some units did not fit, so the rest is not empty and looking at its first character is
        // valid.
        const QStringView rest = QStringView(text).sliced(fit.units);
        joined.hiddenLines += lineFeeds(rest);
        // Cut right before a "\n", the last line is whole: the rest holds only the lines after it.
        joined.lastLine = rest.front() == u'\n' ? LastLine::Whole : LastLine::Cut;
        // Every later text is left out whole.
        for (const QString &later : texts.subspan(i + 1))
            joined.hiddenLines += lineFeeds(later) + 1;
        break;
    }
    return joined;
}

// The texts of a result's output in order. With images, its images are decoded into it and one that does not
// decode is the text "[image]"; without, images are passed over.
std::vector<QString> outputTexts(const ContentBlock &result, std::vector<ImageBlock> *images)
{
    std::vector<QString> texts;
    if (!result.content)
        return texts;
    for (const ContentBlock &block : result.content->blocks()) {
        if (block.type == u"image") {
            if (!images)
                continue;
            if (auto image = ImageBlock::fromSource(block.source ? &*block.source : nullptr))
                images->push_back(std::move(*image));
            else
                texts.push_back(QStringLiteral("[image]"));
        } else if (block.text) {
            texts.push_back(*block.text);
        } else {
            // A block with neither text nor nested content gives an empty string, which still
            // takes a line of its own once the texts are joined.
            texts.push_back(contentText(block));
        }
    }
    return texts;
}

} // namespace

AttributedText styled(std::span<const StyledPart> parts, Spacing spacing)
{
    // Read once per call, so every part uses the same settings even if they change meanwhile.
    const ChatFontSettings::Typography fonts = ChatFontSettings::current();
    ParagraphStyle paragraph;
    paragraph.lineSpacing = 1.5;
    paragraph.paragraphSpacing = spacing == Spacing::Compact ? 1 : 4;
    paragraph.paragraphSpacingBefore = spacing == Spacing::Compact ? 1 : 6;
    AttributedTextBuilder builder;
    for (const StyledPart &part : parts) {
        // Lets callers pass optional parts without testing them. If all parts are empty the result
        // is empty too, which toggleLine checks before it reads attributes back.
        if (part.text.isEmpty())
            continue;
        TextAttributes attributes = styleAttributes(part.style, fonts);
        attributes.paragraphStyle = paragraph;
        builder.append(part.text, attributes);
    }
    return builder.take();
}

std::optional<qint64> integerValue(const AnyCodable *value)
{
    if (!value)
        return std::nullopt;
    const auto number = value->number();
    // 2^63 is the first double past the range; non-finite numbers fail the comparison too.
    if (!number || !(std::abs(*number) < 9223372036854775808.0))
        return std::nullopt;
    // The range test above makes this cast defined. 3.9 becomes 3 and -3.9 becomes -3; -2^63
    // itself is refused, because the test looks at the magnitude.
    return qint64(std::trunc(*number));
}

std::optional<QString> language(const QString &path)
{
    // Only what follows the last dot counts, in lower case: "View.test.TS" gives "ts" and so
    // "javascript". A name without a dot has an empty suffix and gets no language.
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == u"swift")
        return QStringLiteral("swift");
    if (extension == u"py")
        return QStringLiteral("python");
    if (extension == u"js" || extension == u"ts" || extension == u"mjs")
        return QStringLiteral("javascript");
    if (extension == u"json")
        return QStringLiteral("json");
    if (extension == u"sh" || extension == u"zsh" || extension == u"bash")
        return QStringLiteral("bash");
    return std::nullopt;
}

QString truncatedOutput(const QString &text, qint64 hiddenLines)
{
    return capped(text, hiddenLines, LastLine::Whole);
}

QString joinedOutput(std::span<const QString> texts)
{
    // The byte cut comes first so that the search for character boundaries works on a short text
    // however large the output is.
    const Joined joined = joinedPrefix(texts, kJoinedOutputByteLimit);
    return capped(joined.text, joined.hiddenLines, joined.lastLine);
}

QString wholeOutput(std::span<const QString> texts)
{
    const Joined joined = joinedPrefix(texts, kWholeOutputByteLimit);
    // No line or character cut follows here, so the half line left by the byte cut has to be added
    // by hand; capped does this for joinedOutput.
    return withNote(joined.text, joined.hiddenLines + (joined.lastLine == LastLine::Cut ? 1 : 0));
}

QString editDiff(const QString &oldText, const QString &newText)
{
    QString diff;
    diff.reserve(oldText.size() + newText.size() + 16);
    bool first = true;
    // first is shared by both calls below, so a line feed goes between the old and the new lines
    // but not before the very first one.
    const auto appendLines = [&](const QString &text, QStringView marker) {
        for (const QStringView line : QStringView(text).split(u'\n')) {
            if (!first)
                diff += u'\n';
            first = false;
            diff += marker;
            diff += line;
        }
    };
    // Lines are not compared: old "a\nb" and new "a\nc" give "- a", "- b", "+ a", "+ c". An empty
    // text still splits into one empty line and leaves a bare marker.
    appendLines(oldText, u"- ");
    appendLines(newText, u"+ ");
    // The old lines come first and use up the limit first, so 160 or more of them push all the new
    // ones into the note.
    return truncatedOutput(diff);
}

QString jsonText(const AnyCodable::Object &object)
{
    QByteArray out;
    appendPrettyObject(out, object, 0);
    return truncatedOutput(QString::fromUtf8(out));
}

// Not capped, since searches compare against the full value. Only a string at the top is given
// bare; one inside an array or object is quoted and escaped.
QString describe(const AnyCodable &value)
{
    if (const QString *text = value.text())
        return *text;
    QByteArray out;
    appendPrettyJson(out, value, 0);
    return QString::fromUtf8(out);
}

QString contentText(const ContentBlock &block)
{
    return block.content ? block.content->plainText() : QString();
}

std::vector<MessageBlock> genericInputBlocks(const AnyCodable::Object &input)
{
    std::vector<StyledPart> parts;
    AnyCodable::Object setAside;
    for (const auto &[key, value] : input) {
        const auto text = inlineText(value);
        if (!text) {
            setAside.emplace(key, value);
            continue;
        }
        // Tests what was already drawn, not the position in the input, so a first key that was set
        // aside leaves no separator at the start of the line.
        if (!parts.empty())
            parts.push_back({QStringLiteral("  \u00B7  "), Style::Secondary});
        parts.push_back({key + u' ', Style::Secondary});
        parts.push_back({*text, Style::Path});
    }
    std::vector<MessageBlock> blocks;
    if (!parts.empty())
        blocks.push_back(textBlock(parts));
    if (!setAside.empty())
        blocks.push_back(MessageBlock::code(QStringLiteral("json"), jsonText(setAside)));
    return blocks;
}

std::vector<MessageBlock> inputBlocks(const QString &name, const AnyCodable::Object &input)
{
    if (auto form = specialInputBlocks(name, input)) {
        // A copy, because input is const. Erasing a consumed key that the input never had does
        // nothing.
        AnyCodable::Object rest = input;
        rest.erase(kDescriptionKey);
        for (const QString &key : form->consumed)
            rest.erase(key);
        for (MessageBlock &block : genericInputBlocks(rest))
            form->blocks.push_back(std::move(block));
        return std::move(form->blocks);
    }
    // An empty input shows nothing rather than a "{}" block.
    if (input.empty())
        return {};
    return {MessageBlock::code(QStringLiteral("json"), jsonText(input))};
}

std::vector<MessageBlock> resultBlocks(const ContentBlock &result, OutputExtent extent)
{
    if (result.type != u"tool_result" && (!result.content || result.content->plainText().isEmpty()))
        return {singlePartBlock(QStringLiteral("Result not recorded (encrypted)"), Style::Secondary)};

    std::vector<ImageBlock> images;
    const std::vector<QString> texts = outputTexts(result, &images);
    std::vector<MessageBlock> blocks;
    // Has to be read before the images are moved away, since the choice of the "No output" note
    // below still needs it.
    const bool hadImages = !images.empty();
    if (hadImages)
        blocks.push_back(MessageBlock::images(std::move(images)));
    // Output of nothing but white space counts as none. The note then appears only when there is
    // no image either; an image that did not decode is visible text here.
    const bool anyVisible = std::any_of(texts.begin(), texts.end(), [](const QString &text) {
        return std::any_of(text.begin(), text.end(), [](QChar c) { return !c.isSpace(); });
    });
    if (anyVisible)
        blocks.push_back(MessageBlock::code(std::nullopt, extent == OutputExtent::Whole ? wholeOutput(texts)
                                                                                         : joinedOutput(texts)));
    else if (!hadImages)
        blocks.push_back(singlePartBlock(QStringLiteral("No output"), Style::Secondary));
    return blocks;
}

bool hidesText(const ContentBlock &result, const QString &query)
{
    if (query.isEmpty() || !result.content)
        return false;
    const std::vector<QString> texts = outputTexts(result, nullptr);
    const Joined whole = joinedPrefix(texts, kWholeOutputByteLimit);
    // The last match decides, so a match past the cut counts even when an earlier one is on show.
    const qsizetype last = whole.text.lastIndexOf(query, -1, Qt::CaseInsensitive);
    if (last < 0)
        return false;
    // The capped form keeps a prefix of the same joined text.
    const Joined joined = joinedPrefix(texts, kJoinedOutputByteLimit);
    const qsizetype shown = cutPosition(joined.text).value_or(joined.text.size());
    // Compares the end of the match, so one the cut runs through counts as hidden: with 100 units
    // shown, a match of 5 at position 98 ends at 103.
    return last + query.size() > shown;
}

} // namespace kestrune::ToolGroupRenderer
