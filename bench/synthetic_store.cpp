/*
 * Generates transcript stores for Claude Code, Codex and Gemini CLI with the layout, line kinds
 * and size spread that the readers have to cope with. The write...Store() functions walk projects
 * and sessions, have a writer or geminiChat() build each transcript in memory, save it with
 * writeFile() and record paths and sizes in the returned SyntheticStore. Long text for Claude Code
 * and Gemini is cut from shared pools, while Codex prose is put together word by word. Content is
 * drawn from seeded Random objects, so adding or removing a draw changes everything the same
 * object produces afterwards. A failed file operation aborts the process, since figures over a
 * partial store would mean nothing.
 */
#include "synthetic_store.h"

#include "base/date.h"
#include "base/json_writer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cctype>
#include <cstdlib>

#include <unistd.h>

namespace kestrune::bench {

namespace {

using namespace std::string_view_literals;

constexpr qint64 kStartMilliseconds = 1748772000000; // 2025-06-01T10:00:00Z
constexpr std::string_view kVersion = "2.0.14";
constexpr std::string_view kModel = "claude-sonnet-4-5-20250929";

// Pools of text that lines take slices from: making text byte by byte would cost more than the readers
// under test. Written once per process from fixed seeds.
struct TextPools {
    QByteArray prose;  // sentences with quotes, dashes, accents and the odd emoji
    QByteArray code;   // source lines with indentation, tabs, quotes and backslashes
    QByteArray base64; // image data

