/*
 * Runs CodexDaemonClient against a scripted server on a unix socket, and tests WebSocketFrames
 * separately on plain byte buffers. ScriptedServer accepts one connection per script on its own
 * thread and hands it to the script as a Peer, which answers the upgrade, the initialize request
 * and then the thread lists and reads. Server frames are put together by hand, so that scripts can
 * also send fragmented, malformed or oversized ones. What a script recorded may be read only after
 * finish() has joined the server's thread, and a script that waits for the close ends only when
 * the client hangs up.
 */
#include "live/codex_daemon_client.h"

#include "live/web_socket_frames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using Status = CodexDaemonClient::Status;
using Frames = WebSocketFrames::ReadResult;

// A server frame: unmasked, with the given first byte (final bit and opcode) and any announced length.
QByteArray serverFrame(quint8 first, const QByteArray &payload, std::optional<quint64> announced = std::nullopt)
{
    QByteArray frame(1, char(first));
    // An announced length replaces the real one in the header only, so a test can claim a huge
    // frame without sending its bytes.
    const quint64 length = announced.value_or(quint64(payload.size()));
    if (length < 126) {
        frame.append(char(length));
    } else if (length <= 0xffff && !announced) {
        // Lengths go high byte first. 200 is sent as 126, 0, 200, since the cast to char keeps the
        // low eight bits. An announced length of 126 or more takes the eight-byte form below, even
        // where two bytes would do.
        frame.append(char(126)).append(char(length >> 8)).append(char(length));
    } else {
        frame.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char(length >> shift));
    }
    return frame + payload;
}

