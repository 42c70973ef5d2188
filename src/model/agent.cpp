#include "model/agent.h"

#include "base/json.h"
#include "model/display_dates.h"
#include "model/text_helpers.h"
#include "model/timestamp.h"

#include <QDate>
#include <QDateTime>
#include <QUrl>

#include <algorithm>

namespace kestrune::Agent {

namespace {

constexpr int kPreviewLimit = 160;

} // namespace

Session::Session(std::optional<QString> lastMessage, QString id, QString filePath, QString projectId,
                 Date lastModified, ProviderType providerType, std::optional<std::vector<ChatMessage>> messages)
    : m_lastMessage(std::move(lastMessage))
    , m_id(std::move(id))
    , m_filePath(std::move(filePath))
    , m_projectId(std::move(projectId))
    , m_lastModified(lastModified)
    , m_providerType(providerType)
    , m_messages(std::move(messages))
    , m_key{m_providerType, SessionKey::standardizedStorePath(m_filePath), m_id}
{
    if (m_lastMessage && m_lastMessage->size() > kLastMessageLimit) {
        // Never between the halves of a surrogate pair.
        const qsizetype kept = kLastMessageLimit - (m_lastMessage->at(kLastMessageLimit - 1).isHighSurrogate() ? 1 : 0);
        m_lastMessage->truncate(kept);
        m_lastMessage->squeeze();
    }
}

std::optional<QString> Session::previewText() const
{
    if (m_messages) {
        for (auto message = m_messages->rbegin(); message != m_messages->rend(); ++message) {
            // The content's text, not the eager text: tool rows count with their "[Tool: …]" texts.
            const QString text = message->content().plainText();
            if (isCommandMessage(text))
                continue;
            if (auto preview = previewLine(text, kPreviewLimit))
                return preview;
            // The newest real message is blank: older ones would misrepresent the session.
            break;
        }
    }
    if (m_lastMessage)
        return previewLine(*m_lastMessage, kPreviewLimit);
    return std::nullopt;
}

QString Session::dateLabel() const
{
    return dateLabel(QDate::currentDate());
}

QString Session::dateLabel(const QDate &today) const
{
    const QDate day = m_lastModified.toDateTime().toLocalTime().date();
    if (day == today)
        return todayTimeFormatter().string(m_lastModified);
    if (day.year() == today.year())
        return dayMonthTimeFormatter().string(m_lastModified);
    return mediumDateTimeFormatter().string(m_lastModified);
}

bool Session::isAffected(std::span<const QString> changedPaths) const
{
    const QString &store = m_key.storePath;
    // Every absolute path begins with "" + "/": an empty store path would match all of them.
    if (store.isEmpty())
        return false;
    for (const QString &changedPath : changedPaths) {
        const QString changed = SessionKey::standardizedStorePath(changedPath);
        if (!changed.startsWith(store))
            continue;
        if (changed.size() == store.size())
            return true;
        // Beside the store ("-wal", "-shm") or inside a store that is a folder.
        const QChar next = changed[store.size()];
        if (next == u'-' || next == u'/')
            return true;
    }
    return false;
}

void Session::sortNewestFirst(std::vector<Session> &sessions)
{
    std::stable_sort(sessions.begin(), sessions.end(), [](const Session &left, const Session &right) {
        return left.lastModified() > right.lastModified();
    });
}

int Session::currentYear()
{
    // Asked anew each time: a process that runs over New Year must not label last year's dates as this year's.
    return QDate::currentDate().year();
}

std::vector<Session> Project::loadSessions() const
{
    if (!reader)
        return {};
    const json::LoadScope load;
    return reader->loadSessions(*this);
}

MessagesResult Project::loadMessages(const Session &session) const
{
    if (!reader)
        return ReadError{QStringLiteral("read transcript"), ReadError::Code::NotFound,
                         QStringLiteral("%1: no reader for project %2").arg(session.filePath(), path)};
    const json::LoadScope load;
    return reader->loadMessages(*this, session);
}

QString Project::displayPath(QStringView home) const
{
    return Agent::displayPath(path, home);
}

QString displayPath(const QString &path, QStringView home)
{
    if (home.isEmpty())
        return path;
    if (path == home)
        return QStringLiteral("~");
    // The whole home path and then "/": /home/mel is not inside /home/me.
    if (path.size() > home.size() && path.startsWith(home) && path[home.size()] == u'/')
        return QStringLiteral("~").append(QStringView(path).sliced(home.size()));
    return path;
}

std::vector<Project> ProjectProvider::allProjects()
{
    std::vector<Project> found;
    projects([&found](Project project) { found.push_back(std::move(project)); });
    return found;
}

} // namespace kestrune::Agent

namespace kestrune {

namespace {

// A "file:" URL, or a plain absolute path; anything else names no local file.
std::optional<QString> decodeFilePath(const json::Element &value)
{
    std::string_view text;
    if (value.get(text) != simdjson::SUCCESS)
        return std::nullopt;
    const QString string = toQString(text);
    if (string.startsWith(u'/'))
        return string;
    const QUrl url(string, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile())
        return std::nullopt;
    return url.toLocalFile();
}

} // namespace

std::vector<ChatMessage> renumbered(std::span<const ChatMessage> messages, Agent::ProviderType provider, qint64 offset)
{
    // The API error and everything else travel too: dropping one would hide a failed turn.
    std::vector<ChatMessage> result(messages.begin(), messages.end());
    renumber(result, provider, offset);
    return result;
}

void renumber(std::vector<ChatMessage> &messages, Agent::ProviderType provider, qint64 offset)
{
    // Only the ids change, so the text worked out for each message when it was made still holds.
    const QString prefix = Agent::rawValue(provider) + u'#';
    qint64 number = offset;
    for (ChatMessage &message : messages)
        message.id = prefix + QString::number(number++);
}

std::optional<Agent::Session> decodeSession(const json::Element &value)
{
    json::Fields fields(value);
    std::optional<QString> lastMessage;
    QString id;
    QString projectId;
    Date lastModified;
    Agent::ProviderType providerType = Agent::ProviderType::Unknown;
    fields.optional("lastMessage", lastMessage);
    fields.required("id", id);
    fields.required("projectId", projectId);
    fields.required("lastModified", lastModified);
    fields.required("providerType", providerType);
    const auto fileURL = fields.find("fileURL");
    const auto filePath = fileURL ? decodeFilePath(*fileURL) : std::nullopt;
    std::optional<std::vector<ChatMessage>> messages;
    if (const auto list = fields.find("messages")) {
        json::Array array;
        if (list->get(array) != simdjson::SUCCESS)
            return std::nullopt;
        messages.emplace();
        messages->reserve(array.size());
        for (const json::Element item : array) {
            auto message = decodeChatMessage(item);
            if (!message)
                return std::nullopt;
            messages->push_back(std::move(*message));
        }
    }
    if (!fields.ok() || !filePath)
        return std::nullopt;
    return Agent::Session(std::move(lastMessage), std::move(id), *filePath, std::move(projectId), lastModified,
                          providerType, std::move(messages));
}

} // namespace kestrune