    TextPools()
    {
        // Quotes and multi-byte characters are mixed in so that readers have to undo escapes and
        // decode UTF-8, not just copy ASCII.
        static constexpr std::array<const char *, 48> kWords = {
            "the",      "build",   "fails",     "because",    "parser",   "returns",  "an",        "empty",
            "list",     "when",    "the",       "cursor",     "is",       "stale",    "let's",     "check",
            "function", "config",  "test",      "error",      "handler",  "module",   "refactor",  "quickly",
            "value",    "\"quoted\"", "path/to/file.cpp", "café",   "naïve",    "—",        "résumé",    "🙂",
            "index",    "cache",   "thread",    "mutex",      "queue",    "render",   "layout",    "update",
            "we",       "should",  "probably",  "`std::vector`", "(see",  "below)",   "and",       "then"};
        // Tabs, quotes and backslashes here become JSON escapes, which makes tool output costlier
        // to decode than plain text.
        static constexpr std::array<const char *, 16> kCode = {
            "#include <vector>",
            "namespace app {",
            "    const auto value = compute(\"name\", index);",
            "\tif (!value) return std::nullopt; // nothing yet",
            "    for (const auto &item : items) {",
            "        total += item.size() * 2;",
            "    }",
            "    QString text = QStringLiteral(\"a\\\\b\\n\");",
            "}",
            "def handle(request):",
            "    return {\"status\": 200, \"body\": request.json()}",
            "SELECT id, name FROM sessions WHERE updated > ? ORDER BY updated DESC;",
            "  \"dependencies\": { \"left-pad\": \"^1.3.0\" },",
            "// FIXME: the watcher drops events under load",
            "export function render(props: Props): JSX.Element {",
            "    throw new Error(`unexpected ${kind}`);"};
        // Exactly 64 characters, so the modulo below reaches each of them and stays off the
        // terminating zero.
        static constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

        // One generator fills the three pools in turn, so a change to the prose loop also changes
        // the code and base64 text.
        Random random(7);
        while (prose.size() < (1 << 20)) {
            const qint64 words = random.between(6, 22);
            for (qint64 index = 0; index < words; ++index) {
                prose += kWords[size_t(random.between(0, kWords.size() - 1))];
                prose += ' ';
            }
            // About one sentence in five ends a paragraph.
            prose += random.chance(0.2) ? ".\n\n" : ". ";
        }
        int lineNumber = 1;
        while (code.size() < (1 << 20)) {
            code += QByteArray::number(lineNumber++).rightJustified(6, ' ');
            code += '\t';
            code += kCode[size_t(random.between(0, kCode.size() - 1))];
            code += '\n';
        }
        base64.resize(1 << 20);
        for (auto &character : base64)
            character = kBase64[random.next() % 64];
    }
};

// Built on first use, once even if several threads ask together. Slices point into these arrays,
// so the pools must not change after construction.
const TextPools &pools()
{
    static const TextPools instance;
    return instance;
}

// A slice of about length bytes that starts and ends on whole UTF-8 characters.
std::string_view slice(const QByteArray &pool, Random &random, qint64 length)
{
    // The margin keeps both ends inside the pool. For a pool of 1,048,576 bytes the longest slice
    // is 1,048,568, so start is at most 4; skipping up to three continuation bytes makes it 7, and
    // the end 1,048,575.
    length = std::min<qint64>(length, pool.size() - 8);
    qint64 start = random.between(0, pool.size() - length - 4);
    // Continuation bytes have the form 10xxxxxx: "é" is C3 A9, and A9 masked with C0 gives 80, so
    // a cut before A9 would split the character.
    const auto isContinuation = [&](qint64 at) { return (quint8(pool[at]) & 0xC0) == 0x80; };
    while (isContinuation(start))
        ++start;
    // The end also moves forward, never back, so a slice can be up to three bytes longer than
    // asked. A length of zero gives an empty slice, because start already sits on a whole
    // character.
    qint64 end = start + length;
    while (end < pool.size() && isContinuation(end))
        ++end;
    // A view, not a copy: it stays valid while other buffers are rewritten, which appendTurn()
    // relies on when it writes one result twice.
    return std::string_view(pool.constData() + start, size_t(end - start));
}

// Adds the quotes itself, unlike escaped(), whose callers have them in their templates. Pool text
// has to pass through one of the two, except base64, which has nothing to escape.
void appendString(QByteArray &out, std::string_view text)
{
    out += '"';
    appendJsonEscaped(out, text);
    out += '"';
}

QByteArray hexId(Random &random, std::string_view prefix, int length)
{
    // The alphabet leaves out I, O and l. sizeof counts the terminating zero, hence the minus one.
    // The length excludes the prefix: "msg_01" with 22 gives 28 characters.
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    QByteArray id(prefix.data(), qsizetype(prefix.size()));
    for (int index = 0; index < length; ++index)
        id += kAlphabet[random.next() % (sizeof kAlphabet - 1)];
    return id;
}

// The size is deduced and codexProse() takes its upper index from it, so a word can be added here
// alone, though that changes the text every seed gives.
constexpr std::array kCodexWords = {
    "the"sv,    "cursor"sv, "reader"sv,  "file"sv,   "offset"sv, "test"sv,   "fails"sv,   "when"sv,  "a"sv,
    "line"sv,   "is"sv,     "longer"sv,  "than"sv,   "buffer"sv, "so"sv,     "we"sv,      "grow"sv,  "it"sv,
    "and"sv,    "retry"sv,  "parser"sv,  "skips"sv,  "bad"sv,    "input"sv,  "without"sv, "copy"sv,  "of"sv,
    "bytes"sv,  "session"sv, "project"sv, "folder"sv, "refresh"sv, "cache"sv, "stamp"sv,  "size"sv, "écrit"sv,
};

// Prose for Codex rollouts, of about length bytes, words drawn from a small vocabulary (with a non-ASCII one).
QByteArray codexProse(Random &random, qint64 length)
{
    QByteArray text;
    // The loop stops at the first word that reaches the length. The longest word has 7 bytes and
    // the separator at most 2, so the overshoot is 8 bytes at most and the reserve suffices.
    text.reserve(length + 16);
    while (text.size() < length) {
        const std::string_view word = kCodexWords[size_t(random.between(0, qint64(kCodexWords.size()) - 1))];
        text.append(word.data(), qsizetype(word.size()));
        // A sentence ends after roughly every twelfth word, and its line break turns into an
        // escape in the JSON.
        text += random.chance(0.08) ? ".\n" : " ";
    }
    return text;
}

QByteArray escaped(const QByteArray &text)
{
    QByteArray out;
    appendJsonEscaped(out, std::string_view(text.constData(), size_t(text.size())));
    return out;
}

QByteArray encodedFolderName(const QString &path)
{
    // Works on bytes, so "/home/dev/src/project-03" becomes "-home-dev-src-project-03" and a
    // two-byte letter becomes two dashes. Different paths can give the same name ("a.b" and
    // "a-b"), so the paths of one store must differ in letters or digits.
    QByteArray name = path.toUtf8();
    for (auto &character : name) {
        // The cast is needed because isalnum() is undefined for negative values, which bytes above
        // 127 have where char is signed.
        if (!std::isalnum(static_cast<unsigned char>(character)))
            character = '-';
    }
    return name;
}

} // namespace

quint64 Random::next()
{
    // This is SplitMix64: the state moves by a fixed odd step and only the returned copy is mixed.
    // Any seed works, zero included, and neighbouring seeds such as 1, 2, 3 give unrelated
    // sequences.
    quint64 value = (m_state += 0x9E3779B97F4A7C15ULL);
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

qint64 Random::between(qint64 low, qint64 high)
{
    // Both ends are included: between(1, 2) gives 1 or 2. high must not be below low; one below
    // makes the span zero and divides by it.
    return low + qint64(next() % quint64(high - low + 1));
}

bool Random::chance(double probability)
{
    // The upper 53 bits, as many as a double holds exactly, are scaled into the range from 0 up to
    // but not including 1. Probability 0 therefore never succeeds and 1 always does.
    return double(next() >> 11) * 0x1.0p-53 < probability;
}

QByteArray Random::uuid()
{
    static constexpr char kHex[] = "0123456789abcdef";
    // Starts as 36 dashes, so the loop only has to skip the four positions where a dash stays.
    QByteArray text(36, '-');
    quint64 bits = next();
    for (int index = 0; index < 36; ++index) {
        if (index == 8 || index == 13 || index == 18 || index == 23)
            continue;
        if (index == 20)
            bits = next();
        text[index] = kHex[bits & 15];
        bits >>= 4;
    }
    // Overwrites a random digit with the version, so the third group starts with 4 as in a version
    // 4 UUID.
    text[14] = '4';
    return text;
}

qint64 toolOutputLength(Random &random, qint64 largest)
{
    // Of 100 rolls 65 give a short output, 27 a medium one and 8 a long one. With 400,000 as the
    // largest the mean is about 715 + 4,320 + 18,000, or 23,000 bytes, so the rare long outputs
    // make up more than three quarters of the volume.
    const qint64 roll = random.between(0, 99);
    if (roll < 65)
        return random.between(200, 2000);
    if (roll < 92)
        return random.between(2000, 30000);
    // largest must be at least 50,000, or between() gets a reversed range.
    return random.between(50000, largest);
}

// The seed also picks the starting day, so sessions spread over 1,000 days: seed 1002 starts two
// days after kStartMilliseconds.
ClaudeTranscriptWriter::ClaudeTranscriptWriter(quint64 seed, QByteArray sessionId, QByteArray workingFolder)
    : m_random(seed), m_sessionId(std::move(sessionId)), m_workingFolder(std::move(workingFolder)),
      m_milliseconds(kStartMilliseconds + qint64(seed % 1000) * 86400000)
{
    // Drawn here and not in the first turn, so that the history file can quote the very prompt the
    // transcript opens with. It is trimmed because a slice may start or end on a space.
    const auto prompt = slice(pools().prose, m_random, m_random.between(40, 400));
    m_firstPrompt = QByteArray(prompt.data(), qsizetype(prompt.size())).trimmed();
}

QByteArray ClaudeTranscriptWriter::timestamp()
{
    // Every call moves the clock on by 0.2 to 20 seconds, so this is not a plain getter: an extra
    // call shifts all later times and draws.
    m_milliseconds += m_random.between(200, 20000);
    return Date::fromMilliseconds(m_milliseconds).toDateTime().toString(Qt::ISODateWithMs).toLatin1();
}

// Leaves the object open after the type. The caller has to add the remaining members and the
// closing brace with the line break.
void ClaudeTranscriptWriter::appendHeader(QByteArray &out, std::string_view type)
{
    out += "{\"parentUuid\":";
    // Only lines written before the first user or assistant line have no parent.
    if (m_parent.isEmpty())
        out += "null";
    else
        out += '"' + m_parent + '"';
    out += ",\"isSidechain\":false,\"userType\":\"external\",\"cwd\":";
    appendString(out, std::string_view(m_workingFolder.constData(), size_t(m_workingFolder.size())));
    out += ",\"sessionId\":\"" + m_sessionId + "\",\"version\":\"";
    out += QByteArray(kVersion.data(), qsizetype(kVersion.size()));
    out += "\",\"gitBranch\":\"main\",\"type\":\"";
    out += QByteArray(type.data(), qsizetype(type.size()));
    out += '"';
}

// contentJson must already be valid JSON, either a quoted string or an array. extra is empty or
// starts with its own comma, because it is placed right before the closing brace.
void ClaudeTranscriptWriter::appendUser(QByteArray &out, const QByteArray &contentJson, const QByteArray &extra)
{
    const QByteArray uuid = m_random.uuid();
    appendHeader(out, "user");
    out += ",\"message\":{\"role\":\"user\",\"content\":" + contentJson + "},\"uuid\":\"" + uuid +
           "\",\"timestamp\":\"" + timestamp() + '"' + extra + "}\n";
    // Set only after the header has been written, or the line would name itself as its parent.
    m_parent = uuid;
    // Only user and assistant lines are counted. Summaries, snapshots, progress, system and
    // attachment lines are not, so the total is lower than the number of lines in the file.
    ++m_messageLines;
}

// Takes a single content block and adds the array brackets itself, so an answer with thinking,
// text and a tool call becomes three lines, each with its own message id and usage.
void ClaudeTranscriptWriter::appendAssistant(QByteArray &out, const QByteArray &contentJson)
{
    const QByteArray uuid = m_random.uuid();
    appendHeader(out, "assistant");
    out += ",\"message\":{\"model\":\"";
    out += QByteArray(kModel.data(), qsizetype(kModel.size()));
    out += "\",\"id\":\"" + hexId(m_random, "msg_01", 22) +
           "\",\"type\":\"message\",\"role\":\"assistant\",\"content\":[" + contentJson +
           "],\"stop_reason\":null,\"stop_sequence\":null,\"usage\":{\"input_tokens\":" +
           QByteArray::number(m_random.between(1, 12)) +
           ",\"cache_creation_input_tokens\":" + QByteArray::number(m_random.between(0, 20000)) +
           ",\"cache_read_input_tokens\":" + QByteArray::number(m_random.between(10000, 180000)) +
           ",\"cache_creation\":{\"ephemeral_5m_input_tokens\":0,\"ephemeral_1h_input_tokens\":0},\"output_tokens\":" +
           QByteArray::number(m_random.between(1, 4000)) + ",\"service_tier\":\"standard\"}},\"requestId\":\"" +
           hexId(m_random, "req_011", 21) + "\",\"uuid\":\"" + uuid + "\",\"timestamp\":\"" + timestamp() + "\"}\n";
    m_parent = uuid;
    ++m_messageLines;
}

// Two independent draws, so a round may add both lines, one or neither. They leave m_parent alone,
// so the next message links to the previous message and not to these.
void ClaudeTranscriptWriter::appendBookkeeping(QByteArray &out)
{
    if (m_random.chance(0.15)) {
        appendHeader(out, "progress");
        out += ",\"data\":{\"type\":\"hook_progress\",\"hookEvent\":\"PostToolUse\",\"hookName\":\"PostToolUse:Edit\","
               "\"command\":\"npm run lint\"},\"toolUseID\":\"" + hexId(m_random, "toolu_01", 22) +
               "\",\"timestamp\":\"" + timestamp() + "\",\"uuid\":\"" + m_random.uuid() + "\"}\n";
    }
    if (m_random.chance(0.05)) {
        out += "{\"type\":\"queue-operation\",\"operation\":\"enqueue\",\"timestamp\":\"" + timestamp() +
               "\",\"sessionId\":\"" + m_sessionId + "\",\"content\":\"and the tests\"}\n";
    }
}

// Writes one exchange in file order: snapshot, prompt, rounds of thinking, text and tool calls,
// closing answer, duration. The shortest has four counted lines (prompt, call, result, answer);
// the longest has 38, from six rounds of six lines plus prompt and answer.
void ClaudeTranscriptWriter::appendTurn(QByteArray &out)
{
    const auto &text = pools();
    const QByteArray promptUuid = m_random.uuid();

    if (m_turns == 0 && m_random.chance(0.3)) {
        out += "{\"type\":\"summary\",\"summary\":\"Fix the flaky cursor test\",\"leafUuid\":\"" + m_random.uuid() +
               "\"}\n";
    }
    out += "{\"type\":\"file-history-snapshot\",\"messageId\":\"" + promptUuid + "\",\"snapshot\":{\"messageId\":\"" +
           promptUuid + "\",\"trackedFileBackups\":{";
    const qint64 backups = m_random.between(0, 6);
    for (qint64 index = 0; index < backups; ++index) {
        // The first entry goes without a comma; with no backups the object stays empty.
        out += (index ? ",\"src/file" : "\"src/file") + QByteArray::number(index) +
               ".cpp\":{\"backupFileName\":\"" + hexId(m_random, "", 16) + "@v2\",\"version\":2,\"backupTime\":\"" +
               timestamp() + "\"}";
    }
    out += "},\"timestamp\":\"" + timestamp() + "\"},\"isSnapshotUpdate\":false}\n";

    // The prompt: plain text, or now and then a pasted screenshot with a few words.
    QByteArray content;
    const std::string_view prompt = m_turns == 0
        ? std::string_view(m_firstPrompt.constData(), size_t(m_firstPrompt.size()))
        : slice(text.prose, m_random, m_random.between(30, 600));
    // The first turn is kept free of images, so its content is a plain string equal to
    // firstPrompt().
    if (m_turns > 0 && m_random.chance(0.04)) {
        content = "[{\"type\":\"image\",\"source\":{\"type\":\"base64\",\"media_type\":\"image/png\",\"data\":\"";
        // Base64 characters need no JSON escape, so up to 250,000 bytes are appended as they are.
        const auto image = slice(text.base64, m_random, m_random.between(50000, 250000));
        content.append(image.data(), qsizetype(image.size()));
        content += "\"}},{\"type\":\"text\",\"text\":";
        appendString(content, prompt);
        content += "}]";
    } else {
        appendString(content, prompt);
    }
    appendUser(out, content);

    const qint64 rounds = m_random.between(1, 6);
    for (qint64 round = 0; round < rounds; ++round) {
        // Thinking and text are drawn separately, so a round can go straight to its tool calls.
        if (m_random.chance(0.5)) {
            content = "{\"type\":\"thinking\",\"thinking\":";
            appendString(content, slice(text.prose, m_random, m_random.between(200, 3000)));
            content += ",\"signature\":\"";
            const auto signature = slice(text.base64, m_random, m_random.between(300, 1500));
            content.append(signature.data(), qsizetype(signature.size()));
            content += "\"}";
            appendAssistant(out, content);
        }
        if (m_random.chance(0.6)) {
            content = "{\"type\":\"text\",\"text\":";
            appendString(content, slice(text.prose, m_random, m_random.between(80, 1500)));
            content += '}';
            appendAssistant(out, content);
        }
        const qint64 calls = m_random.between(1, 2);
        for (qint64 call = 0; call < calls; ++call) {
            // The call and its result carry the same id, which is the only link between the two
            // lines.
            const QByteArray toolId = hexId(m_random, "toolu_01", 22);
            const bool reads = m_random.chance(0.55);
            content = "{\"type\":\"tool_use\",\"id\":\"" + toolId + "\",\"name\":\"" + (reads ? "Read" : "Bash") +
                      "\",\"input\":{";
            if (reads) {
                content += "\"file_path\":";
                // The temporary string lives until appendString() returns, so the view made from
                // it is valid throughout the call.
                appendString(content, (m_workingFolder + "/src/module" + QByteArray::number(call) + ".cpp").toStdString());
            } else {
                content += "\"command\":";
                appendString(content, slice(text.code, m_random, m_random.between(20, 300)));
                content += ",\"description\":\"Run the tests\"";
            }
            // Closes the input object and then the block.
            content += "}}";
            appendAssistant(out, content);

            // Drawn once and written twice, in the message and beside it, so an output of 30,000
            // bytes adds more than 60,000 to the file.
            const auto result = slice(text.code, m_random, toolOutputLength(m_random, 400000));
            // Only commands fail, about one in ten; for a read the test stops early and takes no
            // draw.
            const bool failed = !reads && m_random.chance(0.1);
            content = "[{\"tool_use_id\":\"" + toolId + "\",\"type\":\"tool_result\",\"content\":";
            appendString(content, result);
            content += failed ? ",\"is_error\":true}]" : "}]";
            // Claude Code keeps the tool's own result beside the message: most bytes of a transcript are here.
            QByteArray extra = ",\"toolUseResult\":";
            if (reads) {
                extra += "{\"type\":\"text\",\"file\":{\"filePath\":\"" + m_workingFolder + "/src/module.cpp\",\"content\":";
                appendString(extra, result);
                extra += ",\"numLines\":120,\"startLine\":1,\"totalLines\":120}}";
            } else {
                extra += "{\"stdout\":";
                appendString(extra, result);
                extra += ",\"stderr\":\"\",\"interrupted\":false,\"isImage\":false}";
            }
            appendUser(out, content, extra);
        }
        appendBookkeeping(out);
    }
    // Every turn ends in plain text, so a transcript never stops at an unanswered tool result.
    content = "{\"type\":\"text\",\"text\":";
    appendString(content, slice(text.prose, m_random, m_random.between(100, 2000)));
    content += '}';
    appendAssistant(out, content);

    appendHeader(out, "system");
    out += ",\"subtype\":\"turn_duration\",\"durationMs\":" + QByteArray::number(m_random.between(2000, 600000)) +
           ",\"timestamp\":\"" + timestamp() + "\",\"uuid\":\"" + m_random.uuid() + "\",\"isMeta\":false}\n";
    if (m_random.chance(0.1)) {
        out += "{\"parentUuid\":\"" + m_parent + "\",\"isSidechain\":false,\"attachment\":{\"type\":\"todo_reminder\","
               "\"content\":";
        appendString(out, slice(text.prose, m_random, m_random.between(200, 1600)));
        out += ",\"itemCount\":3},\"type\":\"attachment\",\"uuid\":\"" + m_random.uuid() + "\",\"timestamp\":\"" +
               timestamp() + "\",\"userType\":\"external\",\"sessionId\":\"" + m_sessionId + "\"}\n";
    }
    // Raised last, because the summary, the first prompt and the image rule above all test it.
    ++m_turns;
}

void ClaudeTranscriptWriter::appendAtLeast(QByteArray &out, qint64 bytes)
{
    // Counted from what out already holds, so it can extend a filled buffer. Only whole turns are
    // added: the result may exceed the target by most of a turn, and no line is cut short.
    const qint64 target = out.size() + bytes;
    while (out.size() < target)
        appendTurn(out);
}

QByteArray claudeTranscript(quint64 seed, qint64 bytes, qint64 *messageLines)
{
    Random random(seed);
    // The session id comes from a separate generator, so the writer's own sequence is untouched by
    // it.
    ClaudeTranscriptWriter writer(seed, random.uuid(), "/home/dev/src/bench");
    QByteArray out;
    // Room for the turn that overshoots the target; a longer one just makes the array grow.
    out.reserve(bytes + 512 * 1024);
    writer.appendAtLeast(out, bytes);
    if (messageLines)
        *messageLines = writer.messageLines();
    return out;
}

// One generator, seeded by the shape, gives the session ids, writer seeds, sizes and history
// times. Changing the number of sessions per project therefore changes the content of every later
// project.
SyntheticStore writeClaudeStore(const QString &home, const ClaudeStoreShape &shape)
{
    SyntheticStore store;
    store.home = home;
    const QString projectsFolder = home + QStringLiteral("/.claude/projects");
    Random random(shape.seed);
    QByteArray history;
    qint64 historyMilliseconds = kStartMilliseconds;
    const QDateTime firstModified = QDateTime::fromMSecsSinceEpoch(kStartMilliseconds, Qt::UTC);
    qint64 sessionNumber = 0;

    for (int project = 0; project < shape.projects; ++project) {
        // Numbers have at least two digits, as in "project-07". The benchmark over a home of
        // several kinds spells the same names itself to share projects, so both must change
        // together.
        const QString path = shape.projectRoot + QStringLiteral("/project-%1").arg(project, 2, 10, QLatin1Char('0'));
        const QString folder = projectsFolder + QLatin1Char('/') + QString::fromLatin1(encodedFolderName(path));
        if (!QDir().mkpath(folder))
            std::abort();
        store.projectPaths << path;
        store.projectFolders << folder;

        for (int session = 0; session < shape.sessionsPerProject; ++session) {
            const QByteArray id = random.uuid();
            ClaudeTranscriptWriter writer(random.next(), id, path.toUtf8());
            QByteArray bytes;
            // Sizes run from a quarter to seven quarters of sessionBytes, with that value as the
            // mean: 256 KiB gives 64 to 448 KiB, plus the overshoot of the last turn.
            writer.appendAtLeast(bytes, random.between(shape.sessionBytes / 4, shape.sessionBytes * 7 / 4));
            const QString file = folder + QLatin1Char('/') + QString::fromLatin1(id) + QStringLiteral(".jsonl");
            writeFile(file, bytes);
            QFile written(file);
            // The time is set after writeFile() has closed the file, since a later write would
            // replace it. Sessions are one minute apart across all projects, which fixes their
            // order by age: number 0 is at 10:00 and number 90 at 11:30.
            if (!written.open(QIODevice::ReadWrite) ||
                !written.setFileTime(firstModified.addSecs(60 * sessionNumber++), QFileDevice::FileModificationTime))
                std::abort();
            store.sessionFiles << file;
            store.bytes += bytes.size();
            store.messageLines += writer.messageLines();

            if (shape.history) {
                // Three prompts per session, the first being the transcript's own. Their clock
                // runs on across sessions and projects, so times rise through the whole history
                // file, but they are not the transcript's times.
                for (const QByteArray &display : {writer.firstPrompt(), QByteArray("/compact"), QByteArray("and now the tests")}) {
                    history += "{\"display\":";
                    appendString(history, std::string_view(display.constData(), size_t(display.size())));
                    historyMilliseconds += random.between(1000, 100000);
                    history += ",\"pastedContents\":{},\"timestamp\":" + QByteArray::number(historyMilliseconds) +
                               ",\"project\":";
                    appendString(history, path.toStdString());
                    history += ",\"sessionId\":\"" + id + "\"}\n";
                }
            }
        }
    }
    if (shape.history)
        writeFile(home + QStringLiteral("/.claude/history.jsonl"), history);
    return store;
}

// Keeps whole seconds, unlike the Claude Code writer; line() adds the milliseconds.
CodexRolloutWriter::CodexRolloutWriter(quint64 seed, QByteArray workingFolder)
    : m_random(seed), m_workingFolder(std::move(workingFolder)), m_seconds(1'740'000'000 + qint64(seed % 1000) * 86400)
{
}

// To be called once, before any turn. The instructions and environment lines have message roles
// but do not raise m_messages, so messages() counts only prompts and answers.
void CodexRolloutWriter::appendHeader(QByteArray &out)
{
    line(out, "session_meta", R"({"id":")" + m_random.uuid() + R"(","cwd":")" + escaped(m_workingFolder)
                                  + R"(","originator":"codex_cli_rs","cli_version":"0.46.0","base_instructions":{"text":")"
                                  + escaped(codexProse(m_random, 12000)) + "\"}}");
    message(out, "developer", "input_text", "<permissions instructions>\nsandboxed\n</permissions instructions>");
    message(out, "user", "input_text",
            "# AGENTS.md instructions for " + m_workingFolder + "\n\n" + codexProse(m_random, 1500));
    message(out, "user", "input_text",
            "<environment_context>\n  <cwd>" + m_workingFolder + "</cwd>\n  <shell>zsh</shell>\n</environment_context>");
}

void CodexRolloutWriter::appendTurn(QByteArray &out)
{
    line(out, "turn_context", R"({"cwd":")" + escaped(m_workingFolder)
                                  + R"(","approval_policy":"on-request","model":"gpt-5-codex","effort":"medium"})");
    const QByteArray prompt = codexProse(m_random, m_random.between(30, 600));
    // The prompt is written twice, as a response item and as an event, but counted once; so is the
    // answer. Each turn thus adds exactly two to m_messages, however many tools it calls.
    message(out, "user", "input_text", prompt);
    ++m_messages;
    line(out, "event_msg", R"({"type":"user_message","message":")" + escaped(prompt) + R"(","images":[]})");
    const int calls = int(m_random.between(1, 6));
    for (int call = 0; call < calls; ++call) {
        // The encrypted content is one repeated letter, as only its length of 500 to 3,000 bytes
        // matters here.
        line(out, "response_item", R"({"type":"reasoning","summary":[{"type":"summary_text","text":"**)"
                                       + escaped(codexProse(m_random, 40)) + R"(**"}],"content":null,"encrypted_content":")"
                                       + QByteArray(m_random.between(500, 3000), 'Q') + "\"}");
        // Shared by the call and its output, in both branches.
        const QByteArray callId = "call_" + m_random.uuid().left(24);
        // About one call in five is a patch, whose input is plain text, while a shell call has its
        // arguments as JSON inside a string.
        if (m_random.chance(0.2)) {
            line(out, "response_item", R"({"type":"custom_tool_call","status":"completed","call_id":")" + callId
                                           + R"(","name":"apply_patch","input":")"
                                           + escaped("*** Begin Patch\n*** Update File: src/a.c\n@@\n-"
                                                     + codexProse(m_random, 200) + "\n+" + codexProse(m_random, 200)
                                                     + "\n*** End Patch")
                                           + "\"}");
            // In a raw string the backslashes reach the file, so the output is itself JSON text
            // within a JSON string and needs decoding twice.
            line(out, "response_item", R"({"type":"custom_tool_call_output","call_id":")" + callId
                                           + R"(","output":"{\"output\":\"Success.\"}"})");
        } else {
            line(out, "response_item", R"({"type":"function_call","name":"shell","arguments":"{\"command\":[\"rg\",\"cursor\"]}","call_id":")"
                                           + callId + "\"}");
            line(out, "response_item", R"({"type":"function_call_output","call_id":")" + callId + R"(","output":")"
                                           + escaped(codexProse(m_random, toolOutputLength(m_random, 300000))) + "\"}");
        }
        tokenCount(out);
    }
    const QByteArray answer = codexProse(m_random, m_random.between(100, 3000));
    message(out, "assistant", "output_text", answer);
    ++m_messages;
    line(out, "event_msg", R"({"type":"agent_message","message":")" + escaped(answer) + "\"}");
    tokenCount(out);
}