QByteArray text(const QJsonObject &object)
{
    // 0x81 is the final bit plus the text opcode, so the message is complete in one frame.
    return serverFrame(0x81, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QByteArray reply(qint64 id, const QJsonValue &result)
{
    return text({{"id", id}, {"result", result}});
}

QJsonObject thread(const QString &id, const QJsonValue &status = QJsonObject{{"type", "idle"}})
{
    // Path and folder follow from the id: "a" gives rollout-a.jsonl and /work/a, which lets tests
    // check the values without repeating them here.
    return {{"id", id}, {"path", "/home/u/.codex/sessions/rollout-" + id + ".jsonl"}, {"cwd", "/work/" + id},
            {"source", "cli"}, {"status", status}};
}

QByteArray statusChanged(const QString &id, const QJsonValue &status)
{
    // A notification has no id, so it cannot be taken for the answer to a pending request, even
    // when it arrives before that answer.
    return text({{"method", "thread/status/changed"}, {"params", QJsonObject{{"threadId", id}, {"status", status}}}});
}

// The blank line at the end closes the HTTP header. Bytes sent after it in the same packet are
// already frames.
const QByteArray kSwitching = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// The server's side of one connection.
class Peer {
public:
    // The descriptor stays with ScriptedServer, which closes it after the script returns.
    explicit Peer(int fd) : m_fd(fd) {}

    // MSG_NOSIGNAL makes a write to a client that has left fail quietly; otherwise SIGPIPE would
    // end the whole test process. The result is dropped, because the script notices the hang-up at
    // its next read.
    void write(const QByteArray &bytes) { (void)!::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL); }

    QByteArray readUpgradeRequest()
    {
        while (!m_buffer.contains("\r\n\r\n") && fill()) {
        }
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        // The 4 keeps the blank line with the request. Anything received behind it stays in
        // m_buffer for readFrame.
        const QByteArray request = m_buffer.left(end + 4);
        m_buffer.remove(0, end + 4);
        return request;
    }

    // The next frame from the client, with whether it came masked; none once the client is gone.
    std::optional<std::pair<WebSocketFrames::Frame, bool>> readFrame()
    {
        for (;;) {
            // The mask bit is the top bit of the second byte and has to be looked at before the
            // read, which takes the frame out of the buffer. With fewer than two bytes the read
            // asks for more, and the loop looks again.
            const bool masked = m_buffer.size() >= 2 && (quint8(m_buffer[1]) & 0x80);
            // The allowance is far above anything the client sends here, so its frames are not
            // refused for their length.
            auto result = WebSocketFrames::read(m_buffer, quint64(1) << 40);
            if (auto *frame = std::get_if<WebSocketFrames::Frame>(&result))
                return std::pair{std::move(*frame), masked};
            // Only an incomplete frame gets as far as fill(), which blocks for more bytes. An
            // error ends the reading at once.
            if (std::holds_alternative<WebSocketFrames::Error>(result) || !fill())
                return std::nullopt;
        }
    }

    // The next JSON-RPC message from the client; every one is recorded.
    QJsonObject readMessage()
    {
        // A client that has gone yields an empty object and records nothing.
        const auto frame = readFrame();
        if (!frame)
            return {};
        // EXPECT and not ASSERT, as ASSERT can only be used in a function that returns void.
        EXPECT_TRUE(frame->second) << "client frames are masked";
        const QJsonObject message = QJsonDocument::fromJson(frame->first.payload).object();
        messages.push_back(message);
        return message;
    }

    // Handshake and initialisation as a real server answers them.
    void greet()
    {
        readUpgradeRequest();
        write(kSwitching);
        const QJsonObject initialize = readMessage();
        // The id is copied from the request because ids keep growing across connections: on a
        // second connection, initialize does not have id 1.
        write(reply(initialize.value("id").toInteger(), QJsonObject{{"userAgent", "codex"}}));
        readMessage(); // "initialized"
    }

    // Answers the list requests page by page, then one read request per listed id (a thread it does not
    // know gets an error). between(i) runs before the answer to the i-th request.
    void serveTable(const std::vector<QJsonArray> &pages, const QHash<QString, QJsonObject> &threads,
                    const std::function<void(int)> &between = {})
    {
        // The number of requests must be known beforehand, or the loop would wait for one that
        // never comes. A text or an object with an id counts as one, anything else as none: the
        // pages [a, {id: b}, 5] and [c] list three ids, which makes 2 + 3 = 5 requests.
        int listed = 0;
        for (const QJsonArray &page : pages) {
            for (const QJsonValue &item : page)
                listed += item.isString() || item.toObject().contains("id");
        }
        const int requests = int(pages.size()) + listed;
        for (int i = 0; i < requests; ++i) {
            const QJsonObject message = readMessage();
            const qint64 id = message.value("id").toInteger();
            if (between)
                between(i);
            if (message.value("method") == "thread/loaded/list") {
                // The cursor is the page's index as text. A request without one fails to convert
                // and gives 0, the first page.
                const int page = message.value("params").toObject().value("cursor").toString().toInt();
                QJsonObject result{{"data", pages.at(size_t(page))}};
                // The last page has no nextCursor, which ends the paging. Of two pages, the first
                // answers with "1" and the second with none.
                if (size_t(page + 1) < pages.size())
                    result.insert("nextCursor", QString::number(page + 1));
                write(reply(id, result));
            } else {
                answerRead(message, threads);
            }
        }
    }

    void answerRead(const QJsonObject &message, const QHash<QString, QJsonObject> &threads)
    {
        const qint64 id = message.value("id").toInteger();
        // Everything that is not a list request ends up here, so this also catches a method the
        // script did not expect.
        EXPECT_EQ(message.value("method"), "thread/read");
        // A missing includeTurns is undefined, which does not equal false, so the client has to
        // send it explicitly.
        EXPECT_EQ(message.value("params").toObject().value("includeTurns"), false);
        const QString threadId = message.value("params").toObject().value("threadId").toString();
        if (threads.contains(threadId))
            write(reply(id, QJsonObject{{"thread", threads.value(threadId)}}));
        else
            write(text({{"id", id}, {"error", QJsonObject{{"code", -32600}, {"message", "no such thread"}}}}));
    }

    // Waits until the client closes its end.
    void waitForClose()
    {
        // What still arrives is buffered but not parsed, so it does not appear in messages.
        while (fill()) {
        }
    }

    std::vector<QJsonObject> messages;

private:
    bool fill()
    {
        char chunk[65536];
        // Blocks until bytes arrive. A count of 0 is the client's orderly end; that and an error
        // both count as the client being gone.
        const ssize_t count = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (count <= 0)
            return false;
        // Appending lets a frame that was split over several receives become whole.
        m_buffer.append(chunk, count);
        return true;
    }

    int m_fd;
    QByteArray m_buffer;
};

// A unix socket that serves one scripted connection after another, each on the server's thread.
class ScriptedServer {
public:
    explicit ScriptedServer(const QString &path, std::vector<std::function<void(Peer &)>> scripts)
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
        // Binding and listening happen before the thread starts, so a client created right after
        // the server can connect at once and waits in the backlog until accept.
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(m_listener, 4) != 0)
            return;
        // The scripts are moved into the thread and so outlive the constructor's argument. What
        // they capture by reference must live until finish() returns.
        m_thread = std::thread([this, scripts = std::move(scripts)] {
            for (const auto &script : scripts) {
                const int fd = ::accept(m_listener, nullptr, nullptr);
                if (fd < 0)
                    return;
                Peer peer(fd);
                script(peer);
                messages.insert(messages.end(), peer.messages.begin(), peer.messages.end());
                ::close(fd);
            }
            // Nobody listens any more, but the file stays: a stale socket.
            ::close(m_listener);
            // Tells finish() that the listener is closed already, so that the descriptor is not
            // closed twice.
            m_listener = -1;
        });
    }
    // A std::thread destroyed while still joinable would terminate the program, so the destructor
    // joins as well. After an explicit finish() this does nothing.
    ~ScriptedServer() { finish(); }

    // Waits until every script ran.
    void finish()
    {
        // Joining waits for every script, so each one needs a client that connects, and one that
        // hangs up if the script waits for that.
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
    }

    // Written on the server's thread without a lock. The join in finish() is what makes it
    // readable for the test.
    std::vector<QJsonObject> messages;

