#!/usr/bin/env python3
"""A scriptable Harlo-family recorder on loopback, for tests and for trying the client by hand.

It listens on one TCP port. The first message of a connection tells what the connection is: a
login request makes it the login connection; a service or device-information request (with the
login block it was given) makes it the data connection; a connection that starts with "GET " is
an HTTP request for one of the status pages (/login.cgi, /config.cgi, /status.cgi,
/discover.cgi), answered from the scenario's "http" part and then closed. Every request it
receives is written as one JSON line to the request log, so tests can assert what the client
sent.

    harlo_sim.py --port 9000 --fixture clip.h264 [--scenario s.json] [--log requests.jsonl]

The chosen port is printed as "PORT <n>" on standard output once the server listens (use
--port 0 for a free one). The scenario (JSON) overrides the defaults in DEFAULT_SCENARIO below.
"""

import asyncio
import base64
import calendar
import hashlib
import json
import math
import os
import socket
import struct
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from simcommon import (argument_parser, load_scenario, load_units, run, serve,  # noqa: E402
                       split_nals)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import discover_page  # noqa: E402

DEFAULT_SCENARIO = {
    "user": "admin",
    "password": "1234",
    "login_result": 0,          # 0 ok, 1 bad password, 2 no permission, 3 too many users, other
    "model": "HRL-1600",
    "version": [2, 3, 4],
    "mac": "00:1a:2b:3c:4d:5e",
    "address": "127.0.0.1",
    "service_port": 9000,
    "channels": 16,
    "ptz_channels": [0],
    "frame_ptz_bits": True,      # also mark PTZ channels in the frames' status bits
    "relays": 4,
    "first_record": 1388534400,  # device seconds of the oldest recording (2014-01-01 00:00:00)
    "last_record": 1420070399,
    "fps": 25,
    "audio": True,
    "audio_blocks_per_frame": 2,  # 104-byte IMA ADPCM blocks per audio frame
    "live_time": None,           # device seconds of the first live frame; None: the host's clock
    "short_start_codes": False,  # write every start code of the video as 00 00 01 (3 bytes)
    # Timetable: [channel, first minute, last minute, mark]; row width "width".
    "timetable": {"width": 16, "marks": [[0, 0, 59, 1], [1, 600, 719, 2]]},
    # Calendar: [channel, month 1-12, day 1-31, hour 0-23, mark]; row width "width".
    "calendar": {"width": 16, "marks": [[0, 3, 15, 10, 1], [2, 3, 1, 0, 1]]},
    # Event log rows: [device seconds, channel, event type]; "page" rows per answer.
    "evtlog": {"rows": [], "page": 4, "stale_page_first": False},
    # Live events and status, sent after the client asks for events.
    "events": {"period_ms": 200, "list": [[0, 1, "Motion"], [1, 2, ""]], "repeat": False},
    "status": {"period_ms": 300, "recording": 1, "disks": [1, 1, 0, 1], "current_disk": 1,
               "byte3": 0, "count": 1},
    # Copy: the recorder's control answers around blocks of block_size bytes, each block sent
    # after the previous one was acknowledged: 1 (started), 2 (a part opens), the blocks with a
    # 3 (progress, percent in the second word) after each, 5 (the part is done) and 6
    # (finished); status_end 4 or 11 (failed, with error_code) takes the place of 5 and 6. A
    # request with its split option and a size limit (MiB) gets a further 5 and 2 before a
    # block that would take the part past that size. script (when set) replaces that order: a
    # list of steps, each either a control answer {"status": code, "w1": first word, "w2":
    # second word, "error": error code} or a data block {"data": bytes} (the next one waits for
    # its acknowledgement), with an optional "delay_ms" before it.
    "copy": {"blocks": 4, "block_size": 4096, "status_end": 6, "error_code": 0, "script": None},
    # The HTTP status pages. names: channel titles (None: "CAM 1".. for "channels"), sent
    # percent-encoded where a character would break the line. Page faults, by page name
    # ("login", "config", "discover", "status" or one key such as "status.systime"): "error"
    # answers 500, "silent" never answers, "refuse" (login only) answers without a grant.
    "http": {
        "grant": "sid=7c41e0",
        "names": None,
        "systime": "2026/12/14 10:20:30",
        "relay": 5,
        "poweron": "2026/12/01 08:00:00",
        "lastupdate": "2026/11/30 17:45:12",
        "swver": "2.3.4",
        "hwver": "HRL-B1",
        "ispal": 1,
        "omit_channel": -1,          # this channel's name line is left out of /config.cgi
        # "status.recstart24" / "status.recend24": first and last record as Y.M.D.h.m.s; None
        # takes "first_record" / "last_record".
        "recstart24": None,
        "recend24": None,
        "five_part_keys": [],        # these record-time keys are sent without their seconds
        # Log-in reply: "normal" one GRANT line; "no_amp" a GRANT line without "&" (no grant
        # given); "two_grants" a second GRANT line with second_grant, which opens nothing.
        "grant_line": "normal",
        "second_grant": "sid=0d93b2",
        "faults": {},
    },
    "faults": {
        "drop_after_frames": 0,      # close the data connection after this many video frames
        "oversize_after_login": False,  # announce a 0x7fffffff payload on the data connection
        "silent": False,             # accept connections, never answer
        "drop_logins": 0,            # close this many login connections without an answer
        "silent_after_frames": 0,    # stop sending (keep the connection) after this many frames
        "bad_login_block": False,    # do not check the login block of the data connection
        "stall_reads_after": 0,      # stop reading the data connection after this many requests
        "stall_ms": 0,               # ... for this long
    },
}

