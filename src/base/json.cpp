#include "base/json.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kestrune {

bool decodeJson(const json::Element &value, QString &out)
{
    std::string_view text;
    if (value.get(text) != simdjson::SUCCESS)
        return false;
    out = toQString(text);
    return true;
}

bool decodeJson(const json::Element &value, std::string &out)
{
    std::string_view text;
    if (value.get(text) != simdjson::SUCCESS)
        return false;
    out.assign(text);
    return true;
}

bool decodeJson(const json::Element &value, std::string_view &out)
{
    return value.get(out) == simdjson::SUCCESS;
}

bool decodeJson(const json::Element &value, bool &out)
{
    return value.get(out) == simdjson::SUCCESS;
}

bool decodeJson(const json::Element &value, double &out)
{
    // simdjson keeps integers as integers; every JSON number is a double here.
    switch (value.type()) {
    case simdjson::dom::element_type::DOUBLE:
        out = value.get_double().value_unsafe();
        return true;
    case simdjson::dom::element_type::INT64:
        out = double(value.get_int64().value_unsafe());
        return true;
    case simdjson::dom::element_type::UINT64:
        out = double(value.get_uint64().value_unsafe());
        return true;
    default:
        return false;
    }
}

bool decodeJson(const json::Element &value, qint64 &out)
{
    switch (value.type()) {
    case simdjson::dom::element_type::INT64:
        out = value.get_int64().value_unsafe();
        return true;
    case simdjson::dom::element_type::UINT64:
        return false; // above the largest signed 64-bit integer
    case simdjson::dom::element_type::DOUBLE: {
        const double number = value.get_double().value_unsafe();
        // -2^63 is exact as a double; 2^63 is the first value that no longer fits.
        if (std::trunc(number) != number || !(number >= -9223372036854775808.0 && number < 9223372036854775808.0))
            return false;
        out = qint64(number);
        return true;
    }
    default:
        return false;
    }
}

bool decodeJson(const json::Element &value, quint64 &out)
{
    switch (value.type()) {
    case simdjson::dom::element_type::UINT64:
        out = value.get_uint64().value_unsafe();
        return true;
    case simdjson::dom::element_type::INT64: {
        const qint64 number = value.get_int64().value_unsafe();
        if (number < 0)
            return false;
        out = quint64(number);
        return true;
    }
    case simdjson::dom::element_type::DOUBLE: {
        const double number = value.get_double().value_unsafe();
        if (std::trunc(number) != number || !(number >= 0 && number < 18446744073709551616.0))
            return false;
        out = quint64(number);
        return true;
    }
    default:
        return false;
    }
}

bool decodeJson(const json::Element &value, int &out)
{
    qint64 wide = 0;
    if (!decodeJson(value, wide) || wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max())
        return false;
    out = int(wide);
    return true;
}