private:
    int m_listener = -1;
    std::thread m_thread;
};

std::vector<qint64> requestIds(const std::vector<QJsonObject> &messages)
{
    std::vector<qint64> ids;
    for (const auto &message : messages) {
        // Notifications such as "initialized" have no id and are left out, so the result is the
        // sequence of requests alone.
        if (message.contains("id"))
            ids.push_back(message.value("id").toInteger());
    }
    return ids;
}

class CodexDaemonClientTest : public ::testing::Test {
protected:
    QTemporaryDir m_folder;
    // Its initialiser uses m_folder, which therefore has to be declared first.
    QString m_path = m_folder.filePath(QStringLiteral("control.sock"));
};

TEST(WebSocketFrames, EncodesMaskedFramesOfEveryLengthForm)
{
    // The lengths lie at the edges of the header forms: 125 is the last to fit one byte, 126 and
    // 65535 take two more, and 65536 needs eight.
    for (const qsizetype length : {0, 125, 126, 65535, 65536}) {
        SCOPED_TRACE(length);
        QByteArray payload(length, 'p');
        // Two of the mask bytes have their top bit set and two do not, so treating them as signed
        // by mistake would show in the payload.
        QByteArray frame = WebSocketFrames::encode(WebSocketFrames::Opcode::Text, payload, {'\x01', '\x7f', '\x80', '\xff'});
        EXPECT_EQ(quint8(frame[0]), 0x81);
        EXPECT_TRUE(quint8(frame[1]) & 0x80);
        // The allowance is exactly the payload's length, the least that must still be accepted.
        auto read = WebSocketFrames::read(frame, quint64(length));
        ASSERT_TRUE(std::holds_alternative<WebSocketFrames::Frame>(read));
        EXPECT_EQ(std::get<WebSocketFrames::Frame>(read).payload, payload);
        EXPECT_TRUE(frame.isEmpty());
    }
}

