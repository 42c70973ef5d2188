#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QThreadPool;

namespace kestrune {

class SerialQueue;

// The orderly end of the work that runs on other threads. Each owner of threads that outlive a call (a serial
// queue, a pool, a thread of its own) registers how to stop it and how to wait for it; long tasks check
// quitRequested() between steps and return early (queued tasks still run, so each checks it when it
// starts). At quit, stopAll() sets the stop request, calls every owner's stop hook, and waits for all owners
// against one deadline, again while tasks still hand work on from one owner to another: only once every task
// has returned may the application and the static caches that tasks use be destroyed. Once the stop was
// requested no owner is added any more: one first used then (by a last callback of a load, say) is refused,
// and must start no thread and take no task, since nothing would wait for them. Qt's global thread pool and
// the blocking pool (blockingPool()) are registered from the start.
// Thread: any (internally locked); stopAll() on the main thread.
class BackgroundWork final {
public:
    using Clock = std::chrono::steady_clock;

    struct Owner {
        QString name; // named in the log when it does not end in time
        // Runs once, when the stop is requested, on the stopping thread: wake sleepers, cancel what can be
        // cancelled. May be empty.
        std::function<void()> stop;
        // Returns once every task of the owner has returned (true), or at the deadline (false).
        std::function<bool(Clock::time_point deadline)> waitUntil;
    };

    // Keeps one owner registered; removes it when destroyed, so destroy it before what the owner's functions
    // reach. Move-only.
    class Registration final {
    public:
        Registration() = default;
        Registration(Registration &&other) noexcept;
        Registration &operator=(Registration &&other) noexcept;
        Registration(const Registration &) = delete;
        Registration &operator=(const Registration &) = delete;
        ~Registration();

        // False for an owner refused because the stop had been requested (and for an empty registration).
        [[nodiscard]] bool isRegistered() const { return m_work != nullptr; }

    private:
        friend class BackgroundWork;
        Registration(BackgroundWork *work, quint64 id) : m_work(work), m_id(id) {}
        void reset();

        BackgroundWork *m_work = nullptr;
        quint64 m_id = 0;
    };

    BackgroundWork() = default;
    BackgroundWork(const BackgroundWork &) = delete;
    BackgroundWork &operator=(const BackgroundWork &) = delete;

    // The process's, with Qt's global thread pool and the blocking pool registered; never destroyed.
    [[nodiscard]] static BackgroundWork &shared();

    // Refused (not registered) once the stop was requested.
    [[nodiscard]] Registration add(Owner owner);
    // The owner of a serial queue: waits until it has run every task submitted. lastTask, when given, is handed
    // to the queue with the stop, so it runs on the queue's thread after the tasks waiting then, and is waited for
    // too: for what a library keeps per thread and lets go only when the thread ends, which a queue's thread of
    // a process-wide owner does only with the process.
    [[nodiscard]] static Owner ownerOf(SerialQueue &queue, std::function<void()> lastTask = {});
    // The owner of a thread pool: waits until it has run every task started.
    [[nodiscard]] static Owner ownerOf(QThreadPool &pool, QString name);

    // Whether the stop was requested. Cheap: fit for every step of a loop.
    [[nodiscard]] bool isStopping() const { return m_stopping.load(std::memory_order_relaxed); }

    // Requests the stop, then waits for every owner until timeout has passed in all; the names of the owners
    // still busy then, empty when everything ended. The waits are repeated until a round of them saw no task
    // handed to a queue or a pool, so that work one owner hands to another already waited for is waited for
    // too; once, also after the timeout, when the round before found every owner idle.
    QStringList stopAll(std::chrono::milliseconds timeout);

    // When each owner was last found idle by stopAll(), as time since the stop request, in the order of the
    // waits (each wait begins when the one before it ended); an owner still busy at the deadline has none. For
    // the quit probe, which prints it. Empty before stopAll().
    struct Waited {
        QString name;
        std::optional<std::chrono::milliseconds> idleAfter;
    };
    [[nodiscard]] std::vector<Waited> stopWaits();

    // Counts a task handed to a serial queue or a thread pool (SerialQueue, startTask): stopAll() waits until
    // the count stands still. Cheap. Thread: any.
    static void countHandOff() { s_handOffs.fetch_add(1); }

private:
    struct Entry {
        quint64 id;
        std::shared_ptr<const Owner> owner;
    };
    void remove(quint64 id);

    [[nodiscard]] std::vector<std::shared_ptr<const Owner>> owners();
    void noteWait(const QString &name, std::optional<std::chrono::milliseconds> idleAfter);

    static inline std::atomic<quint64> s_handOffs{0};
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::vector<Entry> m_owners;
    quint64 m_nextId = 1;
    std::vector<Waited> m_stopWaits;
};

// BackgroundWork::shared().isStopping(): the process is quitting, so a task should return as soon as it can.
// Thread: any.
[[nodiscard]] bool quitRequested();

} // namespace kestrune
