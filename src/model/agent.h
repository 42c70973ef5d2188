#pragma once

#include "base/date.h"
#include "base/result.h"
#include "model/chat_message.h"
#include "model/provider_type.h"
#include "model/read_error.h"
#include "model/session_key.h"

#include <QDate>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace simdjson::dom {
class element;
}

// The provider interface: a provider finds its agent's projects, a project lists its sessions and loads
// the messages of one of them. Store access is blocking; callers run it off the main thread.
namespace kestrune::Agent {

struct Project;

using MessagesResult = Result<std::vector<ChatMessage>, ReadError>;

// One conversation as its provider found it. An immutable value, copied freely between threads; its key
// is derived when it is made, so it always matches the kind, file and id it was made from.
class Session final {
public:
    Session(std::optional<QString> lastMessage, QString id, QString filePath, QString projectId, Date lastModified,
            ProviderType providerType, std::optional<std::vector<ChatMessage>> messages = std::nullopt);

    // Every session of every store is held for the life of the window; a prompt of megabytes is kept only
    // as far as any list or search over titles can use it.
    static constexpr qsizetype kLastMessageLimit = 4096;

    // The one-line text that stands for the session in lists: a prompt or the store's own title, its first
    // kLastMessageLimit UTF-16 units at most.
    [[nodiscard]] const std::optional<QString> &lastMessage() const { return m_lastMessage; }
    // The session's id within its store; only key() is unique across stores.
    [[nodiscard]] const QString &id() const { return m_id; }
    // The file, folder or database that holds the session, as an absolute local path.
    [[nodiscard]] const QString &filePath() const { return m_filePath; }
    [[nodiscard]] const QString &projectId() const { return m_projectId; }
    // Date::distantPast() when the store gave no readable date: such sessions sort last.
    [[nodiscard]] Date lastModified() const { return m_lastModified; }
    [[nodiscard]] ProviderType providerType() const { return m_providerType; }
    // The messages when the provider already holds them; usually none.
    [[nodiscard]] const std::optional<std::vector<ChatMessage>> &messages() const { return m_messages; }
    [[nodiscard]] const SessionKey &key() const { return m_key; }

    // One line of at most 160 characters: the newest message's text when messages are held (slash
    // commands skipped), else lastMessage.
    [[nodiscard]] std::optional<QString> previewText() const;
    // "Today, 14:05" today, "3 Mar, 14:05" within the current year, else the locale's medium date and
    // short time.
    [[nodiscard]] QString dateLabel() const;
    // The label as it reads on the day `today`.
    [[nodiscard]] QString dateLabel(const QDate &today) const;
    // Whether a batch of changed paths concerns the session: its store itself, a file beside it that
    // belongs to it (store + "-wal", "-shm", ...) or anything inside a store that is a folder.
    [[nodiscard]] bool isAffected(std::span<const QString> changedPaths) const;

    // Newest first; sessions with equal dates keep their order.
    static void sortNewestFirst(std::vector<Session> &sessions);
    // The calendar year now.
    [[nodiscard]] static int currentYear();

    bool operator==(const Session &) const = default;

private:
    std::optional<QString> m_lastMessage;
    QString m_id;
    QString m_filePath;
    QString m_projectId;
    Date m_lastModified;
    ProviderType m_providerType;
    std::optional<std::vector<ChatMessage>> m_messages;
    SessionKey m_key;
};

// The agent-specific half of a project: where its sessions are kept and how to read them. Each provider
// implements one; copies of a project share it, so it holds only data that does not change once made.
// Thread: any; called concurrently for different projects of one provider.
class ProjectReader {
public:
    virtual ~ProjectReader() = default;

    // Reads the store: the project's sessions newest first (Session::sortNewestFirst), each with
    // projectId() == project.id. Never fails: whatever cannot be read is left out. Blocking.
    [[nodiscard]] virtual std::vector<Session> loadSessions(const Project &project) const = 0;
    // One of the project's sessions as messages in transcript order. Fails only when the session's file
    // (or database) cannot be read. Blocking.
    [[nodiscard]] virtual MessagesResult loadMessages(const Project &project, const Session &session) const = 0;
};

// One project (a working folder, or a pseudo path for stores without one) with its sessions. A value:
// the loader changes copies and stores the copies.
struct Project {
    Project(QString id, QString path, std::shared_ptr<const ProjectReader> reader = nullptr,
            std::vector<Session> sessions = {}, bool sessionsLoaded = false)
        : id(std::move(id)), path(std::move(path)), reader(std::move(reader)), sessions(std::move(sessions)),
          sessionsLoaded(sessionsLoaded)
    {
    }

    QString id;   // the project's identity within its provider
    QString path; // the project folder: projects of all agents with the same path are merged
    std::shared_ptr<const ProjectReader> reader;
    std::vector<Session> sessions; // empty until loaded
    bool sessionsLoaded = false;   // sessions holds the loaded list

    // The reader's sessions; none without a reader.
    [[nodiscard]] std::vector<Session> loadSessions() const;
    // The reader's messages of one of this project's sessions.
    [[nodiscard]] MessagesResult loadMessages(const Session &session) const;
    // path with the home folder shortened to "~".
    [[nodiscard]] QString displayPath(QStringView home) const;

    // The reader as the provider's own type, for the provider's code; null for another provider's project.
    template<typename T>
    [[nodiscard]] const T *readerAs() const
    {
        return dynamic_cast<const T *>(reader.get());
    }
};

// "~" for home itself, "~/rest" for a path inside home, any other path unchanged.
[[nodiscard]] QString displayPath(const QString &path, QStringView home);

using ProjectSink = std::function<void(Project project)>;

// Finds one agent's projects under the home folder it was made with (see makeProvider).
// Thread: any, blocking: never the main thread.
class ProjectProvider {
public:
    virtual ~ProjectProvider() = default;

    // Searches the store and hands each project found to sink, on the calling thread; returns when the
    // search is done. Never fails: an unreadable store gives no projects.
    virtual void projects(const ProjectSink &sink) = 0;

    // The whole search as one list.
    [[nodiscard]] std::vector<Project> allProjects();
};

} // namespace kestrune::Agent

namespace kestrune {

// Copies of the messages with the ids "<kind's raw value>#<offset + position>" ("goose#2"), everything
// else kept; each copy's text is computed again as for any new message.
[[nodiscard]] std::vector<ChatMessage> renumbered(std::span<const ChatMessage> messages, Agent::ProviderType provider,
                                                  qint64 offset);
// The same in place, for a list that is not needed with its old ids.
void renumber(std::vector<ChatMessage> &messages, Agent::ProviderType provider, qint64 offset);

// A session from its JSON form; "key" is not read but derived. Nothing for a malformed record.
[[nodiscard]] std::optional<Agent::Session> decodeSession(const simdjson::dom::element &value);

} // namespace kestrune
