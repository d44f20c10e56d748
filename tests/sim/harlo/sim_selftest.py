#!/usr/bin/env python3
"""Checks the Harlo simulator on its own: login, the data connection's login block, live frames
equal to the fixture's access units, a refused login, the status pages with the recorded range,
the request log and the order of a copy's answers."""

import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import simcommon  # noqa: E402


def start(fixture, scenario, log):
    with open(os.path.join(log + ".scenario.json"), "w") as f:
        json.dump(scenario, f)
    p = subprocess.Popen([sys.executable, os.path.join(HERE, "harlo_sim.py"), "--fixture", fixture,
                          "--scenario", log + ".scenario.json", "--log", log],
                         stdout=subprocess.PIPE, text=True)
    line = p.stdout.readline()
    assert line.startswith("PORT "), line
    return p, int(line.split()[1])


def recv_exact(s, n):
    b = b""
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c:
            raise EOFError
        b += c
    return b


def recv_packet(s):
    h = recv_exact(s, 32)
    length, code = struct.unpack_from(">II", h, 4)
    return code, recv_exact(s, length)


def connect_header(block=bytes(40)):
    return b"ENOTH" + bytes(3) + block


def req(code, payload, length=None):
    return struct.pack(">III", 0, len(payload) if length is None else length, code) + bytes(20) + payload


def login(port, user=b"admin", pw=b"1234"):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    payload = bytes(4) + user.ljust(32, b"\0") + pw.ljust(32, b"\0") + bytes(40)
    s.sendall(connect_header() + req(1, payload, 100))
    code, p = recv_packet(s)
    assert code == 0x80000001
    return s, p[:40], struct.unpack_from(">I", p, 44)[0]


def pb_control(control, direction, speed):
    payload = struct.pack(">IIIIIII", control, 0, direction, speed, 0, 0, 0) + bytes([1] * 128) \
        + bytes(128)
    return req(0x33, payload)


def video_times(d, count, bound):
    """The device times (ms) of the next `count` playback frames; fails past `bound` seconds."""
    d.settimeout(bound)
    end = time.monotonic() + bound
    times = []
    while len(times) < count:
        assert time.monotonic() < end, "only %d of %d frames in %ss" % (len(times), count, bound)
        code, body = recv_packet(d)
        if code == 0x80001011:
            t, ms = struct.unpack_from(">II", body, 28)
            times.append(t * 1000 + ms)
    return times


def check_playback_pace(port):
    """A playback stream keeps coming after a speed change (frames paced from the change, not
    from the start at another speed) and plays backward in time when told to."""
    s, block, _ = login(port)
    d = socket.create_connection(("127.0.0.1", port), timeout=5)
    d.sendall(connect_header(block) + req(0x10, bytes(32)))
    recv_packet(d)
    start = 1394879400  # 2014-03-15 10:30:00
    rec = struct.pack(">IBBBB", 1, 0, 1, 0, 0) + bytes(16) + struct.pack(">I", start) + bytes(20)
    d.sendall(req(0x1010, struct.pack(">I", 1) + bytes(32) + rec))
    video_times(d, 5, 10)
    def drain(seconds):
        """Reads what comes for a while: frames sent before a change are out of the way."""
        end = time.monotonic() + seconds
        d.settimeout(1.0)
        while time.monotonic() < end:
            try:
                recv_packet(d)
            except socket.timeout:
                pass

    d.sendall(pb_control(0x0C, 0, 64))
    drain(1.5)
    d.sendall(pb_control(0x0C, 0, 1))
    drain(1)
    forward = video_times(d, 10, 10)
    assert forward == sorted(forward), forward
    d.sendall(pb_control(0x0C, 1, 1))
    drain(1)
    backward = video_times(d, 10, 10)
    assert backward == sorted(backward, reverse=True), backward
    d.close()
    s.close()


def http_page(port, path):
    """The body of a page, or the HTTP error code as an int."""
    try:
        return urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path),
                                      timeout=10).read().decode()
    except urllib.error.HTTPError as e:
        return e.code