namespace json {

void ensurePadding(QByteArray &bytes)
{
    if (!detail::hasPadding(bytes))
        bytes.reserve(bytes.size() + qsizetype(kPadding));
}

namespace detail {

bool hasPadding(const QByteArray &bytes)
{
    return hasPaddingAfter(bytes, bytes.constEnd());
}

bool hasPaddingAfter(const QByteArray &buffer, const char *end)
{
    // A shared or raw-data array may not own the spare capacity it reports. The capacity counts the room
    // before the bytes too (what a removal from the front left), so the room past them is measured from where
    // the allocation begins.
    if (!buffer.isDetached())
        return false;
    // data_ptr() has no const form; it only reads here and never detaches.
    const qsizetype front = const_cast<QByteArray &>(buffer).data_ptr().freeSpaceAtBegin();
    const char *const allocation = buffer.constData() - front;
    return allocation + buffer.capacity() - end >= qsizetype(kPadding);
}

namespace {

// One parser per nesting depth per thread: a parse inside a callback of another parse must not reuse
// (and so invalidate) the outer document.
struct ThreadParsers {
    std::vector<std::unique_ptr<simdjson::dom::parser>> parsers;
    size_t depth = 0;
    int loads = 0; // LoadScopes alive
    qint64 copiedBytes = 0;
};

ThreadParsers &threadParsers()
{
    thread_local ThreadParsers parsers;
    return parsers;
}

struct SpareParser {
    std::mutex mutex;
    simdjson::dom::parser parser;
};

SpareParser &spareParser()
{
    static SpareParser spare;
    return spare;
}

// A parser keeps the room of the largest document it ever parsed, in every worker thread, for the life of the
// process: after an unusually large one, give the room back, to the spare when it is the largest that fits.
void giveBackRoom(simdjson::dom::parser &parser)
{
    if (parser.capacity() <= kRetainedCapacity)
        return;
    if (parser.capacity() <= kSpareCapacity) {
        auto &spare = spareParser();
        std::lock_guard lock(spare.mutex);
        if (spare.parser.capacity() < parser.capacity())
            std::swap(spare.parser, parser);
    }
    parser = simdjson::dom::parser();
}

// A parser without room for a large document takes the spare's when that is enough.
void takeSpareRoom(simdjson::dom::parser &parser, size_t length)
{
    if (length <= kRetainedCapacity || parser.capacity() >= length)
        return;
    auto &spare = spareParser();
    std::lock_guard lock(spare.mutex);
    if (spare.parser.capacity() >= length)
        std::swap(spare.parser, parser);
}

// The room for a shorter document is a handful of pages: not worth a call to the system.
constexpr size_t kFreshRoomFrom = 64 * 1024;

// Gives the whole pages inside the range back to the system: they read as zeros from then on and count in the
// resident set again only once written.
void releasePages(void *begin, size_t bytes)
{
    const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~(page - 1);
    if (end > first)
        ::madvise(reinterpret_cast<void *>(first), end - first, MADV_DONTNEED);
}

// A parser's room comes to about 14 bytes per byte of the longest document it has parsed (a tape of 8, a
// structural index of 4, a string buffer of 5/3), and each thread keeps its room for the next document. A parse
// touches little of it: a long string fills the string buffer and a few tape entries. But the heap serves a room
// from pages that freed blocks leave resident, and then the whole room stayed resident while the thread kept it:
// the statistics, which parse on three threads at once, peaked a third higher.
[[nodiscard]] bool growsRoom(const simdjson::dom::parser &parser, size_t length)
{
    // A document too long for any room is the parse's to report.
    return length >= kFreshRoomFrom && length <= parser.max_capacity()
           && (parser.capacity() < length || parser.doc.capacity() < length);
}

// So once a parse has made a new room, the pages it did not write go back to the system. Given back before the
// parse instead, every page the parse then wrote was faulted in again, those the heap had left resident too, and
// a page fault is dear (on a virtual machine whose page tables the hypervisor keeps, dearest). (The buffers are
// simdjson's own members, public though documented as private. The sizes are those simdjson allocates at least;
// it rounds them up.)
void releaseUnusedRoom(simdjson::dom::parser &parser, size_t length, bool parsed)
{
    const auto releaseAfter = [](void *begin, size_t used, size_t allocated) {
        if (begin && used < allocated)
            releasePages(static_cast<char *>(begin) + used, allocated - used);
    };
    const size_t structurals = parsed && parser.implementation ? parser.implementation->n_structural_indexes : 0;
    // The root's entry holds the index of the tape's last entry.
    const size_t tapeUsed =
        parsed ? (size_t(parser.doc.tape[0] & simdjson::internal::JSON_VALUE_MASK) + 1) * sizeof(uint64_t) : 0;
    // A string is stored no longer than its text, after a 4-byte length and before a 0 byte, and begins at a
    // structural character; its copy may write up to the padding past its end.
    const size_t stringsUsed = parsed ? length + 5 * structurals + simdjson::SIMDJSON_PADDING : 0;
    releaseAfter(parser.doc.tape.get(), tapeUsed, parser.doc.capacity() * sizeof(uint64_t));
    releaseAfter(parser.doc.string_buf.get(), stringsUsed, parser.doc.capacity() / 3 * 5);
    if (parser.implementation)
        releaseAfter(parser.implementation->structural_indexes.get(), (structurals + 1) * sizeof(uint32_t),
                     parser.capacity() * sizeof(uint32_t));
}

} // namespace

ParserLease::ParserLease()
{
    auto &state = threadParsers();
    if (state.depth == state.parsers.size())
        state.parsers.push_back(std::make_unique<simdjson::dom::parser>());
    m_parser = state.parsers[state.depth++].get();
}

ParserLease::~ParserLease()
{
    auto &state = threadParsers();
    --state.depth;
    // Within a load the next document is likely as large: allocating and faulting in the room again for each
    // would cost more than parsing it.
    if (state.loads == 0)
        giveBackRoom(*m_parser);
}

size_t threadParserCapacity()
{
    size_t total = 0;
    for (const auto &parser : threadParsers().parsers)
        total += parser->capacity();
    return total;
}

size_t spareCapacity()
{
    auto &spare = spareParser();
    std::lock_guard lock(spare.mutex);
    return spare.parser.capacity();
}

qint64 threadCopiedBytes()
{
    return threadParsers().copiedBytes;
}

QByteArray paddedCopy(QByteArrayView bytes)
{
    QByteArray copy;
    copy.reserve(bytes.size() + qsizetype(kPadding));
    copy.append(bytes);
    threadParsers().copiedBytes += bytes.size();
    return copy;
}

std::optional<Element> parsePadded(simdjson::dom::parser &parser, const char *data, size_t length)
{
    LargeLoad::willHold(qint64(length));
    takeSpareRoom(parser, length);
    const bool grows = growsRoom(parser, length);
    Element root;
    const bool parsed = parser.parse(data, length, false).get(root) == simdjson::SUCCESS;
    if (grows)
        releaseUnusedRoom(parser, length, parsed);
    if (!parsed)
        return std::nullopt;
    return root;
}

std::optional<Element> parseCopying(simdjson::dom::parser &parser, const char *data, size_t length)
{
    LargeLoad::willHold(qint64(length));
    takeSpareRoom(parser, length);
    const bool grows = growsRoom(parser, length);
    threadParsers().copiedBytes += qint64(length);
    Element root;
    const bool parsed = parser.parse(data, length, true).get(root) == simdjson::SUCCESS;
    if (grows)
        releaseUnusedRoom(parser, length, parsed);
    if (!parsed)
        return std::nullopt;
    return root;
}

bool isBlank(const char *begin, const char *end)
{
    for (const char *at = begin; at < end; ++at) {
        if (*at != ' ' && *at != '\t' && *at != '\r')
            return false;
    }
    return true;
}

} // namespace detail

void releaseSpareRoom()
{
    simdjson::dom::parser released;
    auto &spare = detail::spareParser();
    std::lock_guard lock(spare.mutex);
    std::swap(spare.parser, released);
}

LoadScope::LoadScope()
{
    ++detail::threadParsers().loads;
}

LoadScope::~LoadScope()
{
    auto &state = detail::threadParsers();
    if (--state.loads > 0)
        return;
    // Only the parsers not in use: a scope may end inside the callback of an outer parse.
    for (size_t depth = state.depth; depth < state.parsers.size(); ++depth)
        detail::giveBackRoom(*state.parsers[depth]);
}

} // namespace json
} // namespace kestrune
