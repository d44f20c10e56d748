"""Backup of a recorded range on both protocols: the date list, the range, the player path, the
data records, the end and the estimate.

Scenario key "backup" (every key optional):

    "backup": {
      "fixture": "clip.h264",   pictures sent as units (generations 2 and 3: inside a frame element)
      "fps": 25,                video units per channel and recorded second
      "full": false,            generation 4: units of the full form (type 5), items of type 6
      "audio": 0,               audio bytes per channel and recorded second (0: none)
      "res": 0, "rate": 0,      generation 4: resolution and frame-rate index of the units
      "info": {"ref_fps": 25, "rates": [25000], "widths": [352, 704], "heights": [288, 576],
               "vc": 1, "vc_ref_mode": 0, "ac": "0x08000000", "ac_rate": 8000},
      "items": [{"type": 1, "time": "10:00:01", "dur": 5, "res": 1, "rate": 0, "value": 7}],
      "player": "/dvr/player.exe",   the recorder's path of its player ("" answers empty)
      "date_status": 0,         status word of the date-list head
      "refuse_range": false,    the range answer is -1
      "no_data": false,         the range holds nothing
      "drop_after": -1,         the connection closes after this many units
      "stop_word": 0,           non-zero: the range ends with a type-4 record carrying it
      "slow_ms": 0,             every data answer waits this long
      "estimate": {"start": 0, "polls": 3, "results": [1, 2.5, 3, 4.5, 5]}
    }

Dates come from "recordings" (date id 5000 + index in the date list). The range's last second is
not included. Per date: the start-of-date record, the date's items, then second by second each
chosen channel's recorded units (video blocks 0.., then audio at block 60, or 30 on the older
protocol). Each unit sent is logged as "backup_unit" (channel), "second", "block", "key",
"size", "crc" (CRC-32 of the unit's data as sent) and "md5" (of the frame the unit carries:
the whole data on generation 4, the frame inside the element on generations 2 and 3).
"""

import hashlib
import struct
import time
import zlib

from playback import load_units, pictures
from recordings import secs

PAGE = 20


def parse_int(v, default=0):
    if v is None:
        return default
    if isinstance(v, str):
        return int(v, 0)
    return int(v)


class Config:
    def __init__(self, d):
        self.raw = d
        self.fps = int(d.get("fps", 25))
        self.full = bool(d.get("full", False))
        self.audio = int(d.get("audio", 0))
        self.res = int(d.get("res", 0))
        self.rate = int(d.get("rate", 0))
        info = d.get("info", {})
        self.ref_fps = int(info.get("ref_fps", self.fps))
        self.rates = [int(v) for v in info.get("rates", [self.fps * 1000])]
        self.widths = [int(v) for v in info.get("widths", [352, 704])]
        self.heights = [int(v) for v in info.get("heights", [288, 576])]
        self.vc = int(info.get("vc", 1))
        self.vc_ref_mode = int(info.get("vc_ref_mode", 0))
        self.ac = parse_int(info.get("ac"), 0x08000000)
        self.ac_rate = int(info.get("ac_rate", 8000))
        self.items = d.get("items", [])
        self.player = d.get("player", "")
        self.date_status = int(d.get("date_status", 0))
        self.refuse_range = bool(d.get("refuse_range", False))
        self.no_data = bool(d.get("no_data", False))
        self.drop_after = int(d.get("drop_after", -1))
        self.stop_word = int(d.get("stop_word", 0))
        self.slow_ms = int(d.get("slow_ms", 0))
        self.estimate = d.get("estimate", {})
        self.pictures = pictures(load_units(d["fixture"])) if d.get("fixture") else []

    def info_words(self):
        """The 81 words of the stream information."""
        rates = (self.rates + [0] * 60)[:60]
        widths = (self.widths + [0] * 8)[:8]
        heights = (self.heights + [0] * 8)[:8]
        return ([self.ref_fps] + rates + widths + heights +
                [self.vc, self.vc_ref_mode, self.ac, self.ac_rate])


def audio_bytes(ch, second, n):
    return bytes(((second * 7 + ch * 31 + i * 13) & 0xFF) for i in range(n))