LOGIN = "/login.cgi?username=YWRtaW4=&password=MTIzNA=="
RANGE = "&status.recstart24&status.recend24"


def check_record_range(fixture, tmp):
    """The first and last record behind the grant, and the log-in and value shapes a recorder
    may answer with."""
    cases = [
        # (scenario "http" part, log-in reply, status answer for the first grant)
        ({}, "GRANT&sid=7c41e0&level=admin\r\n",
         "status.recstart24=2014.01.01.00.00.00\r\nstatus.recend24=2014.12.31.23.59.59\r\n"),
        ({"recstart24": "2015.03.12.09.30.05", "recend24": "2015.03.12.10.00.00"},
         "GRANT&sid=7c41e0&level=admin\r\n",
         "status.recstart24=2015.03.12.09.30.05\r\nstatus.recend24=2015.03.12.10.00.00\r\n"),
        ({"recstart24": "2015.03.12.09.30.05", "five_part_keys": ["status.recstart24"]},
         "GRANT&sid=7c41e0&level=admin\r\n",
         "status.recstart24=2015.03.12.09.30\r\nstatus.recend24=2014.12.31.23.59.59\r\n"),
        ({"grant_line": "no_amp"}, "GRANT sid=7c41e0\r\n", 403),
        ({"grant_line": "two_grants"},
         "GRANT&sid=7c41e0&level=admin\r\nGRANT&sid=0d93b2&level=admin\r\n",
         "status.recstart24=2014.01.01.00.00.00\r\nstatus.recend24=2014.12.31.23.59.59\r\n"),
    ]
    for n, (http, login_reply, status) in enumerate(cases):
        log = os.path.join(tmp, "range%d.jsonl" % n)
        scenario = {"audio": False, "http": http}
        if n == 0:
            scenario.update({"first_record": 1388534400, "last_record": 1420070399})
        p, port = start(fixture, scenario, log)
        try:
            got = http_page(port, LOGIN)
            assert got == login_reply, (http, got)
            got = http_page(port, "/status.cgi?sid=7c41e0" + RANGE)
            assert got == status, (http, got)
            # Only the first grant opens the page; nothing opens it without a grant.
            assert http_page(port, "/status.cgi?sid=0d93b2" + RANGE) == 403
            assert http_page(port, "/status.cgi?status.recstart24") == 403
        finally:
            p.terminate()
            p.wait()
        pages = [(l["page"], l.get("granted")) for l in map(json.loads, open(log))
                 if l.get("kind") == "http"]
        assert pages[0][0] == "/login.cgi" and pages[1][0] == "/status.cgi", pages
        assert pages[0][1] == pages[1][1] == (status != 403), pages


def copy_answers(port, split, size_limit_mib):
    """Asks for a copy on a data connection and acknowledges every block; the answers in order:
    ("c", status, percent) for a control answer, ("d", length) for a block."""
    s, block, _ = login(port)
    d = socket.create_connection(("127.0.0.1", port), timeout=10)
    d.sendall(connect_header(block) + req(0x10, bytes(32)))
    recv_packet(d)
    payload = bytearray(312)
    struct.pack_into(">IIIIII", payload, 0, 2, 0, 0, 1, 1426152600, 1426153200)
    payload[24] = 1
    payload[152:160] = b"clip.qof"
    payload[281] = 1 if split else 0
    struct.pack_into(">I", payload, 284, size_limit_mib)
    d.sendall(req(0x2001, bytes(payload)))
    out = []
    while not out or out[-1][:2] not in (("c", 6), ("c", 4), ("c", 11)):
        code, body = recv_packet(d)
        if code == 0x80002001:
            status, _, percent = struct.unpack_from(">III", body, 0)
            out.append(("c", status, percent))
        elif code == 0x80002004:
            length, number = struct.unpack_from(">II", body, 4)
            assert length == len(body) - 64
            out.append(("d", length))
            d.sendall(req(0x80002005, struct.pack(">I", number) + bytes(60)))
    d.close()
    s.close()
    return out


