/*
 * Builds synthetic JSONL chat transcripts in memory and can lay three of them out as a home folder
 * on disk. All text passes through one Lines object per transcript, which wraps each message in an
 * envelope and chains it to the line before, so the order of calls is the order of the
 * conversation. allForms repeats a turn of prompt, tool calls with results, and an answer
 * assembled from numbered sections; mixedRuns writes one prompt and then answers of short
 * formatted words. Varying values come from counters and arguments, not from a clock or a random
 * source, which keeps the output repeatable.
 */
#include "hostile_chats.h"

#include "event_loop_gaps.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace kestrune::bench::HostileChats {

namespace {

// Written as the cwd of each line. The same path is spelled out again in section and toolTurn, and
// with dashes for slashes in writeHome's folder name, so a change here has to be made there too.
const QByteArray kFolder = "/tmp/hostile";

// Writes the lines of one transcript, each message after the one before, a second apart.
class Lines {
public:
    explicit Lines(QByteArray sessionId) : m_sessionId(std::move(sessionId)) {}

    // contentJson goes in verbatim, so it must already be valid JSON: a quoted string, as userText
    // passes, or an array of blocks, as toolTurn passes.
    void user(const QByteArray &contentJson) { line("user", "{\"role\":\"user\",\"content\":" + contentJson + '}'); }
    void userText(const QString &text) { user(jsonString(text)); }
    void assistant(const QByteArray &contentJson)
    {
        // m_count is read before line() advances it, so the number in the message id equals the
        // one that ends the line's uuid: the second line of a transcript holds msg_1.
        line("assistant", "{\"id\":\"msg_" + QByteArray::number(m_count) + "\",\"role\":\"assistant\",\"model\":"
                              "\"claude-opus-4\",\"type\":\"message\",\"content\":" + contentJson
                              + ",\"usage\":{\"input_tokens\":1200,\"output_tokens\":800}}");
    }
    void answer(const QString &markdown) { assistant("[{\"type\":\"text\",\"text\":" + jsonString(markdown) + "}]"); }
    [[nodiscard]] const QByteArray &bytes() const { return m_bytes; }

private:
    // Adds one complete JSON object and its newline, then makes it the parent of the next. Nothing
    // is escaped here: type, message and the session id must fit into JSON as they are.
    void line(const char *type, const QByteArray &message)
    {
        // The tail of the session id keeps uuids of different transcripts apart: the first line of
        // sessionId(3) is hostile-0003-0. Ids that share their last four characters would give
        // equal uuids.
        const QByteArray uuid = "hostile-" + m_sessionId.right(4) + '-' + QByteArray::number(m_count);
        const int seconds = m_count;
        m_bytes += "{\"parentUuid\":" + (m_parent.isEmpty() ? QByteArray("null") : '"' + m_parent + '"')
            + ",\"isSidechain\":false,\"cwd\":\"" + kFolder + "\",\"sessionId\":\"" + m_sessionId
            + "\",\"type\":\"" + type + "\",\"message\":" + message + ",\"uuid\":\"" + uuid
            + "\",\"timestamp\":\"2026-02-01T" + QByteArray::number(10 + seconds / 3600).rightJustified(2, '0') + ':'
            + QByteArray::number(seconds / 60 % 60).rightJustified(2, '0') + ':'
            + QByteArray::number(seconds % 60).rightJustified(2, '0') + ".000Z\"}\n";
        // Set only after the line is built, since the line itself must name the previous uuid.
        m_parent = uuid;
        ++m_count;
    }

