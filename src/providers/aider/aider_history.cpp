#include "providers/aider/aider_history.h"

#include "store/file_descriptor.h"

#include <QDateTime>
#include <QHash>
#include <QStringDecoder>

namespace kestrune::AiderHistory {

namespace {

constexpr QStringView kStartMarker = u"# aider chat started at ";

QStringView trimSpacesAndTabs(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.sliced(begin, end - begin);
}

// Aider writes its start time in the machine's local time, without a zone.
std::optional<Date> startDate(const QString &startedAt)
{
    const QDateTime local = QDateTime::fromString(startedAt, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!local.isValid())
        return std::nullopt;
    return Date::fromDateTime(local);
}

ChatMessage message(MessageRole role, QString text)
{
    std::optional<QString> model;
    if (role == MessageRole::Assistant)
        model = QStringLiteral("aider");
    // Ids are made up at every read: the transcript loader numbers Aider messages by position.
    return ChatMessage(randomMessageId(), role,
                       MessageContent::text(std::move(text)), std::nullopt, std::move(model));
}

void flush(std::vector<QStringView> &buffer, MessageRole role, std::vector<ChatMessage> &out)
{
    if (buffer.empty())
        return;
    QString joined;
    for (size_t index = 0; index < buffer.size(); ++index) {
        if (index > 0)
            joined += u'\n';
        joined += buffer[index];
    }
    buffer.clear();
    QString text = joined.trimmed();
    if (!text.isEmpty())
        out.push_back(message(role, std::move(text)));
}

} // namespace

std::vector<ChatMessage> messages(const std::vector<QStringView> &lines)
{
    std::vector<ChatMessage> result;
    std::vector<QStringView> user;
    std::vector<QStringView> assistant;
    for (const QStringView line : lines) {
        if (line.startsWith(u"#### ") || line == u"####") {
            flush(assistant, MessageRole::Assistant, result);
            user.push_back(line.mid(5));
        } else if (line.startsWith(u"> ") || line == u">") {
            flush(user, MessageRole::User, result);
        } else {
            flush(user, MessageRole::User, result);
            assistant.push_back(line);
        }
    }
    flush(user, MessageRole::User, result);
    flush(assistant, MessageRole::Assistant, result);
    return result;
}

std::vector<Session> parse(QStringView text)
{
    std::vector<Session> sessions;
    QHash<QString, int> timesSeen;
    std::optional<QString> startedAt;
    std::vector<QStringView> collected;

    const auto close = [&] {
        if (!startedAt)
            return;
        std::vector<ChatMessage> found = messages(collected);
        if (found.empty())
            return;
        const int seen = ++timesSeen[*startedAt];
        QString id = seen == 1 ? *startedAt : QStringLiteral("%1 (%2)").arg(*startedAt).arg(seen);
        sessions.push_back(Session{*startedAt, std::move(id), startDate(*startedAt), std::move(found)});
    };

    for (const QStringView line : text.tokenize(u'\n')) {
        if (line.startsWith(kStartMarker)) {
            close();
            startedAt = trimSpacesAndTabs(line.mid(kStartMarker.size())).toString();
            collected.clear();
        } else {
            collected.push_back(line);
        }
    }
    close();
    return sessions;
}

Result<QString, ReadError> readText(const QString &path)
{
    auto bytes = readWholeFile(path);
    if (!bytes)
        return std::move(bytes).error();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes.value());
    if (decoder.hasError())
        return ReadError{QStringLiteral("read"), ReadError::Code::Malformed,
                         QStringLiteral("Cannot read %1: the file is not UTF-8 text").arg(path)};
    return text;
}

Agent::MessagesResult messagesOfSession(const QString &path, const QString &id)
{
    auto text = readText(path);
    if (!text)
        return std::move(text).error();
    for (Session &session : parse(text.value())) {
        if (session.id == id)
            return std::move(session.messages);
    }
    return std::vector<ChatMessage>{};
}

} // namespace kestrune::AiderHistory