def check_copy(fixture, tmp):
    """A copy answer in the recorder's order: started, a part opened before its data, progress
    after each block, the part done, finished; a new part only where the request's size limit
    splits it."""
    p, port = start(fixture, {"audio": False, "copy": {"blocks": 5, "block_size": 400 << 10}},
                    os.path.join(tmp, "copy.jsonl"))
    try:
        data = ("d", 400 << 10)
        whole = copy_answers(port, False, 0)
        assert whole == [("c", 1, 0), ("c", 2, 0), data, ("c", 3, 20), data, ("c", 3, 40), data,
                         ("c", 3, 60), data, ("c", 3, 80), data, ("c", 3, 100), ("c", 5, 0),
                         ("c", 6, 0)], whole
        # 1 MiB parts: two blocks fit a part, a third would not.
        split = [a[:2] for a in copy_answers(port, True, 1) if a[0] == "c" and a[1] != 3
                 or a[0] == "d"]
        assert split == [("c", 1), ("c", 2), data, data, ("c", 5), ("c", 2), data, data, ("c", 5),
                         ("c", 2), data, ("c", 5), ("c", 6)], split
        # The size limit counts only when the split option is set.
        assert copy_answers(port, False, 1) == whole
    finally:
        p.terminate()
        p.wait()


def main():
    fixture = sys.argv[1]
    units = simcommon.access_units(open(fixture, "rb").read())
    assert len(units) > 10
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "log.jsonl")
        p, port = start(fixture, {"audio": False}, log)
        try:
            s, block, result = login(port)
            assert result == 0, result
            d = socket.create_connection(("127.0.0.1", port), timeout=5)
            d.sendall(connect_header(block) + req(0x10, bytes(32)))
            code, svc = recv_packet(d)
            assert code == 0x80000010 and struct.unpack_from(">I", svc, 0)[0] == 16
            rec = struct.pack(">IBBBB", 0, 2, 1, 0, 0) + bytes(40)
            d.sendall(req(0x1010, struct.pack(">I", 1) + bytes(32) + rec))
            got = []
            while len(got) < 5:
                code, body = recv_packet(d)
                if code == 0x80001010:
                    ch, flags, n = struct.unpack_from(">I", body, 4)[0], struct.unpack_from(">I", body, 12)[0], struct.unpack_from(">I", body, 24)[0]
                    assert ch == 2 and flags & 0x10001 == 0x10001 and n == len(body) - 64
                    got.append(body[64:])
            assert got == units[:5], "frames differ from the fixture's access units"
            d.close()
            s.close()

            # An unknown login block is refused.
            d = socket.create_connection(("127.0.0.1", port), timeout=5)
            d.sendall(connect_header(b"x" * 40) + req(0x10, bytes(32)))
            assert d.recv(1) == b""
            d.close()

            check_playback_pace(port)

            _, _, result = login(port, pw=b"wrong")
            assert result == 1, result

            # The status pages on the same port: a grant, then pages behind it.
            base = "http://127.0.0.1:%d" % port
            page = lambda path: urllib.request.urlopen(base + path, timeout=5).read().decode()
            assert page("/login.cgi?username=YWRtaW4=&password=MTIzNA==") \
                .startswith("GRANT&sid=7c41e0&")
            assert "GRANT" not in page("/login.cgi?username=YWRtaW4=&password=eA==")
            assert page("/status.cgi?sid=7c41e0&status.relay") == "status.relay=5\r\n"
            try:
                page("/status.cgi?sid=forged&status.relay")
                assert False, "a page without a grant was answered"
            except urllib.error.HTTPError as e:
                assert e.code == 403
        finally:
            p.terminate()
            p.wait()
        lines = [json.loads(l) for l in open(log)]
        streams = [l for l in lines if l.get("cmd") == "ReqStream"]
        assert streams and streams[0]["records"][0]["channel"] == 2, streams
        assert not any("password" in l for l in lines), "the log must not hold passwords"
        check_record_range(fixture, tmp)
        check_copy(fixture, tmp)
    print("harlo simulator: ok")


if __name__ == "__main__":
    main()