    QByteArray m_sessionId;
    QByteArray m_bytes;
    // The uuid of the last line written; empty before the first, which therefore gets an unquoted
    // null as its parent.
    QByteArray m_parent;
    // Lines written so far, and so the source of uuids, message ids and timestamps.
    int m_count = 0;
};

// One piece of every code block language: the seven highlighted ones, two that are not, and one without.
QString codeBlocks(int n)
{
    // Each block needs at least one %1, as QString::arg warns when it finds no marker. Other
    // percent signs, such as ${f%.c} and %d, survive because no digit follows them.
    const QString blocks[] = {
        QStringLiteral("```swift\nstruct Header%1 {\n    let size: Int\n    func parse(_ bytes: [UInt8]) -> Int? {\n"
                       "        guard bytes.count >= size else { return nil } // truncated\n        return Int(bytes[0])\n"
                       "    }\n}\n```\n"),
        QStringLiteral("```python\ndef parse_%1(data: bytes) -> int:\n    \"\"\"Reads the header.\"\"\"\n"
                       "    if len(data) < 8:\n        raise ValueError(f\"short: {len(data)}\")\n"
                       "    return int.from_bytes(data[:4], 'little')  # size\n```\n"),
        QStringLiteral("```javascript\nexport async function load%1(url) {\n  const response = await fetch(url);\n"
                       "  if (!response.ok) throw new Error(`HTTP ${response.status}`);\n"
                       "  return response.json().then((x) => x.items ?? []);\n}\n```\n"),
        QStringLiteral("```json\n{\"name\": \"parser-%1\", \"version\": \"1.%1.0\", \"private\": true,\n"
                       " \"scripts\": {\"test\": \"node --test\"}, \"limits\": [1, 2.5, null, false]}\n```\n"),
        QStringLiteral("```bash\nfor f in src/*.c; do\n  gcc -O2 -Wall -c \"$f\" -o \"build/${f%.c}.o\" || exit 1\n"
                       "done\necho \"built %1 files\" | tee -a build.log\n```\n"),
        QStringLiteral("```rust\nfn parse_%1(bytes: &[u8]) -> Result<u32, Error> {\n"
                       "    let head = bytes.get(..4).ok_or(Error::Truncated)?;\n"
                       "    Ok(u32::from_le_bytes(head.try_into().unwrap()))\n}\n```\n"),
        QStringLiteral("```go\nfunc Parse%1(b []byte) (int, error) {\n\tif len(b) < 4 {\n"
                       "\t\treturn 0, fmt.Errorf(\"short header: %d\", len(b))\n\t}\n"
                       "\treturn int(binary.LittleEndian.Uint32(b)), nil\n}\n```\n"),
        QStringLiteral("```cpp\ntemplate <typename T> std::optional<T> read%1(std::span<const std::byte> b) {\n"
                       "    if (b.size() < sizeof(T)) return std::nullopt; // truncated\n"
                       "    T value; std::memcpy(&value, b.data(), sizeof(T)); return value;\n}\n```\n"),
        QStringLiteral("```diff\n--- a/parse.c\n+++ b/parse.c\n@@ -%1,3 +%1,4 @@\n-    read(fd, buf, n);\n"
                       "+    if (read(fd, buf, n) != n)\n+        return -1;\n```\n"),
        QStringLiteral("```\nplain output %1\n    indented line\n\ttabbed line with a very long tail that goes on and "
                       "on past the width of any window the reader may have open at the time\n```\n"),
    };
    QString out;
    // The extra newline leaves a blank line between one closing fence and the next opening one.
    for (const QString &block : blocks)
        out += block.arg(n) + u'\n';
    return out;
}

// One section of an answer with every form; about 4 KB.
QString section(int n)
{
    QString text;
    text += QStringLiteral("## Section %1: the parser's header\n\n").arg(n);
    text += QStringLiteral(
                "The reader **stops early** when the header is *truncated*, and ***never*** reads past the end; "
                "~~the old code did~~. Call `parseHeader(bytes)` first, see [the docs](https://example.com/docs/%1), "
                "https://example.org/issues/%1, ~/src/app/parse_%1.c and /tmp/hostile/src/main_%1.rs. A **bold "
                "run with `code` inside** and an _underscored one with [a link](https://example.com/%1)_. The cost "
                "is $O(n \\log n)$ for $n = %1$ entries, and $\\alpha_{%1} + \\beta^2 < \\gamma$ holds; "
                "Unicode: naïve café, ещё строка, 数据, مرحبا, 🙂.\n\n")
                .arg(n);
    text += QStringLiteral("![diagram %1](https://example.com/images/%1.png)\n\n").arg(n);
    text += QStringLiteral("$$\\sum_{k=1}^{%1} \\frac{k^2}{\\sqrt{k + %1}} = \\int_0^{1} x^{%1} \\, dx$$\n\n").arg(n);
    text += QStringLiteral("### Steps\n\n"
                           "1. First step with **bold** and `code`\n"
                           "   - nested *item* with [a link](https://example.com/step/%1)\n"
                           "   - [ ] an open task\n"
                           "   - [x] a finished task\n"
                           "2. Second step, where $x_{%1} = %1$\n"
                           "   1. a deeper one\n"
                           "      > quoted inside a list\n"
                           "3. Third step\n\n"
                           "- a bullet\n"
                           "  - a nested bullet\n"
                           "    - deeper still with `inline code` and **bold**\n\n")
                .arg(n);
    text += QStringLiteral("> A quote with **bold**, *italic* and `code`\n"
                           ">\n"
                           "> > A nested quote: $e^{i\\pi} + 1 = 0$ for run %1\n\n")
                .arg(n);
    text += QStringLiteral("| Name | Value | Note |\n"
                           "|:-----|------:|:----:|\n"
                           "| `alpha` | **%1** | $x^{%1}$ |\n"
                           "| beta | 2.5 | [a link](https://example.com/table/%1) |\n"
                           "| gamma with a longer cell that wraps when the window is narrow | 3 | ~~old~~ |\n\n")
                .arg(n);
    text += codeBlocks(n);
    // The two spaces before the newline are what makes the hard break in Markdown, so trimming
    // them would lose that case. The inner arg fills in the number first; the outer one then
    // places the finished text.
    text += QStringLiteral("#### Notes\n\n%1\n\n---\n\n")
                .arg(QStringLiteral("Short line %1.  \nA hard break above, and a footnote-like [^%1] text.").arg(n));
    return text;
}

QString longPrompt(int n)
{
    QString text = QStringLiteral("Look at the parser once more (round %1). Here is what I saw:\n\n").arg(n);
    for (int line = 0; line < 30; ++line)
        text += QStringLiteral("line %1: error: header truncated at offset %2 in src/parse.c\n").arg(line).arg(line * 64);
    return text + QStringLiteral("\nWhy does it still happen?");
}

// Adds two lines: an assistant message with thinking and two tool calls, then a user message with
// both results. n must differ between calls within a transcript, because the tool ids are made
// from it.
void toolTurn(Lines &lines, int n)
{
    const QByteArray id = "toolu_h" + QByteArray::number(n);
    lines.assistant("[{\"type\":\"thinking\",\"thinking\":" + jsonString(QStringLiteral("Check the header path %1.").arg(n))
                    + ",\"signature\":\"sig\"},{\"type\":\"tool_use\",\"id\":\"" + id + "a\",\"name\":\"Bash\",\"input\":"
                    "{\"command\":\"make -j4 test 2>&1 | tail -40\",\"description\":\"Run the tests\"}},"
                    "{\"type\":\"tool_use\",\"id\":\"" + id + "b\",\"name\":\"Read\",\"input\":{\"file_path\":"
                    "\"/tmp/hostile/src/parse.c\"}}]");
    QString output;
    // Every seventh test fails, starting with test 0: 0, 7, 14, 21, 28 and 35, so six of the
    // forty.
    for (int line = 0; line < 40; ++line)
        output += QStringLiteral("test %1 ... %2\n").arg(line).arg(line % 7 == 0 ? QStringLiteral("FAILED") : QStringLiteral("ok"));
    // Results pair with their calls by id alone, so the a and b suffixes must match those given
    // above.
    lines.user("[{\"type\":\"tool_result\",\"tool_use_id\":\"" + id + "a\",\"content\":" + jsonString(output)
               + "},{\"type\":\"tool_result\",\"tool_use_id\":\"" + id + "b\",\"content\":"
               + jsonString(QStringLiteral("     1\t#include <stdio.h>\n     2\tint parse(void) { return %1; }\n").arg(n)) + "}]");
}

} // namespace