void CodexRolloutWriter::appendAtLeast(QByteArray &out, qint64 bytes)
{
    // The header is already in out when codexRollout() calls this, so a rollout has the requested
    // bytes of turns on top of at least 13,500 bytes of instructions.
    const qint64 goal = out.size() + bytes;
    while (out.size() < goal)
        appendTurn(out);
}

void CodexRolloutWriter::line(QByteArray &out, std::string_view type, const QByteArray &payload)
{
    m_seconds += m_random.between(0, 3);
    // The UTC time ends in "Z", which is cut off to make room for the milliseconds:
    // "2025-02-19T21:20:00Z" becomes "2025-02-19T21:20:00.123Z". payload must be complete JSON, as
    // it is inserted unescaped.
    out += R"({"timestamp":")"
        + QDateTime::fromSecsSinceEpoch(m_seconds, Qt::UTC).toString(Qt::ISODate).toUtf8().chopped(1)
        + QByteArray::number(m_random.between(100, 999)).prepend('.') + R"(Z","type":")"
        + QByteArray(type.data(), qsizetype(type.size())) + R"(","payload":)" + payload + "}\n";
}

void CodexRolloutWriter::message(QByteArray &out, const char *role, const char *blockType, const QByteArray &text)
{
    // Escapes the text itself, so callers pass it raw; already escaped text would show its
    // backslashes. role and blockType go in as they are.
    line(out, "response_item", QByteArray(R"({"type":"message","role":")") + role + R"(","content":[{"type":")"
                                   + blockType + R"(","text":")" + escaped(text) + "\"}]}");
}

