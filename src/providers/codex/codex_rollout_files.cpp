#include "providers/codex/codex_rollout_files.h"

#include "base/guarded.h"
#include "base/json.h"
#include "model/agent.h"
#include "model/byte_search.h"
#include "model/line_split.h"
#include "providers/codex/codex_rollout.h"
#include "providers/codex/codex_transcript_parser.h"

#include <QFile>
#include <QHash>

#include <algorithm>

namespace kestrune::CodexRollout {
namespace {

using namespace std::string_view_literals;

constexpr qint64 kSessionMetaBytes = 8 * 1024;
constexpr qint64 kFirstPromptBytes = 4 * 1024 * 1024;
constexpr qint64 kFirstPromptPiece = 64 * 1024;
constexpr qint64 kLastPromptBytes = 128 * 1024;

Guarded<QHash<QString, QString>> &firstPromptCache()
{
    static Guarded<QHash<QString, QString>> cache;
    return cache;
}

// At most length bytes from the start, or from offsetFromEnd bytes before the end when the file is that long;
// empty when the file cannot be opened or read.
QByteArray readBytes(const QString &filePath, qint64 length, qint64 offsetFromEnd = -1)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    qint64 size = file.size();
    if (offsetFromEnd >= 0 && size >= offsetFromEnd) {
        // A failed seek leaves the read at the start, which still holds lines worth a look.
        if (file.seek(size - offsetFromEnd))
            size = offsetFromEnd;
    }
    // Sized by the file, not the bound: many rollouts are smaller than the window.
    QByteArray bytes = file.read(std::clamp<qint64>(size, 0, length));
    if (file.error() != QFileDevice::NoError)
        return {};
    return bytes;
}

// The prompt of a user message line as a list shows it, if it holds one that is no injected context.
std::optional<QString> userPrompt(QByteArrayView line)
{
    std::optional<QString> prompt;
    json::parse(std::string_view(line.data(), size_t(line.size())), [&](const json::Element &root) {
        Line decoded;
        if (!decodeJson(root, decoded) || !decoded.payload || decoded.payload->role != "user"sv)
            return;
        prompt = messageTextHead(decoded, Agent::Session::kLastMessageLimit);
    });
    return prompt;
}

} // namespace

std::optional<QString> sessionMeta(const QString &filePath)
{
    const QByteArray head = readBytes(filePath, kSessionMetaBytes);
    const qsizetype newline = head.indexOf('\n');
    const QByteArrayView line = QByteArrayView(head).first(newline < 0 ? head.size() : newline);

    if (!rangeOfBytes(line, "\"session_meta\""))
        return std::nullopt;
    const std::optional<ByteRange> key = rangeOfBytes(line, "\"cwd\":");
    if (!key)
        return std::nullopt;

    qsizetype at = key->end;
    while (at < line.size() && line[at] == ' ')
        ++at;
    if (at >= line.size() || line[at] != '"')
        return std::nullopt;
    const qsizetype open = at;
    qsizetype close = -1;
    for (at = open + 1; at < line.size(); ++at) {
        if (line[at] == '\\') {
            ++at;
        } else if (line[at] == '"') {
            close = at;
            break;
        }
    }
    if (close < 0)
        return std::nullopt;

    // The quoted bytes alone are one JSON text, so the JSON parser resolves the escapes.
    std::optional<QString> folder;
    json::parse(std::string_view(line.data() + open, size_t(close - open + 1)), [&](const json::Element &root) {
        std::string_view text;
        if (root.get(text) == simdjson::SUCCESS)
            folder = toQString(text);
    });
    return folder;
}

std::optional<QString> firstUserPrompt(const QString &filePath)
{
    std::optional<QString> cached = firstPromptCache().withLock(
        [&](const QHash<QString, QString> &cache) -> std::optional<QString> {
            const auto found = cache.constFind(filePath);
            return found == cache.cend() ? std::nullopt : std::optional<QString>(*found);
        });
    if (cached)
        return cached;

    // Read in growing pieces, stopping at the first prompt: it nearly always stands within the first few
    // kilobytes, while a long session's rollout runs to many megabytes.
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray buffer; // the unfinished last line of the previous piece, then the new bytes
    qint64 consumed = 0;
    qint64 piece = kFirstPromptPiece;
    for (bool atEnd = false; !atEnd;) {
        const qint64 wanted = std::min(piece, kFirstPromptBytes - consumed);
        const qsizetype kept = buffer.size();
        buffer.resize(kept + qsizetype(wanted));
        const qint64 got = file.read(buffer.data() + kept, wanted);
        if (got < 0)
            return std::nullopt;
        buffer.resize(kept + qsizetype(got));
        consumed += got;
        piece *= 2;
        // At the bound the bytes read end the last line, cut or not, as one read of the bound would.
        atEnd = got == 0 || consumed >= kFirstPromptBytes;
        // The bytes kept from the previous piece are one unfinished line: only the new ones can end it.
        const qsizetype newline = QByteArrayView(buffer).sliced(kept).lastIndexOf('\n');
        const qsizetype whole = atEnd ? buffer.size() : newline < 0 ? 0 : kept + newline + 1;

        for (const QByteArrayView line : splitJSONLLines(QByteArrayView(buffer).first(whole))) {
            if (!rangeOfBytes(line, R"("role":"user")"))
                continue;
            if (std::optional<QString> prompt = userPrompt(line)) {
                firstPromptCache().withLock([&](QHash<QString, QString> &cache) { cache.insert(filePath, *prompt); });
                return prompt;
            }
        }
        buffer.remove(0, whole);
    }
    return std::nullopt;
}

std::optional<QString> lastUserPrompt(const QString &filePath)
{
    const QByteArray bytes = readBytes(filePath, kLastPromptBytes, kLastPromptBytes);
    const std::vector<QByteArrayView> lines = splitJSONLLines(bytes);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (std::optional<QString> prompt = userPrompt(*line))
            return prompt;
    }
    return std::nullopt;
}

} // namespace kestrune::CodexRollout
