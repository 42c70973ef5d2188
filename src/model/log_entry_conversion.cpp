/*
 * Turns log entries that are not ordinary conversation into notices, each a ChatMessage with a
 * single "kestrune.notice" block. systemMessage drops turn durations and lets systemNotice choose
 * title, body and symbol by subtype; metaMessage chooses by origin and text, and hands messages
 * from other sessions to peerMessage. These paths meet in makeNotice. Parsed JSON is passed along
 * as a borrowed object pointer, where null means the line gave no object; the member helpers
 * answer null with nothing, so the same code builds a notice in both cases.
 */
#include "model/log_entry_conversion.h"

#include "base/json.h"
#include "base/json_writer.h"
#include "model/text_helpers.h"
#include "model/tool_grouping.h"
#include "model/transcript_links.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>
#include <vector>

namespace kestrune {

namespace {

// Applies to titles that quote a first line, those of away summaries and peer messages; the other
// titles are not shortened.
constexpr int kTitleLimit = 160;

// Keys every line carries for the agent's own bookkeeping; they say nothing about the event itself.
constexpr std::array<std::string_view, 18> kBookkeepingKeys = {
    "parentUuid", "logicalParentUuid", "uuid", "sessionId", "session_id", "cwd", "version", "gitBranch",
    "userType", "entrypoint", "slug", "timestamp", "isSidechain", "isMeta", "type", "subtype", "dataFlowOn",
    "level"};

bool isBookkeepingKey(std::string_view key)
{
    return std::find(kBookkeepingKeys.begin(), kBookkeepingKeys.end(), key) != kBookkeepingKeys.end();
}

// Trailing slashes are skipped first: for "/a/b/" end drops to 4, the slash before it is at 2, and
// the result is "b". Without a slash lastIndexOf gives -1, so start is 0 and the whole text is
// returned. A path of slashes only gives "/".
QString lastPathComponent(const QString &path)
{
    qsizetype end = path.size();
    while (end > 0 && path[end - 1] == u'/')
        --end;
    if (end == 0)
        return path.isEmpty() ? path : QStringLiteral("/");
    const qsizetype start = path.lastIndexOf(u'/', end - 1) + 1;
    return path.mid(start, end - start);
}


// JSON text as the notice bodies show it: keys sorted, "/" not escaped, numbers as the line wrote them
// (integers stay exact), indented by two spaces when pretty. A hostile line must not cost more than its size:
// nesting past kIndentedDepth is written without line breaks (indenting every level makes the text grow with
// the square of the depth), and writing stops once the text reaches kTextLimit bytes.
class JsonText {
public:
    // The deepest level whose items get lines of their own, so an item is indented by 16 spaces at
    // most.
    static constexpr int kIndentedDepth = 8;
    static constexpr qsizetype kTextLimit = 64 * 1024;

    explicit JsonText(bool pretty) : m_pretty(pretty) {}

    // The switch has established the type before each value_unsafe(), which does not check for an
    // error itself. Integers have two cases because simdjson reports those above the signed 64-bit
    // range as UINT64; going through double would lose digits beyond 2^53.
    void write(const json::Element &value, int depth, bool skipBookkeeping = false)
    {
        if (full())
            return;
        switch (value.type()) {
        case simdjson::dom::element_type::OBJECT:
            writeObject(value.get_object().value_unsafe(), depth, skipBookkeeping);
            break;
        case simdjson::dom::element_type::ARRAY:
            writeArray(value.get_array().value_unsafe(), depth);
            break;
        case simdjson::dom::element_type::STRING:
            writeString(value.get_string().value_unsafe());
            break;
        case simdjson::dom::element_type::INT64:
            writeNumber(value.get_int64().value_unsafe());
            break;
        case simdjson::dom::element_type::UINT64:
            writeNumber(value.get_uint64().value_unsafe());
            break;
        case simdjson::dom::element_type::DOUBLE:
            writeNumber(value.get_double().value_unsafe());
            break;
        case simdjson::dom::element_type::BOOL:
            m_out += value.get_bool().value_unsafe() ? "true" : "false";
            break;
        case simdjson::dom::element_type::NULL_VALUE:
            m_out += "null";
            break;
        }
    }