TEST(WebSocketFrames, RefusesWhatCannotBeRead)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        quint64 allowance;
        int expected; // 0 frame, 1 more needed, 2 error
        std::optional<WebSocketFrames::Error> error;
    };
    // The explicit size 3 keeps the zero byte, where a plain literal would stop. 0x7e announces
    // two length bytes and only one is there. left(4) cuts the last byte from a frame of five.
    // 0x09 is a ping without the final bit, and a control frame may hold at most 125 bytes, so 126
    // are too many.
    const Case cases[] = {
        {"one byte", QByteArray("\x81"), 100, 1, {}},
        {"half an extended length", QByteArray("\x81\x7e\x00", 3), 1000, 1, {}},
        {"payload still coming", serverFrame(0x81, "abc").left(4), 100, 1, {}},
        {"64-bit length with the top bit", serverFrame(0x81, {}, quint64(1) << 63), quint64(64) << 20, 2,
         WebSocketFrames::Error::TooLong},
        {"longer than the message may be", serverFrame(0x81, QByteArray(200, 'x')), 100, 2, WebSocketFrames::Error::TooLong},
        {"fragmented ping", serverFrame(0x09, "abc"), 100, 2, WebSocketFrames::Error::Malformed},
        {"long ping", serverFrame(0x89, QByteArray(126, 'x')), 1000, 2, WebSocketFrames::Error::Malformed},
        {"exactly the allowance", serverFrame(0x81, QByteArray(100, 'x')), 100, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray buffer = c.bytes;
        const auto result = WebSocketFrames::read(buffer, c.allowance);
        // The expected number is the position of the alternative in the ReadResult variant, so the
        // table depends on the order of those alternatives.
        EXPECT_EQ(int(result.index()), c.expected);
        if (c.error) {
            EXPECT_EQ(std::get<WebSocketFrames::Error>(result), *c.error);
        }
        if (c.expected == 1) {
            EXPECT_EQ(buffer, c.bytes) << "nothing taken until the frame is whole";
        }
    }
}

