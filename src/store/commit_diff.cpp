/*
 * Turns git's patch text into one record per changed file, with numbered lines. parseUnifiedDiff
 * cuts the bytes at line feeds and hands each line to a PatchParser, which opens a file at "diff
 * --git", reads header lines up to the first "@@" and treats what follows as hunk lines until the
 * next "diff --git". Two running counters, set by each hunk header, number the lines. Paths are
 * unquoted before they are decoded, because an octal escape yields a single byte of a possibly
 * longer character. finish() comes last, as it stores the file that is still open.
 */
#include "store/commit_diff.h"

#include "base/saturating.h"

#include <QStringDecoder>

#include <cstring>

namespace kestrune {
namespace {

using Line = CommitDiff::Line;
using File = CommitDiff::File;

bool isAscii(QByteArrayView bytes)
{
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // the comparison.
    for (const char byte : bytes) {
        if (static_cast<unsigned char>(byte) >= 0x80)
            return false;
    }
    return true;
}

bool isOctalDigit(char c)
{
    return c >= '0' && c <= '7';
}

// git's C-style quoting, as it writes paths with special characters: "\t", "\n", "\"", "\\" and the
// other C escapes, and octal escapes for single bytes. Only a text wrapped in double quotes is changed;
// an escape git never writes stays as it is, backslash included.
QByteArray unquote(QByteArrayView text)
{
    if (text.size() < 2 || !text.startsWith('"') || !text.endsWith('"'))
        return text.toByteArray();
    const QByteArrayView inner = text.sliced(1, text.size() - 2);
    QByteArray result;
    result.reserve(inner.size());
    for (qsizetype i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        // A backslash in last place has nothing to escape and is kept as text.
        if (c != '\\' || i + 1 == inner.size()) {
            result.append(c);
            continue;
        }
        const char next = inner[i + 1];
        // Zero means "no single-letter escape"; no such escape decodes to zero, and "\000" goes
        // through the octal branch.
        char decoded = 0;
        switch (next) {
        case 'a': decoded = '\a'; break;
        case 'b': decoded = '\b'; break;
        case 't': decoded = '\t'; break;
        case 'n': decoded = '\n'; break;
        case 'v': decoded = '\v'; break;
        case 'f': decoded = '\f'; break;
        case 'r': decoded = '\r'; break;
        case '"': decoded = '"'; break;
        case '\\': decoded = '\\'; break;
        default: break;
        }
        if (decoded != 0) {
            result.append(decoded);
            ++i;
        } else if (next >= '0' && next <= '3' && i + 3 < inner.size() && isOctalDigit(inner[i + 2])
                   && isOctalDigit(inner[i + 3])) {
            // "\303" gives 3 * 64 + 0 * 8 + 3 = 195 (0xC3). A first digit of at most 3 keeps the
            // value within one byte.
            result.append(char(((next - '0') << 6) | ((inner[i + 2] - '0') << 3) | (inner[i + 3] - '0')));
            i += 3;
        } else {
            // Only the backslash is added here; the byte after it is handled as ordinary text in
            // the next round.
            result.append(c);
        }
    }
    return result;
}

// Removes one prefix at most, so "a/b/x" becomes "b/x", where b is a real folder.
QByteArrayView withoutSidePrefix(QByteArrayView path)
{
    if (path.startsWith("a/") || path.startsWith("b/"))
        return path.sliced(2);
    return path;
}

// The quotes have to go first, since the side prefix stands inside them.
QString pathText(QByteArrayView quoted)
{
    const QByteArray unquoted = unquote(quoted);
    return Git::decodeText(withoutSidePrefix(unquoted));
}

// The end of a quoted path that starts at text[0]: the index of its closing quote, or -1.
qsizetype closingQuote(QByteArrayView text)
{
    // A backslash takes the next byte with it, so the \" within "a\"b" is passed over and the
    // result is 5.
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i;
    }
    return -1;
}

QByteArrayView lastWord(QByteArrayView text)
{
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == ' ')
        --end;
    qsizetype start = end;
    while (start > 0 && text[start - 1] != ' ')
        --start;
    return text.sliced(start, end - start);
}

