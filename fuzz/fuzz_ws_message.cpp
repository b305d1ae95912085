// Fuzz target of the message and "FILE" body decoders: any bytes either fail with AppException or
// decode to a value that encodes and decodes back to itself; a "FILE" body's layout is exact, so
// it re-encodes to the very same bytes and its name is bare.
#include "logic/ws/FileDTO.h"
#include "logic/ws/Message.h"

#include <cstdio>
#include <cstdlib>

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_ws_message: %s\n", what);
    std::abort();
}

void message(const QByteArray& bytes) {
    Message decoded;
    try {
        decoded = Message::fromBytes(bytes);
    } catch (const AppException&) {
        return;
    }
    check(decoded.header.is_object(), "a header that is not an object");
    const Message again = Message::fromBytes(decoded.toBytes());
    check(again.header == decoded.header && again.body == decoded.body, "a message does not round-trip");
    decoded.toString();
}

void file(const QByteArray& bytes) {
    FileDTO decoded;
    try {
        decoded = FileDTO::fromBytes(bytes);
    } catch (const AppException&) {
        return;
    }
    check(decoded.toBytes() == bytes, "a FILE body does not re-encode to its bytes");
    check(bareNameKind(decoded.filename).has_value(), "a FILE name that is not bare");
    const auto prefix = FileDTO::readPrefix(QByteArrayView(bytes).first(1 + quint8(bytes[0])), false);
    check(prefix && prefix->filename == decoded.filename, "the name read alone differs");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (data[0] & 1)
        file(bytes);
    else
        message(bytes);
    return 0;
}