TEST_F(CodexDaemonClientTest, LoadsTheTableAndFollowsTheServer)
{
    // These are declared before the server because its thread writes to them; they must outlive
    // it.
    std::optional<std::pair<WebSocketFrames::Frame, bool>> pong;
    QByteArray upgradeRequest;
    QJsonObject initialize;
    ScriptedServer server(m_path, {[&](Peer &peer) {
        upgradeRequest = peer.readUpgradeRequest();
        // The reply to the first request travels in one packet with the upgrade's answer.
        peer.write(kSwitching + reply(1, QJsonObject{}));
        initialize = peer.readMessage();
        peer.readMessage(); // "initialized"
        // Two pages, ids as texts and as objects; the read of b fails.
        peer.serveTable({QJsonArray{"a", QJsonObject{{"id", "b"}}, 5}, QJsonArray{"c"}},
                        {{"a", thread("a")}, {"c", thread("c", QJsonObject{{"type", "active"}})}});
        // A ping is answered at once, with its payload.
        peer.write(serverFrame(0x89, "abc"));
        // readFrame instead of readMessage, as a pong is not JSON: this way its opcode and mask
        // can be checked and it stays out of messages.
        pong = peer.readFrame();
        // One message in three fragments.
        const QByteArray change = QJsonDocument(QJsonObject{
            {"method", "thread/status/changed"},
            {"params", QJsonObject{{"threadId", "a"},
                                   {"status", QJsonObject{{"type", "active"}, {"activeFlags", QJsonArray{"waitingOnUserInput"}}}}}}})
                                      .toJson(QJsonDocument::Compact);
        // 0x01 opens a text message without the final bit, 0x00 continues it and 0x80 ends it. The
        // cuts after 10 and 20 bytes ignore the JSON's structure, so only the joined text can be
        // parsed.
        peer.write(serverFrame(0x01, change.left(10)) + serverFrame(0x00, change.mid(10, 10)) + serverFrame(0x80, change.mid(20)));
        // Closing a thread it does not have changes nothing; what is not an object is dropped.
        peer.write(text({{"method", "thread/closed"}, {"params", QJsonObject{{"threadId", "zzz"}}}}));
        peer.write(serverFrame(0x81, "[1,2]"));
        // A status for a thread it has not seen makes it read that thread.
        peer.write(statusChanged("d", QJsonObject{{"type", "systemError"}}));
        peer.answerRead(peer.readMessage(), {{"d", thread("d", QJsonObject{{"type", "systemError"}})}});
        // A frame that announces more than any message may hold ends the conversation.
        peer.write(serverFrame(0x81, {}, quint64(1) << 63));
        // No close frame was sent, so this returns only because the client hangs up by itself.
        peer.waitForClose();
    }});
    CodexDaemonClient client(m_path, 10s);
    int changes = 0;
    client.onChange = [&] { ++changes; };
    // True although the session ends on a bad frame, because the table had been loaded by then.
    // The sessions that return false in these tests fail before that.
    EXPECT_TRUE(client.runSession());
    server.finish();

    EXPECT_TRUE(upgradeRequest.startsWith("GET /rpc HTTP/1.1\r\n"));
    EXPECT_TRUE(upgradeRequest.contains("\r\nUpgrade: websocket\r\n"));
    EXPECT_TRUE(upgradeRequest.contains("\r\nSec-WebSocket-Version: 13\r\n"));
    // 21 is the length of the searched text including its line break, so keyAt is the key's first
    // character. The key runs up to the next carriage return and must decode to 16 bytes.
    const qsizetype keyAt = upgradeRequest.indexOf("\r\nSec-WebSocket-Key: ") + 21;
    EXPECT_EQ(QByteArray::fromBase64(upgradeRequest.mid(keyAt, upgradeRequest.indexOf('\r', keyAt) - keyAt)).size(), 16);
    EXPECT_EQ(initialize.value("method"), "initialize");
    EXPECT_EQ(initialize.value("params").toObject().value("clientInfo").toObject().value("name"), "kestrune");
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->first.opcode, 10);
    EXPECT_EQ(pong->first.payload, "abc");
    EXPECT_TRUE(pong->second) << "masked";

    auto threads = client.threads();
    // Sorted so that the checks by index do not depend on the order in which the client keeps its
    // threads.
    std::sort(threads.begin(), threads.end(), [](const auto &x, const auto &y) { return x.id < y.id; });
    // Of the ids a, b, c and d, b is missing because its read got an error. The 5 in the list was
    // no id and led to no request.
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads[0].id, "a");
    EXPECT_EQ(threads[0].status, (Status{Status::Kind::Active, false, true}));
    EXPECT_EQ(threads[0].path, "/home/u/.codex/sessions/rollout-a.jsonl");
    EXPECT_EQ(threads[0].cwd, "/work/a");
    EXPECT_FALSE(threads[0].isSubagent) << "a source that is a text names no sub-agent";
    EXPECT_EQ(threads[1].id, "c");
    EXPECT_EQ(threads[2].id, "d");
    EXPECT_EQ(threads[2].status.kind, Status::Kind::SystemError);
    // runSession leaves the table and this flag as they were, so both can be checked after it
    // returns. Under runLoop the table is already empty by the next wait.
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(changes, 3) << "the table, a's status and d";
    // Every request has the next id: initialize, two lists, three reads, the read of d.
    EXPECT_EQ(requestIds(server.messages), (std::vector<qint64>{1, 2, 3, 4, 5, 6, 7}));
    QStringList methods;
    for (const auto &message : server.messages)
        methods.append(message.value("method").toString());
    EXPECT_EQ(methods, QStringList({"initialize", "initialized", "thread/loaded/list", "thread/loaded/list", "thread/read",
                                    "thread/read", "thread/read", "thread/read"}));
}

