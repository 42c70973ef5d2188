#include "fuzz/targets/fuzz_targets.h"

#include "live/web_socket_frames.h"

namespace kestrune::Fuzz {

// The first byte picks how much the message may still take; the rest is what the server sent. Frames are taken
// off the front until one is incomplete or refused.
void webSocketFrames(QByteArrayView input)
{
    if (input.isEmpty())
        return;
    const quint64 allowance = quint64(quint8(input.front())) * 257;
    QByteArray buffer = input.sliced(1).toByteArray();
    for (;;) {
        const qsizetype before = buffer.size();
        auto result = WebSocketFrames::read(buffer, allowance);
        const auto *frame = std::get_if<WebSocketFrames::Frame>(&result);
        if (!frame) {
            check(buffer.size() == before, "an incomplete or refused frame leaves the buffer as it was");
            return;
        }
        check(quint64(frame->payload.size()) <= allowance, "a frame carries no more than the message may take");
        check(buffer.size() < before, "a frame read takes its bytes off the buffer");
    }
}

} // namespace kestrune::Fuzz
