#!/usr/bin/env python3
"""A scriptable Pinetron-family recorder on loopback: HTTP/1.1 keep-alive with Digest (MD5,
qop "auth") in front of the monitor, playback, download, status, PTZ and alarm-output pages.

    pinetron_sim.py --port 8080 --fixture clip.h264 [--scenario s.json] [--log requests.jsonl]

Prints "PORT <n>" once it listens (--port 0 picks a free one). Every request line and its
headers are logged as one JSON line, the Digest response itself left out.
"""

import asyncio
import base64
import calendar
import hashlib
import json
import math
import os
import struct
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from simcommon import argument_parser, load_scenario, load_units, run, serve  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import status_pages  # noqa: E402
import log_page  # noqa: E402

DEFAULT_SCENARIO = {
    "user": "admin",
    "password": "1234",
    "realm": "DVR Digest",
    "opaque": "",                 # non-empty: sent with the challenge and required back
    "fps": 25,
    "channels": 4,
    "start_time": 1394533200,     # seconds (UTC) of the first live frame and of the device block
    "audio_bytes": 320,           # mu-law bytes per audio record (40 ms)
    "tags": ["H264"],             # video tags used in turn, per frame
    "trailer_flag": False,        # set flag bit 14 and add 4 trailing bytes to each record
    "frame_flags": 0,             # further flag bits of every video record
    # Frames per channel of a download, from its Begin on; None: the frames of the requested span
    # that lie inside the recorded range of "disks" (the fixture looped, times counted on).
    "download_frames": None,
    "download_audio": False,      # downloads carry no audio mask: send audio of every channel
    # Frame types (flag bits 1 and 2) of the download's video and audio records, per frame index
    # in turn; empty: video carries frame_flags, audio type 0.
    "download_video_types": [],
    "download_audio_types": [],
    "download_paced": False,      # send the download at fps instead of at full speed
    "download_block_after": 0,    # after this many frames, one more device block (later time)
    # Status: chunks sent one after the other, period_ms apart; each a list of "key: value" lines.
    # split_lines: the reports go out in chunks cut inside lines, so every line begins in one
    # chunk and ends in the next (HTTP lets a sender cut its chunks anywhere).
    "status": {"period_ms": 100, "chunks": [
        ["CurrentTime: 2014-03-11 10:20:30", "VideoConnectedChannel: 5", "RecordOn: yes"],
        ["VideoConnectedChannel: f", "MotionChannel: 1", "RecordOn: no"],
    ], "line_end": "\r\n", "repeat": False, "split_lines": False},
    "faults": {
        "second_401": False,       # refuse even a right Digest answer
        "chunk_over_limit": False,  # a status chunk size of 0x400000
        "record_over_buffer": False,  # a frame record longer than the client's buffer
        "stall": False,            # send the 200 head of a stream, then nothing
        "drop_after_frames": 0,    # close the connection after this many video records
        "close_after_401": False,  # close the connection after every 401, without saying so
        "search_fail": 0,          # answer the first N storage lists ("/search.cgi") with 500
        "search_hold_s": 0,        # hold back every "/search.cgi" reply this many seconds
    },
    # Recording search pages. "/search.cgi" lists the devices between "[storage]" and
    # "[/storage]"; "/search.cgi?device=D&year=Y&month=M&day=d" answers <hour N> blocks of
    # <channel N> blocks with one "status" line each, and without "day" the month query answers
    # <day N> blocks the same way. A status token is 8 characters of flags, then a (4 digits,
    # continuous recording) and b (4 digits, event recording).
    "search": {
        "devices": ["HDD1"],
        # [device, "yyyymmdd", hour, channel (1-based), a, b]
        "records": [["HDD1", "20140311", 10, 1, 1, 0]],
        # lines put as they are into every device reply (malformed input), before the blocks
        "extra_lines": [],
        "line_end": "\r\n",
    },
    # "/info.cgi?mode=menu_disk_t": per disk a "begin_time" and an "end_time" line.
    "disks": [["2014/03/10", "08:00:00", "2014/03/11", "23:59:59"]],
    # How the begin_time and end_time lines are written (DISK_LINE_SHAPES).
    "disk_line_shape": {"begin": "full", "end": "full"},
    "disk_extra_lines": [],       # put as they are in front of the disk lines
}

