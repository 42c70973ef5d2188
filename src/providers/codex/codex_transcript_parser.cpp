#include "providers/codex/codex_transcript_parser.h"

#include "base/json.h"
#include "base/saturating.h"
#include "base/text_head.h"
#include "model/provider_type.h"
#include "model/byte_search.h"
#include "model/line_split.h"
#include "model/text_helpers.h"
#include "model/timestamp.h"


#include <algorithm>
#include <array>
#include <string>

namespace kestrune::CodexRollout {
namespace {

using namespace std::string_view_literals;

// The agent writes these ahead of the user's first prompt (and after an interrupted turn); none of them
// is something the user typed or the model answered.
constexpr std::array<std::string_view, 5> kInjectedPrefixes = {
    "<environment_context>"sv, "<user_instructions>"sv, "<permissions instructions>"sv, "<turn_aborted>"sv,
    "# AGENTS.md instructions"sv,
};

// Only the start of a usage line is searched for its kind: the payload that follows can be megabytes of
// output that merely mentions the words.
constexpr qsizetype kUsagePrefilterBytes = 160;
constexpr std::array<std::string_view, 3> kUsageNeedles = {"turn_context"sv, "token_usage_record"sv, "token_count"sv};

// The running total of a session's tokens, as each "token_count" event writes it.
struct RunningTotal {
    Counts counts;
    std::optional<qint64> reasoningOutputTokens;
    std::optional<qint64> totalTokens;
    bool operator==(const RunningTotal &) const = default;
};

struct Info {
    std::optional<Counts> lastTokenUsage;
    std::optional<RunningTotal> totalTokenUsage;
};

struct UsagePayload {
    std::optional<std::string_view> type;
    std::optional<std::string_view> model;
    std::optional<std::string_view> responseId;
    std::optional<Counts> usage;
    std::optional<Info> info;
};

struct UsageLine {
    std::string_view type;
    std::optional<UsagePayload> payload;
};

bool decodeJson(const json::Element &value, RunningTotal &out)
{
    if (!decodeJson(value, out.counts))
        return false;
    json::Fields fields(value);
    fields.optional("reasoning_output_tokens", out.reasoningOutputTokens);
    fields.optional("total_tokens", out.totalTokens);
    return fields.ok();
}

bool decodeJson(const json::Element &value, Info &out)
{
    json::Fields fields(value);
    fields.optional("last_token_usage", out.lastTokenUsage);
    fields.optional("total_token_usage", out.totalTokenUsage);
    return fields.ok();
}

bool decodeJson(const json::Element &value, UsagePayload &out)
{
    json::Fields fields(value);
    fields.optional("type", out.type);
    fields.optional("model", out.model);
    fields.optional("response_id", out.responseId);
    fields.optional("usage", out.usage);
    fields.optional("info", out.info);
    return fields.ok();
}

bool decodeJson(const json::Element &value, UsageLine &out)
{
    json::Fields fields(value);
    fields.required("type", out.type);
    fields.optional("payload", out.payload);
    return fields.ok();
}

// Only "response_item" lines can hold a message; every other line (most of a rollout) is passed over
// without decoding its payload. Skipping them here gives the same result as decoding them, as messageText
// refuses every other line type.
bool isResponseItem(const json::Element &root)
{
    std::string_view type;
    return root["type"].get(type) == simdjson::SUCCESS && type == "response_item"sv;
}

// The message of one parsed line; its id is "<numberPrefix><number>" when a number is given, else the
// payload's own or a random one.
std::optional<ChatMessage> messageFromRoot(const json::Element &root, const QString *numberPrefix = nullptr,
                                           qint64 number = 0)
{
    if (!isResponseItem(root))
        return std::nullopt;
    Line line;
    if (!decodeJson(root, line))
        return std::nullopt;
    std::optional<QString> text = messageText(line);
    if (!text)
        return std::nullopt;

    const Payload &payload = *line.payload; // messageText admits no line without one
    const MessageRole role = payload.role == "user"sv ? MessageRole::User : MessageRole::Assistant;
    QString id = numberPrefix ? *numberPrefix + QString::number(number)
                 : payload.id     ? toQString(*payload.id)
                                  : randomMessageId();
    const std::optional<Date> timestamp = line.timestamp ? parseTimestamp(*line.timestamp) : std::nullopt;
    return ChatMessage(std::move(id), role, MessageContent::text(std::move(*text)), timestamp);
}

} // namespace

bool isInjectedContext(std::string_view utf8)
{
    return std::any_of(kInjectedPrefixes.begin(), kInjectedPrefixes.end(),
                       [&](std::string_view prefix) { return utf8.starts_with(prefix); });
}

bool isInjectedContext(QStringView text)
{
    return std::any_of(kInjectedPrefixes.begin(), kInjectedPrefixes.end(), [&](std::string_view prefix) {
        return text.startsWith(QLatin1StringView(prefix.data(), qsizetype(prefix.size())));
    });
}

namespace {

// The "text" of each content block of a user or assistant "message" response item; nothing when their join is
// empty or injected context.
std::optional<std::vector<std::string_view>> messageTexts(const Line &line)
{
    if (line.type != "response_item"sv || !line.payload)
        return std::nullopt;
    const Payload &payload = *line.payload;
    if (payload.type != "message"sv || (payload.role != "user"sv && payload.role != "assistant"sv))
        return std::nullopt;
    if (!payload.content)
        return std::nullopt;

    std::vector<std::string_view> texts;
    for (const ContentBlock &block : *payload.content) {
        if (block.text)
            texts.push_back(*block.text);
    }
    if (texts.empty() || (texts.size() == 1 && texts.front().empty()))
        return std::nullopt;
    // No prefix holds a line feed, so the joined text starts with one exactly when the first part does.
    if (isInjectedContext(texts.front()))
        return std::nullopt;
    return texts;
}

} // namespace

std::optional<QString> messageText(const Line &line)
{
    const auto texts = messageTexts(line);
    if (!texts)
        return std::nullopt;
    return joinedUtf8(*texts, u"\n");
}

std::optional<QString> messageTextHead(const Line &line, qsizetype limit)
{
    const auto texts = messageTexts(line);
    if (!texts)
        return std::nullopt;
    return textHead(*texts, u"\n", limit);
}

std::optional<ChatMessage> message(QByteArrayView line)
{
    std::optional<ChatMessage> result;
    json::parse(std::string_view(line.data(), size_t(line.size())),
                [&](const json::Element &root) { result = messageFromRoot(root); });
    return result;
}

std::vector<ChatMessage> messages(const QByteArray &bytes)
{
    std::vector<ChatMessage> result;
    json::forEachLine(bytes, [&](const json::Element &root, qsizetype) {
        if (std::optional<ChatMessage> found = messageFromRoot(root))
            result.push_back(std::move(*found));
    });
    return result;
}

std::vector<ChatMessage> numberedMessages(const QByteArray &bytes, qint64 firstIndex)
{
    const QString prefix = Agent::rawValue(Agent::ProviderType::Openai) + u'#';
    std::vector<ChatMessage> result;
    json::forEachLine(bytes, [&](const json::Element &root, qsizetype) {
        const qint64 number = saturatingAdd(firstIndex, qint64(result.size()));
        if (std::optional<ChatMessage> found = messageFromRoot(root, &prefix, number))
            result.push_back(std::move(*found));
    });
    return result;
}

std::vector<UsageEntry> usage(const QByteArray &bytes, qsizetype from)
{
    std::vector<UsageEntry> records;
    std::vector<UsageEntry> counts;
    std::optional<QString> currentModel;
    std::string currentModelUtf8; // the same name, to compare without converting
    // The agent repeats a "token_count" event with an unchanged running total (no new response in between):
    // its "last_token_usage" is the previous response's again and must not count twice.
    std::optional<RunningTotal> previousTotal;

    for (const QByteArrayView line : splitJSONLLines(bytes)) {
        // Lines before from are another rollout's spend: they only tell the running total and the model.
        const bool counted = line.data() - bytes.constData() >= from;
        const QByteArrayView head = line.first(std::min(line.size(), kUsagePrefilterBytes));
        const bool named = std::any_of(kUsageNeedles.begin(), kUsageNeedles.end(), [&](std::string_view needle) {
            return rangeOfBytes(head, QByteArrayView(needle.data(), qsizetype(needle.size()))).has_value();
        });
        if (!named)
            continue;

        json::parse(bytes, line, [&](const json::Element &root) {
            UsageLine decoded;
            if (!decodeJson(root, decoded) || !decoded.payload)
                return;
            const UsagePayload &payload = *decoded.payload;
            if (decoded.type == "turn_context"sv) {
                // Most turns repeat the model: keep the text already made.
                if (payload.model && (!currentModel || currentModelUtf8 != *payload.model)) {
                    currentModelUtf8.assign(*payload.model);
                    currentModel = toQString(*payload.model);
                }
            } else if (decoded.type == "token_usage_record"sv) {
                if (payload.usage && counted) {
                    std::optional<QString> responseId;
                    if (payload.responseId)
                        responseId = toQString(*payload.responseId);
                    records.push_back({payload.usage->tokenUsage(std::move(responseId)), currentModel, std::nullopt});
                }
            } else if (decoded.type == "event_msg"sv) {
                if (payload.type != "token_count"sv || !payload.info)
                    return;
                const Info &info = *payload.info;
                const bool repeated = info.totalTokenUsage && previousTotal && *info.totalTokenUsage == *previousTotal;
                if (info.totalTokenUsage)
                    previousTotal = info.totalTokenUsage;
                if (info.lastTokenUsage && !repeated && counted)
                    counts.push_back({info.lastTokenUsage->tokenUsage(std::nullopt), currentModel, std::nullopt});
            }
        });
    }
    return records.empty() ? counts : records;
}

} // namespace kestrune::CodexRollout
