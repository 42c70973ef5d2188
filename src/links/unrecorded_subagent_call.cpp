#include "links/unrecorded_subagent_call.h"

#include "base/json.h"
#include "model/transcript_links.h"
#include "store/file_descriptor.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace kestrune::TranscriptLinks {
namespace {

// The first read of a log's start; a message line of a short prompt fits, longer ones take more reads.
constexpr qint64 kFirstPiece = 16 * 1024;
// Room on a line for the members around the prompt (ids, working folder, branch, version, times).
constexpr qint64 kLineOverhead = 64 * 1024;

std::optional<SubagentRequest> requestOf(const ContentBlock &call)
{
    if (!call.input)
        return std::nullopt;
    const QString *description = call.input->textMember(QStringLiteral("description"));
    const QString *agentType = call.input->textMember(QStringLiteral("subagent_type"));
    const QString *prompt = call.input->textMember(QStringLiteral("prompt"));
    if (!description || !agentType || !prompt)
        return std::nullopt;
    return SubagentRequest{*description, *agentType, *prompt};
}

// The text of a message's content: a string, or a list of one text block.
std::optional<std::string_view> contentText(const json::Element &content)
{
    std::string_view text;
    if (decodeJson(content, text))
        return text;
    json::Array blocks;
    json::Element only;
    if (content.get(blocks) != simdjson::SUCCESS || blocks.size() != 1 || blocks.at(0).get(only) != simdjson::SUCCESS)
        return std::nullopt;
    json::Fields block(only);
    std::optional<std::string_view> type;
    std::optional<std::string_view> blockText;
    block.lenient("type", type);
    block.lenient("text", blockText);
    return type == "text" ? blockText : std::nullopt;
}

enum class Verdict { NoMessage, Prompt, OtherMessage };

// Lines of other types than "user" and "assistant", and lines that are no JSON, hold no message.
Verdict judgeLine(QByteArrayView line, std::string_view prompt)
{
    Verdict verdict = Verdict::NoMessage;
    json::parse(std::string_view(line.data(), size_t(line.size())), [&](const json::Element &root) {
        json::Fields fields(root);
        std::optional<std::string_view> type;
        fields.lenient("type", type);
        if (type != "user" && type != "assistant")
            return;
        verdict = Verdict::OtherMessage;
        const auto message = fields.find("message");
        const auto content = message ? json::Fields(*message).find("content") : std::nullopt;
        if (type == "user" && content && contentText(*content) == prompt)
            verdict = Verdict::Prompt;
    });
    return verdict;
}

bool isBlank(QByteArrayView line)
{
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

} // namespace

std::optional<UnrecordedCall> unrecordedCall(std::span<const ChatMessage> messages, QStringView toolUseId)
{
    std::vector<const ContentBlock *> calls;
    QHash<QString, const ContentBlock *> results;
    const ContentBlock *own = nullptr;
    for (const auto &message : messages) {
        for (const auto &block : message.content().blockList()) {
            if (block.isToolResult() && block.toolUseId) {
                results.insert(*block.toolUseId, &block);
            } else if (block.isToolCall() && isTaskCall(block)) {
                calls.push_back(&block);
                if (!own && block.id && *block.id == toolUseId)
                    own = &block;
            }
        }
    }
    if (!own || recordedAgentId(results.value(*own->id)))
        return std::nullopt;
    auto request = requestOf(*own);
    if (!request)
        return std::nullopt;
    UnrecordedCall found{std::move(*request), {}};
    for (const ContentBlock *call : calls) {
        // A transcript may hold the same call more than once; every copy is this call.
        if (call->id && *call->id == toolUseId)
            continue;
        const ContentBlock *result = call->id ? results.value(*call->id) : nullptr;
        if (!recordedAgentId(result) && requestOf(*call) == found.request)
            return std::nullopt;
        if (const auto link = fromTaskCall(*call, result); link && link->agent)
            found.claimed.insert(*link->agent);
    }
    return found;
}

bool opensWithPrompt(const QString &transcriptPath, const QString &prompt)
{
    const QByteArray wanted = prompt.toUtf8();
    const std::string_view wantedText(wanted.constData(), size_t(wanted.size()));
    // JSON writes no UTF-16 unit of the prompt in more than six bytes ("\uXXXX"): a line past this length
    // holds another text.
    const qint64 limit = 6 * qint64(prompt.size()) + kLineOverhead;
    const auto file = openRegularFile(transcriptPath);
    if (!file)
        return false;
    QByteArray buffer;
    qsizetype lineStart = 0;
    qint64 piece = kFirstPiece;
    for (;;) {
        const qsizetype kept = buffer.size();
        const qint64 wantedBytes = std::min(piece, limit - kept);
        buffer.resize(kept + qsizetype(wantedBytes));
        const qint64 got = readAt(file->descriptor.get(), buffer.data() + kept, wantedBytes, kept);
        if (got < 0)
            return false;
        buffer.resize(kept + qsizetype(got));
        piece *= 2;
        // Only the new bytes can end the line that the earlier ones began.
        for (qsizetype from = kept;;) {
            const auto *newline = static_cast<const char *>(
                std::memchr(buffer.constData() + from, '\n', size_t(buffer.size() - from)));
            if (!newline)
                break;
            const qsizetype end = newline - buffer.constData();
            const QByteArrayView line = QByteArrayView(buffer).sliced(lineStart, end - lineStart);
            if (!isBlank(line)) {
                if (const Verdict verdict = judgeLine(line, wantedText); verdict != Verdict::NoMessage)
                    return verdict == Verdict::Prompt;
            }
            lineStart = from = end + 1;
        }
        if (got < wantedBytes) // the end of the file ends its last line too
            return judgeLine(QByteArrayView(buffer).sliced(lineStart), wantedText) == Verdict::Prompt;
        if (buffer.size() >= limit)
            return false;
    }
}

} // namespace kestrune::TranscriptLinks