// "diff --git a/x b/x": a first guess only, as the two names cannot be told apart in general; the
// "rename to", "+++" and "---" lines that follow replace it.
QString headerPath(QByteArrayView rest)
{
    if (rest.startsWith('"')) {
        // The second name starts after the closing quote and one space, hence close + 2. Any other
        // shape falls through to the guess below.
        const auto close = closingQuote(rest);
        if (close > 0 && close + 1 < rest.size() && rest[close + 1] == ' ')
            return pathText(rest.sliced(close + 2));
    }
    // With equal names (every change but a rename) the second half is exactly "b/" + the name.
    QByteArrayView guess = rest.last((rest.size() - 1) / 2);
    // For "a/x b/x", 7 bytes, the last (7 - 1) / 2 = 3 are "b/x". For "a/x b/long" the last 4 are
    // "long", which lacks the prefix, so the last word "b/long" is taken.
    if (!guess.startsWith("b/"))
        guess = lastWord(rest);
    return pathText(guess);
}

// "+++ b/name" and "--- a/name". git appends a tab to these lines when the name holds a space.
QString sidePath(QByteArrayView rest)
{
    if (rest.endsWith('\t'))
        rest.chop(1);
    return pathText(rest);
}

// Reads the digits of the first space-separated piece that begins with sign: "@@ -12,7 +15,8 @@"
// gives 12 for '-', as the comma ends the number, and 15 for '+'. A missing piece, a piece without
// digits or a number beyond 64 bits gives 1.
qint64 rangeStart(QByteArrayView header, char sign)
{
    qsizetype index = 0;
    while (index < header.size()) {
        while (index < header.size() && header[index] == ' ')
            ++index;
        qsizetype end = index;
        while (end < header.size() && header[end] != ' ')
            ++end;
        const QByteArrayView piece = header.sliced(index, end - index);
        index = end;
        if (piece.size() < 2 || piece[0] != sign)
            continue;
        qint64 value = 0;
        qsizetype digits = 1;
        for (; digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9'; ++digits) {
            if (__builtin_mul_overflow(value, qint64(10), &value)
                || __builtin_add_overflow(value, qint64(piece[digits] - '0'), &value))
                return 1;
        }
        return digits > 1 ? value : 1;
    }
    return 1;
}

class PatchParser {
public:
    void feed(QByteArrayView line)
    {
        // Can be tested before the hunk state: file content inside a hunk carries a leading
        // marker, so it cannot begin with these words.
        if (line.startsWith("diff --git ")) {
            finishFile();
            m_current.emplace();
            m_current->path = headerPath(line.sliced(11));
            m_inHunk = false;
            return;
        }
        // Text before the first section belongs to no file and is dropped.
        if (!m_current)
            return;
        // The state decides, not the text: a removed line with the content "-- x" reads "--- x"
        // and would otherwise pass for a header.
        if (m_inHunk)
            feedHunkLine(line);
        else
            feedHeaderLine(line);
    }

    std::vector<File> finish()
    {
        finishFile();
        return std::move(m_files);
    }

private:
    void finishFile()
    {
        if (m_current) {
            m_files.push_back(std::move(*m_current));
            // Moving out of an optional leaves it filled, so without the reset another call would
            // store the emptied file again.
            m_current.reset();
        }
    }

    // Needs an open file, which feed() ensures by returning early without one. Each line is
    // decoded by itself, so a Latin-1 line does not change how its neighbours read.
    void addLine(Line::Kind kind, QByteArrayView text, std::optional<qint64> oldNumber, std::optional<qint64> newNumber)
    {
        m_current->lines.push_back(Line{kind, Git::decodeText(text), oldNumber, newNumber});
    }

    void readHunkHeader(QByteArrayView line)
    {
        m_oldLine = rangeStart(line, '-');
        m_newLine = rangeStart(line, '+');
        addLine(Line::Kind::Hunk, line, std::nullopt, std::nullopt);
    }

    // After "@@ -12,7 +15,8 @@" a context line gets 12 and 15, an added line after it gets 16, and
    // a removed line after that gets 13. A line with no known marker, such as the empty piece
    // after the final line feed, is skipped.
    void feedHunkLine(QByteArrayView line)
    {
        if (line.startsWith("@@")) {
            readHunkHeader(line);
        } else if (line.startsWith('+')) {
            m_current->additions = saturatingAdd(m_current->additions, 1);
            addLine(Line::Kind::Added, line, std::nullopt, m_newLine);
            m_newLine = saturatingAdd(m_newLine, 1);
        } else if (line.startsWith('-')) {
            m_current->deletions = saturatingAdd(m_current->deletions, 1);
            addLine(Line::Kind::Removed, line, m_oldLine, std::nullopt);
            m_oldLine = saturatingAdd(m_oldLine, 1);
        } else if (line.startsWith('\\')) {
            // A note is part of neither side, so both counters stay where they are.
            addLine(Line::Kind::Note, line, std::nullopt, std::nullopt);
        } else if (line.startsWith(' ')) {
            addLine(Line::Kind::Context, line, m_oldLine, m_newLine);
            m_oldLine = saturatingAdd(m_oldLine, 1);
            m_newLine = saturatingAdd(m_newLine, 1);
        }
    }

