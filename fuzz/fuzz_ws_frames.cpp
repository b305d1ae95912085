// Fuzz target of the WebSocket frame decoder: any bytes, in either role and under any message
// limit, give the same events and the same verdict whether they arrive whole or in random pieces,
// and no data payload ever passes the limit.
#include "logic/ws/WsFrames.h"

#include <cstdio>
#include <cstdlib>

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_ws_frames: %s\n", what);
    std::abort();
}

class Log : public ws::FrameDecoder::Events {
public:
    explicit Log(qint64 limit) : _limit(limit) {}
    QByteArray events;
    void messageStarted(ws::Opcode opcode) override {
        check(!_open, "a message started inside a message");
        _open = true;
        _bytes = 0;
        _lastWasPart = false;
        events += "S" + QByteArray::number(opcode);
    }
    void messagePart(QByteArrayView part) override {
        check(_open, "payload outside a message");
        check(!part.isEmpty(), "an empty piece");
        _bytes += part.size();
        check(_bytes <= _limit, "a message passed the limit");
        // Pieces join: their split must not show.
        if (!_lastWasPart) events += "P";
        events += part.toByteArray().toHex();
        _lastWasPart = true;
    }
    void messageEnded() override {
        check(_open, "a message ended that never started");
        _open = false;
        _lastWasPart = false;
        events += "E";
    }
    void control(ws::Opcode opcode, const QByteArray& payload) override {
        check(payload.size() <= ws::maxControlPayload, "a control payload over 125 bytes");
        _lastWasPart = false;
        events += "C" + QByteArray::number(opcode) + ":" + payload.toHex();
    }

private:
    qint64 _limit;
    qint64 _bytes = 0;
    bool _open = false;
    bool _lastWasPart = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Byte 0: the role and the limit; byte 1: the seed of the read splits.
    const ws::Role role = data[0] & 1 ? ws::Role::client : ws::Role::server;
    const qint64 limit = data[0] & 2 ? qint64(data[0] >> 2) * 37 : std::numeric_limits<qint64>::max();
    quint32 seed = data[1] * 2654435761u + 1;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

    Log whole(limit);
    ws::FrameDecoder one(role, whole);
    one.setDefaultLimit(limit);
    one.feed(bytes);

    Log pieces(limit);
    ws::FrameDecoder many(role, pieces);
    many.setDefaultLimit(limit);
    for (qsizetype at = 0; at < bytes.size();) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype piece = std::min<qsizetype>(1 + (seed >> 16) % 300, bytes.size() - at);
        many.feed(bytes.sliced(at, piece));
        at += piece;
    }
    check(whole.events == pieces.events, "read splits changed the events");
    check(one.failed() == many.failed() && one.error() == many.error(), "read splits changed the verdict");
    check(one.closeReceived() == many.closeReceived(), "read splits changed the close");
    return 0;
}