# Disk time lines: the recorder's own form, and forms a reader must pass over.
DISK_LINE_SHAPES = {
    "full": "Disk {n} {key} = {date} {time}",
    "no_time": "Disk {n} {key} = {date}",
    "no_blanks": "Disk {n} {key}={date} {time}",
    "dash_date": "Disk {n} {key} = {dashed} {time}",
}


def disk_time_line(shape, n, key, date, clock):
    return DISK_LINE_SHAPES[shape].format(n=n, key=key, date=date, time=clock,
                                          dashed=date.replace("/", "-"))


def md5(s):
    return hashlib.md5(s.encode("latin-1")).hexdigest()


def parse_auth(value):
    """Parses the name=value pairs of a Digest Authorization header, with quoting."""
    out = {}
    s = value.strip()
    if not s.lower().startswith("digest "):
        return None
    s = s[7:]
    i = 0
    while i < len(s):
        while i < len(s) and s[i] in " ,":
            i += 1
        eq = s.find("=", i)
        if eq < 0:
            break
        name = s[i:eq].strip().lower()
        i = eq + 1
        if i < len(s) and s[i] == '"':
            i += 1
            val = ""
            while i < len(s) and s[i] != '"':
                if s[i] == "\\" and i + 1 < len(s):
                    i += 1
                val += s[i]
                i += 1
            i += 1
        else:
            end = s.find(",", i)
            end = len(s) if end < 0 else end
            val = s[i:end].strip()
            i = end
        out[name] = val
    return out


def ts_to_parts(t):
    return time.gmtime(t)


def parse_dt14(text):
    return calendar.timegm(time.strptime(text, "%Y%m%d%H%M%S"))


def recorded_range(disks):
    """Seconds (UTC fields = the recorder's clock) of the first recorded second and just past the
    last one over all disks, or None when no disk line reads."""
    spans = []
    for bd, bt, ed, et in disks:
        try:
            first = calendar.timegm(time.strptime(bd + " " + bt, "%Y/%m/%d %H:%M:%S"))
            last = calendar.timegm(time.strptime(ed + " " + et, "%Y/%m/%d %H:%M:%S"))
        except ValueError:
            continue
        spans.append((first, last + 1))
    if not spans:
        return None
    return min(a for a, _ in spans), max(b for _, b in spans)