    // skipBookkeeping covers this object only: members are written with the default false, so a
    // "type" key inside a nested object stays visible. An object left without members by the
    // filter is written as "{}".
    void writeObject(const json::Object &object, int depth, bool skipBookkeeping)
    {
        if (full())
            return;
        std::vector<std::pair<std::string_view, json::Element>> members;
        members.reserve(object.size());
        for (const auto field : object) {
            if (!skipBookkeeping || !isBookkeepingKey(field.key))
                members.emplace_back(field.key, field.value);
        }
        // The sort has to be stable: equal keys stay in document order, so unique keeps the first.
        // {"b":1,"a":2,"b":3} is written with a as 2 and b as 1.
        std::stable_sort(members.begin(), members.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        // A repeated key keeps its first value, as every lookup by key does.
        members.erase(std::unique(members.begin(), members.end(),
                                  [](const auto &a, const auto &b) { return a.first == b.first; }),
                      members.end());
        if (members.empty()) {
            m_out += "{}";
            return;
        }
        m_out += '{';
        bool first = true;
        for (const auto &[key, member] : members) {
            if (full())
                return;
            separate(first, depth + 1);
            writeString(key);
            m_out += m_pretty ? ": " : ":";
            write(member, depth + 1);
        }
        close('}', depth);
    }

    void writeArray(const json::Array &array, int depth)
    {
        if (full())
            return;
        if (array.size() == 0) {
            m_out += "[]";
            return;
        }
        m_out += '[';
        bool first = true;
        for (const auto item : array) {
            if (full())
                return;
            separate(first, depth + 1);
            write(item, depth + 1);
        }
        close(']', depth);
    }

    [[nodiscard]] QString text() const { return QString::fromUtf8(m_out); }
    // Writing stopped at kTextLimit: the text is the start of the value only.
    [[nodiscard]] bool cut() const { return m_cut; }

private:
    [[nodiscard]] bool full()
    {
        if (m_out.size() < kTextLimit)
            return false;
        if (!m_cut) {
            // Cut on a character boundary, so that the text decodes without a replacement character.
            qsizetype end = kTextLimit;
            while (end > 0 && end < m_out.size() && isContinuationByte(m_out[end]))
                --end;
            m_out.truncate(end);
            m_cut = true;
        }
        return true;
    }

    // In UTF-8 the bytes after a character's first have the form 10xxxxxx. For the two bytes C3
    // A9, masking with C0 gives C0 for the first and 80 for the second, so only the second is a
    // continuation.
    [[nodiscard]] static bool isContinuationByte(char byte)
    {
        return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
    }

    [[nodiscard]] bool indents(int depth) const { return m_pretty && depth <= kIndentedDepth; }

    // Writes what goes before an item: a comma for all but the first, then the line break. The
    // caller's flag is cleared here, so one variable has to serve the whole loop.
    void separate(bool &first, int depth)
    {
        if (!first)
            m_out += ',';
        first = false;
        newline(depth);
    }

    // depth is the container's own level, while its items are one deeper, so the test looks at
    // depth + 1. A container at level 8 has items at level 9, written without breaks; testing
    // depth itself would put its bracket on a new line.
    void close(char bracket, int depth)
    {
        if (full())
            return;
        // Items written without line breaks close on the same line.
        if (indents(depth + 1))
            newline(depth);
        m_out += bracket;
    }

    void newline(int depth)
    {
        if (!indents(depth))
            return;
        m_out += '\n';
        m_out.append(qsizetype(depth) * 2, ' ');
    }

    template<typename Number>
    void writeNumber(Number number)
    {
        // Large enough for the types used: a 64-bit integer takes at most 20 characters and the
        // shortest exact form of a double at most 24. to_chars adds no terminating zero, so the
        // length comes from result.ptr.
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        m_out.append(buffer, qsizetype(result.ptr - buffer));
    }

    void writeString(std::string_view text)
    {
        m_out += '"';
        // A string far beyond the limit is escaped only as far as it can be shown.
        size_t shown = std::min(text.size(), size_t(std::max<qsizetype>(kTextLimit - m_out.size(), 0)));
        while (shown > 0 && shown < text.size() && isContinuationByte(text[shown]))
            --shown;
        appendJsonEscaped(m_out, text.substr(0, shown));
        if (!full())
            m_out += '"';
    }

    QByteArray m_out;
    bool m_pretty;
    bool m_cut = false;
};

// A null object, a missing key and a failed lookup all give nothing, which lets callers chain
// lookups without testing each step.
std::optional<json::Element> member(const json::Object *object, std::string_view key)
{
    json::Element value;
    if (!object || object->at_key(key).get(value) != simdjson::SUCCESS)
        return std::nullopt;
    return value;
}

// A value that is not a string counts as missing. The result is a QString of its own and does not
// depend on the parsed document.
std::optional<QString> stringMember(const json::Object *object, std::string_view key)
{
    std::string_view text;
    const auto value = member(object, key);
    if (!value || value->get(text) != simdjson::SUCCESS)
        return std::nullopt;
    return toQString(text);
}

// The returned pointer is either null or the address of storage, so the caller's storage has to
// live as long as the pointer is used.
const json::Object *objectMember(const json::Object *object, std::string_view key, json::Object &storage)
{
    const auto value = member(object, key);
    return value && value->get(storage) == simdjson::SUCCESS ? &storage : nullptr;
}

// What systemNotice needs from each subtype before makeNotice builds the message. hasPreview false
// leaves the preview empty; otherwise it is the first line of the body.
struct Notice {
    QString title;
    QString body;
    QString symbol;
    bool hasPreview = true;
};

// Two hooks and an error give a title like "Stop hook · a.py, b.sh · failed", with the full
// commands and the errors in separate fences below. Both lists are optional, and one of another
// type than an array is ignored.
Notice stopHookNotice(const json::Object *map)
{
    QStringList commands;
    json::Array infos;
    if (const auto value = member(map, "hookInfos"); value && value->get(infos) == simdjson::SUCCESS) {
        // The agent writes a list of objects; a list holding anything else is a shape we do not know, and
        // none of it is shown as a command.
        const bool allObjects = std::all_of(infos.begin(), infos.end(), [](const json::Element &info) {
            return info.is_object();
        });
        for (const auto info : infos) {
            std::string_view command;
            if (allObjects && info["command"].get(command) == simdjson::SUCCESS)
                commands.append(toQString(command));
        }
    }
    QStringList errors;
    json::Array hookErrors;
    if (const auto value = member(map, "hookErrors"); value && value->get(hookErrors) == simdjson::SUCCESS) {
        for (const auto error : hookErrors) {
            std::string_view text;
            if (error.get(text) == simdjson::SUCCESS) {
                errors.append(toQString(text));
            } else {
                // An error that is not a string is shown as compact JSON, so it still counts as a
                // failure and appears in the body.
                JsonText description(false);
                description.write(error, 0);
                errors.append(description.text());
            }
        }
    }
    QStringList names;
    names.reserve(commands.size());
    for (const auto &command : std::as_const(commands))
        names.append(hookScriptName(command));

    Notice notice{QStringLiteral("Stop hook"), {}, QStringLiteral("flag"), false};
    if (!names.isEmpty())
        notice.title += QStringLiteral(" · ") + names.join(QStringLiteral(", "));
    // The list decides, not its text: a single empty error string still marks the title as failed,
    // although its fence is dropped below.
    if (!errors.isEmpty())
        notice.title += QStringLiteral(" · failed");
    QStringList parts;
    // codeFence gives an empty string for empty text, so a missing half leaves no empty fence and
    // no stray blank lines.
    for (QString fenced : {codeFence(commands.join(u'\n'), u"bash"), codeFence(errors.join(u'\n'), {})}) {
        if (!fenced.isEmpty())
            parts.append(std::move(fenced));
    }
    notice.body = parts.join(QStringLiteral("\n\n"));
    return notice;
}

// A command "compact" with the arguments "now" gives the title "/compact now". Without a usable
// commandRun object the title is "/command"; the output goes into a fence either way.
Notice localCommandNotice(const json::Object *map, const std::optional<QString> &content)
{
    json::Object storage;
    const json::Object *run = objectMember(map, "commandRun", storage);
    const QString command = stringMember(run, "command").value_or(QStringLiteral("command"));
    const QString arguments = stringMember(run, "args").value_or(QString());
    QString title = u'/' + command;
    if (!arguments.isEmpty())
        title += u' ' + arguments;
    return {std::move(title), codeFence(content.value_or(QString()), {}), QStringLiteral("terminal")};
}

Notice compactionNotice(const json::Object *map)
{
    json::Object storage;
    const json::Object *meta = objectMember(map, "compactMetadata", storage);
    QStringList lines;
    if (const auto trigger = stringMember(meta, "trigger"))
        lines.append(QStringLiteral("Trigger: ") + *trigger);
    // Shared by both counts, but printed only right after a successful decode, so the first value
    // cannot show up under the second label.
    qint64 tokens = 0;
    if (const auto value = member(meta, "preTokens"); value && decodeJson(*value, tokens))
        lines.append(QStringLiteral("Tokens before: ") + QString::number(tokens));
    if (const auto value = member(meta, "postTokens"); value && decodeJson(*value, tokens))
        lines.append(QStringLiteral("Tokens after: ") + QString::number(tokens));
    // Joined by blank lines because Markdown would run lines with a single break together into one
    // paragraph.
    return {QStringLiteral("Conversation compacted"), lines.join(QStringLiteral("\n\n")),
            QStringLiteral("arrow.down.right.and.arrow.up.left")};
}

// Rendered JSON together with whether it was cut, which fencedEntry needs to decide on its note.
struct PrettyText {
    QString text;
    bool cut = false;
};

// A missing object is rendered as "{}", so a system line that did not parse still gets a body. The
// bookkeeping keys are left out at the top level only.
PrettyText prettyObject(const json::Object *object)
{
    if (!object)
        return {QStringLiteral("{}")};
    JsonText text(true);
    text.writeObject(*object, 0, true);
    return {text.text(), text.cut()};
}

// The line as JSON in a fence, and a note below it when it was too large to show whole.
QString fencedEntry(const json::Object *object)
{
    const PrettyText pretty = prettyObject(object);
    QString fenced = codeFence(pretty.text, u"json");
    if (pretty.cut)
        fenced += QStringLiteral("\n\n*Cut: the entry is larger than shown here.*");
    return fenced;
}

// map is the line's object, or nothing when the line did not parse to one.
ChatMessage systemNotice(const RawLogEntry &entry, const json::Object *map, const QString &id,
                         std::optional<Date> timestamp)
{
    const auto content = stringMember(map, "content");
    // An entry without a subtype is treated as "system", which matches no branch below and ends in
    // the general one with the title "System · system".
    const std::string_view subtype = entry.subtype ? std::string_view(*entry.subtype) : std::string_view("system");
    Notice notice;
    if (subtype == "stop_hook_summary") {
        notice = stopHookNotice(map);
    } else if (subtype == "away_summary") {
        const auto first = content ? ToolGrouping::firstLine(*content) : std::nullopt;
        notice = {first ? truncatedToCharacters(*first, kTitleLimit) : QStringLiteral("Away summary"),
                  content.value_or(QString()), QStringLiteral("moon"), false};
    } else if (subtype == "informational") {
        notice = {QStringLiteral("Info"), content.value_or(QString()), QStringLiteral("info.circle")};
    } else if (subtype == "local_command") {
        notice = localCommandNotice(map, content);
    } else if (subtype == "compact_boundary") {
        notice = compactionNotice(map);
    } else {
        // Empty content counts like none: the entry itself is shown as JSON, so the notice is not
        // blank.
        QString body = content && !content->isEmpty() ? *content : fencedEntry(map);
        notice = {QStringLiteral("System · ") + toQString(subtype), std::move(body), QStringLiteral("gearshape")};
    }
    // Has to come before the call below, which moves the body away.
    auto preview = notice.hasPreview ? ToolGrouping::firstLine(notice.body) : std::nullopt;
    return makeNotice(id, timestamp, std::move(notice.title), std::move(notice.body), std::move(notice.symbol),
                      std::move(preview));
}

// Entries of this subtype produce no message at all; both systemMessage overloads ask here first.
bool isTurnDuration(const RawLogEntry &entry)
{
    return entry.subtype && *entry.subtype == "turn_duration";
}

} // namespace

// The fields are reused for a notice: name holds the title, text the body and id the symbol name.
// ContentBlock::plainText knows this type and joins title and body, and since it is no tool block,
// ChatMessage computes that text right away. The id prefix keeps the notice apart from a message
// that uses the bare id.
ChatMessage makeNotice(const QString &id, std::optional<Date> timestamp, QString title, QString body,
                       QString symbol, std::optional<QString> preview, std::optional<TranscriptLink> link)
{
    ContentBlock block;
    block.type = QStringLiteral("kestrune.notice");
    block.name = std::move(title);
    block.text = std::move(body);
    block.id = std::move(symbol);
    block.preview = std::move(preview);
    block.link = std::move(link);
    // The block is moved in with push_back because an initializer list would copy it.
    std::vector<ContentBlock> blocks;
    blocks.push_back(std::move(block));
    return ChatMessage(QStringLiteral("notice:") + id, MessageRole::Tool, MessageContent::blocks(std::move(blocks)),
                       timestamp);
}

// A body in the origin wins even when it is empty; the fallback is used only when there is none.
// The body's first line goes into the title, as in "Message from build · done", and no preview is
// passed. The title is finished before the body is moved.
ChatMessage peerMessage(const RawLogEntry::Origin &origin, const QString &fallbackBody, const QString &unnamedSender,
                        const QString &id, std::optional<Date> timestamp)
{
    QString body = origin.body.value_or(fallbackBody);
    QString title = QStringLiteral("Message from ") + origin.name.value_or(unnamedSender);
    if (const auto first = ToolGrouping::firstLine(body))
        title += QStringLiteral(" · ") + truncatedToCharacters(*first, kTitleLimit);
    return makeNotice(id, timestamp, std::move(title), std::move(body), QStringLiteral("bubble.left"), std::nullopt,
                      TranscriptLinks::fromOrigin(origin, timestamp));
}

ChatMessage metaMessage(const RawLogEntry &entry, const QString &id, std::optional<Date> timestamp)
{
    // Static so that content can be bound as a reference in both cases, without copying the
    // entry's content.
    static const MessageContent kEmpty;
    const MessageContent &content = entry.message && entry.message->content ? *entry.message->content : kEmpty;

    // This test precedes the text checks, so the wording of a peer message cannot change its kind.
    // The content is joined to plain text only when the origin has no body that would replace it.
    if (entry.origin && entry.origin->kind && *entry.origin->kind == u"peer")
        return peerMessage(*entry.origin, entry.origin->body ? QString() : content.plainText(),
                           QStringLiteral("another session"), id, timestamp);

    const QString text = content.plainText().trimmed();
    QString title;
    QString symbol;
    // The order matters: a reminder is looked for anywhere in the text, so a text that starts with
    // "<command-" and also contains "<system-reminder>" is titled "System reminder".
    if (text.startsWith(u"[Image")) {
        title = QStringLiteral("Image note");
        symbol = QStringLiteral("photo");
    } else if (text.contains(u"<system-reminder>")) {
        title = QStringLiteral("System reminder");
        symbol = QStringLiteral("gearshape");
    } else if (text.startsWith(u"<local-command") || text.startsWith(u"<command-")) {
        title = QStringLiteral("Local command");
        symbol = QStringLiteral("terminal");
    } else {
        title = QStringLiteral("Meta message");
        symbol = QStringLiteral("info.circle");
    }
    // Text full of tags would be read as markup; a fence shows it verbatim.
    QString body = text.startsWith(u'<') ? codeFence(text, {}) : text;
    auto preview = ToolGrouping::firstLine(body);
    return makeNotice(id, timestamp, std::move(title), std::move(body), std::move(symbol), std::move(preview));
}

// Turn durations have to be sorted out before parsing. The other overload also answers them with
// nothing, which the check below would take for a failed parse and turn into a notice.
std::optional<ChatMessage> systemMessage(const RawLogEntry &entry, std::string_view line, const QString &id,
                                         std::optional<Date> timestamp)
{
    if (isTurnDuration(entry))
        return std::nullopt;
    std::optional<ChatMessage> message;
    json::parse(line, [&](const json::Element &root) { message = systemMessage(entry, root, id, timestamp); });
    // No message means that the line could not be read as JSON. The notice is then built from the
    // subtype alone, so the entry still appears.
    if (!message)
        message = systemNotice(entry, nullptr, id, timestamp);
    return message;
}

std::optional<ChatMessage> systemMessage(const RawLogEntry &entry, const json::Element &line, const QString &id,
                                         std::optional<Date> timestamp)
{
    if (isTurnDuration(entry))
        return std::nullopt;
    json::Object object;
    // Valid JSON that is not an object, such as an array, is passed on as null and handled like a
    // line that did not parse.
    const bool isObject = line.get(object) == simdjson::SUCCESS;
    return systemNotice(entry, isObject ? &object : nullptr, id, timestamp);
}

// Only line breaks at the two ends are removed; spaces and inner breaks stay. Two breaks, "a" and
// another break give begin 2 and end 3, so just "a" is fenced. Text of nothing but line breaks
// gives an empty string, not an empty fence.
QString codeFence(const QString &text, QStringView language)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isLineBreak(text[begin]))
        ++begin;
    while (end > begin && isLineBreak(text[end - 1]))
        --end;
    if (begin == end)
        return {};
    QString fenced;
    // The 8 covers the two fences of three backticks each and the two line feeds.
    fenced.reserve(language.size() + (end - begin) + 8);
    fenced.append(u"```").append(language).append(u'\n');
    fenced.append(QStringView(text).mid(begin, end - begin)).append(u"\n```");
    return fenced;
}

