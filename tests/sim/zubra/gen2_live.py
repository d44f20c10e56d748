"""Live streams of the simulated generation-2 (0x55AA) recorder, new and old protocol.

Scenario key "gen2" (every key optional):

    "gen2": {
      "subset_fixture": "sub.h264",   pictures sent as NAL lists (units of the decoder's subset)
      "fps": 25,
      "start_result": -2,             answers 0x8114 with 0 and this failure (default: success)
      "short_ports": false,           answers 0x100A with 4 bytes; the page text then tells
      "ports": [7000, 7001, 7002],
      "page": "... location.host, 8000, 9123 ...",   answer to the shell query (no terminator)
      "load": [{"after_ms": 0, "value": 0}],         load count put in the frames
      "status": [{"after_ms": 0, "loss": 0, "sensor": 0, "motion": 0, "s5": 0}],
      "audio_fixture": "clip.ulaw", "audio_chunk": 400,
      "date": 20261214,
      "event_list": [{"code": 52, "time": [10, 11, 12], "text": "Door 1"}],   old protocol
      "device_log": [{"code": 80, "time": [13, 14, 15], "text": "boot"}]      old protocol
    }

The old protocol (a 0x8114 of 8 bytes) answers each 0x8119 request with one frame 0x8119 after
(skip + 1) frame ticks: s16 applied skip, s16 load, date, ms of the day, data length, NAL list.

A frame 0x811D: s16 channel, u16 audio flag, s16 applied skip, s16 load, date, ms of the day,
u32 data length (low 24 bits), then the data: for video a NAL list (count byte, per unit an entry
of u32 (nal_ref_idc | nal_unit_type << 16) and u32 length, then the unit payloads after their
NAL header byte). The device applies the skip of the latest 0x811C: of its frame ticks (fps a
second) it sends a picture in one of skip + 1, the stream's pictures in order. Every frame sent is
logged: {"g2frame": channel, "picture": index, "tick": n, "skip": applied, "load": value} or
{"g2audio": channel, "offset": byte offset in the audio fixture, "size": bytes, "crc": ...}.
"""

import socket
import struct
import threading
import time
import zlib

import playback

QUERY = b"cat /www/pages/index_ie.html | grep SetDvrInfo2"


def due(entries, elapsed_ms, default):
    chosen = default
    for e in entries:
        if elapsed_ms >= int(e.get("after_ms", 0)):
            chosen = e
    return chosen


def ms_now():
    t = time.time()
    lt = time.localtime(t)
    return ((lt.tm_hour * 60 + lt.tm_min) * 60 + lt.tm_sec) * 1000 + int((t % 1) * 1000)


def nal_list(units):
    out = bytes([len(units)])
    out += b"".join(struct.pack("<II", r | t << 16, len(d)) for r, t, d in units)
    return out + b"".join(d for _, _, d in units)


