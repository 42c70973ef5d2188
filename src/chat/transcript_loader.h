#pragma once

#include "base/notification_center.h"
#include "chat/chat_transcript.h"
#include "model/agent.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

// Loads the chat's session and keeps it fresh: show() starts a full load (a newer show always wins and
// cancels the running one), a change of the shown session's files refreshes it incrementally, and every
// result carries the generation it was started with: an older one is dropped whatever it holds. A change
// that arrives while a load or refresh of the shown session runs is remembered, and one more refresh starts
// when that task delivers, so the rows never stay behind the file. Observes "kestrune.sessionsChanged"
// itself. Thread: main only (the reading runs on the global thread pool).
class TranscriptLoader final : public QObject {
    Q_OBJECT

public:
    using Transcript = std::shared_ptr<const ChatTranscript>;

    // What one finished task hands to the chat view.
    struct Delivery {
        enum class Kind {
            Loaded,    // a show() finished: install transcript (may have no rows), not incremental
            Failed,    // a show() failed: no transcript; error holds the description for the empty label
            Refreshed, // a live reload changed rows: install transcript incrementally
            SameRows,  // a live reload changed no row: transcript only replaces the stored value
        };
        Kind kind;
        Transcript transcript; // null for Failed
        QString error;         // for Failed: the read error's message
    };

    // The blocking work, replaceable in tests; by default ChatTranscript::load and refreshed().
    struct Work {
        std::function<ChatTranscript::Result(const Agent::Session &, const Agent::Project &,
                                             const std::atomic<bool> *cancelled)>
            load;
        std::function<ChatTranscript::Result(const ChatTranscript &)> refresh;
        [[nodiscard]] static Work standard();
    };

    explicit TranscriptLoader(QObject *parent = nullptr, Work work = Work::standard());
    ~TranscriptLoader() override;

    // Starts loading the session; the previous transcript stays current until the load delivers.
    void show(const Agent::Session &session, const Agent::Project &project);
    // The changed paths of "kestrune.sessionsChanged": refreshes the shown session when they concern it.
    void sessionsChanged(const QStringList &paths);

    // The transcript installed last (by a delivery); null before the first and after a failed load.
    [[nodiscard]] const Transcript &transcript() const { return m_transcript; }
    [[nodiscard]] const std::optional<Agent::Session> &currentSession() const { return m_session; }
    [[nodiscard]] const std::optional<Agent::Project> &currentProject() const { return m_project; }
    // A load or refresh runs.
    [[nodiscard]] bool isBusy() const { return m_running.has_value(); }
    [[nodiscard]] qint64 generation() const { return m_generation; }

signals:
    // After transcript() was updated.
    void delivered(const kestrune::TranscriptLoader::Delivery &delivery);

private:
    struct Running {
        qint64 generation;
        std::shared_ptr<std::atomic<bool>> cancelled;
        bool isRefresh;
    };

    void startRefresh();
    void finish(qint64 generation, bool isRefresh, ChatTranscript::Result result, const Transcript &previous);

    Work m_work;
    std::optional<Agent::Session> m_session;
    std::optional<Agent::Project> m_project;
    Transcript m_transcript;
    std::optional<Running> m_running;
    qint64 m_generation = 0;
    bool m_refreshAgain = false; // a change of the shown session arrived while a task ran
    ObserverToken m_sessionsChanged;
};

} // namespace kestrune