void CodexRolloutWriter::tokenCount(QByteArray &out)
{
    // The ranges meet at 5,000, so the cached tokens never exceed the input tokens they are part
    // of.
    const QByteArray counts = R"({"input_tokens":)" + QByteArray::number(m_random.between(5000, 200000))
                              + R"(,"cached_input_tokens":)" + QByteArray::number(m_random.between(0, 5000))
                              + R"(,"output_tokens":)" + QByteArray::number(m_random.between(10, 3000)) + "}";
    line(out, "event_msg", R"({"type":"token_count","info":{"total_token_usage":)" + counts
                               + R"(,"last_token_usage":)" + counts + R"(,"model_context_window":272000}})");
}

QByteArray codexRollout(quint64 seed, const QByteArray &workingFolder, qint64 bytes, qint64 *messages)
{
    CodexRolloutWriter writer(seed, workingFolder);
    QByteArray out;
    out.reserve(bytes + 512 * 1024);
    writer.appendHeader(out);
    writer.appendAtLeast(out, bytes);
    if (messages)
        *messages = writer.messages();
    return out;
}

SyntheticStore writeCodexStore(const QString &home, const CodexStoreShape &shape)
{
    SyntheticStore store;
    store.home = home;
    // Runs on across projects, so every rollout gets its own content and file name.
    quint64 seed = 1;
    // Given paths take precedence, and shape.projects is then ignored.
    const int projects = shape.projectPaths.isEmpty() ? shape.projects : int(shape.projectPaths.size());
    for (int project = 0; project < projects; ++project) {
        const QByteArray workingFolder = shape.projectPaths.isEmpty()
                                             ? "/home/dev/src/project-" + QByteArray::number(project)
                                             : shape.projectPaths[project].toUtf8();
        store.projectPaths << QString::fromUtf8(workingFolder);
        for (int session = 0; session < shape.sessionsPerProject; ++session, ++seed) {
            // A separate generator for the size, so drawing it does not shift the content made
            // from the same seed.
            Random size(seed);
            qint64 messages = 0;
            const QByteArray bytes = codexRollout(seed, workingFolder,
                                                  size.between(shape.sessionBytes / 4, shape.sessionBytes * 7 / 4),
                                                  &messages);
            // The folders only spread the files and do not match the times inside: project 2,
            // session 13 goes to 2025/02/03. Sessions 1 and 13 share that folder, and the seed in
            // the name keeps them apart. Since no folder belongs to one project, projectFolders
            // stays empty.
            const QString path = home + QStringLiteral("/.codex/sessions/2025/%1/%2/rollout-%3.jsonl")
                                            .arg(1 + session % 12, 2, 10, QChar(u'0'))
                                            .arg(1 + project, 2, 10, QChar(u'0'))
                                            .arg(seed);
            writeFile(path, bytes);
            store.sessionFiles << path;
            store.bytes += bytes.size();
            store.messageLines += messages;
        }
    }
    return store;
}