class Gen2:
    def __init__(self, conn, cfg):
        self.conn = conn
        self.cfg = cfg
        self.pictures = []
        if cfg.get("subset_fixture"):
            self.pictures = playback.pictures(playback.load_units(cfg["subset_fixture"]))
        self.audio = b""
        if cfg.get("audio_fixture"):
            with open(cfg["audio_fixture"], "rb") as f:
                self.audio = f.read()
        self.show = 0
        self.audio_ch = -1
        self.skip = 0
        self.started = None
        self.stop = threading.Event()
        self.old = False
        self.lock = threading.Lock()
        self.made = 0
        self.answered = set()
        self.last_ms = -1

    def stamp(self):
        """The time of a new frame: a device's clock gives two frames two times, even when a
        late sender puts them out in the same millisecond."""
        ms = ms_now()
        if self.last_ms - 60000 < ms <= self.last_ms:
            ms = self.last_ms + 1
        self.last_ms = ms
        return ms

    def log(self, **rec):
        self.conn.logger.log(conn=self.conn.id, **rec)

    def send(self, cmd, body):
        self.conn.send("55aa", cmd, body)

    def report(self):
        elapsed = (time.monotonic() - self.started) * 1000.0 if self.started else 0
        r = due(self.cfg.get("status", []), elapsed, {})
        g = lambda k: int(r.get(k, 0)) & 0xFFFFFFFF
        return struct.pack("<8I", int(self.cfg.get("date", 20261214)), ms_now(), g("loss"),
                           g("sensor"), g("motion"), g("s5"), 0, 0)[:24]

    def handle(self, cmd, p):
        words = [struct.unpack("<i", p[i:i + 4])[0] for i in range(0, len(p) - 3, 4)]
        if cmd == 0x8114:
            fail = self.cfg.get("start_result")
            if fail is not None:
                self.send(cmd, struct.pack("<ii", 0, int(fail)))
                return True
            if len(p) == 8:  # the old protocol: one channel, a frame per request
                self.old = True
                self.show = 1 << words[0] if 0 <= words[0] < 16 else 0
                self.skip = words[1]
                self.started = time.monotonic()
                self.send(cmd, struct.pack("<ii", 1, 0))
                return True
            self.show = words[0] & 0xFFFF if words else 0
            self.skip = words[1] if len(words) > 1 else 0
            self.audio_ch = words[2] if len(words) > 2 else -1
            self.send(cmd, struct.pack("<ii", 1, 0))
            self.started = time.monotonic()
            threading.Thread(target=self.stream, daemon=True).start()
        elif cmd == 0x8119 and self.old:
            self.skip = words[0] if words else 0
            self.log(g2ask=self.skip, changed=words[1] if len(words) > 1 else 0)
            delay = (self.skip + 1) / float(self.cfg.get("fps", 25))
            threading.Timer(delay, self.old_frame).start()
        elif cmd in (0x1008, 0x1009) and self.old:
            self.lists(cmd)
        elif cmd == 0x811C:
            if len(words) >= 3:
                n = len(words) - 3
                self.show = words[0] & 0xFFFF
                self.audio_ch = words[1]
                if n > 0:
                    self.skip = words[2] & 0xFFFF
                self.log(g2status=len(p), skip_word=words[2] if n > 0 else -1,
                         events=words[-1])
            self.send(cmd, self.report())
        elif cmd == 0x100A:
            if self.cfg.get("short_ports"):
                self.send(cmd, struct.pack("<I", 1))
            else:
                ports = [int(v) for v in self.cfg.get("ports", [7000, 7001, 7002])]
                self.send(cmd, struct.pack("<3I", *ports[:3]))
        elif cmd == 0x0003:
            text = p.split(b"\0")[0]
            self.log(shell=text.decode("latin-1"))
            if text == QUERY:
                self.send(cmd, self.cfg.get("page", "").encode("latin-1"))
        elif cmd in (0x1011, 0x1012):
            self.log(ptz=cmd, words=words)
        elif cmd == 0x100B:
            self.send(cmd, struct.pack("<5I", 1, 2, 3, 500, 70) + struct.pack("<6I", 1, 2, 3,
                                                                           4, 5, 6))
        else:
            return False
        return True

    def close(self):
        try:
            self.conn.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def old_frame(self):
        """One frame of the old protocol, the answer to one 0x8119 request."""
        if self.conn.stop_stream.is_set() or not self.pictures:
            return
        with self.lock:
            index = self.made % len(self.pictures)
            self.made += 1
            data = nal_list(self.pictures[index]["units"])
            ms = self.stamp()
            ch = (self.show & -self.show).bit_length() - 1
            self.log(g2frame=ch, picture=index, tick=self.made, skip=self.skip, load=0, time=ms)
            try:
                self.send(0x8119, struct.pack("<hhiii", self.skip, 0, int(self.cfg.get(
                    "date", 20261214)), ms, len(data)) + data)
            except OSError:
                pass

    def lists(self, cmd):
        """Answers the keep-alive requests: the scripted event list and device log the first
        time, empty lists after. "event_list": [{"code": 52, "time": [h, m, s], "text": ""}],
        "device_log": [{"code": 80, "time": [h, m, s], "text": "boot"}]."""
        first = cmd not in self.answered
        self.answered.add(cmd)
        if cmd == 0x1008:
            items = self.cfg.get("event_list", []) if first else []
            body = struct.pack("<I", len(items))
            for e in items:
                text = e.get("text", "").encode("utf-8")
                h, m, sec = e.get("time", [0, 0, 0])
                body += bytes([int(e["code"]), h, m, sec]) + bytes(8) + struct.pack("<I", len(text))
                body += text
        else:
            items = self.cfg.get("device_log", []) if first else []
            body = struct.pack("<I", len(items))
            for e in items:
                h, m, sec = e.get("time", [0, 0, 0])
                entry = bytearray(76)
                struct.pack_into("<HHHH", entry, 6, h, m, sec, int(e["code"]))
                text = e.get("text", "").encode("utf-8")[:59]
                entry[16:16 + len(text)] = text
                body += bytes(entry)
        self.log(g2list=cmd, entries=len(items))
        self.send(cmd, body)

    def stream(self):
        fps = float(self.cfg.get("fps", 25))
        loads = self.cfg.get("load", [])
        chunk = int(self.cfg.get("audio_chunk", 400))
        n = 0
        made = 0
        apos = 0
        t0 = time.monotonic()
        date = int(self.cfg.get("date", 20261214))
        while not self.stop.is_set() and not self.conn.stop_stream.is_set():
            elapsed = (time.monotonic() - t0) * 1000.0
            load = int(due(loads, elapsed, {}).get("value", 0))
            skip = self.skip
            ms = self.stamp()
            try:
                if self.pictures and n % (skip + 1) == 0:
                    # The device's encoder runs at the reduced rate: the pictures it sends
                    # follow each other in the stream.
                    index = made % len(self.pictures)
                    made += 1
                    data = nal_list(self.pictures[index]["units"])
                    for ch in range(min(self.conn.sc.num_cam, 16)):
                        if not self.show >> ch & 1:
                            continue
                        head = struct.pack("<hHhhiiI", ch, 0, skip, load, date, ms, len(data))
                        self.log(g2frame=ch, picture=index, tick=n, skip=skip, load=load,
                                 time=ms)
                        self.send(0x811D, head + data)
                if self.audio and 0 <= self.audio_ch < 16 and chunk > 0 and n % 2 == 0:
                    piece = self.audio[apos:apos + chunk]
                    apos += chunk
                    if piece:
                        head = struct.pack("<hHhhiiI", self.audio_ch, 1, skip, load, date, ms,
                                           len(piece))
                        self.log(g2audio=self.audio_ch, time=ms, offset=apos - chunk, size=len(piece),
                                 crc=zlib.crc32(piece) & 0xFFFFFFFF)
                        self.send(0x811D, head + piece)
            except OSError:
                return
            except Exception:  # a scripted fault ended the connection mid-packet
                self.close()
                return
            n += 1
            delay = t0 + n / fps - time.monotonic()
            if delay > 0:
                self.stop.wait(delay)


def handle(conn, cmd, p):
    """Serves the generation-2 live commands of a connection; False for any other command."""
    cfg = conn.sc.raw.get("gen2")
    if cfg is None:
        return False
    g = getattr(conn, "gen2", None)
    if g is None:
        g = conn.gen2 = Gen2(conn, cfg)
    return g.handle(cmd, p)
