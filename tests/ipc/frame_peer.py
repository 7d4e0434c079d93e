#!/usr/bin/env python3
"""An independent peer of the IPC link, written from the wire format alone.

Frame: struct.pack('<II', 0xF2B49E2C, len(p)) + p, p = UTF-8 JSON envelope
{"type", "data", "timestamp"}.

    frame_peer.py session PORT STEP...   run steps on one connection to 127.0.0.1:PORT
    frame_peer.py serve PORT STEP...     listen on 127.0.0.1:PORT, print "listening", accept one
                                         connection, print its first frame, then run the steps
    frame_peer.py foreign-frames FILE    write frames of compact, reordered JSON with escapes
    frame_peer.py read-frames FILE       parse the frames in FILE, print one JSON line each
    frame_peer.py golden-header N        print the hex of the header for an N-byte payload

Steps (printed results go to stdout, one per line):
    hello                 send the bridge's status "connected" frame
    valid:X               send a playhead_sync frame with position X
    case:NAME             send one of the CASES bytes below
    expect-eof[:MS]       print "eof" when the server closes within MS (without: the hang
                          bound), else "open"
    read:MS               print "frame TYPE" for each frame that arrives within MS
    read-frames:N         print "frame TYPE" for each of the next N frames ("eof" if it closes first)
    chatter:NAME          send the CASES bytes NAME again and again until the server closes,
                          then print "eof"
    elapsed               print "elapsed MS", the time since the connection was made
    sleep:MS | close | rst
"""

import json
import os
import socket
import struct
import sys
import time

MAGIC = 0xF2B49E2C

# How long any wait for an event may last before it is a hang: the test
# suite's own bound, handed down by the test that runs this peer.
HANG_BOUND_S = int(os.environ.get('PLOM_EVENT_WAIT_MS', '120000')) / 1000.0


def frame(payload: bytes) -> bytes:
    return struct.pack('<II', MAGIC, len(payload)) + payload


def envelope(type_name, data, **extra) -> bytes:
    doc = {"type": type_name, "data": data, "timestamp": int(time.time() * 1000)}
    doc.update(extra)
    return json.dumps(doc, separators=(',', ':')).encode('utf-8')


