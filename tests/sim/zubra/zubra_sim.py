#!/usr/bin/env python3
"""A scriptable Zubra-family recorder for tests and for trying the client by hand.

    python3 zubra_sim.py --port 9000 --scenario device.json [--log requests.jsonl]

With --port 0 a free port is taken; the first line on standard output is always "PORT <n>".
Only 127.0.0.1 is served. The scenario format is described in README.md next to this file.
Every request is logged as one JSON line (to --log when given, else to standard error).
"""

import argparse
import json
import queue
import socket
import socketserver
import struct
import sys
import threading
import time
import zlib

import backup
import dvrs_live
import gen2_live
import gen2_multi
import gen3_live
import live_extras
import live_record
import live_stop
import playback
import recordings
import setup_services
import storage_info
from device_modules import DeviceModules

DEFAULT_KEY = "Zx7#qLm2!vR9@tK"  # the credential scramble text shared with the library's default

MARK_55AA = b"\xaa\x55"
MARK_5AA5 = b"\x5a\xa5"
DVRS_MAGIC = b"DVRS PACKET1.0"
CHUNK = 0x8000


def parse_int(v, default=0):
    if v is None:
        return default
    if isinstance(v, str):
        return int(v, 0)
    return int(v)


def pack_version(text):
    parts = [int(p) for p in text.split(".")[:4]]
    parts += [0] * (4 - len(parts))
    return (parts[0] & 0xFF) << 24 | (parts[1] & 0xFF) << 16 | (parts[2] & 0xFF) << 8 | (parts[3] & 0xFF)


def scramble(data, key):
    k = key.encode("latin-1")
    return bytes(b ^ k[i % len(k)] for i, b in enumerate(data))


def file_bytes(desc):
    if "text" in desc:
        return desc["text"].encode("utf-8")
    if "hex" in desc:
        return bytes.fromhex(desc["hex"])
    if "path" in desc:  # a local file a test made (archives, signed modules)
        with open(desc["path"], "rb") as f:
            return f.read()
    size = parse_int(desc.get("size"), 0)
    seed = parse_int(desc.get("seed"), 1)
    return bytes(((i * 131 + seed * 17 + (i >> 8)) & 0xFF) for i in range(size))


class Scenario:
    def __init__(self, data):
        self.raw = data
        dev = data.get("device", {})
        self.protocol = dev.get("protocol", "5aa5")
        self.model = dev.get("model", "ZR-0800")
        self.oem = dev.get("oem", "")
        self.name = dev.get("name", "Recorder")
        self.firmware = dev.get("firmware", "1.0.0.0")
        self.version_text = dev.get("version_text")
        self.db_version = parse_int(dev.get("db_version"), 0x0600)
        self.ntsc = bool(dev.get("ntsc", True))
        self.channels = dev.get("channels", [])
        self.num_cam = parse_int(dev.get("num_cam"), len(self.channels))
        self.audio = parse_int(dev.get("audio"), 0)
        self.audio_in = parse_int(dev.get("audio_in"), self.audio)
        self.sensors = parse_int(dev.get("sensors"), 0)
        self.alarms = parse_int(dev.get("alarms"), 0)
        self.textin = dev.get("textin")
        self.audio_link = dev.get("audio_link")
        self.users = dev.get("users", [{"id": "admin", "password": "admin", "rights": 31}])
        self.connections_full = bool(dev.get("connections_full", False))
        self.login_text = dev.get("login_text")
        self.dvrs_result = dev.get("dvrs_result")
        self.dvrs_ptz = bool(dev.get("dvrs_ptz", True))
        self.on_foreign = dev.get("on_foreign_framing", "answer55aa")
        # Framings this device reads and never answers, keeping the connection open (an old
        # device that ignores what it does not know).
        self.silent = set(dev.get("silent_framings", []))
        self.key = data.get("scramble_key", DEFAULT_KEY)
        self.files = {name: file_bytes(desc) for name, desc in data.get("files", {}).items()}
        self.replies = {parse_int(k): v for k, v in data.get("replies", {}).items()}
        self.faults = []
        for f in data.get("faults", []):
            self.faults.append({"command": parse_int(f.get("command"), -1),
                                "kind": f["kind"], "times": parse_int(f.get("times"), 1)})
        self.fault_lock = threading.Lock()
        self.live = Live(data.get("live", {}))
        self.recordings = recordings.Recordings(data.get("recordings", {}), self.num_cam)
        self.playback = playback.Config(data.get("playback", {}))
        self.backup = backup.Config(data.get("backup", {}))
        # Generation of a 0x55AA device from its model, for the form of its play elements.
        self.recordings_generation = 2 if self.model.startswith(("HN-RB", "VKM")) else 3
        # Every answer waits this long after its request arrived (requests are still read
        # as they come), so a test sees from the log what a client sent before any answer.
        self.answer_delay_ms = parse_int(dev.get("answer_delay_ms"), 0)
        # A slow recorder: the answers of the named commands leave this long after they are
        # ready, one at a time, while later requests wait behind them.
        self.answer_delays_ms = {parse_int(k): parse_int(v)
                                 for k, v in dev.get("answer_delays_ms", {}).items()}

    def take_fault(self, command):
        with self.fault_lock:
            for f in self.faults:
                if f["times"] != 0 and f["command"] in (-1, command):
                    if f["times"] > 0:
                        f["times"] -= 1
                    return f["kind"]
        return None

    def check_user(self, uid, pwd):
        """Returns (result, rights): result is 'ok', 'id', 'password' or 'network'."""
        for u in self.users:
            if u.get("id") == uid:
                if u.get("password") != pwd:
                    return "password", 0
                rights = parse_int(u.get("rights"), 31)
                if not rights & 0x10:
                    return "network", rights
                return "ok", rights
        return "id", 0

    def channel(self, n):
        return self.channels[n] if n < len(self.channels) else {}