class Sim:
    def __init__(self, scenario, units, log_path):
        self.s = scenario
        self.units = units
        self.log_file = open(log_path, "a", buffering=1) if log_path else None
        self.nonces = set()

    def log(self, **rec):
        if self.log_file:
            rec["t"] = round(time.time(), 3)
            self.log_file.write(json.dumps(rec) + "\n")

    def new_nonce(self):
        # Base64 of 23 bytes always ends in one "=" of padding: a nonce that contains "=".
        n = base64.b64encode(os.urandom(15) + struct.pack(">d", time.time())).decode()
        self.nonces.add(n)
        return n

    async def handle(self, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    return
                request_line = line.decode("latin-1").rstrip("\r\n")
                headers = []
                while True:
                    h = await reader.readline()
                    if not h:
                        return
                    h = h.decode("latin-1").rstrip("\r\n")
                    if not h:
                        break
                    headers.append(h)
                if not await self.respond(request_line, headers, writer):
                    return
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        finally:
            try:
                writer.close()
            except Exception:
                pass

    async def respond(self, request_line, headers, w):
        parts = request_line.split(" ")
        method, target = (parts[0], parts[1]) if len(parts) >= 2 else ("", "")
        hmap = {}
        for h in headers:
            k, _, v = h.partition(":")
            hmap[k.strip().lower()] = v[1:] if v.startswith(" ") else v
        auth = parse_auth(hmap.get("authorization", "")) if "authorization" in hmap else None
        logged = [h if not h.lower().startswith("authorization") else "Authorization: <digest>"
                  for h in headers]
        self.log(kind="request", line=request_line, headers=logged,
                 auth={k: v for k, v in (auth or {}).items() if k != "response"})
        if not self.authorised(method, target, auth):
            nonce = self.new_nonce()
            ch = 'Digest realm="%s", qop="auth", algorithm=MD5, nonce="%s"' % (
                self.s["realm"], nonce)
            if self.s["opaque"]:
                ch += ', opaque="%s"' % self.s["opaque"]
            w.write(("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: %s\r\n"
                     "Content-Length: 0\r\n\r\n" % ch).encode())
            await w.drain()
            if self.s["faults"]["close_after_401"]:
                self.log(kind="closed", after=401)
                return False
            return True
        url = urllib.parse.urlsplit(target)
        q = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        path = url.path
        if path in ("/monitor.cgi", "/playback.cgi", "/download.cgi"):
            try:
                await self.stream(path, q, w)
            finally:
                if path == "/download.cgi":
                    self.log(kind="closed", what="download")
            return False
        if path == "/status.cgi":
            await self.status(w)
            return False
        if path == "/search.cgi":
            await self.search(q, w)
            return True
        handled = await status_pages.respond(self, path, q, w)
        if handled is not None:
            return handled
        handled = await log_page.respond(self, path, q, w)
        if handled is not None:
            return handled
        if path == "/info.cgi" and q.get("mode") == "menu_disk_t":
            lines = list(self.s["disk_extra_lines"])
            shape = self.s["disk_line_shape"]
            for n, (bd, bt, ed, et) in enumerate(self.s["disks"], 1):
                lines.append(disk_time_line(shape.get("begin", "full"), n, "begin_time", bd, bt))
                lines.append(disk_time_line(shape.get("end", "full"), n, "end_time", ed, et))
            lines += status_pages.disk_lines(self)
            self.text_reply(w, lines)
            await w.drain()
            return True
        if path in ("/ptz.cgi", "/alarmout.cgi"):
            body = b"OK\r\n"
            w.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n"
                    % len(body) + body)
            await w.drain()
            return True
        w.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
        await w.drain()
        return True

    def text_reply(self, w, lines, status="200 OK"):
        end = self.s["search"]["line_end"]
        body = "".join(l + end for l in lines).encode("latin-1")
        w.write(b"HTTP/1.1 %s\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n"
                % (status.encode(), len(body)) + body)

    async def search(self, q, w):
        cfg = self.s["search"]
        faults = self.s["faults"]
        if faults["search_hold_s"]:
            self.log(kind="held", what="search")
            await asyncio.sleep(faults["search_hold_s"])
        device = q.get("device")
        if device is None:
            self.storage_lists = getattr(self, "storage_lists", 0) + 1
            if self.storage_lists <= faults["search_fail"]:
                self.log(kind="failed", what="storage")
                self.text_reply(w, [], "500 Internal Server Error")
            else:
                self.text_reply(w, ["[storage]"] + cfg["devices"] + ["[/storage]"])
            await w.drain()
            return
        year, month, day = q.get("year", ""), q.get("month", ""), q.get("day")
        self.log(kind="search", device=device, year=year, month=month, day=day)
        blocks = {}  # outer number (hour or day) -> channel -> (a, b)
        for dev, date, hour, channel, a, b in cfg["records"]:
            if dev != device or date[:4] != year.zfill(4) or int(date[4:6]) != int(month or 0):
                continue
            if day is not None:
                if int(date[6:8]) != int(day or 0):
                    continue
                outer = hour
            else:
                outer = int(date[6:8])
            old = blocks.setdefault(outer, {}).get(channel, (0, 0))
            blocks[outer][channel] = (old[0] + a, old[1] + b)
        tag = "hour" if day is not None else "day"
        lines = list(cfg["extra_lines"])
        for outer in sorted(blocks):
            lines.append("<%s %d>" % (tag, outer))
            for channel in sorted(blocks[outer]):
                a, b = blocks[outer][channel]
                lines.append("<channel %d>" % channel)
                lines.append("status: 00000000%04d%04d" % (min(a, 9999), min(b, 9999)))
                lines.append("</channel>")
            lines.append("</%s>" % tag)
        self.text_reply(w, lines)
        await w.drain()

    def authorised(self, method, target, a):
        if not a or self.s["faults"]["second_401"]:
            return False
        if a.get("username") != self.s["user"] or a.get("realm") != self.s["realm"]:
            return False
        if a.get("nonce") not in self.nonces or a.get("uri") != target:
            return False
        if self.s["opaque"] and a.get("opaque") != self.s["opaque"]:
            return False
        ha1 = md5("%s:%s:%s" % (self.s["user"], self.s["realm"], self.s["password"]))
        ha2 = md5("%s:%s" % (method, target))
        if a.get("qop") == "auth":
            want = md5("%s:%s:%s:%s:auth:%s" % (ha1, a["nonce"], a.get("nc", ""),
                                                a.get("cnonce", ""), ha2))
        else:
            want = md5("%s:%s:%s" % (ha1, a["nonce"], ha2))
        return a.get("response") == want

    # --- streams -------------------------------------------------------------------------------

    def device_block(self, start):
        b = bytearray(1144)
        b[0:4] = b"PDVR"
        struct.pack_into(">I", b, 4, 1144)
        struct.pack_into(">I", b, 48, start)
        return bytes(b)

    def record(self, tag, flags, channel, t, usec, payload):
        trailer = b""
        if self.s["trailer_flag"]:
            flags |= 1 << 14
            trailer = b"\xde\xad\xbe\xef"
        body = payload + trailer
        h = bytearray(56)
        h[0:4] = tag
        struct.pack_into("<I", h, 4, 56 + len(body))
        struct.pack_into("<I", h, 12, flags)
        struct.pack_into("<I", h, 16, channel)
        struct.pack_into("<ii", h, 20, t, usec)
        struct.pack_into("<I", h, 52, len(body))
        return bytes(h) + body

    async def stream(self, path, q, w):
        s = self.s
        faults = s["faults"]
        mask = int(q.get("Channel", "0"), 16)
        amask = int(q.get("Audio", "0"), 16)
        chans = [c for c in range(32) if mask >> c & 1]
        achans = [c for c in range(32) if amask >> c & 1]
        download = path == "/download.cgi"
        if download and s["download_audio"]:
            achans = chans
        if path == "/playback.cgi":
            start = parse_dt14(q["Time"])
        elif download:
            start = parse_dt14(q["Begin"])
        else:
            start = s["start_time"]
        fps = s["fps"]
        total = None  # frames per channel; None: until the client goes
        if download:
            total = s["download_frames"]
            if total is None:
                # What was recorded of the span: from its start (or the first recording) to its
                # end (or the last recording).
                end = parse_dt14(q["End"])
                recorded = recorded_range(s["disks"])
                if recorded:
                    start = max(start, recorded[0])
                    end = min(end, recorded[1])
                total = max(0, end - start) * fps
        w.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                b"Connection: Keep-Alive\r\n\r\n")
        await w.drain()
        if faults["stall"]:
            await asyncio.sleep(3600)
            return
        w.write(self.device_block(start))
        if download:
            w.write(b"SAFE" + struct.pack("<I", 56) + bytes(48))
        if faults["record_over_buffer"]:
            h = bytearray(56)
            h[0:4] = b"H264"
            struct.pack_into("<I", h, 4, 6 * 1024 * 1024)
            struct.pack_into("<I", h, 52, 6 * 1024 * 1024 - 56)
            w.write(bytes(h) + bytes(64 * 1024))
            await w.drain()
            await asyncio.sleep(3600)
            return
        t0 = time.monotonic()
        k = 0
        sent = 0
        while total is None or k < total:
            usec_total = k * 1000000 // fps
            t = start + usec_total // 1000000
            usec = usec_total % 1000000
            unit = self.units[k % len(self.units)]
            tag = s["tags"][k % len(s["tags"])].encode()
            if download and s["download_block_after"] and k == s["download_block_after"]:
                w.write(self.device_block(t))
                self.log(kind="sent", what="block", index=k, time=t)
            vflags = s["frame_flags"]
            vtypes = s["download_video_types"] if download else []
            if vtypes:
                vflags = (vflags & ~6) | ((vtypes[k % len(vtypes)] & 3) << 1)
            for c in chans:
                w.write(self.record(tag, vflags, c, t, usec, unit))
                self.log(kind="sent", what="video", channel=c, index=k, length=len(unit),
                         tag=tag.decode(), type=(vflags >> 1) & 3)
                sent += 1
                if faults["drop_after_frames"] and sent >= faults["drop_after_frames"]:
                    await w.drain()
                    w.transport.abort()
                    return
            for c in achans:
                tone = bytes(int(128 + 100 * math.sin(2 * math.pi * 440 * (k * s["audio_bytes"] + i)
                                                      / 8000)) & 0xFF
                             for i in range(s["audio_bytes"]))
                atypes = s["download_audio_types"] if download else []
                aflags = 1 | (((atypes[k % len(atypes)] & 3) << 1) if atypes else 0)
                w.write(self.record(b"MP4U", aflags, c, t, usec, tone))
                if download:
                    self.log(kind="sent", what="audio", channel=c, index=k, type=(aflags >> 1) & 3)
            await w.drain()
            k += 1
            if not download or s["download_paced"]:
                delay = t0 + k / fps - time.monotonic()
                if delay > 0:
                    await asyncio.sleep(delay)
        if download:
            w.write(b"SEND" + struct.pack("<I", 56) + bytes(48))
            await w.drain()
            self.log(kind="sent", what="end", frames=k)
            await asyncio.sleep(0.5)

    async def status(self, w):
        cfg = self.s["status"]
        w.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                b"Transfer-Encoding: chunked\r\n\r\n")
        if self.s["faults"]["chunk_over_limit"]:
            w.write(b"400000\r\n" + b"x" * 1024)
            await w.drain()
            await asyncio.sleep(3600)
            return
        carry = b""  # second half of the last line sent, when lines are split
        while True:
            for chunk in cfg["chunks"]:
                lines = [(status_pages.recording_line(self, l) + cfg["line_end"]).encode()
                         for l in chunk]
                if cfg.get("split_lines"):
                    # Cut every line in its middle: each chunk ends inside one line and the next
                    # one starts with that line's second half.
                    pieces = []
                    for line in lines:
                        half = max(1, len(line) // 2)
                        pieces.append(carry + line[:half])
                        carry = line[half:]
                    for piece in pieces:
                        w.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                else:
                    data = b"".join(lines)
                    w.write(b"%x\r\n" % len(data) + data + b"\r\n")
                await w.drain()
                self.log(kind="sent", what="status", lines=chunk)
                await asyncio.sleep(cfg["period_ms"] / 1000)
            if carry and not cfg.get("repeat"):
                w.write(b"%x\r\n" % len(carry) + carry + b"\r\n")
                await w.drain()
                carry = b""
            if not cfg.get("repeat"):
                await asyncio.sleep(3600)
                return


async def main_async(args):
    sim = Sim(load_scenario(DEFAULT_SCENARIO, args.scenario), load_units(args.fixture), args.log)
    await serve(await asyncio.start_server(sim.handle, args.host, args.port))


def main():
    ap = argument_parser(__doc__)
    ap.add_argument("--exit-with-stdin", action="store_true",
                    help="end when stdin closes (a test that starts it may die without cleanup)")
    args = ap.parse_args()
    if args.exit_with_stdin:
        def watch():
            sys.stdin.buffer.read()
            os._exit(0)
        threading.Thread(target=watch, daemon=True).start()
    run(main_async(args))


if __name__ == "__main__":
    main()