// Picks a short name for a hook's command line: the last word with a known script suffix, else the
// first word, reduced to its last path component. "python3 /a/check.py --fast" gives "check.py",
// and "/usr/bin/make lint" gives "make".
QString hookScriptName(const QString &command)
{
    QStringList tokens;
    qsizetype index = 0;
    while (index < command.size()) {
        while (index < command.size() && command[index].isSpace())
            ++index;
        const qsizetype start = index;
        while (index < command.size() && !command[index].isSpace())
            ++index;
        // Only trailing white space was left. Without this test an empty word would be added for
        // it.
        if (index == start)
            break;
        qsizetype tokenBegin = start;
        qsizetype tokenEnd = index;
        // Words are split at white space even inside quotes, so only the quotes at a word's ends
        // are removed. "/my dir/run.sh" in quotes becomes the words /my and dir/run.sh, and the
        // second still leads to run.sh.
        const auto isQuote = [&](qsizetype at) { return command[at] == u'"' || command[at] == u'\''; };
        while (tokenBegin < tokenEnd && isQuote(tokenBegin))
            ++tokenBegin;
        while (tokenEnd > tokenBegin && isQuote(tokenEnd - 1))
            --tokenEnd;
        tokens.append(command.mid(tokenBegin, tokenEnd - tokenBegin));
    }
    // An empty or blank command has no words, and tokens.first() below needs at least one.
    if (tokens.isEmpty())
        return lastPathComponent(command);
    static constexpr QStringView kScriptSuffixes[] = {u".py", u".sh", u".js", u".mjs", u".ts", u".rb", u".swift"};
    const auto isScript = [](const QString &token) {
        return std::any_of(std::begin(kScriptSuffixes), std::end(kScriptSuffixes),
                           [&](QStringView suffix) { return token.endsWith(suffix); });
    };
    // The search runs from the end, so with several script names in a command the last one is
    // taken.
    const auto script = std::find_if(tokens.crbegin(), tokens.crend(), isScript);
    return lastPathComponent(script != tokens.crend() ? *script : tokens.first());
}

// An entry that is not an object gives an empty string here, unlike the "{}" that prettyObject
// makes of a null pointer.
QString prettyEntryJSON(const json::Element &entry)
{
    json::Object object;
    if (entry.get(object) != simdjson::SUCCESS)
        return {};
    return prettyObject(&object).text;
}

} // namespace kestrune
