/*
 * Turns payloads into masked, final frames and cuts received bytes back into frames. Reading keeps
 * no state between calls: an incomplete frame stays in the caller's buffer, and the next call
 * parses its header again from the front. Masking is an XOR with four repeating bytes, so the same
 * step also unmasks.
 */
#include "live/web_socket_frames.h"

namespace kestrune::WebSocketFrames {

namespace {

constexpr quint64 kControlPayloadLimit = 125;

quint64 bigEndian(const char *bytes, int count)
{
    quint64 value = 0;
    // Without the cast to quint8, a byte such as 0x80 would be negative where char is signed and
    // would set all the higher bits.
    for (int i = 0; i < count; ++i)
        value = (value << 8) | quint8(bytes[i]);
    return value;
}

} // namespace

QByteArray encode(Opcode opcode, QByteArrayView payload, std::array<char, 4> mask)
{
    QByteArray frame;
    // 14 is the largest header: 2 fixed bytes, 8 of extended length and 4 of mask.
    frame.reserve(payload.size() + 14);
    frame.append(char(0x80 | quint8(opcode)));
    const quint64 length = quint64(payload.size());
    if (length < 126) {
        frame.append(char(0x80 | length));
    } else if (length <= 0xffff) {
        // A length of 300 goes out as 0xfe, 0x01, 0x2c.
        frame.append(char(0x80 | 126));
        frame.append(char(length >> 8));
        frame.append(char(length));
    } else {
        frame.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char(length >> shift));
    }
    frame.append(mask.data(), 4);
    const qsizetype start = frame.size();
    frame.append(payload);
    char *data = frame.data() + start;
    for (qsizetype i = 0; i < payload.size(); ++i)
        data[i] = char(data[i] ^ mask[size_t(i % 4)]);
    return frame;
}

ReadResult read(QByteArray &buffer, quint64 allowance)
{
    if (buffer.size() < 2)
        return NeedMore{};
    const auto first = quint8(buffer[0]);
    const auto second = quint8(buffer[1]);
    const bool final = first & 0x80;
    const quint8 opcode = first & 0x0f;
    const bool masked = second & 0x80;
    quint64 length = second & 0x7f;
    qsizetype header = 2;
    if (length == 126) {
        if (buffer.size() < 4)
            return NeedMore{};
        length = bigEndian(buffer.constData() + 2, 2);
        header = 4;
    } else if (length == 127) {
        if (buffer.size() < 10)
            return NeedMore{};
        // Compared unsigned: a length with its top bit set is simply too long, never negative.
        length = bigEndian(buffer.constData() + 2, 8);
        header = 10;
    }
    if (length > allowance)
        return Error::TooLong;
    if ((opcode & 0x08) && (!final || length > kControlPayloadLimit))
        return Error::Malformed;
    std::array<char, 4> mask{};
    if (masked) {
        if (buffer.size() < header + 4)
            return NeedMore{};
        std::copy_n(buffer.constData() + header, 4, mask.begin());
        header += 4;
    }
    // The length is compared with what follows the header because adding the two could overflow;
    // the earlier size checks keep the difference from going negative.
    if (quint64(buffer.size() - header) < length)
        return NeedMore{};
    Frame frame{final, opcode, buffer.mid(header, qsizetype(length))};
    if (masked) {
        char *data = frame.payload.data();
        for (qsizetype i = 0; i < frame.payload.size(); ++i)
            data[i] = char(data[i] ^ mask[size_t(i % 4)]);
    }
    // Only a complete frame is consumed; bytes after it stay for the next call.
    buffer.remove(0, header + qsizetype(length));
    return frame;
}

} // namespace kestrune::WebSocketFrames