def surrogate_flood(type_name):
    """A frame of the longest size whose status message is one run of lone surrogate escapes."""
    head = b'{"type":"' + type_name.encode() + b'","data":{"status":"connected","message":"'
    tail = b'"},"timestamp":5}'
    return frame(head + b'\\ud800' * (((1 << 20) - len(head) - len(tail)) // 6) + tail)


def many_keys(count, per_object):
    """A frame of nearly the longest size whose data holds count distinct keys."""
    members = ['"key%d":%d' % (i, i) for i in range(count)]
    objects = ['{' + ','.join(members[i:i + per_object]) + '}' for i in range(0, len(members), per_object)]
    return frame(b'{"type":"playhead_sync","data":{"list":[' + ','.join(objects).encode() + b']}}')


CASES = {
    # dropped, the link stays up
    'bad_json': frame(b'{"type": "playhead_sync", "data": {'),
    'non_object': frame(b'[1]'),
    'empty_object': frame(b'{}'),
    'unknown_type': frame(envelope('Sample_Load', {})),
    'data_not_object': frame(envelope('playhead_sync', 'x')),
    'no_data': frame(b'{"type":"playhead_sync","timestamp":5}'),
    'deep_nesting': frame(b'{"type":"playhead_sync","data":' + b'[' * 200000 + b'}'),
    'zero_length': frame(b''),
    'embedded_nul': frame(b'{"type":"playhead_sync","data":{"position":7}}\x00junk'),
    # a megabyte of lone surrogate escapes (each read as U+FFFD): no hello, a hello
    'surrogate_chatter': surrogate_flood('heartbeat'),
    'surrogate_hello': surrogate_flood('status'),
    'many_keys': many_keys(60000, 60000),
    'many_small_objects': many_keys(50000, 2),
    # protocol errors: the link is closed
    'bad_magic': b'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n',
    'short_header': b'\x2c\x9e\xb4',
    'huge_length': struct.pack('<II', MAGIC, 0x7FFFFFFF) + b'{"type":"status"}',
    'negative_length': struct.pack('<II', MAGIC, 0x80000000) + b'{"type":"status"}',
    'truncated': struct.pack('<II', MAGIC, 200) + b'{"type":"playhead_sync","data":{"position":9}}',
    'utf8_lead_at_end': frame(b'{"type":"playhead_sync","data":{}}\xf0'),
    'overlong_utf8': frame(b'{"type":"playhead_sync","data":{"k":"\xc0\xaf"}}'),
}


def read_exact(sock, n):
    data = b''
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_frame(sock):
    header = read_exact(sock, 8)
    if header is None:
        return None
    magic, length = struct.unpack('<II', header)
    if magic != MAGIC or length > (1 << 20):
        raise ValueError('bad frame header')
    payload = read_exact(sock, length)
    if payload is None:
        return None
    return parse_juce_json(payload)


def parse_juce_json(payload: bytes):
    # JUCE may write the invalid escape \a for BEL.
    return json.loads(payload.decode('utf-8').replace('\\a', '\\u0007'))


def serve(port, steps):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', port))
    listener.listen(4)
    listener.settimeout(HANG_BOUND_S)
    print('listening', flush=True)
    sock, _ = listener.accept()
    connected_at = time.monotonic()
    listener.close()
    sock.settimeout(HANG_BOUND_S)
    first = read_frame(sock)
    print('first ' + json.dumps(first, sort_keys=True), flush=True)
    run_steps(sock, steps, connected_at)


def run_session(port, steps):
    sock = socket.create_connection(('127.0.0.1', port), timeout=HANG_BOUND_S)
    run_steps(sock, steps, time.monotonic())


def run_steps(sock, steps, connected_at):
    for step in steps:
        name, _, arg = step.partition(':')
        if name == 'hello':
            sock.sendall(frame(envelope('status', {"status": "connected", "message": "Bridge plugin connected"})))
        elif name == 'valid':
            sock.sendall(frame(envelope('playhead_sync', {"position": float(arg), "bpm": 120.0,
                                                          "playing": True, "recording": False})))
        elif name == 'case':
            try:
                sock.sendall(CASES[arg])
            except OSError:
                pass  # the server may already have closed
        elif name == 'expect-eof':
            sock.settimeout(int(arg) / 1000.0 if arg else HANG_BOUND_S)
            try:
                while True:
                    chunk = sock.recv(65536)
                    if not chunk:
                        print('eof', flush=True)
                        break
            except socket.timeout:
                print('open', flush=True)
            except OSError:
                print('eof', flush=True)
        elif name == 'read':
            deadline = time.monotonic() + int(arg) / 1000.0
            try:
                while True:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        break
                    sock.settimeout(left)
                    doc = read_frame(sock)
                    if doc is None:
                        print('eof', flush=True)
                        break
                    print('frame ' + doc['type'], flush=True)
            except socket.timeout:
                pass
        elif name == 'read-frames':
            sock.settimeout(HANG_BOUND_S)
            for _ in range(int(arg)):
                doc = read_frame(sock)
                if doc is None:
                    print('eof', flush=True)
                    break
                print('frame ' + doc['type'], flush=True)
        elif name == 'chatter':
            sock.settimeout(HANG_BOUND_S)
            deadline = time.monotonic() + HANG_BOUND_S
            try:
                while time.monotonic() < deadline:
                    sock.sendall(CASES[arg])
                print('open', flush=True)
            except OSError:
                print('eof', flush=True)
        elif name == 'elapsed':
            print('elapsed %d' % int((time.monotonic() - connected_at) * 1000), flush=True)
        elif name == 'sleep':
            time.sleep(int(arg) / 1000.0)
        elif name == 'close':
            sock.close()
            return
        elif name == 'rst':
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
            sock.close()
            return
        else:
            raise SystemExit('unknown step ' + step)
    sock.close()


def foreign_frames(path):
    # Compact, reordered keys, \u escapes (ASCII only) and an emoji, as another language writes them.
    docs = [
        {"timestamp": 1718000000018, "data": {"recording": False, "playing": True, "bpm": 128, "position": 1.234},
         "type": "playhead_sync"},
        {"data": {"key": "F\u266f", "id": "caf\u00e9 \U0001F3B9", "url": "http://127.0.0.1:8765/a.wav",
                  "bpm": 120.5, "seekSeconds": 0, "loopPoints": [1.5, 3]}, "type": "sample_load",
         "timestamp": 1718000000000},
    ]
    with open(path, 'wb') as f:
        f.write(frame(json.dumps(docs[0], separators=(',', ':')).encode('utf-8')))
        f.write(frame(json.dumps(docs[1], separators=(',', ':'), ensure_ascii=True).encode('utf-8')))
        f.write(frame(json.dumps(docs[1], ensure_ascii=False).encode('utf-8')))


def read_frames(path):
    with open(path, 'rb') as f:
        data = f.read()
    offset = 0
    while offset < len(data):
        magic, length = struct.unpack_from('<II', data, offset)
        assert magic == MAGIC
        doc = parse_juce_json(data[offset + 8: offset + 8 + length])
        print(json.dumps(doc, sort_keys=True, ensure_ascii=False), flush=True)
        offset += 8 + length


def main():
    command = sys.argv[1]
    if command == 'session':
        run_session(int(sys.argv[2]), sys.argv[3:])
    elif command == 'serve':
        serve(int(sys.argv[2]), sys.argv[3:])
    elif command == 'foreign-frames':
        foreign_frames(sys.argv[2])
    elif command == 'read-frames':
        read_frames(sys.argv[2])
    elif command == 'golden-header':
        print(struct.pack('<II', MAGIC, int(sys.argv[2])).hex())
    else:
        raise SystemExit('unknown command ' + command)


if __name__ == '__main__':
    main()