class Service:
    """The backup services of one connection; returns False for a command it does not serve."""

    def __init__(self, conn):
        self.conn = conn
        self.cfg = conn.sc.backup
        self.range = None
        self.records = None
        self.units_sent = 0
        self.polls = 0

    def log(self, **rec):
        self.conn.logger.log(conn=self.conn.id, **rec)

    # -- what the range holds
    def chosen(self, be):
        low, _, _, _, _, high = self.range
        mask = (~low & 0xFFFFFFFF) | ((high & 0xFFFFFFFF) << 32 if be else 0)
        n = min(self.conn.sc.num_cam, 32 if be else 16)
        return [c for c in range(n) if mask >> c & 1]

    def generate(self, be):
        """Yields (body, unit_log) in the order the recorder sends them."""
        rec = self.conn.sc.recordings
        cfg = self.cfg
        o = ">" if be else "<"
        _, fi, fs, ti, ts, _ = self.range
        chans = self.chosen(be)
        frame_no = {c: 0 for c in chans}
        gen2 = self.conn.sc.recordings_generation == 2 and not be
        for index in range(max(0, fi), min(ti, len(rec.list) - 1) + 1):
            if cfg.no_data:
                break
            day = rec.list[index]
            y, m, d = day.ymd()
            head = struct.pack(o + "5i", 1, y, m, d, 5000 + index)
            if be:
                head += struct.pack(">81I", *cfg.info_words())
            yield head, None
            if cfg.items:
                yield self.items(be, o), None
            lo = fs if index == fi else 0
            hi = ts if index == ti else 86400
            for s in range(lo, hi):
                for c in chans:
                    if not day.covered(day.record, c, s, s):
                        continue
                    for b in range(cfg.fps):
                        if not cfg.pictures:
                            break
                        pic = cfg.pictures[frame_no[c] % len(cfg.pictures)]
                        frame_no[c] += 1
                        yield self.video(be, gen2, c, s, b, pic, o)
                    if cfg.audio > 0:
                        yield self.audio(be, c, s, o)
        if cfg.stop_word:
            yield struct.pack(o + "ii", 4, cfg.stop_word), None
        else:
            yield struct.pack(o + "i", 0), None

    def items(self, be, o):
        out = b""
        for it in self.cfg.items:
            h, rest = divmod(secs(it.get("time", "00:00:00")), 3600)
            mi, s = divmod(rest, 60)
            if be:
                # The attribute word carries the resolution index in its top byte and the
                # frame-rate index in bits 32..39.
                attr = (int(it.get("res", 0)) << 56 | int(it.get("rate", 0)) << 32 |
                        int(it.get("value", 0)) & 0xFFFFFFFF)
                out += struct.pack(">BBBBIQ", int(it["type"]), h, mi, s, int(it.get("dur", 0)),
                                   attr)
            else:
                out += struct.pack("<BBBBIQ", int(it["type"]), h, mi, s, int(it.get("dur", 0)),
                                   int(it.get("value", 0)))
        kind = 6 if (be and self.cfg.full) else 3
        return struct.pack(o + "ii", kind, len(self.cfg.items)) + out

    def video(self, be, gen2, c, s, b, pic, o):
        cfg = self.cfg
        key = 1 if pic["key"] else 0
        if be:
            data = pic["annexb"]
            frame = data
            if cfg.full:
                w = cfg.widths[cfg.res] if cfg.res < len(cfg.widths) else 0
                hgt = cfg.heights[cfg.res] if cfg.res < len(cfg.heights) else 0
                fps = cfg.rates[cfg.rate] // 1000 if cfg.rate < len(cfg.rates) else 0
                head = struct.pack(">iBBBBHHBBBBBBBBIIIIII", 5, c, b, 0, key, w, hgt, fps, 3, 0,
                                   cfg.ref_fps, cfg.vc, cfg.vc_ref_mode, 0, 0, 0, 0, 0, s,
                                   0xA5A5A5A5, len(data))
            else:
                head = struct.pack(">iBBBBBBBBIIIII", 2, c, b, key, cfg.res, cfg.rate, 3, 0, 0,
                                   0, 0, s, 0xA5A5A5A5, len(data))
        else:
            frame = pic["slice"]
            data = self.element(c, frame, key)
            ntsc = 1 if self.conn.sc.ntsc else 0
            # The data address is the recorder's own; a client must not use it.
            head = struct.pack("<iBBBBBBBBIIIII", 2, c, b, key, ntsc, 0, cfg.fps, 3, 0, 0, 0, s,
                               0xDEADBEEF, len(data))
        entry = {"backup_unit": c, "second": s, "block": b, "key": key, "size": len(data),
                 "crc": zlib.crc32(data) & 0xFFFFFFFF, "md5": hashlib.md5(frame).hexdigest()}
        return head + data, entry

    @staticmethod
    def element(c, frame, key):
        """A generation-3 frame element: 72-byte head, then the frame without parameter sets."""
        head = bytearray(72)
        struct.pack_into("<I", head, 0, (c & 15) << 24 | (72 + len(frame)))
        head[8] = len(frame) & 0xFF
        head[9] = len(frame) >> 8 & 0xFF
        head[10] = (len(frame) >> 16 & 15) | (0 if key else 0x40)
        head[12], head[13] = 18, 22  # macroblocks of 352x288
        head[15] = 2 << 4
        return bytes(head) + frame

    def audio(self, be, c, s, o):
        data = audio_bytes(c, s, self.cfg.audio)
        if be:
            head = struct.pack(">iBBBBBBBBIIIII", 2, c, 60, 0, 0, 0, 0, 0, 0, 0, 0, s, 0,
                               len(data))
        else:
            head = struct.pack("<iBBBBBBBBIIIII", 2, c, 30, 0, 0, 0, 0, 0, 0, 0, 0, s, 0,
                               len(data))
        entry = {"backup_unit": c, "second": s, "block": 60 if be else 30, "key": 0,
                 "size": len(data), "crc": zlib.crc32(data) & 0xFFFFFFFF,
                 "md5": hashlib.md5(data).hexdigest()}
        return head + data, entry

    # -- requests
    def handle(self, framing, cmd, p):
        be = framing == "5aa5"
        o = ">" if be else "<"
        base = 0x0500 if be else 0x1130
        op = cmd - base
        if not 0 <= op <= (0x0C if be else 0x10):
            return False
        if not be and op == 0x10:
            op = 0x0C  # 0x1140, the player path
        send = lambda body: self.conn.send(framing, cmd, body)
        cfg = self.cfg
        rec = self.conn.sc.recordings
        words = lambda k: struct.unpack(o + "%di" % k, p[:4 * k]) if len(p) >= 4 * k else (0,) * k
        if op == 0x00:
            send(struct.pack(o + "ii", cfg.date_status, len(rec.list)))
        elif op == 0x03:
            start, count = words(2)
            start = max(0, start)
            page = rec.list[start:start + max(0, count)]
            body = struct.pack(o + "ii", start, len(page))
            for i, day in enumerate(page):
                y, m, d = day.ymd()
                body += struct.pack(o + "5i", y, m, d, day.entries, 5000 + start + i)
            send(body)
        elif op == 0x04:
            k = 6 if be else 5
            w = list(struct.unpack(o + "%dI" % k, p[:4 * k])) if len(p) >= 4 * k else [0] * k
            if not be:
                w.append(0)
            self.range = (w[0], w[1], w[2], w[3], w[4], w[5])
            self.log(backup_range=list(self.range))
            send(struct.pack(o + "i", -1 if cfg.refuse_range else 0))
        elif op == 0x05:
            self.records = self.generate(be) if self.range else iter(())
            self.units_sent = 0
            send(struct.pack(o + "i", 0))
        elif op == 0x07:
            self.data(framing, cmd, o)
        elif op == 0x06:
            self.records = None
            self.log(backup_end=True)
            send(struct.pack(o + "i", 0))
        elif op == 0x0C:
            send(cfg.player.encode("utf-8") + b"\0" if cfg.player else b"")
        elif op == 0x09:
            self.polls = 0
            send(struct.pack(o + "i", int(cfg.estimate.get("start", 0))))
        elif op == 0x0B:
            total = int(cfg.estimate.get("polls", 3))
            self.polls += 1
            running = self.polls <= total
            progress = 100 * min(self.polls, total) // max(1, total)
            if be:
                send(struct.pack(">ii", 1 if running else 0, progress))
            else:
                send(struct.pack("<iq", 1 if running else 0, progress * 1000000))
        elif op == 0x0A:
            send(struct.pack(o + "i", 0))
        elif op == 0x08:
            r = cfg.estimate.get("results", [1, 2, 3, 4, 5])
            if be:
                send(struct.pack(">5i", *(int(v) for v in r)))
            else:
                send(struct.pack("<idid", int(r[0]), float(r[1]), int(r[2]), float(r[3])) +
                     struct.pack("<q", int(r[4])))
        else:
            return False
        return True

    def data(self, framing, cmd, o):
        if self.cfg.slow_ms > 0:
            time.sleep(self.cfg.slow_ms / 1000.0)
        item = next(self.records, None) if self.records is not None else None
        if item is None:
            self.conn.send(framing, cmd, struct.pack(o + "i", 0))
            return
        body, entry = item
        if entry is not None:
            if 0 <= self.cfg.drop_after <= self.units_sent:
                self.log(backup_drop=self.units_sent)
                raise ConnectionResetError("backup drop")
            self.units_sent += 1
            self.log(**entry)
        self.conn.send(framing, cmd, body)