// Builds one JSON document instead of lines, so a reader cannot take it in piece by piece at line
// breaks. The messages are made first and wrapped in the session's fields at the end.
QByteArray geminiChat(quint64 seed, qint64 bytes, const QString &projectPath)
{
    Random random(seed);
    qint64 milliseconds = kStartMilliseconds + qint64(seed % 1000) * 86'400'000;
    const auto stamp = [&] {
        milliseconds += random.between(500, 60'000);
        return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC).toString(Qt::ISODateWithMs).toUtf8();
    };
    // Taken before any message, so the start time precedes them all.
    const QByteArray start = stamp();
    QByteArray messages;
    messages.reserve(bytes + 256 * 1024);
    // Input tokens only grow, as each step adds to the conversation sent: 8,000 plus 2,500 gives
    // 10,500, and with 300 output tokens a total of 10,800.
    qint64 input = random.between(5'000, 12'000);
    while (messages.size() < bytes) {
        // Only user messages need this test; the model's steps always follow one and bring their
        // own comma.
        if (!messages.isEmpty())
            messages += ',';
        messages += R"({"id":")" + random.uuid() + R"(","timestamp":")" + stamp() + R"(","type":"user","content":[{"text":)";
        appendString(messages, slice(pools().prose, random, random.between(40, 800)));
        messages += "}]}";
        // The model answers in a few steps, each a response of its own with its tokens; most steps call a tool.
        for (qint64 step = random.between(1, 5); step > 0; --step) {
            const qint64 output = random.between(20, 2'000);
            input += random.between(200, 6'000);
            messages += R"(,{"id":")" + random.uuid() + R"(","timestamp":")" + stamp() + R"(","type":"gemini","content":)";
            // The length may be zero, which gives an empty content string beside the thoughts.
            appendString(messages, slice(pools().prose, random, random.between(0, 2'500)));
            messages += R"(,"thoughts":[{"subject":"Planning the change","description":)";
            appendString(messages, slice(pools().prose, random, random.between(100, 700)));
            messages += R"(,"timestamp":")" + stamp() + R"("}],"tokens":{"input":)" + QByteArray::number(input)
                + R"(,"output":)" + QByteArray::number(output) + R"(,"cached":)"
                + QByteArray::number(random.between(0, input)) + R"(,"thoughts":)"
                + QByteArray::number(random.between(0, 400)) + R"(,"tool":0,"total":)"
                + QByteArray::number(input + output) + R"(},"model":"gemini-2.5-pro")";
            // Steps count down to 1 and the last calls no tool, so an exchange of five steps has
            // four calls and ends with an answer.
            if (step > 1) {
                // The id appears twice, on the call and in the response nested within it.
                const QByteArray callId = "read_file-" + QByteArray::number(milliseconds) + '-' + random.uuid().left(12);
                messages += R"(,"toolCalls":[{"id":")" + callId
                    + R"(","name":"read_file","args":{"absolute_path":"/home/dev/src/app/main.cpp"},"result":[{"functionResponse":{"id":")"
                    + callId + R"(","name":"read_file","response":{"output":)";
                appendString(messages, slice(pools().code, random, toolOutputLength(random, 200'000)));
                messages += R"(}}}],"status":"success","timestamp":")" + stamp() + R"(","displayName":"ReadFile"}])";
            }
            messages += '}';
        }
    }
    // projectPath enters the document only as its SHA-256 in hex, so the path cannot be read back
    // from the chat.
    return R"({"sessionId":")" + random.uuid() + R"(","projectHash":")"
        + QCryptographicHash::hash(projectPath.toUtf8(), QCryptographicHash::Sha256).toHex() + R"(","startTime":")"
        + start + R"(","lastUpdated":")" + stamp() + R"(","messages":[)" + messages + "]}";
}

SyntheticStore writeGeminiStore(const QString &home, const GeminiStoreShape &shape)
{
    // messageLines keeps its initial value, because geminiChat() does not count messages. Without
    // project paths nothing is written, as there is no fallback count like the one for Codex.
    SyntheticStore store;
    store.home = home;
    quint64 seed = 1;
    for (qsizetype project = 0; project < shape.projectPaths.size(); ++project) {
        const QString folder = home + QStringLiteral("/.gemini/tmp/project-%1").arg(project);
        // The folder name is just a number, so this file is what ties the folder to its project
        // path. It holds the bare path with no line break.
        writeFile(folder + QStringLiteral("/.project_root"), shape.projectPaths[project].toUtf8());
        store.projectPaths << shape.projectPaths[project];
        store.projectFolders << folder;
        for (int session = 0; session < shape.sessionsPerProject; ++session, ++seed) {
            Random size(seed);
            const QByteArray bytes = geminiChat(seed, size.between(shape.sessionBytes / 4, shape.sessionBytes * 7 / 4),
                                              shape.projectPaths[project]);
            const QString path = folder + QStringLiteral("/chats/session-%1.json").arg(seed);
            writeFile(path, bytes);
            store.sessionFiles << path;
            store.bytes += bytes.size();
        }
    }
    return store;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Missing parent folders are created, so callers can pass a deep path straight away; an
    // existing file is replaced.
    if (!QDir().mkpath(QFileInfo(path).path()))
        std::abort();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

void appendFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Creates the file if it is missing but, unlike writeFile(), not its folder.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size())
        std::abort();
}

void linkFile(const QString &from, const QString &to)
{
    // A hard link takes no extra space but needs both paths on one file system and a target that
    // does not exist yet. Both names share the same bytes, so appending through one changes the
    // other.
    if (!QDir().mkpath(QFileInfo(to).path())
        || ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        std::abort();
}

} // namespace kestrune::bench
