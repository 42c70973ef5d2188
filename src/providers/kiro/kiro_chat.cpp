#include "providers/kiro/kiro_chat.h"

#include "base/json.h"
#include "model/text_helpers.h"

namespace kestrune::KiroChat {

bool decodeJson(const json::Element &value, Entry &out)
{
    json::Fields fields(value);
    fields.optional("role", out.role);
    fields.optional("content", out.content);
    return fields.ok();
}

bool decodeJson(const json::Element &value, Metadata &out)
{
    json::Fields fields(value);
    fields.optional("modelId", out.modelId);
    fields.optional("startTime", out.startTime);
    fields.optional("endTime", out.endTime);
    return fields.ok();
}

bool decodeJson(const json::Element &value, ChatFile &out)
{
    json::Fields fields(value);
    fields.optional("executionId", out.executionId);
    fields.optional("chat", out.chat);
    fields.optional("metadata", out.metadata);
    return fields.ok();
}

std::optional<Date> ChatFile::time() const
{
    if (!metadata)
        return std::nullopt;
    const std::optional<double> milliseconds = metadata->endTime ? metadata->endTime : metadata->startTime;
    if (!milliseconds)
        return std::nullopt;
    return Date(*milliseconds / 1000.0);
}

std::optional<ChatFile> decode(const QByteArray &bytes)
{
    ChatFile file;
    bool decoded = false;
    (void)json::parse(std::string_view(bytes.constData(), size_t(bytes.size())),
                      [&](const json::Element &root) { decoded = decodeJson(root, file); });
    if (!decoded)
        return std::nullopt;
    return file;
}

std::optional<QString> promptText(const QString &content)
{
    if (content.startsWith(u"# Identity"))
        return std::nullopt;
    const qsizetype context = content.indexOf(u"<EnvironmentContext>");
    const QStringView prompt = context < 0 ? QStringView(content) : QStringView(content).first(context);
    QString text = sharedPart(content, prompt.trimmed());
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::vector<ChatMessage> messages(const ChatFile &file)
{
    std::vector<ChatMessage> result;
    if (!file.chat)
        return result;
    const std::optional<Date> time = file.time();
    const QString model = file.metadata && file.metadata->modelId ? *file.metadata->modelId : QStringLiteral("kiro");
    for (const Entry &entry : *file.chat) {
        if (!entry.role || !entry.content)
            continue;
        if (*entry.role == u"human") {
            if (std::optional<QString> prompt = promptText(*entry.content))
                result.emplace_back(randomMessageId(), MessageRole::User, MessageContent::text(std::move(*prompt)), time);
        } else if (*entry.role == u"bot") {
            // Only the exact acknowledgement is the agent's echo of its instructions.
            if (*entry.content == u"I will follow these instructions.")
                continue;
            QString reply = entry.content->trimmed();
            if (!reply.isEmpty())
                result.emplace_back(randomMessageId(), MessageRole::Assistant, MessageContent::text(std::move(reply)),
                                    time, model);
        }
    }
    return result;
}

} // namespace kestrune::KiroChat
