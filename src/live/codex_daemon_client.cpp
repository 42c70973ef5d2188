/*
 * Keeps a table of a local server's threads, read as JSON-RPC messages in WebSocket frames over a
 * Unix socket. One worker thread connects, upgrades, initializes, loads the table and then applies
 * notifications until a read fails; it then empties the table, waits and tries again. All socket
 * traffic runs on that worker, one request at a time, so notifications that arrive while a reply
 * is awaited are handled inside the wait. m_lock guards the table and the queues beside it,
 * m_socketLock the opening and closing of the descriptor against stop(), and m_runLock the thread
 * handle and the wait between sessions.
 */
#include "live/codex_daemon_client.h"

#include "base/json.h"
#include "base/json_writer.h"
#include "live/web_socket_frames.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrune {

namespace {

using Clock = std::chrono::steady_clock;

constexpr qsizetype kReadSize = 65536;
constexpr qsizetype kUpgradeReplyLimit = 16384;
constexpr quint64 kMessageLimit = quint64(64) << 20;
constexpr qsizetype kListedIdLimit = 10000;
// Ids a status notification named before the thread was read; more are not asked about.
constexpr std::size_t kUnknownIdLimit = 1000;
// Changes noted while the table loads; a server that sends more is not keeping a sane table anyway.
constexpr std::size_t kPendingLimit = 10000;
// The longest single poll() call. A longer wait is taken in several slices, which also keeps the
// milliseconds within the int that poll() takes.
constexpr std::chrono::milliseconds kPollSlice{60000};

// The only methods the client sends: none of them changes anything on the server.
bool isAllowedMethod(std::string_view method)
{
    return method == "initialize" || method == "initialized" || method == "thread/loaded/list"
        || method == "thread/read";
}

std::optional<QString> stringMember(const json::Object &object, std::string_view key)
{
    std::string_view value;
    if (object[key].get(value) != simdjson::SUCCESS)
        return std::nullopt;
    return toQString(value);
}

// A missing or unknown type gives a default Status. Flags that are not strings are skipped, and
// both waiting flags can be set at once.
CodexDaemonClient::Status statusOf(const json::Element &value)
{
    using Status = CodexDaemonClient::Status;
    json::Object object;
    std::string_view type;
    if (value.get(object) != simdjson::SUCCESS || object["type"].get(type) != simdjson::SUCCESS)
        return {};
    if (type == "active") {
        Status status{Status::Kind::Active};
        json::Array flags;
        if (object["activeFlags"].get(flags) == simdjson::SUCCESS) {
            for (const json::Element flag : flags) {
                std::string_view text;
                if (flag.get(text) != simdjson::SUCCESS)
                    continue;
                status.waitingOnApproval = status.waitingOnApproval || text == "waitingOnApproval";
                status.waitingOnUserInput = status.waitingOnUserInput || text == "waitingOnUserInput";
            }
        }
        return status;
    }
    if (type == "notLoaded")
        return {Status::Kind::NotLoaded};
    if (type == "systemError")
        return {Status::Kind::SystemError};
    return {};
}

CodexDaemonClient::Status statusMember(const json::Object &object)
{
    json::Element status;
    if (object["status"].get(status) != simdjson::SUCCESS)
        return {};
    return statusOf(status);
}

std::optional<CodexDaemonClient::ThreadInfo> threadOf(const json::Element &value)
{
    json::Object object;
    if (value.get(object) != simdjson::SUCCESS)
        return std::nullopt;
    auto id = stringMember(object, "id");
    if (!id)
        return std::nullopt;
    CodexDaemonClient::ThreadInfo thread;
    thread.id = std::move(*id);
    json::Object source;
    // A null parentThreadId is no string and so counts as absent. For the source object, the mere
    // presence of "subagent" is enough, whatever its value.
    thread.isSubagent = stringMember(object, "parentThreadId").has_value()
        || (object["source"].get(source) == simdjson::SUCCESS && source["subagent"].error() == simdjson::SUCCESS);
    thread.path = stringMember(object, "path");
    thread.cwd = stringMember(object, "cwd");
    thread.status = statusMember(object);
    return thread;
}

std::array<char, 4> randomMask()
{
    const quint32 bits = QRandomGenerator::system()->generate();
    return {char(bits), char(bits >> 8), char(bits >> 16), char(bits >> 24)};
}

} // namespace