def split_access_units(data):
    """Annex B stream -> access units: a new unit begins at each slice that starts a picture
    (first_mb_in_slice 0, i.e. the first bit after the header set) or at parameter sets / AUD
    following a slice."""
    starts = []
    i = 0
    while True:
        j = data.find(b"\x00\x00\x01", i)
        if j < 0:
            break
        k = j - 1 if j > 0 and data[j - 1] == 0 else j
        starts.append((k, j + 3))
        i = j + 3
    units, cur, seen_slice = [], b"", False
    for n, (k, body) in enumerate(starts):
        end = starts[n + 1][0] if n + 1 < len(starts) else len(data)
        nal = data[k:end]
        t = data[body] & 0x1F if body < len(data) else 0
        first_slice = t in (1, 5) and body + 1 < len(data) and data[body + 1] & 0x80
        if cur and seen_slice and (t in (6, 7, 8, 9) or first_slice):
            units.append(cur)
            cur, seen_slice = b"", False
        cur += nal
        seen_slice = seen_slice or t in (1, 5)
    if cur:
        units.append(cur)
    return [(u, any((u[m + 3] & 0x1F) == 5 for m in range(len(u) - 3)
                    if u[m:m + 3] == b"\x00\x00\x01")) for u in units]


class Live:
    """What the device streams once a client starts watching (0x0301)."""

    def __init__(self, d):
        self.ports = [parse_int(v) for v in d.get("ports", [7000, 7001, 7002])]
        self.caps_empty = bool(d.get("caps_empty", False))
        self.flags = parse_int(d.get("caps_flags"), 1)
        self.param = parse_int(d.get("stream_param"), 0)
        self.audio_flags = parse_int(d.get("audio_flags"), 0x40000000)
        self.audio_rate = parse_int(d.get("audio_rate"), 8000)
        self.rates = [parse_int(v) for v in d.get("rates", [25000] * 60)][:60]
        self.rates += [0] * (60 - len(self.rates))
        self.widths = [parse_int(v) for v in d.get("widths", [720, 352])]
        self.heights = [parse_int(v) for v in d.get("heights", [576, 288])]
        self.watch_result = parse_int(d.get("watch_result"), 0)
        self.fps = float(d.get("fps", 25))
        self.unpaced = bool(d.get("unpaced", False))
        self.second_form = bool(d.get("second_form", False))
        self.date = parse_int(d.get("date"), 20261214)
        # Status reports in order; the last one repeats. Each: "size" (32/36/44/56/88) and masks
        # "loss", "sensor", "motion", "s5", "s6", "s7", "alarm", "spare", "s5b", "s20", "s21",
        # "s22", "health" (8 words); "after_ms" holds it back until that long after the start.
        self.reports = d.get("status", [{"size": 36}])
        self.clock = d.get("clock")
        self.fixture = []
        path = d.get("fixture")
        if path:
            with open(path, "rb") as f:
                self.fixture = split_access_units(f.read())
        self.audio_fixture = b""
        if d.get("audio_fixture"):
            with open(d["audio_fixture"], "rb") as f:
                self.audio_fixture = f.read()
        self.audio_chunk = parse_int(d.get("audio_chunk"), 320)
        self.texts = d.get("texts", [])
        self.raw = d

    def caps(self, wide):
        body = struct.pack(">IIII", self.flags, self.param, self.audio_flags, self.audio_rate)
        body += b"".join(struct.pack(">I", r) for r in self.rates)
        if wide:
            w = (self.widths + [0] * 64)[:64]
            h = (self.heights + [0] * 64)[:64]
            return body + b"".join(struct.pack(">H", v) for v in w + h)
        w = (self.widths + [0] * 8)[:8]
        h = (self.heights + [0] * 8)[:8]
        return body + b"".join(struct.pack(">I", v) for v in w + h)

    def report(self, index, elapsed_ms):
        chosen = self.reports[0]
        for r in self.reports:
            if elapsed_ms >= parse_int(r.get("after_ms"), 0):
                chosen = r
        size = parse_int(chosen.get("size"), 36)
        g = lambda k: parse_int(chosen.get(k), 0) & 0xFFFFFFFF
        import time as _t
        lt = _t.localtime()
        ms = ((lt.tm_hour * 60 + lt.tm_min) * 60 + lt.tm_sec) * 1000
        words = [self.date, ms] + [g(k) for k in ("loss", "sensor", "motion", "s5", "s6", "s7",
                                                   "alarm", "spare", "s5b", "s20", "s21", "s22")]
        words += [parse_int(v) & 0xFFFFFFFF for v in (chosen.get("health", [0] * 8) + [0] * 8)[:8]]
        body = b"".join(struct.pack(">I", w) for w in words)
        return body[:size]


