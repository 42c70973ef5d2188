/*
 * Reads transcripts on the blocking pool and hands the results to the main thread, where all
 * members are used. show() and startRefresh() each raise m_generation, record the task in
 * m_running and start it; finish() drops a result of another generation, updates m_transcript and
 * then emits delivered(). A file change during a task only sets m_refreshAgain, which finish()
 * turns into one more refresh.
 */
#include "chat/transcript_loader.h"

#include "base/blocking_pool.h"
#include "base/main_thread.h"
#include "base/pool_task.h"

#include <QPointer>

namespace kestrune {

TranscriptLoader::Work TranscriptLoader::Work::standard()
{
    return {
        [](const Agent::Session &session, const Agent::Project &project, const std::atomic<bool> *cancelled) {
            return ChatTranscript::load(session, project, cancelled);
        },
        [](const ChatTranscript &transcript) { return transcript.refreshed(); },
    };
}

TranscriptLoader::TranscriptLoader(QObject *parent, Work work) : QObject(parent), m_work(std::move(work))
{
    // Lets a Delivery travel through queued signal connections.
    qRegisterMetaType<kestrune::TranscriptLoader::Delivery>();
    QPointer<TranscriptLoader> self(this);
    m_sessionsChanged = NotificationCenter::shared().addObserver(Notifications::sessionsChanged,
                                                                 [self](const Notification &notification) {
        const auto paths = notification.userInfo.value(QStringLiteral("paths"));
        if (!self || paths.typeId() != QMetaType::QStringList)
            return;
        self->sessionsChanged(paths.toStringList());
    });
}

TranscriptLoader::~TranscriptLoader()
{
    // The task is not waited for. It shares ownership of the flag, and its result finds the
    // QPointer null.
    if (m_running)
        m_running->cancelled->store(true);
}

void TranscriptLoader::show(const Agent::Session &session, const Agent::Project &project)
{
    m_session = session;
    m_project = project;
    // Stops a running load early. A refresh is not given the flag: it runs to its end and its
    // result falls to the generation check.
    if (m_running)
        m_running->cancelled->store(true);
    m_refreshAgain = false;
    const qint64 generation = ++m_generation;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_running = Running{generation, cancelled, false};
    QPointer<TranscriptLoader> self(this);
    // The task works on copies, so the pool thread touches no member; holding the shared flag
    // keeps the raw pointer given to load() valid.
    startTask(blockingPool(), [self, load = m_work.load, session, project, generation, cancelled] {
        auto result = load(session, project, cancelled.get());
        runOnMainThread([self, generation, result = std::move(result)]() mutable {
            if (self)
                self->finish(generation, false, std::move(result), nullptr);
        });
    });
}

void TranscriptLoader::sessionsChanged(const QStringList &paths)
{
    if (!m_session || !m_session->isAffected(std::span<const QString>(paths.cbegin(), paths.cend())))
        return;
    if (m_running) {
        // The task may have read the file before this change: read once more when it delivers.
        m_refreshAgain = true;
        return;
    }
    // After a failed load there is no transcript to refresh from, and one of another session
    // cannot serve as the base.
    if (!m_transcript || m_transcript->session().key() != m_session->key())
        return;
    startRefresh();
}

void TranscriptLoader::startRefresh()
{
    m_refreshAgain = false;
    const qint64 generation = ++m_generation;
    m_running = Running{generation, std::make_shared<std::atomic<bool>>(false), true};
    QPointer<TranscriptLoader> self(this);
    // The captured transcript stays alive while the pool reads it and is what finish() compares
    // the new rows with.
    startTask(blockingPool(), [self, refresh = m_work.refresh, previous = m_transcript, generation] {
        auto result = refresh(*previous);
        runOnMainThread([self, generation, previous, result = std::move(result)]() mutable {
            if (self)
                self->finish(generation, true, std::move(result), previous);
        });
    });
}

void TranscriptLoader::finish(qint64 generation, bool isRefresh, ChatTranscript::Result result,
                              const Transcript &previous)
{
    // If A is shown as generation 1 and B as 2, A's result stops here, before the reset below
    // could clear B's entry.
    if (generation != m_generation)
        return;
    if (!isRefresh && !result && result.error().isCancelled())
        return;
    // Cleared before the signal, so a slot sees the loader idle and may start a new task.
    m_running.reset();
    Delivery delivery{Delivery::Kind::Loaded, nullptr, {}};
    if (!result) {
        if (isRefresh) {
            // The rows on screen stay; a later change tries again.
            if (std::exchange(m_refreshAgain, false))
                startRefresh();
            return;
        }
        m_transcript = nullptr;
        delivery = {Delivery::Kind::Failed, nullptr, result.error().read.message};
    } else {
        m_transcript = std::make_shared<const ChatTranscript>(std::move(result).value());
        if (isRefresh)
            delivery.kind = m_transcript->hasSameRows(*previous) ? Delivery::Kind::SameRows : Delivery::Kind::Refreshed;
        delivery.transcript = m_transcript;
    }
    emit delivered(delivery);
    // Checked after the signal because a slot may have called show(), whose load already reads the
    // newest file. The exchange clears the flag even when no refresh follows, as after a failed
    // load.
    if (std::exchange(m_refreshAgain, false) && m_transcript && m_session
        && m_transcript->session().key() == m_session->key() && !m_running)
        startRefresh();
}

} // namespace kestrune