CodexDaemonClient::CodexDaemonClient(QString path, std::chrono::milliseconds replyTimeout)
    : m_path(std::move(path)), m_replyTimeout(replyTimeout)
{
}

CodexDaemonClient::~CodexDaemonClient()
{
    stop();
}

void CodexDaemonClient::start()
{
    // Does nothing while a thread runs, and nothing after stop(), because m_stopping stays set.
    std::lock_guard lock(m_runLock);
    if (m_thread.joinable() || m_stopping)
        return;
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "codexDaemon");
        runLoop();
    });
}

void CodexDaemonClient::stop()
{
    std::thread thread;
    {
        // The flag is set under the lock the worker waits with, so the wake-up cannot fall between
        // its test of the flag and its sleep. The handle is moved out so that join() runs without
        // the lock, which the worker needs to leave its wait.
        std::lock_guard lock(m_runLock);
        m_stopping = true;
        thread = std::move(m_thread);
    }
    m_wake.notify_all();
    {
        // A read that waits for the server ends at once.
        std::lock_guard lock(m_socketLock);
        // Only shut down, not closed: the worker still uses the descriptor and closes it itself in
        // closeSocket(). The lock keeps the number from being closed, and perhaps reused, in
        // between.
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
    }
    if (thread.joinable())
        thread.join();
}

std::vector<CodexDaemonClient::ThreadInfo> CodexDaemonClient::threads() const
{
    // Hands out a copy, so the caller can go through it while the worker changes the table. The
    // order is the hash's and means nothing.
    std::lock_guard lock(m_lock);
    return {m_threads.cbegin(), m_threads.cend()};
}

bool CodexDaemonClient::isConnected() const
{
    std::lock_guard lock(m_lock);
    return m_connected;
}

void CodexDaemonClient::runLoop()
{
    auto interval = kFirstRetry;
    while (!m_stopping) {
        const bool good = QFile::exists(m_path) && runSession();
        // A session that got through its handshake resets the wait to kFirstRetry. Failures double
        // it: twice kFirstRetry after the first, four times after the second, and so on up to
        // kLongestRetry.
        const auto wait = good ? kFirstRetry : std::min(kLongestRetry, interval * 2);
        bool tell = false;
        {
            std::lock_guard lock(m_lock);
            // A retry that fails with nothing connected and no threads shown changes nothing for a
            // listener, so it is not reported.
            tell = m_connected || !m_threads.isEmpty();
            m_connected = false;
            m_threads.clear();
            m_unknownIds.clear();
        }
        if (tell)
            changed();
        // m_sleep, when set, takes the place of the timed wait; like it, it answers false to end
        // the loop.
        const bool goOn = m_sleep ? m_sleep(wait) : [&] {
            std::unique_lock lock(m_runLock);
            return !m_wake.wait_for(lock, wait, [this] { return m_stopping.load(); });
        }();
        if (!goOn || m_stopping)
            return;
        interval = wait;
    }
}

bool CodexDaemonClient::runSession()
{
    if (!connectSocket())
        return false;
    {
        std::lock_guard lock(m_lock);
        // Set before the first message is read, so that changes arriving during the handshake or
        // the listing are queued instead of being lost when loadTable() replaces the table.
        m_loading = true;
        m_pending.clear();
    }
    const bool good = upgrade() && initialize();
    if (good) {
        loadTable();
        drainUnknownIds();
        // Each message is followed by a drain because handling one can only queue an unknown id:
        // apply() runs with m_lock held and cannot send a request.
        while (readMessage([this](const Element &message) { handleNotification(message); }))
            drainUnknownIds();
    }
    {
        std::lock_guard lock(m_lock);
        m_loading = false;
        m_pending.clear();
    }
    closeSocket();
    // Tells whether the handshake succeeded, not how the session ended; runLoop() picks the next
    // wait by it.
    return good;
}

