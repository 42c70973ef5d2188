#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <variant>

namespace kestrune {

// The framing of WebSocket messages (RFC 6455) that a client needs: masked frames out, frames of any size
// the message may still take in. Thread: any (plain functions).
namespace WebSocketFrames {

enum class Opcode : quint8 { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// One final frame as a client sends it: masked with the four given bytes.
[[nodiscard]] QByteArray encode(Opcode opcode, QByteArrayView payload, std::array<char, 4> mask);

struct Frame {
    bool final = false;
    quint8 opcode = 0;
    QByteArray payload; // unmasked
};
struct NeedMore {};
enum class Error {
    TooLong,   // the payload is longer than the message may still take
    Malformed, // a control frame that is fragmented or longer than 125 bytes
};

using ReadResult = std::variant<Frame, NeedMore, Error>;

// Takes the first frame off the front of buffer when it is all there. allowance is how many payload bytes
// the message being read may still take; the length is checked before any payload is awaited, so a frame
// that announces too much is refused at once.
[[nodiscard]] ReadResult read(QByteArray &buffer, quint64 allowance);

} // namespace WebSocketFrames
} // namespace kestrune