TEST_F(CodexDaemonClientTest, ConvertsThreadsAndStatuses)
{
    // The presence of the subagent key is enough, even with null as its value. In s2 the parent's
    // id marks the sub-agent, and a path that is not a text counts as none.
    const QJsonObject subagentSource = {{"id", "s1"}, {"source", QJsonObject{{"subagent", QJsonValue::Null}}}};
    const QJsonObject withParent = {{"id", "s2"}, {"parentThreadId", "p"}, {"path", 5}};
    // Each status gets its index as the thread's id. In 1 the flags are no array and so none is
    // set; 3 has no type and 4 is no object, and both are read as idle.
    const QJsonArray statuses = {
        QJsonObject{{"type", "active"}, {"activeFlags", QJsonArray{"waitingOnApproval", "waitingOnUserInput"}}},
        QJsonObject{{"type", "active"}, {"activeFlags", "waitingOnApproval"}},
        QJsonObject{{"type", "notLoaded"}},
        QJsonObject{{"activeFlags", QJsonArray{}}},
        "active",
    };
    QHash<QString, QJsonObject> threads{{"s1", subagentSource}, {"s2", withParent}};
    QJsonArray ids{"s1", "s2"};
    for (int i = 0; i < statuses.size(); ++i) {
        threads.insert(QString::number(i), thread(QString::number(i), statuses[i]));
        ids.append(QString::number(i));
    }
    ScriptedServer server(m_path, {[&](Peer &peer) {
        peer.greet();
        peer.serveTable({ids}, threads);
        // 0x88 is a close frame, here without a payload. It ends the session from the server's
        // side, and the client then closes the socket.
        peer.write(serverFrame(0x88, {}));
        peer.waitForClose();
    }});
    CodexDaemonClient client(m_path, 10s);
    EXPECT_TRUE(client.runSession());
    server.finish();
    QHash<QString, CodexDaemonClient::ThreadInfo> byId;
    for (const auto &info : client.threads())
        byId.insert(info.id, info);
    EXPECT_TRUE(byId.value("s1").isSubagent);
    EXPECT_TRUE(byId.value("s2").isSubagent);
    EXPECT_EQ(byId.value("s2").path, std::nullopt);
    EXPECT_EQ(byId.value("0").status, (Status{Status::Kind::Active, true, true}));
    EXPECT_EQ(byId.value("1").status, (Status{Status::Kind::Active, false, false}));
    EXPECT_EQ(byId.value("2").status.kind, Status::Kind::NotLoaded);
    EXPECT_EQ(byId.value("3").status.kind, Status::Kind::Idle);
    EXPECT_EQ(byId.value("4").status.kind, Status::Kind::Idle);
}

TEST_F(CodexDaemonClientTest, KeepsWhatTheServerToldWhileTheListLoaded)
{
    ScriptedServer server(m_path, {[&](Peer &peer) {
        peer.greet();
        peer.serveTable({QJsonArray{"a", "b", "c"}}, {{"a", thread("a")}, {"b", thread("b")}, {"c", thread("c")}},
                        [&](int request) {
                            // Request 0 is the list and request 1 the first read, so the messages
                            // below go out after the list's answer and before that of any read.
                            if (request != 1)
                                return;
                            // Between the list and the reads: newer than what the reads will say.
                            peer.write(text({{"method", "thread/started"}, {"params", QJsonObject{{"thread", thread("late")}}}}));
                            // The read of a is still answered with a thread, which must not bring
                            // it back.
                            peer.write(text({{"method", "thread/closed"}, {"params", QJsonObject{{"threadId", "a"}}}}));
                            // The read of c will say idle, and the status sent here has to outlast
                            // it.
                            peer.write(statusChanged("c", QJsonObject{{"type", "active"}}));
                            peer.write(statusChanged("ghost", QJsonObject{{"type", "active"}}));
                        });
        // The unknown thread is asked about at once.
        peer.answerRead(peer.readMessage(), {});
        peer.write(serverFrame(0x88, {}));
        peer.waitForClose();
    }});
    CodexDaemonClient client(m_path, 10s);
    EXPECT_TRUE(client.runSession());
    server.finish();
    QHash<QString, Status> statuses;
    for (const auto &info : client.threads())
        statuses.insert(info.id, info.status);
    // These are b, c and late.
    EXPECT_EQ(statuses.keys().size(), 3);
    EXPECT_FALSE(statuses.contains("a"));
    EXPECT_TRUE(statuses.contains("late"));
    EXPECT_EQ(statuses.value("c").kind, Status::Kind::Active);
    EXPECT_EQ(server.messages.back().value("params").toObject().value("threadId"), "ghost");
}

