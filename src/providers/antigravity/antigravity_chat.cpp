#include "providers/antigravity/antigravity_chat.h"

#include "base/json.h"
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

struct ToolCall {
    std::optional<QString> name;
    std::optional<QString> toolSummary;
};

struct Step {
    std::optional<qint64> stepIndex;
    std::optional<QString> type;
    std::optional<QString> content;
    std::optional<QString> thinking;
    std::optional<QString> createdAt;
    std::optional<std::vector<ToolCall>> toolCalls;
};

struct ToolCallArguments {
    std::optional<QString> toolSummary;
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
    std::optional<QString> source; // read so that a wrong type fails the line, as every declared field does
    fields.optional("source", source);
    fields.optional("type", out.type);
    fields.optional("content", out.content);
    fields.optional("thinking", out.thinking);
    fields.optional("created_at", out.createdAt);
    fields.optional("tool_calls", out.toolCalls);
    return fields.ok();
}

std::optional<Step> readStep(QByteArrayView line)
{
    Step step;
    bool readable = false;
    (void)json::parse(std::string_view(line.data(), size_t(line.size())),
                      [&](const json::Element &root) { readable = decodeJson(root, step); });
    if (!readable)
        return std::nullopt;
    return step;
}

// Calls use(step, lineNumber) for each readable step, lines counted from 0 over the non-empty lines;
// stops when use returns false.
template<typename F>
void forEachStep(const QByteArray &transcript, F &&use)
{
    int lineNumber = 0;
    for (const QByteArrayView line : splitJSONLLines(transcript)) {
        const std::optional<Step> step = readStep(line);
        if (step && !use(*step, lineNumber))
            return;
        ++lineNumber;
    }
}

const QRegularExpression &userRequestSection()
{
    static const QRegularExpression expression(QStringLiteral("<USER_REQUEST>([\\s\\S]*?)</USER_REQUEST>"));
    return expression;
}

const QRegularExpression &tagSection()
{
    static const QRegularExpression expression(QStringLiteral("<[A-Z_]+>[\\s\\S]*?</[A-Z_]+>"));
    return expression;
}

const QRegularExpression &modelSwitch()
{
    static const QRegularExpression expression(QStringLiteral("Model Selection` from .+? to (.+?) \\("));
    return expression;
}

const QRegularExpression &fileLink()
{
    static const QRegularExpression expression(QStringLiteral("file:///[^\\s\"'`)\\]]+"));
    return expression;
}

bool isSpaceOrTab(QChar character)
{
    return character == u' ' || character == u'\t';
}

QStringView trimSpacesAndTabs(QStringView text)
{
    while (!text.isEmpty() && isSpaceOrTab(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isSpaceOrTab(text.back()))
        text.chop(1);
    return text;
}

std::optional<QString> declaredWorkspace(const QString &content)
{
    const qsizetype marker = content.indexOf(u"workspace(s):");
    if (marker < 0)
        return std::nullopt;
    for (const QStringView rawLine : QStringView(content).sliced(marker + 13).tokenize(u'\n')) {
        const QStringView line = trimSpacesAndTabs(rawLine);
        if (line.isEmpty())
            continue;
        if (!line.startsWith(u"- "))
            break;
        const QStringView rest = trimSpacesAndTabs(line.sliced(2));
        if (rest.startsWith(u'/'))
            return rest.toString();
    }
    return std::nullopt;
}

void collectLinkedFolders(const QString &content, QSet<QString> &candidates)
{
    auto matches = fileLink().globalMatch(content);
    while (matches.hasNext()) {
        QString path = matches.next().captured(0).remove(QStringLiteral("file://"));
        // Escapes that decode to no UTF-8 text cannot name a folder the link meant: keep the text as written.
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString decoded = decoder.decode(QByteArray::fromPercentEncoding(path.toUtf8()));
        candidates.insert(decoder.hasError() ? std::move(path) : std::move(decoded));
    }
}

QString trimmedText(const std::optional<QString> &text)
{
    return text ? text->trimmed() : QString();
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
                QStringView summary = *call.toolSummary;
                while (summary.startsWith(u'"'))
                    summary = summary.sliced(1);
                while (summary.endsWith(u'"'))
                    summary.chop(1);
                label = summary.trimmed().toString();
            }
            if (label.isEmpty())
                label = call.name.value_or(QStringLiteral("tool"));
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
    if (*step.type == u"USER_INPUT") {
        role = MessageRole::User;
        if (step.content)
            text = requestText(*step.content);
    } else if (*step.type == u"PLANNER_RESPONSE") {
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
    if (step.type != u"USER_INPUT" || !step.content)
        return std::nullopt;
    const QRegularExpressionMatch found = modelSwitch().match(*step.content);
    if (!found.hasMatch())
        return std::nullopt;
    return found.captured(1).trimmed();
}

} // namespace

std::optional<QString> requestText(const QString &content)
{
    QString text;
    const QRegularExpressionMatch request = userRequestSection().match(content);
    if (request.hasMatch()) {
        text = request.captured(1);
    } else {
        text = content;
        text.remove(tagSection());
    }
    // Trimmed in place: the text is a copy of ours already, unless it is all of the content.
    text = std::move(text).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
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

std::optional<QString> userRequest(const QByteArray &transcript)
{
    const std::vector<QByteArrayView> lines = splitJSONLLines(transcript);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const std::optional<Step> step = readStep(*line);
        if (!step || step->type != u"USER_INPUT" || !step->content)
            continue;
        if (std::optional<QString> text = requestText(*step->content); text && !isCommandMessage(*text))
            return text;
    }
    return std::nullopt;
}

} // namespace kestrune::AntigravityChat
