#include "providers/codex/codex_fork.h"

#include "base/json.h"
#include "model/byte_search.h"

namespace kestrune::CodexRollout {

namespace {

using namespace std::string_view_literals;

// Only lines whose first bytes name a turn context are decoded.
constexpr qsizetype kTurnContextPrefilterBytes = 160;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The text at a path of keys, or nothing: a missing key or another type is no error here.
std::string_view stringAt(simdjson::simdjson_result<json::Element> element)
{
    std::string_view text;
    if (element.get(text) != simdjson::SUCCESS)
        return {};
    return text;
}

// Whether a first line is a "session_meta" that names a parent thread.
bool namesParent(const json::Element &root)
{
    if (stringAt(root["type"]) != "session_meta"sv)
        return false;
    const auto payload = root["payload"];
    if (!stringAt(payload["forked_from_id"]).empty())
        return true;
    for (const std::string_view key : {"subagent"sv, "subAgent"sv}) {
        if (!stringAt(payload["source"][key]["thread_spawn"]["parent_thread_id"]).empty())
            return true;
    }
    return false;
}

} // namespace

qint64 uuidV7Milliseconds(QByteArrayView uuid)
{
    // xxxxxxxx-xxxx-7xxx-...: 48 bits of milliseconds, then the version nibble.
    if (uuid.size() != 36 || uuid[8] != '-' || uuid[13] != '-' || uuid[14] != '7' || uuid[18] != '-'
        || uuid[23] != '-')
        return -1;
    qint64 milliseconds = 0;
    for (const qsizetype i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12}) {
        const int digit = hexValue(uuid[i]);
        if (digit < 0)
            return -1;
        milliseconds = milliseconds * 16 + digit;
    }
    for (qsizetype i = 15; i < 36; ++i) {
        if (i != 18 && i != 23 && hexValue(uuid[i]) < 0)
            return -1;
    }
    return milliseconds;
}

qsizetype ownTurnsOffset(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return 0;
    const qsizetype firstEnd = bytes.indexOf('\n');
    const QByteArrayView first = QByteArrayView(bytes).first(firstEnd < 0 ? bytes.size() : firstEnd);
    qint64 forkedAt = -1;
    json::parse(bytes, first, [&](const json::Element &root) {
        if (namesParent(root))
            forkedAt = uuidV7Milliseconds(QByteArrayView(stringAt(root["payload"]["id"])));
    });
    if (forkedAt < 0 || firstEnd < 0)
        return 0;

    bool timedTurns = false;
    qsizetype start = firstEnd + 1;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        const QByteArrayView line = QByteArrayView(bytes).sliced(start, end - start);
        const QByteArrayView head = line.first(std::min(line.size(), kTurnContextPrefilterBytes));
        if (rangeOfBytes(head, QByteArrayView("turn_context"))) {
            bool own = false;
            json::parse(bytes, line, [&](const json::Element &root) {
                if (stringAt(root["type"]) != "turn_context"sv)
                    return;
                const qint64 minted = uuidV7Milliseconds(QByteArrayView(stringAt(root["payload"]["turn_id"])));
                timedTurns = timedTurns || minted >= 0;
                own = minted >= forkedAt;
            });
            if (own)
                return start;
        }
        start = end + 1;
    }
    // Turns without time-ordered ids cannot be told apart: the whole file counts.
    return timedTurns ? bytes.size() : 0;
}

} // namespace kestrune::CodexRollout