TEST_F(CodexDaemonClientTest, HoldsNoMoreThreadsThanItsLimit)
{
    // "first" takes one place, so one less than the limit of the announced threads fits and the
    // other 51 are dropped.
    constexpr qsizetype kAnnounced = CodexDaemonClient::kThreadLimit + 50;
    ScriptedServer server(m_path, {[&](Peer &peer) {
        peer.greet();
        peer.serveTable({QJsonArray{"first"}}, {{"first", thread("first")}});
        QByteArray burst;
        for (qsizetype number = 0; number < kAnnounced; ++number)
            burst += text({{"method", "thread/started"}, {"params", QJsonObject{{"thread", thread(QString::number(number))}}}});
        // A thread it holds still changes once the table is full.
        burst += text({{"method", "thread/started"},
                       {"params", QJsonObject{{"thread", thread("first", QJsonObject{{"type", "active"}})}}}});
        // The close frame comes last, so the client has to work through the whole burst before the
        // session ends.
        peer.write(burst + serverFrame(0x88, {}));
        peer.waitForClose();
    }});
    CodexDaemonClient client(m_path, 10s);
    EXPECT_TRUE(client.runSession());
    server.finish();
    const auto threads = client.threads();
    EXPECT_EQ(qsizetype(threads.size()), CodexDaemonClient::kThreadLimit);
    const auto first = std::find_if(threads.begin(), threads.end(), [](const auto &info) { return info.id == "first"; });
    // Also shows that a full table turns new threads away and does not push out an old one.
    ASSERT_NE(first, threads.end());
    EXPECT_EQ(first->status.kind, Status::Kind::Active);
}

