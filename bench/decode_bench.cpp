// Decoding of Claude-Code-style JSON lines into chat messages, one core.
#include "base/json.h"
#include "base/json_writer.h"
#include "model/chat_message.h"
#include "model/timestamp.h"

#include <benchmark/benchmark.h>

#include <random>

namespace kestrune {
namespace {

// The length is in UTF-8 bytes and is a floor. Only whole words are appended, so no character is
// cut. The longest word with its space has 13 bytes, so the result stays within the reserved
// length + 16. Quotes, line breaks, tabs and multi-byte characters make the JSON need escapes and
// real UTF-8 decoding.
QByteArray text(std::mt19937 &random, int length)
{
    static constexpr std::string_view kWords[] = {"the", "function", "returns", "a", "value", "when", "called",
                                                  "with", "état", "index", "→", "file", "src/main.cpp", "{", "}",
                                                  "\"quoted\"", "line\n", "\t", "😀"};
    QByteArray out;
    out.reserve(length + 16);
    while (out.size() < length) {
        const auto word = kWords[random() % std::size(kWords)];
        out.append(word.data(), qsizetype(word.size()));
        out.append(' ');
    }
    return out;
}

void writeCommon(JsonWriter &w, int index, const char *type)
{
    w.key("parentUuid").value(QStringLiteral("00000000-0000-4000-8000-%1").arg(index - 1, 12, 10, QLatin1Char('0')));
    w.key("isSidechain").value(false);
    w.key("userType").value("external");
    w.key("cwd").value("/home/user/projects/kestrune");
    w.key("sessionId").value("6c1b2f0e-8d3a-4f57-9a1e-3b2c4d5e6f70");
    w.key("version").value("2.0.14");
    w.key("gitBranch").value("main");
    w.key("type").value(type);
    w.key("uuid").value(QStringLiteral("00000000-0000-4000-8000-%1").arg(index, 12, 10, QLatin1Char('0')));
    // Index 7 gives 2025-10-08T12:07:49.007Z. The day runs from 1 to 9, so the fixed 0 in front is
    // enough. The fields wrap around separately, so times do not rise from line to line.
    w.key("timestamp").value(QStringLiteral("2025-10-0%1T12:%2:%3.%4Z")
                                 .arg(1 + index % 9)
                                 .arg(index % 60, 2, 10, QLatin1Char('0'))
                                 .arg((index * 7) % 60, 2, 10, QLatin1Char('0'))
                                 .arg(index % 1000, 3, 10, QLatin1Char('0')));
}

// Belongs inside the open message object, because decodeLines takes the usage from the message
// payload.
void writeUsage(JsonWriter &w, std::mt19937 &random)
{
    w.key("usage").beginObject();
    w.key("input_tokens").value(qint64(random() % 50));
    w.key("cache_creation_input_tokens").value(qint64(random() % 5000));
    w.key("cache_read_input_tokens").value(qint64(random() % 100000));
    w.key("cache_creation").beginObject();
    w.key("ephemeral_5m_input_tokens").value(qint64(0));
    w.key("ephemeral_1h_input_tokens").value(qint64(random() % 5000));
    w.endObject();
    w.key("output_tokens").value(qint64(random() % 2000));
    w.key("service_tier").value("standard");
    w.endObject();
}

// A deterministic mix like a working session: prompts, prose with usage, tool calls and large tool results.
QByteArray makeTranscript(qsizetype targetBytes)
{
    // The fixed seed, with plain remainders instead of library distributions, gives the same
    // numbers everywhere, so runs can be compared.
    std::mt19937 random(42);
    QByteArray out;
    // Starts at 1 so that the first parent number is 0 and not negative. Size is checked between
    // lines, so the last line is always complete and may pass the target.
    for (int index = 1; out.size() < targetBytes; ++index) {
        JsonWriter w;
        w.beginObject();
        // From index 1 the lines go round in fours: answer, tool call, tool result, prompt.
        switch (index % 4) {
        case 0:
            writeCommon(w, index, "user");
            w.key("message").beginObject().key("role").value("user");
            w.key("content").value(QString::fromUtf8(text(random, 200 + int(random() % 600))));
            w.endObject();
            break;
        case 1:
            writeCommon(w, index, "assistant");
            w.key("requestId").value("req_011CTx");
            w.key("message").beginObject();
            w.key("model").value("claude-sonnet-4-5-20250929").key("id").value("msg_01ABC").key("type").value("message");
            w.key("role").value("assistant").key("content").beginArray().beginObject();
            w.key("type").value("text").key("text").value(QString::fromUtf8(text(random, 300 + int(random() % 1500))));
            w.endObject().endArray();
            w.key("stop_reason").null();
            writeUsage(w, random);
            w.endObject();
            break;
        case 2:
            writeCommon(w, index, "assistant");
            w.key("message").beginObject();
            w.key("model").value("claude-sonnet-4-5-20250929").key("id").value("msg_01ABD");
            w.key("role").value("assistant").key("content").beginArray().beginObject();
            w.key("type").value("tool_use").key("id").value("toolu_01XYZ").key("name").value("Read");
            w.key("input").beginObject().key("file_path").value("/home/user/projects/kestrune/src/main.cpp");
            w.key("limit").value(qint64(200)).endObject();
            w.endObject().endArray();
            writeUsage(w, random);
            w.endObject();
            break;
        case 3: {
            writeCommon(w, index, "user");
            // From 4,000 to just over 43,999 bytes, written twice: in the message and again under
            // toolUseResult. The second copy is never asked for by decodeLines, so much of each
            // such line is text to pass over.
            const QString result = QString::fromUtf8(text(random, 4000 + int(random() % 40000)));
            w.key("message").beginObject().key("role").value("user").key("content").beginArray().beginObject();
            w.key("tool_use_id").value("toolu_01XYZ").key("type").value("tool_result").key("content").value(result);
            w.endObject().endArray().endObject();
            w.key("toolUseResult").beginObject().key("type").value("text").key("file").beginObject();
            w.key("filePath").value("/home/user/projects/kestrune/src/main.cpp").key("content").value(result);
            w.endObject().endObject();
            break;
        }
        }
        w.endObject();
        out.append(w.bytes());
        out.append('\n');
    }
    return out;
}

std::vector<ChatMessage> decodeLines(const QByteArray &bytes)
{
    std::vector<ChatMessage> messages;
    json::forEachLine(bytes, [&](const json::Element &root, qsizetype) {
        json::Fields fields(root);
        QString uuid;
        std::optional<Date> timestamp;
        std::optional<MessagePayload> payload;
        fields.required("uuid", uuid);
        fields.optional("timestamp", timestamp);
        fields.optional("message", payload);
        // Lines without a message or without content are dropped, so the result can be shorter
        // than the input.
        if (!fields.ok() || !payload || !payload->content)
            return;
        // Any role other than "assistant" counts as the user.
        const auto role = payload->role == u"assistant" ? MessageRole::Assistant : MessageRole::User;
        // The strings and content are moved, not copied, which works because these variables are
        // made anew for each line.
        messages.emplace_back(std::move(uuid), role, std::move(*payload->content), timestamp,
                              std::move(payload->model), std::nullopt, std::move(payload->usage));
    });
    return messages;
}

void BM_DecodeClaudeLines(benchmark::State &state)
{
    QByteArray bytes = makeTranscript(32 << 20);
    // Done once, ahead of the timed loop, so its cost stays out of the result.
    json::ensurePadding(bytes);
    size_t messages = 0;
    for (auto _ : state) {
        // The messages are freed at the end of each iteration, so the measured time includes
        // destroying them.
        const auto decoded = decodeLines(bytes);
        messages = decoded.size();
        benchmark::DoNotOptimize(decoded.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    state.counters["messages"] = double(messages);
}
// One pass over 32 MB is long, so a minimum of two seconds gives more passes to average.
BENCHMARK(BM_DecodeClaudeLines)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
} // namespace kestrune

BENCHMARK_MAIN();