class Logger:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.out = open(path, "a", encoding="utf-8") if path else sys.stderr

    def log(self, **rec):
        with self.lock:
            self.out.write(json.dumps(rec) + "\n")
            self.out.flush()


class Closed(Exception):
    pass


class Connection:
    def __init__(self, sock, sc, logger, conn_id):
        self.sock = sock
        self.sc = sc
        self.logger = logger
        self.id = conn_id
        self.rights = None  # rights of the user logged in on this connection
        self.send_lock = threading.Lock()
        self.streamer = None
        self.stop_stream = threading.Event()
        self.show = 0
        self.audio_ch = -1
        self.reports = 0
        self.started = 0.0
        self.canned_given = {}  # answers sent per command, for answers given in turn
        self.answers = 0  # packets sent on this connection
        self.search = recordings.Service(self)
        self.play = playback.Player(self)
        self.backup = backup.Service(self)
        self.modules = DeviceModules(self)

    # -- reading
    def read_exact(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise Closed()
            buf += chunk
        return buf

    def read_packet(self):
        first = self.read_exact(2)
        if first == MARK_55AA:
            rest = self.read_exact(6)
            cmd, length = struct.unpack("<HI", rest)
            return "55aa", cmd, self.read_exact(length)
        if first == MARK_5AA5:
            rest = self.read_exact(6)
            cmd, length = struct.unpack(">HI", rest)
            return "5aa5", cmd, self.read_exact(length)
        if first == b"DV":
            head = first + self.read_exact(26)
            if not head.startswith(b"DVRS PACKET"):
                return "unknown", -1, head
            total, klass, cmd = struct.unpack("<III", head[16:28])
            body = self.read_exact(max(0, total - 28))
            return "dvrs", cmd, body
        return "unknown", -1, first

    # -- writing
    def send(self, framing, cmd, payload):
        delay_ms = self.sc.answer_delays_ms.get(cmd, 0)
        if delay_ms > 0:
            self.logger.log(conn=self.id, delayed=cmd, ms=delay_ms)
            time.sleep(delay_ms / 1000.0)
        kind = self.sc.take_fault(cmd)
        if framing == "55aa":
            head = MARK_55AA + struct.pack("<HI", cmd, len(payload))
        elif framing == "5aa5":
            head = MARK_5AA5 + struct.pack(">HI", cmd, len(payload))
        else:
            head = DVRS_MAGIC.ljust(16, b"\0") + struct.pack("<III", 28 + len(payload), 2, cmd)
        if kind is None:
            with self.send_lock:
                # Counted before it leaves, so no request read after the client saw it can be
                # logged with the older count.
                self.answers += 1
                self.sock.sendall(head + payload)
            return
        self.logger.log(conn=self.id, fault=kind, command=cmd)
        if kind == "bad_marker":
            self.sock.sendall(b"\x12\x34" + head[2:] + payload)
        elif kind == "short_header":
            self.sock.sendall(head[:len(head) // 2])
            raise Closed()
        elif kind == "close_mid_packet":
            self.sock.sendall(head)
            raise Closed()
        elif kind == "short_payload":
            self.sock.sendall(head + payload[:len(payload) // 2])
            raise Closed()
        elif kind == "oversize_length":
            if framing == "55aa":
                big = MARK_55AA + struct.pack("<HI", cmd, 0x7FFFFFF0)
            elif framing == "5aa5":
                big = MARK_5AA5 + struct.pack(">HI", cmd, 0x7FFFFFF0)
            else:
                big = head[:16] + struct.pack("<III", 0x7FFFFFF0, 2, cmd)
            self.sock.sendall(big + payload)
        elif kind == "undersize_total":  # DVRS total length below its own header
            self.sock.sendall(head[:16] + struct.pack("<III", 12, 2, cmd))
        elif kind == "silence":
            threading.Event().wait()  # keep the connection open and say nothing
        else:
            self.sock.sendall(head + payload)

    # -- serving
    def serve(self):
        file_state = {}
        delayed = None
        if self.sc.answer_delay_ms > 0:
            delayed = queue.Queue()
            threading.Thread(target=self.serve_delayed, args=(delayed, file_state),
                             daemon=True).start()
        try:
            while True:
                framing, cmd, payload = self.read_packet()
                self.logger.log(conn=self.id, framing=framing, command=cmd, length=len(payload),
                                payload=payload[:512].hex(), answers=self.answers,
                                data_answers=self.data_answers)
                if framing == "unknown":
                    return
                if delayed is not None:
                    due = time.monotonic() + self.sc.answer_delay_ms / 1000.0
                    delayed.put((due, framing, cmd, payload))
                elif not self.answer(framing, cmd, payload, file_state):
                    return
        finally:
            if delayed is not None:
                delayed.put(None)

    def serve_delayed(self, delayed, file_state):
        while True:
            item = delayed.get()
            if item is None:
                return
            due, framing, cmd, payload = item
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            try:
                if not self.answer(framing, cmd, payload, file_state):
                    self.sock.shutdown(socket.SHUT_RDWR)
                    return
            except (Closed, OSError):
                return

    def answer(self, framing, cmd, payload, file_state):
        """Serves one request; False when the connection is to be closed."""
        if framing in self.sc.silent:
            return True
        if framing != self.sc.protocol and self.sc.protocol != "any":
            return self.foreign(framing, cmd)
        if self.modules.handle(framing, cmd, payload, file_state):
            return True
        if framing == "dvrs":
            self.dvrs(cmd, payload)
        elif framing == "5aa5":
            self.p5aa5(cmd, payload, file_state)
        else:
            self.p55aa(cmd, payload, file_state)
        return True

    def foreign(self, framing, cmd):
        mode = self.sc.on_foreign
        if mode == "close" or framing == "dvrs":
            return False
        if mode == "answer55aa":
            self.send("55aa", cmd, b"error\0")
            return True
        return True  # ignore

    def reply_canned(self, framing, cmd):
        desc = live_extras.pick_answer(self.sc.replies.get(cmd), self.canned_given, cmd)
        if desc is None:
            return False
        if "size" in desc:
            data = bytes([parse_int(desc.get("fill"), 0) & 0xFF]) * parse_int(desc["size"])
        else:
            data = file_bytes(desc)
        self.send(framing, cmd, data)
        return True

    # -- DVRS
    def dvrs(self, cmd, body):
        if cmd != 0x1001:
            if not dvrs_live.handle(self, cmd, body):
                self.reply_canned("dvrs", cmd)
            return
        uid = body[0:128].split(b"\0")[0].decode("latin-1")
        pwd = body[128:256].split(b"\0")[0].decode("latin-1")
        self.logger.log(conn=self.id, login="dvrs", user=uid, password=pwd)
        if self.sc.dvrs_result is not None:
            result = parse_int(self.sc.dvrs_result)
        elif self.sc.connections_full:
            result = 4
        else:
            r, _ = self.sc.check_user(uid, pwd)
            result = {"ok": 1, "network": 5}.get(r, 2)
        ans = bytearray(36)
        struct.pack_into("<I", ans, 0, result)
        ans[4] = self.sc.num_cam & 0xFF
        ans[5] = 0 if self.sc.ntsc else 1
        ans[28] = 0x04 if self.sc.dvrs_ptz else 0
        self.send("dvrs", 0x1001, bytes(ans))

    # -- 0x5AA5 (big-endian)
    def p5aa5(self, cmd, p, fs):
        sc = self.sc
        if cmd == 0x0100:
            if len(p) < 20:
                self.send("5aa5", cmd, struct.pack(">III", 1, 0, 0))
                return
            word, ctype, cid, n, m = struct.unpack(">IIIII", p[:20])
            uid = scramble(p[20:20 + n], sc.key).decode("latin-1")
            pwd = scramble(p[20 + n:20 + n + m], sc.key).decode("latin-1")
            self.logger.log(conn=self.id, login="5aa5", word=word, type=ctype, client_id=cid,
                            user=uid, password=pwd)
            r, rights = sc.check_user(uid, pwd)
            if sc.connections_full:
                result = 0x80000002
            elif r == "ok":
                result = 0
            else:
                result = 0x80000001
            self.send("5aa5", cmd, struct.pack(">III", result, 0, rights))
        elif cmd == 0x0120:
            m, o, nm = (s.encode("utf-8") for s in (sc.model, sc.oem, sc.name))
            body = struct.pack(">III", pack_version(sc.firmware), 0, sc.db_version)
            body += bytes([len(m), len(o), len(nm)]) + m + o + nm
            self.send("5aa5", cmd, body)
        elif cmd == 0x0121:
            disabled = 0
            names, drivers = [], []
            for n in range(sc.num_cam):
                ch = sc.channel(n)
                if not ch.get("enabled", True):
                    disabled |= 1 << n
                names.append(ch.get("name", "").encode("utf-8"))
                drivers.append(ch.get("ptz", "").encode("utf-8"))
            # The disabled mask has a bit for each of the first 32 channels only.
            body = struct.pack(">III", sc.num_cam, 0, disabled & 0xFFFFFFFF)
            body += bytes(len(x) for x in names) + bytes(len(x) for x in drivers)
            body += b"".join(names) + b"".join(drivers)
            self.send("5aa5", cmd, body)
        elif cmd == 0x0127:
            if sc.audio_link is None:
                self.send("5aa5", cmd, b"")
            else:
                body = struct.pack(">I", len(sc.audio_link))
                body += b"".join(struct.pack(">i", v) for v in sc.audio_link)
                self.send("5aa5", cmd, body)
        elif cmd == 0x0122:
            body = bytearray(12)
            body[1] = sc.audio_in & 0xFF
            body[4] = sc.sensors & 0xFF
            body[5] = sc.alarms & 0xFF
            body[10] = sc.audio & 0xFF
            body[11] = (parse_int(sc.textin) if sc.textin is not None else min(sc.num_cam, 5)) & 0xFF
            self.send("5aa5", cmd, bytes(body))
        elif live_record.command(self, cmd, p, file_bytes):
            pass
        elif cmd in (0x0205, 0x0200, 0x0201, 0x0202, 0x0203):
            self.files("5aa5", cmd - 0x0200 if cmd != 0x0205 else 0x0B, p, fs, cmd, ">")
        elif setup_services.handle(self, "5aa5", cmd, p):
            pass
        elif self.reply_canned("5aa5", cmd):
            pass
        elif self.search.handle("5aa5", cmd, p) or self.play.handle("5aa5", cmd, p) \
                or self.backup.handle("5aa5", cmd, p):
            pass
        else:
            self.live5aa5(cmd, p)

    def live5aa5(self, cmd, p):
        lv = self.sc.live
        if cmd == 0x0123:
            self.send("5aa5", cmd, struct.pack(">IIII", 0, *lv.ports[:3]))
        elif cmd == 0x0306:
            self.send("5aa5", cmd, b"" if lv.caps_empty else lv.caps(True))
        elif cmd == 0x0300:
            self.send("5aa5", cmd, lv.caps(False))
        elif cmd == 0x0301:
            words = struct.unpack(">6I", p[:24]) if len(p) >= 24 else (0,) * 6
            self.send("5aa5", cmd, struct.pack(">I", lv.watch_result))
            if lv.watch_result == 0:
                import time as _t
                self.show, self.audio_ch = words[0], struct.unpack(">i", p[4:8])[0]
                self.started = _t.monotonic()
                self.streamer = threading.Thread(target=self.stream, daemon=True)
                self.streamer.start()
        elif cmd == 0x0305:
            import time as _t
            elapsed = (_t.monotonic() - self.started) * 1000.0
            self.send("5aa5", cmd, lv.report(self.reports, elapsed))
            self.reports += 1
        elif cmd == 0x0303:
            if len(p) >= 8:
                kind, value = struct.unpack(">II", p[:8])
                if kind == 0:
                    self.show = value
                elif kind == 1:
                    self.audio_ch = struct.unpack(">i", p[4:8])[0]
                elif kind == 2 and len(p) >= 16:
                    # Main and sub streams: every channel of the three masks is streamed.
                    m0, m1, m2 = struct.unpack(">III", p[4:16])
                    self.show = m0 | m1 | m2
        elif cmd == 0x0302:
            live_stop.answer(self, lv.raw)
        elif cmd == 0x0131:
            if lv.clock is not None:
                self.send("5aa5", cmd, lv.clock.encode("latin-1") + b"\0")
        elif cmd == 0x0307:
            pass
        elif storage_info.answer(self, cmd):
            pass

    def stream(self):
        """Sends the fixture's access units in a loop on every shown channel, and audio."""
        import time as _t
        lv = self.sc.live
        if not lv.fixture and not lv.audio_fixture and not lv.texts:
            return
        texts_sent = set()
        seq = {}
        n = 0
        audio_pos = 0
        t0 = _t.monotonic()
        texts = live_record.Texts(lv.raw)
        while not self.stop_stream.is_set():
            elapsed = (_t.monotonic() - self.started) * 1000.0
            for cmd, body in live_extras.due_texts(lv.texts, elapsed, texts_sent):
                self.logger.log(conn=self.id, text=cmd - 0x0340, size=len(body) - 8)
                try:
                    self.send("5aa5", cmd, body)
                except OSError:
                    return
            if lv.fixture:
                unit, key = lv.fixture[n % len(lv.fixture)]
                wall = _t.time()  # one reading, so the second and its milliseconds agree
                lt = _t.localtime(wall)
                ms = ((lt.tm_hour * 60 + lt.tm_min) * 60 + lt.tm_sec) * 1000 + int(
                    (wall % 1) * 1000)
                ms = texts.frame_ms(ms, n, lv.fps)
                for ch in range(min(self.sc.num_cam, 32)):
                    if not self.show & (1 << ch):
                        continue
                    if lv.second_form:
                        head = struct.pack(">IHHBBBBBxxx", ms, lv.widths[0], lv.heights[0],
                                           1 if key else 0, int(lv.fps), 0, lv.flags & 3, 0)
                        cmd = 0x0380 + ch
                    else:
                        res = live_record.resolution_index(lv.raw, (_t.monotonic() - t0) * 1000)
                        head = struct.pack(">IBbbB", ms, 1 if key else 0, res, 0, 0)
                        cmd = 0x0320 + ch
                    s = seq.get(ch, 0)
                    seq[ch] = s + 1
                    self.logger.log(conn=self.id, frame=ch, seq=s, size=len(unit), key=key,
                                    crc=zlib.crc32(unit) & 0xFFFFFFFF, time=ms, ms=ms)
                    try:
                        self.send("5aa5", cmd, head + unit)
                    except OSError:
                        return
            if lv.audio_fixture and 0 <= self.audio_ch < 32:
                chunk = lv.audio_fixture[audio_pos:audio_pos + lv.audio_chunk]
                audio_pos = (audio_pos + lv.audio_chunk) % max(1, len(lv.audio_fixture))
                if chunk:
                    self.logger.log(conn=self.id, audio=self.audio_ch, size=len(chunk),
                                    crc=zlib.crc32(chunk) & 0xFFFFFFFF)
                    try:
                        self.send("5aa5", 0x0360 + self.audio_ch,
                                  live_record.audio_head(lv.raw, live_record.now_ms()) + chunk)
                    except OSError:
                        return
            try:
                texts.tick(self, (_t.monotonic() - t0) * 1000)
            except OSError:
                return
            n += 1
            if not lv.unpaced:
                due = t0 + n / lv.fps
                delay = due - _t.monotonic()
                if delay > 0:
                    self.stop_stream.wait(delay)

    # -- 0x55AA (little-endian), generations 1 to 3
    def p55aa(self, cmd, p, fs):
        sc = self.sc
        text = lambda s: s.encode("utf-8") + b"\0"
        if cmd == 0x0006:
            self.send("55aa", cmd, text(sc.model))
        elif cmd == 0x000A:
            self.send("55aa", cmd, text(sc.oem))
        elif cmd == 0x0004:
            self.send("55aa", cmd, text(sc.version_text if sc.version_text is not None
                                       else sc.firmware))
        elif cmd in (0x0002, 0x0008, 0x0009):
            raw = p.split(b"\0")[0] if cmd == 0x0002 else scramble(p, sc.key)
            fields = dict(kv.split(":", 1) for kv in raw.decode("latin-1").split(" ") if ":" in kv)
            uid, pwd = fields.get("id", ""), fields.get("pwd", "")
            self.logger.log(conn=self.id, login="55aa", command=cmd, user=uid, password=pwd,
                            client_type=fields.get("client_type"), client_id=fields.get("client_id"))
            r, rights = sc.check_user(uid, pwd)
            if r == "ok":
                self.rights = rights
            answer = sc.login_text or {"ok": "success", "id": "invalid user id",
                                       "password": "invalid password",
                                       "network": "No Network Authority"}[r]
            self.send("55aa", 0x0002, text(answer))
        elif cmd == 0x0007:
            enabled = 0
            for n in range(min(sc.num_cam, 32)):
                if sc.channel(n).get("enabled", True):
                    enabled |= 1 << n
            self.send("55aa", cmd, struct.pack("<II", self.rights or 0, enabled))
        elif cmd == 0x1001:
            self.send("55aa", cmd, struct.pack("<I", 1 if sc.ntsc else 0))
        elif cmd == 0x1205:
            what = struct.unpack("<I", p[:4])[0] if len(p) >= 4 else 0
            if what == 1:
                self.send("55aa", cmd, self.fields([sc.channel(n).get("name", "")
                                                    for n in range(sc.num_cam)]))
            else:
                self.send("55aa", cmd, bytes(1 for _ in range(sc.num_cam)))
        elif cmd == 0x1010:
            self.send("55aa", cmd, self.fields([sc.channel(n).get("ptz", "NONE") or "NONE"
                                                for n in range(sc.num_cam)]))
        elif cmd == 0x1300:
            body = bytearray(556 + 32 * 32)
            disabled = 0
            for n in range(min(sc.num_cam, 32)):
                ch = sc.channel(n)
                if not ch.get("enabled", True):
                    disabled |= 1 << n
                nm = ch.get("name", "").encode("utf-8")[:31]
                body[44 + 32 * n:44 + 32 * n + len(nm)] = nm
                drv = (ch.get("ptz", "NONE") or "NONE").encode("utf-8")[:31]
                body[556 + 32 * n:556 + 32 * n + len(drv)] = drv
            struct.pack_into("<III", body, 0, 1 if sc.ntsc else 0, disabled, 0)
            nm = sc.name.encode("utf-8")[:31]
            body[12:12 + len(nm)] = nm
            self.send("55aa", cmd, bytes(body))
        elif cmd in (0x000B, 0x0100, 0x0101, 0x0102, 0x0103):
            self.files("55aa", cmd - 0x0100 if cmd != 0x000B else 0x0B, p, fs, cmd, "<")
        elif setup_services.handle(self, "55aa", cmd, p):
            pass
        elif gen3_live.handle(self, cmd, p) or gen2_multi.handle(self, cmd, p):
            pass
        elif gen2_live.handle(self, cmd, p):
            pass
        elif self.reply_canned("55aa", cmd):
            pass
        elif self.search.handle("55aa", cmd, p) or self.play.handle("55aa", cmd, p) \
                or self.backup.handle("55aa", cmd, p):
            pass

    @staticmethod
    def fields(names, size=32):
        out = bytearray([len(names) & 0xFF, size])
        for n in names:
            b = n.encode("utf-8")[:size - 1]
            out += b + b"\0" * (size - len(b))
        return bytes(out)

    # -- remote files; op: 0x0B info, 0 open, 1 close, 2 read chunk, 3 write chunk
    def files(self, framing, op, p, fs, cmd, order):
        sc = self.sc
        if op == 0x0B:
            name = p.split(b"\0")[0].decode("latin-1")
            data = sc.files.get(name)
            crc = zlib.crc32(data) & 0xFFFFFFFF if data else 0
            self.send(framing, cmd, struct.pack(order + "II", crc, len(data) if data else 0))
        elif op == 0:
            text = p.split(b"\0")[0].decode("latin-1")
            fields = dict(kv.split(":", 1) for kv in text.split(" ") if ":" in kv)
            name, mode = fields.get("fname", ""), fields.get("mode", "")
            if mode == "r" and name in sc.files:
                fs.clear()
                fs.update(name=name, mode="r", pos=0)
                self.send(framing, cmd, ("success size:%d" % len(sc.files[name])).encode() + b"\0")
            elif mode == "w":
                fs.clear()
                fs.update(name=name, mode="w", data=bytearray())
                self.send(framing, cmd, b"success\0")
            else:
                self.send(framing, cmd, b"fail\0")
        elif op == 2:
            want = struct.unpack(order + "I", p[:4])[0] if len(p) >= 4 else CHUNK
            if fs.get("mode") != "r":
                self.send(framing, cmd, b"")
                return
            data = sc.files[fs["name"]]
            piece = data[fs["pos"]:fs["pos"] + min(want, CHUNK)]
            fs["pos"] += len(piece)
            self.send(framing, cmd, piece)
        elif op == 3:
            if fs.get("mode") == "w":
                fs["data"] += p
            self.send(framing, cmd, struct.pack(order + "I", len(p)))
        elif op == 1:
            if fs.get("mode") == "w":
                stored = bytes(fs["data"])
                sc.files[fs["name"]] = stored
                self.logger.log(conn=self.id, stored=fs["name"], size=len(stored),
                                crc=zlib.crc32(stored) & 0xFFFFFFFF)
            fs.clear()
            self.send(framing, cmd, b"success\0")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--scenario", required=True)
    ap.add_argument("--log")
    ap.add_argument("--fixture", help="H.264 clip streamed on every shown channel")
    args = ap.parse_args()
    with open(args.scenario, encoding="utf-8") as f:
        data = json.load(f)
    if args.fixture:
        data.setdefault("live", {}).setdefault("fixture", args.fixture)
    sc = Scenario(data)
    live_record.setup(sc, file_bytes)
    logger = Logger(args.log)
    counter = [0]
    counter_lock = threading.Lock()

    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            with counter_lock:
                counter[0] += 1
                cid = counter[0]
            logger.log(conn=cid, event="open")
            # Answers of several packets (frames, then a status) leave at once, not held back
            # until the client acknowledges the ones before.
            self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn = Connection(self.request, sc, logger, cid)
            try:
                conn.serve()
            except (Closed, ConnectionError, OSError):
                pass
            conn.stop_stream.set()
            logger.log(conn=cid, event="close")

    server = Server(("127.0.0.1", args.port), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