// Pads the number to the twelve digits of a UUID's last group: 7 becomes 000000000007.
QByteArray sessionId(int number)
{
    return "5e55a0a1-0000-4000-8000-" + QByteArray::number(number).rightJustified(12, '0');
}

// Adds whole turns until the transcript reaches bytes, so it ends somewhat above that; with bytes
// at zero it is empty.
QByteArray allForms(const QByteArray &id, qint64 bytes, qint64 answerBytes)
{
    Lines lines(id);
    // Runs on across answers, so no two sections of a transcript carry the same number.
    int n = 0;
    for (int turn = 0; lines.bytes().size() < bytes; ++turn) {
        lines.userText(turn % 2 == 0 ? longPrompt(turn) : QStringLiteral("Show me every form once more, turn %1.").arg(turn));
        toolTurn(lines, turn);
        QString answer;
        // Stops at whichever limit comes first. The first counts UTF-16 units of this answer, the
        // second UTF-8 bytes of the whole transcript, before JSON escaping. Sections are added
        // whole, so an answer can exceed its limit by up to one section. When answerBytes equals
        // bytes, the prompt and tool lines have already used part of the room, so the second limit
        // ends the answer, and the outer loop ends with it.
        while (answer.size() < answerBytes && lines.bytes().size() + answer.toUtf8().size() < bytes + 2048)
            answer += section(n++);
        lines.answer(answer);
    }
    return lines.bytes();
}