CODE_NAMES = {
    0x00000001: "ReqLogin", 0x00000010: "ReqSVCInfo", 0x00000011: "ReqDevInfo",
    0x00000020: "ReqPTZControl", 0x00000030: "ReqLiveControl", 0x00000032: "ReqRelayControl",
    0x00000033: "ReqPBControl", 0x00000103: "ReqEvtLog", 0x00000104: "ReqCalendar",
    0x00001000: "ReqEvent", 0x00001010: "ReqStream", 0x00002001: "ReqCopy",
    0x80002005: "ResponseCopyData",
}

# Requests whose length field does not count all the payload that follows.
TRUE_PAYLOAD = {0x00000001: 108, 0x00000104: 544}
MAX_REQUEST = 1 << 20


def u32(b, off):
    return struct.unpack_from(">I", b, off)[0]


def text(b):
    return b.split(b"\0", 1)[0].decode("latin-1")


def header(code, payload_len):
    return struct.pack(">III", 0, payload_len, code) + bytes(20)


def packet(code, payload):
    return header(code, len(payload)) + payload


def device_seconds_now():
    return calendar.timegm(time.localtime())


# ---------------------------------------------------------------------------------------------
# IMA ADPCM in 104-byte blocks: int16 first sample, int8 index, reserved byte, 200 codes

STEPS = [7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55,
         60, 66, 73, 80, 88, 97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337,
         371, 408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552,
         1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428, 4871, 5358, 5894,
         6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350,
         22385, 24623, 27086, 29794, 32767]
INDEX_ADJ = [-1, -1, -1, -1, 2, 4, 6, 8]


def ima_block(samples, index):
    """Encodes 201 samples into one block; returns (block, next index)."""
    pred = samples[0]
    out = bytearray(struct.pack("<hbB", pred, index, 0))
    codes = []
    for s in samples[1:201]:
        step = STEPS[index]
        diff = s - pred
        code = 0
        if diff < 0:
            code = 8
            diff = -diff
        if diff >= step:
            code |= 4
            diff -= step
        if diff >= step >> 1:
            code |= 2
            diff -= step >> 1
        if diff >= step >> 2:
            code |= 1
        delta = (step * (2 * (code & 7) + 1)) >> 3
        pred = max(-32768, min(32767, pred - delta if code & 8 else pred + delta))
        index = max(0, min(88, index + INDEX_ADJ[code & 7]))
        codes.append(code)
    for k in range(0, 200, 2):
        out.append(codes[k] | (codes[k + 1] << 4))
    return bytes(out), index


class ToneSource:
    def __init__(self):
        self.n = 0
        self.index = 0

    def blocks(self, count):
        data = b""
        for _ in range(count):
            samples = [int(8000 * math.sin(2 * math.pi * 440 * (self.n + i) / 8000))
                       for i in range(201)]
            self.n += 201
            block, self.index = ima_block(samples, self.index)
            data += block
        return data