TEST_F(CodexDaemonClientTest, FailsWithoutAProperServer)
{
    struct Case {
        const char *name;
        std::function<void(Peer &)> script;
    };
    const Case cases[] = {
        {"refused upgrade", [](Peer &peer) {
             peer.readUpgradeRequest();
             peer.write("HTTP/1.1 400 Bad Request\r\n\r\n");
         }},
        {"no blank line in 16 KiB", [](Peer &peer) {
             peer.readUpgradeRequest();
             // 17000 bytes without a blank line go past the 16384 the client is willing to read.
             peer.write("HTTP/1.1 101 Switching Protocols\r\n" + QByteArray(17000, 'x'));
             peer.waitForClose();
         }},
        {"closed before the reply", [](Peer &peer) { peer.readUpgradeRequest(); }},
        {"an error for initialize", [](Peer &peer) {
             peer.readUpgradeRequest();
             peer.write(kSwitching);
             const auto request = peer.readMessage();
             peer.write(text({{"id", request.value("id")}, {"error", QJsonObject{{"code", 1}}}}));
             peer.waitForClose();
         }},
        {"no answer in time", [](Peer &peer) {
             peer.readUpgradeRequest();
             peer.waitForClose();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous server leaves its socket file behind, and bind fails on a path that exists.
        QFile::remove(m_path);
        ScriptedServer server(m_path, {c.script});
        // The wait is short because the case without an answer has to sit it out in full.
        CodexDaemonClient client(m_path, 300ms);
        EXPECT_FALSE(client.runSession());
    }
    // A stale socket file, and a file that is no socket.
    QFile::remove(m_path);
    { ScriptedServer closed(m_path, {}); }
    // The server above had no scripts: its thread closed the listener at once and was joined at
    // the end of the block. The file is there, but nobody accepts.
    CodexDaemonClient stale(m_path, 300ms);
    EXPECT_FALSE(stale.runSession());
    QFile::remove(m_path);
    QFile(m_path).open(QIODevice::WriteOnly);
    EXPECT_FALSE(stale.runSession());
}

TEST_F(CodexDaemonClientTest, BacksOffAndStartsOverAfterAGoodSession)
{
    {
        CodexDaemonClient client(m_folder.filePath(QStringLiteral("missing.sock")), 1s);
        std::vector<qint64> waits;
        // Replaces the real sleep, so the test takes no time. Returning false ends runLoop, here
        // on the seventh wait.
        client.setSleep([&](std::chrono::milliseconds wait) {
            waits.push_back(wait.count() / 1000);
            return waits.size() < 7;
        });
        int changes = 0;
        client.onChange = [&] { ++changes; };
        client.runLoop();
        // Each failure doubles the wait before it is used, so the first is already 4, and what
        // would be 64 is held at 60.
        EXPECT_EQ(waits, (std::vector<qint64>{4, 8, 16, 32, 60, 60, 60}));
        EXPECT_EQ(changes, 0);
    }

    ScriptedServer server(m_path, {[&](Peer &peer) {
        peer.greet();
        peer.serveTable({QJsonArray{"a"}}, {{"a", thread("a")}});
        peer.write(serverFrame(0x88, {}));
        peer.waitForClose();
    }});
    CodexDaemonClient client(m_path, 1s);
    std::vector<qint64> waits;
    std::vector<std::size_t> sizes;
    client.setSleep([&](std::chrono::milliseconds wait) {
        waits.push_back(wait.count() / 1000);
        // Taken during the wait, so it shows what a caller sees between two sessions.
        sizes.push_back(client.threads().size());
        // The client has hung up by the first wait, so the script is done and the join returns.
        // The next two attempts then find no listener.
        if (waits.size() == 1)
            server.finish(); // the file stays, nobody listens
        return waits.size() < 3;
    });
    int changes = 0;
    client.onChange = [&] { ++changes; };
    client.runLoop();
    // A good session resets the wait to 2, and the two failures after it double it to 4 and 8.
    EXPECT_EQ(waits, (std::vector<qint64>{2, 4, 8}));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 0, 0})) << "the table is emptied when the session ends";
    EXPECT_EQ(changes, 2) << "the table loaded, then emptied";
    EXPECT_FALSE(client.isConnected());
}

TEST_F(CodexDaemonClientTest, RequestIdsGrowAcrossConnectionsAndStopEndsAWait)
{
    ScriptedServer server(m_path, {[&](Peer &peer) {
                                       peer.greet();
                                       peer.serveTable({QJsonArray{}}, {});
                                       peer.write(serverFrame(0x88, {}));
                                       peer.waitForClose();
                                   },
                                   [&](Peer &peer) {
                                       peer.greet();
                                       peer.serveTable({QJsonArray{}}, {});
                                       // Listens until the client is stopped.
                                       peer.waitForClose();
                                   }});
    CodexDaemonClient client(m_path, 10s);
    // Does not wait at all, and true keeps the loop going, so the client reconnects at once.
    client.setSleep([](std::chrono::milliseconds) { return true; });
    // Atomic because start() runs the sessions beside this thread, which watches the count.
    std::atomic<int> changes = 0;
    client.onChange = [&] { ++changes; };
    client.start();
    // The first session accounts for two changes, the table loaded and then emptied. The third is
    // the table of the second session, so the client is connected again when it is stopped.
    while (changes < 3)
        std::this_thread::sleep_for(10ms);
    // Has to come before finish(): the second script ends only when the client closes, and the
    // join would wait for it.
    client.stop();
    server.finish();
    // Each connection sends initialize and one list request, and an empty list leads to no reads.
    // The second connection goes on with 3 instead of starting again at 1.
    EXPECT_EQ(requestIds(server.messages), (std::vector<qint64>{1, 2, 3, 4}));
}

} // namespace
} // namespace kestrune