QByteArray mixedRuns(const QByteArray &id, int runs, int runsPerParagraph, int answers)
{
    Lines lines(id);
    lines.userText(QStringLiteral("Format every word of the list differently."));
    int run = 0;
    for (int answer = 0; answer < answers; ++answer) {
        QString text;
        // Multiplying before dividing spreads the remainder and makes the last end exactly runs:
        // 10 runs in 3 answers end at 3, 6 and 10. The product must fit an int. With no answers
        // the loop is skipped, and so is the division.
        const int end = runs * (answer + 1) / answers;
        // run carries on from the previous answer, while inParagraph starts afresh, so no answer
        // opens with a separator.
        for (int inParagraph = 0; run < end; ++run, ++inParagraph) {
            if (inParagraph == runsPerParagraph) {
                text += QStringLiteral("\n\n");
                // The loop's increment turns this into 1 for the run about to be added. With
                // runsPerParagraph at 2, run 2 opens a paragraph, run 3 follows after a space and
                // run 4 opens the next.
                inParagraph = 0;
            } else if (inParagraph > 0) {
                text += u' ';
            }
            // Neighbouring runs never share a form, and the run number in each keeps their texts
            // distinct.
            switch (run % 7) {
            case 0: text += QStringLiteral("**bold%1**").arg(run); break;
            case 1: text += QStringLiteral("*italic%1*").arg(run); break;
            case 2: text += QStringLiteral("`code%1`").arg(run); break;
            case 3: text += QStringLiteral("[link%1](https://example.com/%1)").arg(run); break;
            case 4: text += QStringLiteral("$x_{%1}$").arg(run); break;
            case 5: text += QStringLiteral("~~struck%1~~").arg(run); break;
            case 6: text += QStringLiteral("***both%1***").arg(run); break;
            }
        }
        lines.answer(text);
    }
    return lines.bytes();
}

bool writeHome(const QString &home)
{
    const QString folder = home + QStringLiteral("/.claude/projects/-tmp-hostile");
    // Also succeeds when the folder is already there, so an existing home can be written again.
    if (!QDir().mkpath(folder))
        return false;
    // Written oldest first: the recents list shows the last one first.
    const std::pair<QByteArray, QByteArray> chats[] = {
        {sessionId(1), allForms(sessionId(1), 256 * 1024, 256 * 1024)},
        {sessionId(2), allForms(sessionId(2), 256 * 1024, 16 * 1024)},
        {sessionId(3), mixedRuns(sessionId(3), 3000, 3000)},
    };
    for (const auto &[id, bytes] : chats) {
        // The file name must be the same id that the lines inside carry as sessionId.
        QFile file(folder + u'/' + QString::fromLatin1(id) + QStringLiteral(".jsonl"));
        // A short write counts as a failure too. Files finished before it stay on disk.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

} // namespace kestrune::bench::HostileChats