    void feedHeaderLine(QByteArrayView line)
    {
        if (line.startsWith("@@")) {
            readHunkHeader(line);
            m_inHunk = true;
        } else if (line.startsWith("new file mode")) {
            m_current->status = File::Status::Added;
        } else if (line.startsWith("deleted file mode")) {
            // The "--- " branch looks at this status; git writes the mode line before it.
            m_current->status = File::Status::Deleted;
        } else if (line.startsWith("rename from ")) {
            m_current->status = File::Status::Renamed;
            // Rename lines carry no "a/" or "b/", so nothing is stripped: a leading "a/" here is a
            // real folder.
            m_current->oldPath = Git::decodeText(unquote(line.sliced(12)));
        } else if (line.startsWith("rename to ")) {
            m_current->path = Git::decodeText(unquote(line.sliced(10)));
        } else if (line.startsWith("+++ ")) {
            // This line follows "--- ", so /dev/null must not replace the name a deleted file just
            // got from there.
            if (line != "+++ /dev/null")
                m_current->path = sidePath(line.sliced(4));
        } else if (line.startsWith("--- ")) {
            // A deleted file's "+++" side is /dev/null: its name is only on this side.
            if (line != "--- /dev/null" && m_current->status == File::Status::Deleted)
                m_current->path = sidePath(line.sliced(4));
        } else if (line.startsWith("Binary files ")) {
            m_current->binary = true;
        }
    }

    std::vector<File> m_files;
    std::optional<File> m_current;
    // Stays true across all hunks of a file; only the next "diff --git" clears it.
    bool m_inHunk = false;
    qint64 m_oldLine = 0;
    qint64 m_newLine = 0;
};

} // namespace

QChar rawValue(CommitDiff::File::Status status)
{
    switch (status) {
    case CommitDiff::File::Status::Added: return u'A';
    case CommitDiff::File::Status::Modified: return u'M';
    case CommitDiff::File::Status::Deleted: return u'D';
    case CommitDiff::File::Status::Renamed: return u'R';
    }
    // Reached only by a value outside the enumerators. With no default above, compilers can warn
    // about a new status that lacks a letter.
    return u'M';
}

std::optional<CommitDiff::File::Status> commitFileStatusFromRaw(QChar raw)
{
    switch (raw.unicode()) {
    case u'A': return CommitDiff::File::Status::Added;
    case u'M': return CommitDiff::File::Status::Modified;
    case u'D': return CommitDiff::File::Status::Deleted;
    case u'R': return CommitDiff::File::Status::Renamed;
    default: return std::nullopt;
    }
}

QString Git::decodeText(QByteArrayView bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    // A byte order mark is content here, not a marker to drop.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The conversion runs on assignment to the QString, so hasError() can be asked only
    // afterwards. Being stateless, the decoder also counts a character cut off at the end as an
    // error.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return QString::fromLatin1(bytes);
    return text;
}

std::vector<CommitDiff::File> Git::parseUnifiedDiff(QByteArrayView patch)
{
    PatchParser parser;
    const char *const data = patch.data();
    qsizetype start = 0;
    // Empty pieces count: the text after the last line feed is one more (usually empty) line.
    while (start <= patch.size()) {
        // For "a\n" the pieces are "a" and, with start at 2, an empty one. memchr is skipped
        // there, which also keeps an empty patch's possibly null pointer away from it.
        const void *found = start < patch.size() ? std::memchr(data + start, '\n', size_t(patch.size() - start)) : nullptr;
        const qsizetype end = found ? static_cast<const char *>(found) - data : patch.size();
        QByteArrayView line = patch.sliced(start, end - start);
        // Drops one carriage return, so lines of CRLF files are stored without it.
        if (line.endsWith('\r'))
            line.chop(1);
        parser.feed(line);
        start = end + 1;
    }
    return parser.finish();
}

} // namespace kestrune
