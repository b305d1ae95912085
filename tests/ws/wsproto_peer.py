"""The other end of a WebSocket for the framing tests, built on wsproto's FrameProtocol (an
independent RFC 6455 implementation): no HTTP upgrade, frames from the first byte.

    wsproto_peer.py <client|server> <scenario> [port]

As "client" it connects to 127.0.0.1:<port>; as "server" it listens on 127.0.0.1, port 0, and
prints the port first. Every observation is one JSON line on stdout:
  {"event": "port", "port": n}
  {"event": "message", "size": n, "sha256": hex, "text": first 64 bytes as latin-1}
  {"event": "pong", "payload": text}
  {"event": "close", "code": n}            (1005: the close frame had no status code)
  {"event": "parse_failed", "reason": text} (the frames we got break RFC 6455)
  {"event": "eof"}

Scenarios:
  echo       sends every binary message back whole; answers a close and ends the connection
  fragments  sends "frag1-" "frag2-" "end" as one message with a ping between the first two
             fragments, waits for the pong and one message, then closes with status 1000
  wrongmask  sends one frame masked the wrong way for its role, then reads to the end
  silent     reads; never answers a close frame; reads to the end
"""
import hashlib
import json
import socket
import struct
import sys

from wsproto.frame_protocol import FrameProtocol, Opcode, ParseFailed


def say(**event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


def send(conn, data):
    # The other end may already have gone (it ends the connection on a violation).
    try:
        conn.sendall(data)
    except OSError:
        pass


def wrong_mask_frame(role):
    payload = b"wrong"
    if role == "client":
        # A client frame without a mask.
        return bytes([0x82, len(payload)]) + payload
    key = b"\x01\x02\x03\x04"
    masked = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
    return bytes([0x82, 0x80 | len(payload)]) + key + masked


def main():
    role, scenario = sys.argv[1], sys.argv[2]
    if role == "client":
        conn = socket.create_connection(("127.0.0.1", int(sys.argv[3])))
    else:
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        say(event="port", port=listener.getsockname()[1])
        conn, _ = listener.accept()
        listener.close()
    conn.settimeout(20)
    proto = FrameProtocol(client=(role == "client"), extensions=[])

    if scenario == "fragments":
        send(conn, proto.send_data(b"frag1-", fin=False))
        send(conn, proto.ping(b"are you there"))
        send(conn, proto.send_data(b"frag2-", fin=False))
        send(conn, proto.send_data(b"end", fin=True))
    elif scenario == "wrongmask":
        send(conn, wrong_mask_frame(role))

    message = bytearray()
    got_pong = got_message = closed_by_us = False
    while True:
        try:
            data = conn.recv(65536)
        except (ConnectionResetError, socket.timeout):
            data = b""
        if not data:
            say(event="eof")
            break
        proto.receive_bytes(data)
        try:
            for frame in proto.received_frames():
                if frame.opcode in (Opcode.BINARY, Opcode.TEXT, Opcode.CONTINUATION):
                    message += frame.payload if isinstance(frame.payload, (bytes, bytearray)) else frame.payload.encode()
                    if not frame.message_finished:
                        continue
                    say(event="message", size=len(message), sha256=hashlib.sha256(message).hexdigest(),
                        text=bytes(message[:64]).decode("latin-1"))
                    if scenario == "echo":
                        send(conn, proto.send_data(bytes(message)))
                    got_message = True
                    message = bytearray()
                elif frame.opcode == Opcode.PING:
                    send(conn, proto.pong(frame.payload))
                elif frame.opcode == Opcode.PONG:
                    say(event="pong", payload=frame.payload.decode("latin-1"))
                    got_pong = True
                elif frame.opcode == Opcode.CLOSE:
                    say(event="close", code=int(frame.payload[0]))
                    if scenario != "silent" and not closed_by_us:
                        send(conn, proto.close())
                    if role == "server" and scenario != "silent":
                        # The server ends the TCP connection once the handshake is done.
                        try:
                            conn.shutdown(socket.SHUT_RDWR)
                        except OSError:
                            pass
                if scenario == "fragments" and got_pong and got_message and not closed_by_us:
                    send(conn, proto.close(1000, "bye"))
                    closed_by_us = True
        except ParseFailed as failure:
            say(event="parse_failed", reason=str(failure))
            break
    conn.close()


if __name__ == "__main__":
    main()
