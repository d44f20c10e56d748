#!/usr/bin/env python3
"""A recorder's side of device discovery, for tests: one UDP port, one family.

    discovery_responder.py --family harlo|pinetron|zubra|count [--port N] [--bind ADDR]
                           [--name NAME] [--model M] [--channels N] [--relays N]
                           [--service-port N] [--address A] [--mac xx:..] [--version a.b.c.d] [--echo]

Prints "READY <port>" once it listens (--port 0 picks a free one) and "FROM <ip> <port> <len>"
for every datagram it receives; answers each request of its family to the sender. "count" only
counts. Ends when standard input closes or after --lifetime seconds.
"""

import argparse
import socket
import struct
import sys
import threading

HARLO_REQUEST = 52
HARLO_ANSWER = 760


def harlo_answer(a):
    body = bytearray(HARLO_ANSWER)
    body[0:4] = b"ZUX2"
    struct.pack_into(">I", body, 8, 0xC0000000)
    v = [int(x) for x in a.version.split(".")]
    struct.pack_into(">I", body, 48, (v[0] << 24) | (v[1] << 16) | (v[2] << 8) | v[3])
    struct.pack_into(">H", body, 58, a.channels)
    put_text(body, 60, 32, a.model)
    body[92:98] = bytes(int(x, 16) for x in a.mac.split(":"))
    put_text(body, 168, 128, a.address)
    put_text(body, 296, 32, a.name)
    struct.pack_into(">I", body, 424, a.service_port)
    struct.pack_into(">H", body, 496, a.relays)
    return bytes(body)


def put_text(buf, at, width, text):
    raw = text.encode()[:width]  # a name as wide as the field comes without its NUL
    buf[at:at + len(raw)] = raw


def pinetron_answer(a):
    lines = ["HostName: " + a.name, "Channel-Count: %d" % a.channels,
             "Service-Port: %d" % a.service_port, "AlarmOutCount: %d" % a.relays]
    return ("\r\n".join(lines) + "\r\n").encode()


def zubra_answer(a):
    text = "ip:%s\nport:%d\nnum_vin:%d\nmodel:%s\nnickname:%s\n" % (
        a.address, a.service_port, a.channels, a.model, a.name)
    body = text.encode()
    return struct.pack(">HHI", 0x5AA5, 0x0130, len(body)) + body


def answer_for(a, data):
    if a.family == "harlo" and len(data) == HARLO_REQUEST:
        return harlo_answer(a)
    if a.family == "pinetron" and data == b"PDVRDVRSERARCH":
        return pinetron_answer(a)
    if a.family == "zubra" and len(data) == 8 and struct.unpack(">HHI", data) == (0x5AA5, 0x0130, 0):
        return zubra_answer(a)
    return None


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--family", required=True, choices=["harlo", "pinetron", "zubra", "count"])
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--bind", default="")
    p.add_argument("--name", default="recorder")
    p.add_argument("--model", default="MODEL-1")
    p.add_argument("--channels", type=int, default=4)
    p.add_argument("--relays", type=int, default=1)
    p.add_argument("--service-port", type=int, default=9000)
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--mac", default="00:1a:2b:3c:4d:5e")
    p.add_argument("--version", default="1.2.3.4")
    p.add_argument("--lifetime", type=float, default=60.0)
    p.add_argument("--echo", action="store_true", help="send every datagram back first")
    a = p.parse_args()

    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind((a.bind, a.port))
    s.settimeout(0.2)
    done = threading.Event()

    def watch_stdin():
        sys.stdin.read()
        done.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    timer = threading.Timer(a.lifetime, done.set)
    timer.daemon = True
    timer.start()
    print("READY %d" % s.getsockname()[1], flush=True)
    while not done.is_set():
        try:
            data, sender = s.recvfrom(65536)
        except socket.timeout:
            continue
        print("FROM %s %d %d" % (sender[0], sender[1], len(data)), flush=True)
        reply = answer_for(a, data)
        if a.echo:
            s.sendto(data, sender)  # as if the request came back to the asker
        if reply is not None:
            s.sendto(reply, sender)
    print("END", flush=True)
    sys.exit(0)


if __name__ == "__main__":
    main()
