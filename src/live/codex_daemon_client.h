#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace simdjson::dom {
class element;
}

namespace kestrune {

class JsonWriter;

// Follows the Codex application server's table of loaded threads over its control socket: a unix-domain
// socket in the home folder that speaks WebSocket frames carrying JSON-RPC. It connects, lists the threads,
// then keeps the table current from the server's notifications; when the connection ends it empties the
// table and tries again, waiting longer after each failure (2 s doubling up to 60 s). It only ever reads:
// the four methods it sends change nothing on the server. The socket must be ours: a file that another user
// owns, or a peer of another user, is never talked to. Thread: its own ("kestrune.codexDaemon") for the
// connection; threads() and isConnected() from any thread.
class CodexDaemonClient final {
public:
    struct Status {
        enum class Kind { Active, NotLoaded, Idle, SystemError };
        Kind kind = Kind::Idle;
        // Only for Active.
        bool waitingOnApproval = false;
        bool waitingOnUserInput = false;
        bool operator==(const Status &) const = default;
    };

    struct ThreadInfo {
        QString id;
        std::optional<QString> path; // the thread's rollout file
        std::optional<QString> cwd;
        bool isSubagent = false;
        Status status;
        bool operator==(const ThreadInfo &) const = default;
    };

    // A change of the table that a notification of the server asks for.
    struct Change {
        enum class Kind { Status, Started, Closed };
        Kind kind = Kind::Status;
        QString id;
        Status status;
        ThreadInfo thread;
    };
    using Element = simdjson::dom::element;
    // The change a JSON-RPC message asks for; none for any other message, or one of the wrong shape.
    [[nodiscard]] static std::optional<Change> changeOf(const Element &message);

    // Waits between two attempts; false when the client is stopping.
    using Sleep = std::function<bool(std::chrono::milliseconds)>;

    static constexpr std::chrono::milliseconds kFirstRetry{2000};
    static constexpr std::chrono::milliseconds kLongestRetry{60000};
    // The most threads the table holds; a server that announces more is not keeping a sane table.
    static constexpr qsizetype kThreadLimit = 10000;

    // path: the socket; replyTimeout bounds the upgrade, each reply and each blocked send.
    CodexDaemonClient(QString path, std::chrono::milliseconds replyTimeout);
    // Stops and waits for the thread.
    ~CodexDaemonClient();
    CodexDaemonClient(const CodexDaemonClient &) = delete;
    CodexDaemonClient &operator=(const CodexDaemonClient &) = delete;

    // Called on the client's thread, outside its lock, after every change of the table. Set before start().
    std::function<void()> onChange;
    // Replaces the wait between attempts (tests). Set before start().
    void setSleep(Sleep sleep) { m_sleep = std::move(sleep); }

    // Starts the thread that connects and reconnects; a second call does nothing.
    void start();
    // Ends the connection and the thread and waits for it; nothing is tried afterwards.
    void stop();

    // A copy of the loaded threads.
    [[nodiscard]] std::vector<ThreadInfo> threads() const;
    // Whether the table was loaded on the connection that is open now.
    [[nodiscard]] bool isConnected() const;

    // What the thread runs: attempts and waits until stopped. Tests call it on a thread of their own.
    void runLoop();
    // One connection, from connecting to its end; whether connecting, upgrading and initialising succeeded.
    bool runSession();

private:
    using Table = QHash<QString, ThreadInfo>;
    using Params = std::function<void(JsonWriter &)>;

    bool connectSocket();
    void closeSocket();
    bool upgrade();
    bool initialize();
    void loadTable();
    void drainUnknownIds();
    // Reads the next JSON object and hands it to use; false when reading ended.
    bool readMessage(const std::function<void(const Element &)> &use);
    bool readBytes();
    bool sendAll(QByteArrayView bytes);
    bool writeFrame(quint8 opcode, QByteArrayView payload);
    // Sends a request (with an id) or a notification; the request's id, or none when the write failed.
    std::optional<qint64> send(std::string_view method, const Params &params, bool isRequest);
    // The reply's result object goes to onResult; false without one (error, time-out, end of the stream).
    bool request(std::string_view method, const Params &params, const std::function<void(const Element &)> &onResult);
    void handleNotification(const Element &message);
    // Applies a notification's change to the table, under the lock; whether the table changed.
    bool apply(const Change &change);
    void changed();

    const QString m_path;
    const std::chrono::milliseconds m_replyTimeout;
    Sleep m_sleep;

    mutable std::mutex m_lock; // guards the fields down to m_pending
    Table m_threads;
    bool m_connected = false;
    std::deque<QString> m_unknownIds;
    bool m_loading = false;
    std::vector<Change> m_pending; // asked for while the table loaded, applied to the loaded table

    // Only the client's thread uses these.
    QByteArray m_readBuffer;
    qint64 m_nextId = 1;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;

    std::mutex m_socketLock; // guards m_fd against stop() shutting it down
    int m_fd = -1;

    std::mutex m_runLock; // guards m_thread and the stop signal
    std::condition_variable m_wake;
    std::atomic<bool> m_stopping = false;
    std::thread m_thread;
};

} // namespace kestrune