# ---------------------------------------------------------------------------------------------

def with_short_start_codes(unit):
    """The access unit with each NAL unit behind a 3-byte start code."""
    return b"".join(b"\x00\x00\x01" + unit[body:end] for _, end, _, body in split_nals(unit))


class Recorder:
    def __init__(self, scenario, units, log_path):
        self.s = scenario
        if scenario["short_start_codes"]:
            units = [with_short_start_codes(u) for u in units]
        self.units = units
        self.log_file = open(log_path, "a", buffering=1) if log_path else None
        self.login_blocks = set()
        self.grants = set()
        self.next_conn = 1
        self.logins_dropped = 0

    def log(self, conn, kind, **fields):
        if not self.log_file:
            return
        rec = {"t": round(time.time(), 3), "conn": conn, "kind": kind}
        rec.update(fields)
        self.log_file.write(json.dumps(rec) + "\n")

    async def handle(self, reader, writer):
        conn = Connection(self, self.next_conn, reader, writer)
        self.next_conn += 1
        try:
            await conn.run()
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            conn.stop_tasks()
            self.log(conn.id, "closed", role=conn.role)
            try:
                writer.close()
            except Exception:
                pass


class Connection:
    def __init__(self, rec, cid, reader, writer):
        self.rec = rec
        self.s = rec.s
        self.id = cid
        self.reader = reader
        self.writer = writer
        self.role = None
        self.tasks = []
        self.stream_tasks = []
        self.frames_sent = 0
        self.silent = self.s["faults"]["silent"]
        self.paused = False
        self.speed = 1
        self.direction = 0
        # Bumped by every control that changes the pace, so a stream measures its frame times
        # from the change instead of from its start at another speed.
        self.pace_epoch = 0
        self.step_event = asyncio.Event()
        self.copy_ack = asyncio.Queue()
        self.copy_task = None
        self.search = None

    def stop_tasks(self):
        for t in self.tasks + self.stream_tasks:
            t.cancel()

    async def send(self, data):
        if self.silent or self.writer.is_closing():
            return
        self.writer.write(data)
        await self.writer.drain()

    async def read_request(self, prefix=b""):
        first = prefix + await self.reader.readexactly(32 - len(prefix))
        connect = None
        if first[:5] == b"ENOTH":
            rest = await self.reader.readexactly(48)
            connect = (first + rest)[8:48]
            hdr = (first + rest)[48:80]
        else:
            hdr = first
        length = u32(hdr, 4)
        code = u32(hdr, 8)
        length = TRUE_PAYLOAD.get(code, length)
        if length > MAX_REQUEST:
            self.rec.log(self.id, "error", error="request too long", length=length)
            raise ConnectionError("request too long")
        payload = await self.reader.readexactly(length)
        return connect, code, payload

    async def run(self):
        data_requests = 0
        faults = self.s["faults"]
        prefix = await self.reader.readexactly(4)
        if prefix == b"GET ":
            await HttpPage(self).run()
            return
        while True:
            connect, code, payload = await self.read_request(prefix)
            prefix = b""
            name = CODE_NAMES.get(code, "0x%08x" % code)
            await self.dispatch(connect, code, name, payload)
            if self.role == "data":
                data_requests += 1
                if faults["stall_reads_after"] and data_requests == faults["stall_reads_after"]:
                    await self.stall(faults["stall_ms"])

    async def stall(self, ms):
        """Leaves the client's requests in the socket buffers for a while: once they are full,
        its writes block."""
        self.rec.log(self.id, "fault", what="stall", ms=ms)
        self.writer.transport.pause_reading()
        await asyncio.sleep(ms / 1000)
        self.writer.transport.resume_reading()

    async def dispatch(self, connect, code, name, p):
        log = lambda **f: self.rec.log(self.id, "request", cmd=name, role=self.role, **f)
        if code == 0x00000001:
            self.role = "login"
            user, password = text(p[4:36]), text(p[36:68])
            log(user=user, password_len=len(password), length=len(p))
            if self.rec.logins_dropped < self.s["faults"]["drop_logins"]:
                self.rec.logins_dropped += 1
                self.rec.log(self.id, "fault", what="drop_login")
                raise ConnectionError("login dropped")
            await self.answer_login(user, password)
        elif code in (0x00000010, 0x00000011):
            block = bytes(connect or bytes(40))
            if code == 0x00000010 and not self.s["faults"]["bad_login_block"] \
                    and block not in self.rec.login_blocks:
                log(login_block_ok=False)
                raise ConnectionError("unknown login block")
            self.role = "data"
            log(login_block_ok=code == 0x00000010, payload=p.hex())
            if self.s["faults"]["oversize_after_login"]:
                await self.send(header(0x80001010, 0x7FFFFFFF))
                return
            if code == 0x00000010:
                await self.answer_svcinfo()
            else:
                await self.answer_devinfo()
        elif code == 0x00001010:
            records = []
            n = u32(p, 0)
            for k in range(min(n, 128)):
                r = p[36 + 48 * k: 36 + 48 * (k + 1)]
                if len(r) < 48:
                    break
                records.append({"mode": u32(r, 0), "channel": r[4], "video": r[5],
                                "audio": r[6], "start": u32(r, 24), "stream": r[32]})
            log(count=n, records=records, length=len(p))
            self.start_streams(records)
        elif code == 0x00000033:
            streams = list(p[28:28 + 128])
            fields = {"control": u32(p, 0), "direction": u32(p, 8), "speed": u32(p, 12),
                      "time": u32(p, 20), "streams": streams[:32], "length": len(p)}
            log(**fields)
            self.apply_control(fields)
            await self.send(packet(0x80000033, struct.pack(">I", 0)))
        elif code == 0x00000104:
            typ, frm, to = u32(p, 0), u32(p, 4), u32(p, 8)
            log(type=typ, frm=frm, to=to, length=len(p),
                selections_ff=all(b == 0xFF for b in p[12:524]))
            await self.answer_calendar(typ, frm)
        elif code == 0x00000103:
            fields = {"frm": u32(p, 0), "to": u32(p, 4), "cancel": u32(p, 8),
                      "query_id": u32(p, 532), "length": len(p)}
            log(**fields)
            if fields["cancel"]:
                if self.search:
                    self.search.cancel()
                    self.search = None
            else:
                if self.search:
                    self.search.cancel()
                self.search = asyncio.ensure_future(self.answer_evtlog(fields))
                self.tasks.append(self.search)
        elif code == 0x00001000:
            log(all_ff=all(b == 0xFF for b in p[:512]), length=len(p))
            self.tasks.append(asyncio.ensure_future(self.feed_events()))
            self.tasks.append(asyncio.ensure_future(self.feed_status()))
        elif code == 0x00000020:
            log(channel=u32(p, 0), opcode=u32(p, 4), pan=p[8], tilt=p[9], zoom=p[10],
                focus=p[11], iris=p[12], speeds=list(p[13:18]), length=len(p))
        elif code == 0x00000032:
            log(relay=p[0], state=p[1], length=len(p))
            await self.send(packet(0x80000032, bytes(4)))
        elif code == 0x00000030:
            n = u32(p, 0)
            chans = []
            for k in range(min(n, 128)):
                r = p[20 + 44 * k: 20 + 44 * (k + 1)]
                if len(r) == 44:
                    chans.append({"channel": u32(r, 4), "op": u32(r, 12), "stream": u32(r, 32)})
            log(count=n, channels=chans, length=len(p))
        elif code == 0x00002001:
            chans = [i for i in range(128) if p[24 + i]]
            log(form=u32(p, 0), frm=u32(p, 16), to=u32(p, 20), channels=chans,
                target=text(p[152:280]), option1=p[280], option2=p[281],
                size_limit=u32(p, 284), length=len(p))
            split_bytes = u32(p, 284) << 20 if p[281] else 0
            self.copy_task = asyncio.ensure_future(self.run_copy(split_bytes))
            self.tasks.append(self.copy_task)
        elif code == 0x80002005:
            block = u32(p, 0)
            log(block=block, length=len(p))
            self.copy_ack.put_nowait(block)
        else:
            log(length=len(p))

    # --- answers -----------------------------------------------------------------------------

    async def answer_login(self, user, password):
        result = self.s["login_result"]
        if result == 0 and (user != self.s["user"] or password != self.s["password"]):
            result = 1
        block = os.urandom(40)
        if result == 0:
            self.rec.login_blocks.add(block)
        payload = block + struct.pack(">II", 0, result) + bytes(32)
        await self.send(packet(0x80000001, payload))

    async def answer_svcinfo(self):
        n = self.s["channels"]
        head = struct.pack(">IIII", n, 0, 0, 0) + bytes(24)
        body = b""
        for c in range(n):
            ptz = 1 if c in self.s["ptz_channels"] else 0
            body += bytes([0, 0, ptz, 1, 0, 0, 0, 0]) + bytes(16) + bytes(64)
        await self.send(packet(0x80000010, head + body))

    async def answer_devinfo(self):
        v = self.s["version"]
        dev = bytes([v[0], v[1], v[2], 0]) + bytes(4)
        dev += self.s["model"].encode()[:31].ljust(32, b"\0")
        dev += bytes(int(x, 16) for x in self.s["mac"].split(":")) + bytes(2) + bytes(4)
        dev += self.s["address"].encode()[:8].ljust(8, b"\0")
        dev += struct.pack(">I", self.s["service_port"]) + bytes(16) + bytes(96)
        rec = struct.pack(">IIII", self.s["channels"], 0, 0, self.s["relays"])
        rec += struct.pack(">III", 0, self.s["first_record"], self.s["last_record"])
        rec += bytes(12) + bytes(56) + bytes(4)
        await self.send(packet(0x80000011, dev + rec))

    async def answer_calendar(self, typ, frm):
        if typ == 3:
            tt = self.s["timetable"]
            w = tt["width"]
            rows = bytearray(1440 * w)
            for ch, m0, m1, mark in tt["marks"]:
                for m in range(m0, m1 + 1):
                    if ch < w and 0 <= m < 1440:
                        rows[m * w + ch] = mark
        else:
            cal = self.s["calendar"]
            w = cal["width"]
            rows = bytearray(8928 * w)
            for ch, month, day, hour, mark in cal["marks"]:
                r = ((month - 1) * 31 + (day - 1)) * 24 + hour
                if ch < w and 0 <= r < 8928:
                    rows[r * w + ch] = mark
        head = bytes(28) + struct.pack(">I", w)
        await self.send(packet(0x80000104, head + bytes(rows)))

    async def answer_evtlog(self, req):
        cfg = self.s["evtlog"]
        rows = [r for r in cfg["rows"] if req["frm"] <= r[0] <= req["to"]]
        page = max(1, cfg["page"])
        qid = req["query_id"]
        if cfg.get("stale_page_first"):
            stale = struct.pack(">IIII", 1, 1, (qid % 65536) + 1, 0) + struct.pack(">IIII", 1, 9, 9, 0)
            await self.send(packet(0x80000103, stale))
        chunks = [rows[i:i + page] for i in range(0, len(rows), page)] or [[]]
        for k, chunk in enumerate(chunks):
            more = 1 if k + 1 < len(chunks) else 0
            body = struct.pack(">IIII", more, len(chunk), qid, 0)
            for t, ch, typ in chunk:
                body += struct.pack(">III", t, ch, typ) + bytes(4)
            await self.send(packet(0x80000103, body))
            await asyncio.sleep(0.01)

    async def feed_events(self):
        cfg = self.s["events"]
        while True:
            for ch, typ, txt in cfg["list"]:
                raw = txt.encode()
                body = struct.pack(">IIII", ch, typ, len(raw), 0) + bytes(4)
                body += struct.pack(">I", device_seconds_now()) + raw
                await self.send(packet(0x80001000, body))
                await asyncio.sleep(cfg["period_ms"] / 1000)
            if not cfg.get("repeat"):
                return

    async def feed_status(self):
        cfg = self.s["status"]
        for _ in range(cfg.get("count", 1)):
            disks = list(cfg["disks"])[:64] + [0] * (64 - min(64, len(cfg["disks"])))
            body = struct.pack(">bBBB", cfg["recording"], len(cfg["disks"]), cfg["current_disk"],
                               cfg["byte3"])
            body += struct.pack(">64H", *disks) + bytes(4) + bytes(12)
            await self.send(packet(0x80001020, body))
            await asyncio.sleep(cfg["period_ms"] / 1000)

    async def run_copy(self, split_bytes):
        cfg = self.s["copy"]
        if cfg.get("script"):
            await self.run_copy_script(cfg["script"])
            return
        await self.copy_status(1)
        await self.copy_status(2)
        in_part = 0
        blocks = cfg["blocks"]
        for block in range(1, blocks + 1):
            data = bytes((block * 31 + i) & 0xFF for i in range(cfg["block_size"]))
            if split_bytes and in_part and in_part + len(data) > split_bytes:
                await self.copy_status(5)
                await self.copy_status(2)
                in_part = 0
            if not await self.copy_block(block, data):
                return
            in_part += len(data)
            await self.copy_status(3, w2=block * 100 // blocks)
        if cfg["status_end"] == 6:
            await self.copy_status(5)
        await self.copy_status(cfg["status_end"], error=cfg["error_code"])

    async def copy_status(self, status, w1=0, w2=0, error=0):
        await self.send(packet(0x80002001, struct.pack(">IIII", status, w1, w2, error)
                               + bytes(16)))
        self.rec.log(self.id, "sent", what="copy_status", status=status)

    async def copy_block(self, block, data):
        """Sends one block and waits for its acknowledgement; False when another came."""
        body = struct.pack(">III", 0, len(data), block) + bytes(52) + data
        await self.send(packet(0x80002004, body))
        self.rec.log(self.id, "sent", what="copy_block", block=block, length=len(data),
                     sha256=hashlib.sha256(data).hexdigest())
        ack = await self.copy_ack.get()
        if ack != block:
            self.rec.log(self.id, "error", error="wrong copy acknowledgement", block=ack)
            return False
        return True

    async def run_copy_script(self, steps):
        block = 0
        for step in steps:
            if step.get("delay_ms"):
                await asyncio.sleep(step["delay_ms"] / 1000)
            if "data" in step:
                block += 1
                data = bytes((block * 31 + i) & 0xFF for i in range(step["data"]))
                if not await self.copy_block(block, data):
                    return
            else:
                await self.copy_status(step["status"], step.get("w1", 0), step.get("w2", 0),
                                       step.get("error", 0))

    # --- streams -----------------------------------------------------------------------------

    def apply_control(self, f):
        c = f["control"]
        if c == 0x10:
            self.paused = True
            self.pace_epoch += 1
        elif c == 0x0C:
            self.paused = False
            self.speed = max(1, f["speed"])
            self.direction = f["direction"]
            self.pace_epoch += 1
            self.step_event.set()  # a paused stream resumes
        elif c == 0x20C:
            self.paused = True
            self.direction = f["direction"]
            self.pace_epoch += 1
            self.step_event.set()
        elif c == 0x80:
            for t in self.stream_tasks:
                t.cancel()
            starts = [r for r in getattr(self, "records", []) if r["video"]]
            for r in starts:
                r["start"] = f["time"]
            self.start_streams(getattr(self, "records", []), keep=True)

    def start_streams(self, records, keep=False):
        for t in self.stream_tasks:
            t.cancel()
        self.stream_tasks = []
        self.records = records
        for r in records:
            if r["video"]:
                self.stream_tasks.append(asyncio.ensure_future(self.stream_video(r)))
            if r["audio"] and self.s["audio"]:
                self.stream_tasks.append(asyncio.ensure_future(self.stream_audio(r)))

    async def stream_video(self, r):
        playback = r["mode"] == 1
        code = 0x80001011 if playback else 0x80001010
        fps = self.s["fps"]
        base = r["start"] if playback and r["start"] else (
            self.s["live_time"] if self.s["live_time"] is not None else device_seconds_now())
        faults = self.s["faults"]
        k = 0         # frames sent, which picks the next unit of the fixture
        position = 0  # frames from the start time: playing backward goes back in time
        due = time.monotonic()
        epoch = self.pace_epoch
        status = 0x40000000 if (r["channel"] in self.s["ptz_channels"]
                                and self.s["frame_ptz_bits"]) else 0
        while True:
            if playback and self.paused:
                await self.step_event.wait()
                self.step_event.clear()
            unit = self.rec.units[k % len(self.rec.units)]
            ms_total = base * 1000 + position * 1000 // fps
            fh = struct.pack(">IIIIIIIIII", 0, r["channel"], 0, 0x00010001, 704, 480, len(unit),
                             ms_total // 1000, ms_total % 1000, status)
            fh += bytes(4) + bytes(2) + bytes(16) + bytes(2)
            await self.send(packet(code, fh + unit))
            self.rec.log(self.id, "sent", what="video", channel=r["channel"], index=k,
                         length=len(unit), time=ms_total // 1000, ms=ms_total % 1000)
            k += 1
            position += -1 if playback and self.direction == 1 else 1
            self.frames_sent += 1
            if faults["drop_after_frames"] and self.frames_sent >= faults["drop_after_frames"]:
                self.rec.log(self.id, "fault", what="drop")
                self.writer.transport.abort()
                return
            if faults["silent_after_frames"] and self.frames_sent >= faults["silent_after_frames"]:
                self.rec.log(self.id, "fault", what="silence")
                self.silent = True
                return
            if not (playback and self.paused):
                if epoch != self.pace_epoch:
                    # A new speed, a pause or a step: frames go out at the new pace from now on.
                    epoch = self.pace_epoch
                    due = time.monotonic()
                due += 1 / (fps * (self.speed if playback else 1))
                delay = due - time.monotonic()
                if delay > 0:
                    await asyncio.sleep(delay)

    async def stream_audio(self, r):
        code = 0x80001011 if r["mode"] == 1 else 0x80001010
        tone = ToneSource()
        nblocks = self.s["audio_blocks_per_frame"]
        period = nblocks * 201 / 8000
        t0 = time.monotonic()
        k = 0
        while True:
            data = tone.blocks(nblocks)
            fh = struct.pack(">IIIIIIIIII", 0, r["channel"], 0, 0, 0, 0, len(data),
                             device_seconds_now(), 0, 0) + bytes(24)
            await self.send(packet(code, fh + data))
            k += 1
            delay = t0 + k * period - time.monotonic()
            if delay > 0:
                await asyncio.sleep(delay)


# ---------------------------------------------------------------------------------------------
# HTTP status pages

def b64(text):
    return base64.b64encode(text.encode("utf-8")).decode("ascii")


def encode_name(name):
    """Percent-encodes what would break a "key=value" line: "%", "&", "=", "#", control
    characters and anything beyond ASCII."""
    return urllib.parse.quote(name, safe=" !$'()*+,-./:;<>?@[]^_`{|}~\\\"")


class HttpPage:
    """One HTTP request on its own connection."""

    def __init__(self, conn):
        self.conn = conn
        self.rec = conn.rec
        self.h = conn.s["http"]

    async def run(self):
        line = b"GET " + await self.conn.reader.readuntil(b"\r\n")
        while (await self.conn.reader.readuntil(b"\r\n")) != b"\r\n":
            pass
        parts = line.decode("latin-1").split()
        target = parts[1] if len(parts) > 1 else "/"
        page, _, query = target.partition("?")
        await self.answer(page, query)

    def fault(self, *names):
        faults = self.h["faults"]
        for n in names:
            if faults.get(n):
                return faults[n]
        return ""

    def log(self, page, path, **fields):
        self.rec.log(self.conn.id, "http", page=page, path=path, **fields)

    async def reply(self, status, lines):
        body = "".join(l + "\r\n" for l in lines).encode("utf-8")
        head = "HTTP/1.1 %s\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n" \
               "Connection: close\r\n\r\n" % (status, len(body))
        self.conn.writer.write(head.encode("ascii") + body)
        await self.conn.writer.drain()

    async def misbehave(self, fault):
        """Acts out a page fault; True when the page is not answered normally."""
        if fault == "error":
            await self.reply("500 Internal Server Error", ["error"])
            return True
        if fault == "silent":
            await self.conn.reader.read()  # until the client gives up
            return True
        return False

    async def answer(self, page, query):
        params = query.split("&") if query else []
        if page == "/login.cgi":
            fields = dict(p.partition("=")[::2] for p in params)
            ok = fields.get("username") == b64(self.conn.s["user"]) and \
                fields.get("password") == b64(self.conn.s["password"])
            fault = self.fault("login")
            self.log(page, "/login.cgi?username=%s&password=*" % fields.get("username", ""),
                     user_ok=fields.get("username") == b64(self.conn.s["user"]), granted=ok
                     and fault == "" and self.h["grant_line"] != "no_amp")
            if await self.misbehave(fault):
                return
            if not ok or fault == "refuse":
                await self.reply("200 OK", ["ERROR&login failed"])
                return
            shape = self.h["grant_line"]
            if shape == "no_amp":
                await self.reply("200 OK", ["GRANT %s" % self.h["grant"]])
                return
            self.rec.grants.add(self.h["grant"])
            lines = ["GRANT&%s&level=admin" % self.h["grant"]]
            if shape == "two_grants":
                lines.append("GRANT&%s&level=admin" % self.h["second_grant"])
            await self.reply("200 OK", lines)
            return
        if page == "/discover.cgi":
            await discover_page.answer(self, query)
            return
        if page not in ("/config.cgi", "/status.cgi"):
            self.log(page, page + ("?" + query if query else ""))
            await self.reply("404 Not Found", [])
            return
        # Both pages stand behind a grant that a log-in got.
        granted = bool(params) and params[0] in self.rec.grants
        keys = params[1:] if granted else []
        self.log(page, page + "?" + query, granted=granted)
        if not granted:
            await self.reply("403 Forbidden", [])
            return
        if page == "/config.cgi":
            if await self.misbehave(self.fault("config")):
                return
            await self.reply("200 OK", self.config_lines(keys))
            return
        if await self.misbehave(self.fault(*[k for k in keys] + ["status"])):
            return
        values = {"status.systime": self.h["systime"], "status.relay": str(self.h["relay"]),
                  "status.poweron": self.h["poweron"], "status.lastupdate": self.h["lastupdate"],
                  "status.recstart24": self.record_time("recstart24", "first_record"),
                  "status.recend24": self.record_time("recend24", "last_record")}
        await self.reply("200 OK", ["%s=%s" % (k, values[k]) for k in keys if k in values])

    def record_time(self, name, seconds_key):
        value = self.h[name]
        if value is None:
            # Device seconds count the recorder's own clock, so their UTC fields are its time.
            value = time.strftime("%Y.%m.%d.%H.%M.%S", time.gmtime(self.conn.s[seconds_key]))
        if "status." + name in self.h["five_part_keys"]:
            value = ".".join(value.split(".")[:5])
        return value

    def config_lines(self, keys):
        n = self.conn.s["channels"]
        names = self.h["names"]
        if names is None:
            names = ["CAM %d" % (c + 1) for c in range(n)]
        lines = []
        for k in keys:
            parts = k.split(".")
            if len(parts) != 3 or not parts[1].startswith("ch") or not parts[1][2:].isdigit():
                continue
            c = int(parts[1][2:])
            if c >= n or c >= len(names):
                continue
            if parts[2] == "name" and c != self.h["omit_channel"]:
                lines.append("%s=%s" % (k, encode_name(names[c])))
            elif parts[2] == "active":
                lines.append("%s=1" % k)
        return lines


async def main_async(args):
    scenario = load_scenario(DEFAULT_SCENARIO, args.scenario)
    units = load_units(args.fixture)
    if args.dump_units:
        with open(args.dump_units, "w") as f:
            for u in units:
                f.write(u.hex() + "\n")
    rec = Recorder(scenario, units, args.log)
    if scenario["faults"]["stall_reads_after"]:
        # A small receive window, so that a reader that stalls soon blocks the client's writes
        # instead of leaving them in megabytes of loopback buffers.
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.bind((args.host, args.port))
        server = await asyncio.start_server(rec.handle, sock=sock)
    else:
        server = await asyncio.start_server(rec.handle, args.host, args.port)
    await serve(server)


def main():
    ap = argument_parser(__doc__)
    ap.add_argument("--dump-units", help="write the fixture's access units (hex, one a line)")
    run(main_async(ap.parse_args()))


if __name__ == "__main__":
    main()