bool CodexDaemonClient::connectSocket()
{
    const QByteArray path = QFile::encodeName(m_path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte must stay free for the terminating zero, which the zeroed address supplies. With
    // Linux's 108-byte sun_path, 107 bytes fit and 108 are refused.
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // Only a socket of our own: another user's could answer anything, or listen to what we send.
    struct stat status {};
    // lstat() does not follow links, so a symbolic link at this path is refused even when it leads
    // to a socket.
    if (::lstat(path.constData(), &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != ::getuid())
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(m_replyTimeout).count();
    // Split into whole seconds and the rest: 1500 ms becomes 1 s and 500000 µs. This bounds a
    // blocked send; the wait for replies is bounded by m_deadline in readBytes().
    const timeval sendTimeout{time_t(microseconds / 1000000), suseconds_t(microseconds % 1000000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    int result = -1;
    do
        result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    while (result != 0 && errno == EINTR);
    // The check above looked at the path; this one asks the kernel which user is at the other end
    // of the connection actually made.
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (result != 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peer.uid != ::getuid()) {
        ::close(fd);
        return false;
    }
    std::lock_guard lock(m_socketLock);
    m_fd = fd;
    if (m_stopping) {
        ::shutdown(m_fd, SHUT_RDWR);
        return false;
    }
    return true;
}

void CodexDaemonClient::closeSocket()
{
    {
        std::lock_guard lock(m_socketLock);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // Bytes left from this connection would otherwise be taken for the start of the next one's
    // upgrade reply.
    m_readBuffer.clear();
    m_deadline.reset();
}

bool CodexDaemonClient::sendAll(QByteArrayView bytes)
{
    // send() may take only part of the bytes, so the loop goes on from where it stopped. A send
    // that runs into the timeout returns -1 and fails the whole write.
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL: a server that went away fails the write instead of killing the process.
        const ssize_t count = ::send(m_fd, bytes.data() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        sent += count;
    }
    return true;
}

bool CodexDaemonClient::readBytes()
{
    // Without a deadline the recv() below blocks until data comes, the server closes or stop()
    // shuts the socket down. That is the normal state between notifications.
    if (m_deadline) {
        for (;;) {
            const auto remaining = *m_deadline - Clock::now();
            // Running out of time shuts the socket down, so the session ends instead of going on
            // with a reply still outstanding.
            if (remaining <= Clock::duration::zero()) {
                ::shutdown(m_fd, SHUT_RDWR);
                return false;
            }
            // Rounded up: with 0.4 ms left, rounding down would give poll() a timeout of 0 and
            // make this loop spin until the deadline.
            const auto slice = std::min(std::chrono::ceil<std::chrono::milliseconds>(remaining), kPollSlice);
            pollfd readable{m_fd, POLLIN, 0};
            const int ready = ::poll(&readable, 1, int(slice.count()));
            if (ready > 0)
                break;
            if (ready < 0 && errno != EINTR) {
                ::shutdown(m_fd, SHUT_RDWR);
                return false;
            }
        }
    }
    const qsizetype start = m_readBuffer.size();
    // Grown by a full read and then cut back to what arrived. On an error or at the end of the
    // stream, count is clamped to 0 and the buffer keeps its earlier content.
    m_readBuffer.resize(start + kReadSize);
    ssize_t count = -1;
    do
        count = ::recv(m_fd, m_readBuffer.data() + start, size_t(kReadSize), 0);
    while (count < 0 && errno == EINTR);
    m_readBuffer.resize(start + qMax<ssize_t>(count, 0));
    return count > 0;
}

bool CodexDaemonClient::upgrade()
{
    // One deadline covers the whole exchange, so a server that sends its reply byte by byte gains
    // no extra time.
    m_deadline = Clock::now() + m_replyTimeout;
    QByteArray key(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(key.begin(), key.end());
    const QByteArray request = "GET /rpc HTTP/1.1\r\n"
                               "Host: localhost\r\n"
                               "Upgrade: websocket\r\n"
                               "Connection: Upgrade\r\n"
                               "Sec-WebSocket-Key: "
        + key.toBase64()
        + "\r\n"
          "Sec-WebSocket-Version: 13\r\n"
          "\r\n";
    bool upgraded = false;
    if (sendAll(request)) {
        qsizetype end = -1;
        // The reply may come in pieces, so the buffer is searched again after each read. Once it
        // holds kUpgradeReplyLimit bytes without a blank line, the upgrade fails.
        while ((end = m_readBuffer.indexOf("\r\n\r\n")) < 0 && m_readBuffer.size() < kUpgradeReplyLimit) {
            if (!readBytes())
                break;
        }
        if (end >= 0) {
            upgraded = m_readBuffer.startsWith("HTTP/1.1 101");
            // What follows the blank line is the first frame already.
            m_readBuffer.remove(0, end + 4);
        }
    }
    m_deadline.reset();
    return upgraded;
}

bool CodexDaemonClient::writeFrame(quint8 opcode, QByteArrayView payload)
{
    return sendAll(WebSocketFrames::encode(WebSocketFrames::Opcode(opcode), payload, randomMask()));
}

bool CodexDaemonClient::readMessage(const std::function<void(const Element &)> &use)
{
    // Declared outside the loop because a ping or pong may arrive between two fragments of a
    // message and must not disturb the part already joined.
    QByteArray message;
    for (;;) {
        // The limit is what the earlier fragments left over: after 40 MiB of a message, 24 MiB of
        // the 64 remain for the next frame.
        auto result = WebSocketFrames::read(m_readBuffer, kMessageLimit - quint64(message.size()));
        if (std::holds_alternative<WebSocketFrames::NeedMore>(result)) {
            if (!readBytes())
                return false;
            continue;
        }
        if (std::holds_alternative<WebSocketFrames::Error>(result))
            return false;
        auto &frame = std::get<WebSocketFrames::Frame>(result);
        switch (frame.opcode) {
        case quint8(WebSocketFrames::Opcode::Continuation):
        case quint8(WebSocketFrames::Opcode::Text):
        case quint8(WebSocketFrames::Opcode::Binary): {
            message += frame.payload;
            if (!frame.final)
                continue;
            bool isObject = false;
            json::parse(std::string_view(message.constData(), size_t(message.size())), [&](const Element &root) {
                if (root.is_object()) {
                    isObject = true;
                    // Called while the parsed document is alive. The element and its string views
                    // point into the parser's memory, so use must copy whatever it keeps.
                    use(root);
                }
            });
            // Anything but an object is no JSON-RPC message: dropped, and reading goes on.
            if (isObject)
                return true;
            message.clear();
            continue;
        }
        case quint8(WebSocketFrames::Opcode::Ping):
            if (!writeFrame(quint8(WebSocketFrames::Opcode::Pong), frame.payload))
                return false;
            continue;
        case quint8(WebSocketFrames::Opcode::Pong):
            continue;
        default:
            // A close, or an opcode this protocol does not have: the conversation is over.
            return false;
        }
    }
}

std::optional<qint64> CodexDaemonClient::send(std::string_view method, const Params &params, bool isRequest)
{
    Q_ASSERT_X(isAllowedMethod(method), "CodexDaemonClient", "only reading methods may be sent");
    // The assertion is gone in release builds; this test still keeps any other method from being
    // sent.
    if (!isAllowedMethod(method))
        return std::nullopt;
    JsonWriter writer;
    writer.beginObject().key("method").value(method);
    std::optional<qint64> id;
    if (isRequest) {
        id = m_nextId++;
        writer.key("id").value(*id);
    }
    writer.key("params").beginObject();
    if (params)
        params(writer);
    writer.endObject().endObject();
    if (!writeFrame(quint8(WebSocketFrames::Opcode::Text), writer.bytes()))
        return std::nullopt;
    // A notification has no id, so 0 stands for "sent"; nothing always means that the message did
    // not go out.
    return isRequest ? id : std::optional<qint64>(0);
}

bool CodexDaemonClient::request(std::string_view method, const Params &params,
                                const std::function<void(const Element &)> &onResult)
{
    // Set once for sending and for all messages read until the reply, so a stream of notifications
    // cannot prolong the wait.
    m_deadline = Clock::now() + m_replyTimeout;
    bool answered = false;
    if (const auto id = send(method, params, true)) {
        bool replied = false;
        while (!replied && readMessage([&](const Element &message) {
            double replyId = 0;
            // Reading a double also accepts an integer id, and the comparison is exact up to 2^53.
            // A message with another id or none goes to handleNotification(), which ignores it
            // unless it is a known change.
            if (message["id"].get(replyId) != simdjson::SUCCESS || replyId != double(*id)) {
                handleNotification(message);
                return;
            }
            // Any reply with our id ends the wait. An error reply, or a result that is no object,
            // leaves answered false, but the connection stays usable.
            replied = true;
            json::Element result;
            if (message["result"].get(result) == simdjson::SUCCESS && result.is_object()) {
                answered = true;
                if (onResult)
                    onResult(result);
            }
        })) {
        }
    }
    m_deadline.reset();
    return answered;
}

bool CodexDaemonClient::initialize()
{
    const bool replied = request("initialize", [](JsonWriter &params) {
        params.key("clientInfo").beginObject();
        params.key("name").value("kestrune").key("title").value("Kestrune").key("version").value("1.0");
        params.endObject();
        params.key("capabilities").beginObject().endObject();
    }, {});
    // The notification may follow only once the server has answered the request; either one
    // failing ends the session before the table is loaded.
    return replied && send("initialized", {}, false).has_value();
}

void CodexDaemonClient::loadTable()
{
    std::vector<QString> ids;
    std::optional<QString> cursor;
    bool listed = true;
    do {
        // The cursor is cleared before the request, so a reply without nextCursor ends the paging;
        // page keeps the old value for the parameters.
        const auto page = cursor;
        cursor.reset();
        listed = request("thread/loaded/list", [&](JsonWriter &params) {
            if (page)
                params.key("cursor").value(*page);
        }, [&](const Element &result) {
            json::Array data;
            if (result["data"].get(data) == simdjson::SUCCESS) {
                for (const json::Element item : data) {
                    std::string_view id;
                    json::Object object;
                    // An entry may be the id itself or an object that carries one; anything else
                    // is skipped.
                    if (item.get(id) == simdjson::SUCCESS
                        || (item.get(object) == simdjson::SUCCESS && object["id"].get(id) == simdjson::SUCCESS))
                        ids.push_back(toQString(id));
                }
            }
            std::string_view next;
            if (result["nextCursor"].get(next) == simdjson::SUCCESS)
                cursor = toQString(next);
        });
    } while (listed && cursor && qsizetype(ids.size()) < kListedIdLimit);
    // The limit is tested between pages, so the last page can overshoot: 9990 ids and a page of 50
    // make 10040, cut to 10000 here.
    if (qsizetype(ids.size()) > kListedIdLimit)
        ids.resize(std::size_t(kListedIdLimit));

    Table table;
    // When any page failed, no thread is read and the table in use is left alone, since a partial
    // list would pass for a full one. A single thread that cannot be read is just left out.
    if (listed) {
        for (const QString &id : ids) {
            (void)request("thread/read", [&](JsonWriter &params) {
                params.key("threadId").value(id).key("includeTurns").value(false);
            }, [&](const Element &result) {
                json::Element thread;
                if (result["thread"].get(thread) != simdjson::SUCCESS)
                    return;
                if (auto info = threadOf(thread))
                    table.insert(id, std::move(*info));
            });
        }
    }
    bool tableChanged = listed;
    {
        std::lock_guard lock(m_lock);
        if (listed) {
            m_threads = std::move(table);
            m_connected = true;
        }
        // What the server told while the list was read is newer than the list: it goes on top.
        m_loading = false;
        // apply() stands first in the expression on purpose: the other way round, a true
        // tableChanged would skip it and lose the change.
        for (const Change &change : std::exchange(m_pending, {}))
            tableChanged = apply(change) || tableChanged;
    }
    if (tableChanged)
        changed();
}

void CodexDaemonClient::drainUnknownIds()
{
    for (;;) {
        QString id;
        {
            // The lock is released before the request, because notifications handled during the
            // wait take it again. Ids they queue are picked up by this same loop.
            std::lock_guard lock(m_lock);
            if (m_unknownIds.empty())
                return;
            id = std::move(m_unknownIds.front());
            m_unknownIds.pop_front();
        }
        std::optional<ThreadInfo> found;
        (void)request("thread/read", [&](JsonWriter &params) {
            params.key("threadId").value(id).key("includeTurns").value(false);
        }, [&](const Element &result) {
            json::Element thread;
            if (result["thread"].get(thread) == simdjson::SUCCESS)
                found = threadOf(thread);
        });
        // The id is dropped, not retried; a later status notification for it queues it again.
        if (!found)
            continue;
        {
            std::lock_guard lock(m_lock);
            m_threads.insert(id, std::move(*found));
        }
        changed();
    }
}

// Turns a notification into a change that can be queued or applied at once. A reply, an unknown
// method or a message without the needed id or thread gives nothing.
std::optional<CodexDaemonClient::Change> CodexDaemonClient::changeOf(const Element &message)
{
    std::string_view method;
    json::Object params;
    if (message["method"].get(method) != simdjson::SUCCESS || message["params"].get(params) != simdjson::SUCCESS)
        return std::nullopt;
    if (method == "thread/status/changed") {
        auto id = stringMember(params, "threadId");
        if (!id)
            return std::nullopt;
        return Change{Change::Kind::Status, std::move(*id), statusMember(params), {}};
    }
    if (method == "thread/started") {
        json::Element value;
        std::optional<ThreadInfo> thread;
        if (params["thread"].get(value) == simdjson::SUCCESS)
            thread = threadOf(value);
        if (!thread)
            return std::nullopt;
        return Change{Change::Kind::Started, thread->id, {}, std::move(*thread)};
    }
    if (method == "thread/closed") {
        auto id = stringMember(params, "threadId");
        if (!id)
            return std::nullopt;
        return Change{Change::Kind::Closed, std::move(*id), {}, {}};
    }
    return std::nullopt;
}

void CodexDaemonClient::handleNotification(const Element &message)
{
    auto change = changeOf(message);
    if (!change)
        return;
    bool tableChanged = false;
    {
        std::lock_guard lock(m_lock);
        if (m_loading) {
            // Past the limit, further changes are dropped until the table is loaded.
            if (m_pending.size() < kPendingLimit)
                m_pending.push_back(std::move(*change));
            return;
        }
        tableChanged = apply(*change);
    }
    if (tableChanged)
        changed();
}

// The caller holds m_lock. The result says whether the table was written to, even with an equal
// status, so that the caller can report it after letting go of the lock.
bool CodexDaemonClient::apply(const Change &change)
{
    switch (change.kind) {
    case Change::Kind::Status: {
        const auto found = m_threads.find(change.id);
        if (found != m_threads.end()) {
            found->status = change.status;
            return true;
        }
        // The notification carries only an id and a status, too little for an entry, so the id is
        // queued once for drainUnknownIds() to read. The table is still unchanged, hence false.
        if (m_unknownIds.size() < kUnknownIdLimit
            && std::find(m_unknownIds.begin(), m_unknownIds.end(), change.id) == m_unknownIds.end())
            m_unknownIds.push_back(change.id);
        return false;
    }
    case Change::Kind::Started:
        // A full table refuses new ids but still replaces entries it already has.
        if (m_threads.size() >= kThreadLimit && !m_threads.contains(change.id))
            return false;
        m_threads.insert(change.id, change.thread);
        return true;
    case Change::Kind::Closed:
        return m_threads.remove(change.id) > 0;
    }
    return false;
}

void CodexDaemonClient::changed()
{
    // Runs on the worker thread, and each caller has released m_lock by then, so the callback may
    // call threads() or isConnected() without a deadlock.
    if (onChange)
        onChange();
}

} // namespace kestrune
