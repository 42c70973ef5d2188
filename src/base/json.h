#pragma once

// Decoding of JSON records over simdjson's DOM. Include only from .cpp files: record headers forward-declare
// simdjson::dom::element and declare `bool decodeJson(const simdjson::dom::element &, Record &)`.
//
// Rules shared by every record:
// - a missing key and JSON null both read as absent;
// - a present value of the wrong type fails the record, unless the field is read leniently (then absent);
// - keys a record does not read are ignored;
// - integer fields take JSON integers and integral numbers written with a fraction ("5.0"), never "5.5".

#include "base/background_work.h"
#include "base/large_load.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <simdjson.h>

#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

namespace json {
using Element = simdjson::dom::element;
using Object = simdjson::dom::object;
using Array = simdjson::dom::array;

inline constexpr size_t kPadding = simdjson::SIMDJSON_PADDING;
} // namespace json

[[nodiscard]] inline QString toQString(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// Primitive decoders; false means the value has another JSON type (or does not fit).
bool decodeJson(const json::Element &value, QString &out);
bool decodeJson(const json::Element &value, std::string &out);
bool decodeJson(const json::Element &value, std::string_view &out); // valid while the parsed document lives
bool decodeJson(const json::Element &value, bool &out);
bool decodeJson(const json::Element &value, double &out);
bool decodeJson(const json::Element &value, qint64 &out);
bool decodeJson(const json::Element &value, quint64 &out);
bool decodeJson(const json::Element &value, int &out);

// A list fails when any element fails.
template<typename T>
bool decodeJson(const json::Element &value, std::vector<T> &out)
{
    json::Array array;
    if (value.get(array) != simdjson::SUCCESS)
        return false;
    std::vector<T> items;
    items.reserve(array.size());
    for (const json::Element item : array) {
        T decoded{};
        if (!decodeJson(item, decoded))
            return false;
        items.push_back(std::move(decoded));
    }
    out = std::move(items);
    return true;
}

namespace json {

template<typename Holder>
concept OptionalHolder = requires(Holder &holder, typename Holder::value_type value) {
    { holder.has_value() } -> std::convertible_to<bool>;
    holder = std::move(value);
};

// Reads the fields of one record. A failed field marks the whole record failed; reading goes on so that
// callers can write straight-line code and test ok() once at the end.
class Fields {
public:
    explicit Fields(const Element &value)
    {
        m_ok = value.get(m_object) == simdjson::SUCCESS;
        m_isObject = m_ok;
    }

    [[nodiscard]] bool ok() const { return m_ok; }
    explicit operator bool() const { return m_ok; }
    void fail() { m_ok = false; }

    // The value under key, absent when missing or null.
    [[nodiscard]] std::optional<Element> find(std::string_view key) const
    {
        if (!m_isObject)
            return std::nullopt;
        Element value;
        if (m_object.at_key(key).get(value) != simdjson::SUCCESS || value.is_null())
            return std::nullopt;
        return value;
    }

    template<typename T>
    void required(std::string_view key, T &out)
    {
        const auto value = find(key);
        if (!value || !decodeJson(*value, out))
            m_ok = false;
    }

    // out is a std::optional or another holder that reads like one (OutOfLine).
    template<OptionalHolder Holder>
    void optional(std::string_view key, Holder &out)
    {
        if (!decodePresent(key, out))
            m_ok = false;
    }

    // A value of the wrong shape reads as absent and leaves the record intact.
    template<OptionalHolder Holder>
    void lenient(std::string_view key, Holder &out)
    {
        (void)decodePresent(key, out);
    }

    [[nodiscard]] const Object &object() const { return m_object; }

private:
    // Sets out from the value under key when there is one; false only when that value does not decode.
    template<OptionalHolder Holder>
    [[nodiscard]] bool decodePresent(std::string_view key, Holder &out) const
    {
        const auto value = find(key);
        if (!value)
            return true;
        typename Holder::value_type decoded{};
        if (!decodeJson(*value, decoded))
            return false;
        out = std::move(decoded);
        return true;
    }

    Object m_object;
    bool m_isObject = false;
    bool m_ok = false;
};

// Gives the bytes at least kPadding readable bytes past their end, as simdjson requires, without
// changing their content. Costs one copy only when the spare capacity is missing.
void ensurePadding(QByteArray &bytes);

// Parses one JSON text with this thread's parser and hands the root to `use` while the document lives.
// Nested calls (a JSON text inside a string field) get a parser of their own. False when the text is not JSON.
// The text is copied once into the parser's padded room.
template<typename F>
bool parse(std::string_view text, F &&use);
// The same for text that lies within buffer (a line of it, or all of it): parsed in place, without a copy, when
// buffer's own allocation reaches kPadding bytes past the text's end (see ensurePadding).
template<typename F>
bool parse(const QByteArray &buffer, QByteArrayView text, F &&use);
template<std::same_as<QByteArray> Bytes, typename F> // never a text converted to a QByteArray on the way
bool parse(const Bytes &bytes, F &&use);

// One load on this thread (one transcript, one listing pass): while one lives, this thread's parsers keep the
// room their largest document needed from one document to the next, instead of giving it back after each; the
// last scope to end gives back whatever exceeds kRetainedCapacity. Scopes nest. Thread: the one that made it.
// It is also one load for LargeLoad: a huge document in it waits for a slot.
class LoadScope {
public:
    LoadScope();
    ~LoadScope();
    LoadScope(const LoadScope &) = delete;
    LoadScope &operator=(const LoadScope &) = delete;

private:
    LargeLoad::Scope m_large;
};

// Gives back the room kept for the next large document (see detail::kSpareCapacity): once loads are over,
// nothing is likely to need it soon.
void releaseSpareRoom();

// Parses each non-blank line of a line-delimited JSON buffer (copied once unless it already carries
// kPadding spare bytes, see ensurePadding) and calls use(root, lineOffset) for every line that parses. A bad line (truncated,
// invalid UTF-8, not JSON) is skipped; the lines around it are kept. Once the quit has begun it stops at the next
// line: the quit waits for the reader, and drops what it read.
template<typename F>
void forEachLine(const QByteArray &bytes, F &&use);

namespace detail {
// The room a thread's parser keeps between loads (and between documents outside a load); after a larger
// document it is given back.
inline constexpr size_t kRetainedCapacity = 4 * 1024 * 1024;
// Room up to this size given back after a large document is kept, once in the whole process, for the next one:
// large documents are parsed one load at a time (LargeLoad), the next is often as large, and allocating and
// faulting in its room again can cost more than parsing it.
inline constexpr size_t kSpareCapacity = 64 * 1024 * 1024;

class ParserLease {
public:
    ParserLease();
    ~ParserLease();
    ParserLease(const ParserLease &) = delete;
    ParserLease &operator=(const ParserLease &) = delete;
    simdjson::dom::parser &parser() { return *m_parser; }

private:
    simdjson::dom::parser *m_parser;
};

// The capacity the calling thread's parsers hold now.
[[nodiscard]] size_t threadParserCapacity();
// The capacity of the room kept for the next large document.
[[nodiscard]] size_t spareCapacity();
// The bytes the calling thread has copied to give texts their padding, over its life.
[[nodiscard]] qint64 threadCopiedBytes();

std::optional<Element> parsePadded(simdjson::dom::parser &parser, const char *data, size_t length);
std::optional<Element> parseCopying(simdjson::dom::parser &parser, const char *data, size_t length);
bool isBlank(const char *begin, const char *end);
bool hasPadding(const QByteArray &bytes);
// Whether buffer owns at least kPadding bytes from end on; end points into buffer or just past its bytes.
bool hasPaddingAfter(const QByteArray &buffer, const char *end);
// A copy of bytes with room for the padding, in one allocation.
QByteArray paddedCopy(QByteArrayView bytes);

template<typename F>
bool parseWith(std::optional<Element> (*parser)(simdjson::dom::parser &, const char *, size_t),
               std::string_view text, F &&use)
{
    ParserLease lease;
    const auto root = parser(lease.parser(), text.data(), text.size());
    if (!root)
        return false;
    use(*root);
    return true;
}
} // namespace detail

template<typename F>
bool parse(std::string_view text, F &&use)
{
    return detail::parseWith(&detail::parseCopying, text, std::forward<F>(use));
}

template<typename F>
bool parse(const QByteArray &buffer, QByteArrayView text, F &&use)
{
    const bool inPlace = text.data() >= buffer.constData() && text.data() + text.size() <= buffer.constEnd()
                         && detail::hasPaddingAfter(buffer, text.data() + text.size());
    return detail::parseWith(inPlace ? &detail::parsePadded : &detail::parseCopying,
                             std::string_view(text.data(), size_t(text.size())), std::forward<F>(use));
}

template<std::same_as<QByteArray> Bytes, typename F>
bool parse(const Bytes &bytes, F &&use)
{
    return parse(bytes, QByteArrayView(bytes), std::forward<F>(use));
}

template<typename F>
void forEachLine(const QByteArray &bytes, F &&use)
{
    QByteArray copy;
    const QByteArray *padded = &bytes;
    if (!detail::hasPadding(bytes)) {
        copy = detail::paddedCopy(bytes);
        padded = &copy;
    }
    detail::ParserLease lease;
    const char *const begin = padded->constData();
    const char *const end = begin + padded->size();
    const char *line = begin;
    while (line < end && !quitRequested()) {
        const auto *newline = static_cast<const char *>(memchr(line, '\n', size_t(end - line)));
        const char *lineEnd = newline ? newline : end;
        if (!detail::isBlank(line, lineEnd)) {
            if (const auto root = detail::parsePadded(lease.parser(), line, size_t(lineEnd - line)))
                use(*root, qsizetype(line - begin));
        }
        if (!newline)
            break; // one past the end is as far as a pointer may go
        line = newline + 1;
    }
}

} // namespace json
} // namespace kestrune
