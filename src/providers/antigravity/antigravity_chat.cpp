#include "providers/antigravity/antigravity_chat.h"

#include "base/json.h"
#include "base/text_head.h"
#include "model/line_split.h"
#include "model/text_helpers.h"
#include "model/timestamp.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

namespace kestrune::AntigravityChat {

namespace {

constexpr int kModelSearchLines = 400;

// Views into the parsed line: a listing converts no more of a step than it shows.
struct ToolCall {
    std::optional<std::string_view> name;
    std::optional<std::string_view> toolSummary;
};

struct Step {
    std::optional<qint64> stepIndex;
    std::optional<std::string_view> type;
    std::optional<std::string_view> content;
    std::optional<std::string_view> thinking;
    std::optional<std::string_view> createdAt;
    std::optional<std::vector<ToolCall>> toolCalls;
};

struct ToolCallArguments {
    std::optional<std::string_view> toolSummary;
};

bool decodeJson(const json::Element &value, ToolCallArguments &out)
{
    json::Fields fields(value);
    fields.optional("toolSummary", out.toolSummary);
    return fields.ok();
}

bool decodeJson(const json::Element &value, ToolCall &out)
{
    json::Fields fields(value);
    fields.optional("name", out.name);
    std::optional<ToolCallArguments> arguments;
    fields.optional("args", arguments);
    if (arguments)
        out.toolSummary = std::move(arguments->toolSummary);
    return fields.ok();
}

bool decodeJson(const json::Element &value, Step &out)
{
    json::Fields fields(value);
    fields.optional("step_index", out.stepIndex);
    std::optional<std::string_view> source; // read so that a wrong type fails the line, as every declared field does
    fields.optional("source", source);
    fields.optional("type", out.type);
    fields.optional("content", out.content);
    fields.optional("thinking", out.thinking);
    fields.optional("created_at", out.createdAt);
    fields.optional("tool_calls", out.toolCalls);
    return fields.ok();
}

// Calls use(step) while the parsed line of transcript lives, when the line is a readable step; false when it is not.
template<typename F>
bool withStep(const QByteArray &transcript, QByteArrayView line, F &&use)
{
    bool readable = false;
    (void)json::parse(transcript, line, [&](const json::Element &root) {
        Step step;
        readable = decodeJson(root, step);
        if (readable)
            use(step);
    });
    return readable;
}

// Calls use(step, lineNumber) for each readable step, lines counted from 0 over the non-empty lines;
// stops when use returns false.
template<typename F>
void forEachStep(const QByteArray &transcript, F &&use)
{
    int lineNumber = 0;
    for (const QByteArrayView line : splitJSONLLines(transcript)) {
        bool goOn = true;
        withStep(transcript, line, [&](const Step &step) { goOn = use(step, lineNumber); });
        if (!goOn)
            return;
        ++lineNumber;
    }
}

const QRegularExpression &modelSwitch()
{
    static const QRegularExpression expression(QStringLiteral("Model Selection` from .+? to (.+?) \\("));
    return expression;
}

constexpr std::string_view kRequestOpening = "<USER_REQUEST>";
constexpr std::string_view kRequestClosing = "</USER_REQUEST>";

std::string_view trimSpacesAndTabs(std::string_view text)
{
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

bool isTagNameByte(char byte)
{
    return (byte >= 'A' && byte <= 'Z') || byte == '_';
}

// The end of the tag "<NAME>" ("</NAME>" with closing) that begins at `at`, NAME one or more of A-Z and "_";
// npos when none begins there.
size_t tagEnd(std::string_view text, size_t at, bool closing)
{
    size_t name = at + (closing ? 2 : 1);
    if (text.substr(at, name - at) != (closing ? "</" : "<"))
        return std::string_view::npos;
    size_t end = name;
    while (end < text.size() && isTagNameByte(text[end]))
        ++end;
    if (end == name || end >= text.size() || text[end] != '>')
        return std::string_view::npos;
    return end + 1;
}

// The text with its tag sections ("<NAME>", the shortest stretch of anything, "</OTHER_NAME>") left out, as
// the pieces that stay.
std::vector<std::string_view> withoutTagSections(std::string_view text)
{
    std::vector<std::string_view> kept;
    size_t from = 0;
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const size_t opened = tagEnd(text, at, false);
        if (opened == std::string_view::npos)
            continue;
        size_t closed = std::string_view::npos;
        for (size_t close = text.find("</", opened); close != std::string_view::npos; close = text.find("</", close + 1)) {
            closed = tagEnd(text, close, true);
            if (closed != std::string_view::npos)
                break;
        }
        // No section closes after this opening, nor after any later one.
        if (closed == std::string_view::npos)
            break;
        kept.push_back(text.substr(from, at - from));
        from = closed;
        at = closed - 1;
    }
    kept.push_back(text.substr(from));
    return kept;
}

// The text a user step stands for (see requestText), its first `limit` UTF-16 units; with Commands::Skip also
// nothing for a slash command.
enum class Commands { Keep, Skip };

std::optional<QString> requestHead(std::string_view content, qsizetype limit, Commands commands)
{
    std::vector<std::string_view> pieces;
    const size_t opening = content.find(kRequestOpening);
    const size_t closing = opening == std::string_view::npos
                               ? std::string_view::npos
                               : content.find(kRequestClosing, opening + kRequestOpening.size());
    if (closing != std::string_view::npos)
        pieces.push_back(content.substr(opening + kRequestOpening.size(), closing - opening - kRequestOpening.size()));
    else
        pieces = withoutTagSections(content);
    // A command's marker may straddle a section left out: the test reads the pieces joined.
    std::string joined;
    if (commands == Commands::Skip && pieces.size() > 1) {
        for (const std::string_view piece : pieces)
            joined += piece;
        pieces = {joined};
    }
    QString text = textHead(pieces, u"", limit, TextHead::Spaces::Trim);
    if (text.isEmpty() || (commands == Commands::Skip && isCommandMessage(text, pieces)))
        return std::nullopt;
    return text;
}

std::optional<QString> declaredWorkspace(std::string_view content)
{
    static constexpr std::string_view kMarker = "workspace(s):";
    const size_t marker = content.find(kMarker);
    if (marker == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = content.substr(marker + kMarker.size());
    while (!rest.empty()) {
        const size_t newline = rest.find('\n');
        const std::string_view line = trimSpacesAndTabs(rest.substr(0, newline));
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        if (line.empty())
            continue;
        if (!line.starts_with("- "))
            break;
        const std::string_view folder = trimSpacesAndTabs(line.substr(2));
        if (folder.starts_with('/'))
            return toQString(folder);
    }
    return std::nullopt;
}

// "file:///" and what follows up to a space, a quote, a backquote, ")" or "]".
void collectLinkedFolders(std::string_view content, QSet<QString> &candidates)
{
    static constexpr std::string_view kScheme = "file:///";
    static constexpr std::string_view kLinkEnds = " \t\n\v\f\r\"'`)]";
    for (size_t at = content.find(kScheme); at != std::string_view::npos; at = content.find(kScheme, at + 1)) {
        const size_t end = std::min(content.find_first_of(kLinkEnds, at + kScheme.size()), content.size());
        if (end == at + kScheme.size())
            continue;
        QString path = toQString(content.substr(at, end - at)).remove(QStringLiteral("file://"));
        // Escapes that decode to no UTF-8 text cannot name a folder the link meant: keep the text as written.
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString decoded = decoder.decode(QByteArray::fromPercentEncoding(path.toUtf8()));
        candidates.insert(decoder.hasError() ? std::move(path) : std::move(decoded));
        at = end - 1;
    }
}

QString trimmedText(const std::optional<std::string_view> &text)
{
    return text ? toQString(*text).trimmed() : QString();
}

std::optional<QString> plannerText(const Step &step)
{
    QStringList parts;
    if (QString thinking = trimmedText(step.thinking); !thinking.isEmpty())
        parts << thinking;
    if (QString content = trimmedText(step.content); !content.isEmpty())
        parts << content;
    if (step.toolCalls && !step.toolCalls->empty()) {
        QStringList lines;
        for (const ToolCall &call : *step.toolCalls) {
            QString label;
            if (call.toolSummary) {
                const QString converted = toQString(*call.toolSummary);
                QStringView summary = converted;
                while (summary.startsWith(u'"'))
                    summary = summary.sliced(1);
                while (summary.endsWith(u'"'))
                    summary.chop(1);
                label = summary.trimmed().toString();
            }
            if (label.isEmpty())
                label = call.name ? toQString(*call.name) : QStringLiteral("tool");
            lines << QStringLiteral("→ ") + label;
        }
        parts << lines.join(u'\n');
    }
    if (parts.isEmpty())
        return std::nullopt;
    return joinedTexts(std::move(parts), u"\n\n");
}

// Without its model: the step that names the model can come after the answers it names it for.
std::optional<ChatMessage> message(const Step &step)
{
    if (!step.type)
        return std::nullopt;
    MessageRole role;
    std::optional<QString> text;
    if (*step.type == "USER_INPUT") {
        role = MessageRole::User;
        if (step.content)
            text = requestText(*step.content);
    } else if (*step.type == "PLANNER_RESPONSE") {
        role = MessageRole::Assistant;
        text = plannerText(step);
    } else {
        return std::nullopt;
    }
    if (!text)
        return std::nullopt;
    QString id = step.stepIndex ? QStringLiteral("step-%1").arg(*step.stepIndex)
                                : randomMessageId();
    std::optional<Date> timestamp;
    if (step.createdAt)
        timestamp = parseTimestamp(*step.createdAt);
    return ChatMessage(std::move(id), role, MessageContent::text(std::move(*text)), timestamp);
}

// The model a user step switches to, when it names one.
std::optional<QString> switchedModel(const Step &step)
{
    if (step.type != "USER_INPUT" || !step.content)
        return std::nullopt;
    const QRegularExpressionMatch found = modelSwitch().match(toQString(*step.content));
    if (!found.hasMatch())
        return std::nullopt;
    return found.captured(1).trimmed();
}

} // namespace

std::optional<QString> requestText(std::string_view content)
{
    return requestHead(content, std::numeric_limits<qsizetype>::max(), Commands::Keep);
}

std::optional<QString> modelName(const QByteArray &transcript)
{
    std::optional<QString> label;
    forEachStep(transcript, [&](const Step &step, int lineNumber) {
        if (lineNumber >= kModelSearchLines)
            return false;
        label = switchedModel(step);
        return !label;
    });
    return label;
}

std::vector<ChatMessage> messages(const QByteArray &transcript)
{
    // One pass over the steps: a step can hold tens of megabytes, too much to parse and convert twice.
    std::optional<QString> model;
    std::vector<ChatMessage> result;
    forEachStep(transcript, [&](const Step &step, int lineNumber) {
        if (!model && lineNumber < kModelSearchLines)
            model = switchedModel(step);
        if (auto made = message(step))
            result.push_back(std::move(*made));
        return true;
    });
    for (ChatMessage &made : result) {
        if (made.role == MessageRole::Assistant)
            made.model = model;
    }
    return result;
}

std::optional<QString> workspaceFolder(const QByteArray &transcript)
{
    std::optional<QString> declared;
    QSet<QString> candidates;
    forEachStep(transcript, [&](const Step &step, int) {
        if (!step.content)
            return true;
        declared = declaredWorkspace(*step.content);
        if (declared)
            return false;
        collectLinkedFolders(*step.content, candidates);
        return true;
    });
    if (declared)
        return declared;

    std::optional<QString> shortest;
    for (const QString &candidate : std::as_const(candidates)) {
        if (!QFileInfo(candidate).isDir())
            continue;
        // Equally short folders: the first in text order, so that the choice does not depend on hashing.
        if (!shortest || candidate.size() < shortest->size()
            || (candidate.size() == shortest->size() && candidate < *shortest))
            shortest = candidate;
    }
    return shortest;
}

std::optional<QString> userRequest(const QByteArray &transcript, qsizetype limit)
{
    const std::vector<QByteArrayView> lines = splitJSONLLines(transcript);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        std::optional<QString> request;
        withStep(transcript, *line, [&](const Step &step) {
            if (step.type == "USER_INPUT" && step.content)
                request = requestHead(*step.content, limit, Commands::Skip);
        });
        if (request)
            return request;
    }
    return std::nullopt;
}

} // namespace kestrune::AntigravityChat
