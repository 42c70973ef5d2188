/*
 * Rich text is kept as one UTF-16 string plus a sorted list of runs that cover it without gaps,
 * each pointing to an attribute object it may share with others. A builder holds both parts in
 * editable form: appends extend or add runs at the end, while edits in the middle first split runs
 * at the range's borders, change what lies between, then join equal neighbours again. Every step
 * must keep run starts and lengths in line with the string, so the order of string and run updates
 * matters. build and take freeze the result into data that is never changed afterwards, so copies
 * of a text can share it.
 */
#include "render/attributed_text.h"

#include <algorithm>

namespace kestrune {

// Defined out of line to give the class's vtable one home instead of a copy in every file that
// includes the header.
TextAttachment::~TextAttachment() = default;

namespace {

// string() returns a reference, so a text without data needs an object that outlives the call.
const QString kEmptyString;

using Run = AttributedText::Run;

// The run that holds position (runs are sorted by start and cover the text).
std::size_t runIndexAt(std::span<const Run> runs, qsizetype position)
{
    // Finds the first run that starts after position; the one before it holds position. With
    // starts 0, 5 and 9, position 5 finds index 2 and gives 1.
    const auto it = std::upper_bound(runs.begin(), runs.end(), position,
                                     [](qsizetype value, const Run &run) { return value < run.start; });
    Q_ASSERT(it != runs.begin());
    return std::size_t(it - runs.begin() - 1);
}

bool sameAttributes(const SharedAttributes &a, const SharedAttributes &b)
{
    // The address test settles the usual case without comparing values. Unless both pointers are
    // the same, neither may be null.
    return a == b || *a == *b;
}

} // namespace

SharedAttributes shareAttributes(TextAttributes attributes)
{
    return std::make_shared<const TextAttributes>(std::move(attributes));
}

const SharedAttributes &noAttributes()
{
    // One object for the whole program, so runs without attributes match by address. Initialising
    // a local static is thread-safe, so the first call may come from any thread.
    static const SharedAttributes empty = shareAttributes({});
    return empty;
}

AttributedText::AttributedText(const QString &text, const TextAttributes &attributes)
    : AttributedText(text, attributes == TextAttributes{} ? noAttributes() : shareAttributes(attributes))
{
}

AttributedText::AttributedText(const QString &text, SharedAttributes attributes)
{
    // Empty text leaves m_data null, the only form an empty text takes; string(), runs() and the
    // comparison rely on that.
    if (text.isEmpty())
        return;
    m_data = std::make_shared<const Data>(Data{text, {Run{0, text.size(), attributes ? std::move(attributes) : noAttributes()}}});
}

const QString &AttributedText::string() const
{
    return m_data ? m_data->text : kEmptyString;
}

qsizetype AttributedText::approximateBytes() const
{
    if (!m_data)
        return 0;
    // Counts capacity, not size, since reserved room takes memory too. The attribute objects are
    // not counted, and copies sharing one Data each report its full size.
    return qsizetype(sizeof(Data)) + m_data->text.capacity() * qsizetype(sizeof(QChar))
        + qsizetype(m_data->runs.capacity() * sizeof(Run));
}

std::span<const AttributedText::Run> AttributedText::runs() const
{
    if (!m_data)
        return {};
    return m_data->runs;
}

const AttributedText::Run &AttributedText::runAt(qsizetype index) const
{
    Q_ASSERT(index >= 0 && index < length());
    return m_data->runs[runIndexAt(m_data->runs, index)];
}

AttributedText AttributedText::mid(qsizetype start, qsizetype count) const
{
    // Out-of-range arguments are cut, not rejected: in a text of 10, mid(8, 5) gives the last 2
    // characters. A negative start becomes 0 without shortening count.
    start = std::clamp<qsizetype>(start, 0, length());
    count = std::clamp<qsizetype>(count, 0, length() - start);
    if (count == 0)
        return {};
    // The whole range returns a copy that shares the data, so it keeps its identity().
    if (start == 0 && count == length())
        return *this;
    Data data;
    data.text = m_data->text.mid(start, count);
    const qsizetype end = start + count;
    for (std::size_t i = runIndexAt(m_data->runs, start); i < m_data->runs.size(); ++i) {
        const Run &run = m_data->runs[i];
        if (run.start >= end)
            break;
        // Cuts the run to the range and counts from the new start. With runs 0–4 and 4–10, mid(2,
        // 5) gives {0, 2} and {2, 3}.
        const qsizetype from = std::max(run.start, start);
        const qsizetype to = std::min(run.start + run.length, end);
        data.runs.push_back(Run{from - start, to - from, run.shared});
    }
    return AttributedText(std::make_shared<const Data>(std::move(data)));
}

bool AttributedText::operator==(const AttributedText &other) const
{
    if (m_data == other.m_data)
        return true;
    if (string() != other.string())
        return false;
    // Runs are compared one by one, so the same characters split differently, one run of 6 against
    // two of 3, count as unequal even when the attribute values match.
    const auto mine = runs();
    const auto theirs = other.runs();
    return std::equal(mine.begin(), mine.end(), theirs.begin(), theirs.end());
}

AttributedTextBuilder::AttributedTextBuilder(const AttributedText &text)
    : m_text(text.string()), m_runs(text.runs().begin(), text.runs().end())
{
}

const SharedAttributes &AttributedTextBuilder::sharedAttributesAt(qsizetype index) const
{
    if (m_runs.empty())
        return noAttributes();
    // Clamping lets callers pass start - 1 at the beginning of the text and get the first run. The
    // reference points into m_runs, so it holds only until the next edit.
    return m_runs[runIndexAt(m_runs, std::clamp<qsizetype>(index, 0, m_text.size() - 1))].shared;
}

AttributedTextBuilder &AttributedTextBuilder::append(QStringView text, const TextAttributes &attributes)
{
    if (text.isEmpty())
        return *this;
    m_text.append(text);
    // Compares by value, as the caller has no shared object to compare by address; a new one is
    // allocated only when a new run starts.
    if (!m_runs.empty() && m_runs.back().attributes() == attributes)
        m_runs.back().length += text.size();
    else
        m_runs.push_back(Run{m_text.size() - text.size(), text.size(), shareAttributes(attributes)});
    return *this;
}

AttributedTextBuilder &AttributedTextBuilder::append(QStringView text, const SharedAttributes &attributes)
{
    m_text.append(text);
    addRun(text.size(), attributes);
    return *this;
}

// Records that the last length characters of the text carry attributes. Shared attributes join the last
// run only when they are the same object: producers reuse their attribute objects, and comparing the
// values of every appended piece would cost more than the rare extra run.
void AttributedTextBuilder::addRun(qsizetype length, const SharedAttributes &attributes)
{
    if (length == 0)
        return;
    if (!m_runs.empty() && m_runs.back().shared == attributes)
        m_runs.back().length += length;
    else
        m_runs.push_back(Run{m_text.size() - length, length, attributes ? attributes : noAttributes()});
}

void AttributedTextBuilder::appendRuns(std::span<const AttributedText::Run> runs, qsizetype length)
{
    if (length == 0)
        return;
    // The callers have already appended the characters, so the size less length is where they
    // begin: 5 characters plus 3 new ones give 8 - 3 = 5.
    const qsizetype offset = m_text.size() - length;
    std::size_t first = 0;
    // Only the seam is compared by value; the remaining runs are taken over as they are.
    if (!m_runs.empty() && sameAttributes(m_runs.back().shared, runs.front().shared)) {
        m_runs.back().length += runs.front().length;
        first = 1;
    }
    for (std::size_t i = first; i < runs.size(); ++i)
        m_runs.push_back(Run{runs[i].start + offset, runs[i].length, runs[i].shared});
}

AttributedTextBuilder &AttributedTextBuilder::append(const AttributedText &text)
{
    m_text.append(text.string());
    appendRuns(text.runs(), text.length());
    return *this;
}

AttributedTextBuilder &AttributedTextBuilder::append(const AttributedTextBuilder &text)
{
    // Appending a builder to itself would grow m_runs while the span being read still points into
    // it.
    Q_ASSERT(&text != this);
    m_text.append(text.m_text);
    appendRuns(text.m_runs, text.length());
    return *this;
}

AttributedTextBuilder &AttributedTextBuilder::appendUtf8(std::string_view text, const SharedAttributes &attributes)
{
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const qsizetype before = m_text.size();
    if (ascii)
        m_text.append(QLatin1StringView(text.data(), qsizetype(text.size())));
    else
        m_text.append(QString::fromUtf8(text.data(), qsizetype(text.size())));
    // The length is measured in the string because UTF-8 bytes and UTF-16 units differ: a two-byte
    // "é" adds 1, a four-byte emoji adds 2.
    addRun(m_text.size() - before, attributes);
    return *this;
}

std::size_t AttributedTextBuilder::splitAt(qsizetype position)
{
    // The end of the text gives the index past the last run, which callers use as an end bound or
    // an insertion point.
    if (position >= m_text.size())
        return m_runs.size();
    const std::size_t index = runIndexAt(m_runs, position);
    Run &run = m_runs[index];
    if (run.start == position)
        return index;
    // Splitting a run {0, 10} at 4 leaves {0, 4} and inserts {4, 6}, giving index 1. The insertion
    // may move the vector's storage, so run is not used after it.
    Run tail{position, run.start + run.length - position, run.shared};
    run.length = position - run.start;
    m_runs.insert(m_runs.begin() + std::ptrdiff_t(index) + 1, std::move(tail));
    return index + 1;
}

void AttributedTextBuilder::shiftRuns(std::size_t from, qsizetype delta)
{
    for (std::size_t i = from; i < m_runs.size(); ++i)
        m_runs[i].start += delta;
}

// Joins equal neighbours among the runs first-1 ... last (inclusive, clamped).
void AttributedTextBuilder::mergeAround(std::size_t first, std::size_t last)
{
    if (m_runs.empty())
        return;
    // Starts one run earlier so that the seam before the changed range is checked too.
    std::size_t i = first > 0 ? first - 1 : 0;
    last = std::min(last, m_runs.size() - 1);
    while (i < last && i + 1 < m_runs.size()) {
        if (sameAttributes(m_runs[i].shared, m_runs[i + 1].shared)) {
            // After a join i stays, so the longer run is compared with its next neighbour as well;
            // last drops by one with the erased run.
            m_runs[i].length += m_runs[i + 1].length;
            m_runs.erase(m_runs.begin() + std::ptrdiff_t(i) + 1);
            --last;
        } else {
            ++i;
        }
    }
}

void AttributedTextBuilder::replace(qsizetype start, qsizetype length, const AttributedText &text)
{
    start = std::clamp<qsizetype>(start, 0, m_text.size());
    length = std::clamp<qsizetype>(length, 0, m_text.size() - start);
    // The start is split first: the second split falls at or after it, so first stays valid. Both
    // come before the string changes, since splitAt compares positions with its size.
    const std::size_t first = splitAt(start);
    const std::size_t end = splitAt(start + length);
    m_runs.erase(m_runs.begin() + std::ptrdiff_t(first), m_runs.begin() + std::ptrdiff_t(end));
    std::vector<Run> inserted;
    inserted.reserve(text.runs().size());
    for (const Run &run : text.runs())
        inserted.push_back(Run{run.start + start, run.length, run.shared});
    m_runs.insert(m_runs.begin() + std::ptrdiff_t(first), inserted.begin(), inserted.end());
    // Only the runs behind the insertion move: 5 characters in place of 3 shift them by 2.
    shiftRuns(first + inserted.size(), text.length() - length);
    m_text.replace(start, length, text.string());
    mergeAround(first, first + inserted.size());
}

void AttributedTextBuilder::replace(qsizetype start, qsizetype length, QStringView text)
{
    // Held by value, because the replace below may erase the run it came from.
    const SharedAttributes attributes = length > 0 ? sharedAttributesAt(start) : sharedAttributesAt(start - 1);
    replace(start, length, AttributedText(text.toString(), attributes));
}

void AttributedTextBuilder::updateAttributes(qsizetype start, qsizetype length,
                                             const std::function<void(TextAttributes &)> &change)
{
    start = std::clamp<qsizetype>(start, 0, m_text.size());
    length = std::clamp<qsizetype>(length, 0, m_text.size() - start);
    if (length == 0)
        return;
    const std::size_t first = splitAt(start);
    const std::size_t end = splitAt(start + length);
    for (std::size_t i = first; i < end; ++i) {
        // Works on a copy because the attribute object is const and may be shared with other runs
        // and finished texts.
        TextAttributes changed = m_runs[i].attributes();
        change(changed);
        m_runs[i].shared = shareAttributes(std::move(changed));
    }
    mergeAround(first, end);
}

void AttributedTextBuilder::truncate(qsizetype length)
{
    if (length >= m_text.size())
        return;
    // Split while the string still has its old length, or splitAt would take the cut for the end
    // and keep every run.
    const std::size_t end = splitAt(std::max<qsizetype>(length, 0));
    m_runs.erase(m_runs.begin() + std::ptrdiff_t(end), m_runs.end());
    m_text.truncate(length);
}

void AttributedTextBuilder::clear()
{
    // Keeps the capacity: a builder is often reused for many small texts.
    m_text.resize(0);
    m_runs.clear();
}

AttributedText AttributedTextBuilder::build() const
{
    if (m_text.isEmpty())
        return {};
    // Copies the run list, so the builder can be edited further without touching the result.
    return AttributedText(std::make_shared<const AttributedText::Data>(AttributedText::Data{m_text, m_runs}));
}

AttributedText AttributedTextBuilder::take()
{
    if (m_text.isEmpty())
        return {};
    auto data = std::make_shared<const AttributedText::Data>(AttributedText::Data{std::move(m_text), std::move(m_runs)});
    // Moved-from members are valid but their contents are not specified, so they are emptied
    // explicitly.
    clear();
    return AttributedText(std::move(data));
}

QString withLineFeeds(QString text)
{
    if (!text.contains(u'\r'))
        return text;
    // Pairs go first; otherwise "\r\n" would become two line feeds. "a\r\nb\rc" ends as "a\nb\nc".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

} // namespace kestrune
