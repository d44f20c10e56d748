"""Playback of a recorded date on both protocols.

Scenario key "playback" (every key optional):

    "playback": {
      "fixture": "clip.h264",        Annex B frames played on every shown channel
      "subset_fixture": "sub.h264",  generation 2: units of the decoder's subset, sent raw
      "fps": 25, "indexed": false,   0x5AA5: frames of the indexed form (0x04A0) instead of 0x0460
      "hidden": [1],                 channels whose frames are sent as "decode but do not show"
      "audio_bytes": 8000,           0x5AA5: audio bytes a recorded second (five pieces)
      "audio_all": false,            0x5AA5: audio of every shown channel, not only the chosen one
      "texts": [{"channel": 0, "time": "10:00:02", "text": "Door"}],
      "device_value": 7,             0x5AA5: the status answers' fifth word
      "widths": [704, 352], "heights": [480, 240]
    }

Generation 2 elements carry each unit as (u16 nal_ref_idc, u16 nal_unit_type, u32 length) with
its payload after the NAL header byte, emulation-prevention bytes removed. Generation 3 elements
carry a frame without parameter sets. Every data request gets one block: one frame per shown
channel at the current position, which then moves one frame in the rate's direction. Requests
and answers are counted: each request line of the log carries "data_answers", the data answers
sent on that connection so far.
"""

import struct

from recordings import secs, split_annexb_units


def load_units(path):
    with open(path, "rb") as f:
        return split_annexb_units(f.read())


class Config:
    def __init__(self, d):
        self.fps = float(d.get("fps", 25))
        self.indexed = bool(d.get("indexed", False))
        self.hidden = set(int(c) for c in d.get("hidden", []))
        self.audio_bytes = int(d.get("audio_bytes", 8000))
        self.audio_all = bool(d.get("audio_all", False))
        self.texts = [(secs(t["time"]) * 1000, int(t["channel"]), t["text"])
                      for t in d.get("texts", [])]
        self.device_value = int(d.get("device_value", 0))
        self.widths = [int(v) for v in d.get("widths", [704, 352])]
        self.heights = [int(v) for v in d.get("heights", [480, 240])]
        # Pictures: (annex_b_bytes, key, units); units are (ref_idc, type, rbsp) of the picture.
        self.pictures = []
        if d.get("fixture"):
            self.pictures = pictures(load_units(d["fixture"]))
        self.subset = []
        if d.get("subset_fixture"):
            self.subset = pictures(load_units(d["subset_fixture"]))


def pictures(units):
    """Groups units into pictures: parameter sets go with the slice that follows them."""
    out, pending = [], []
    for u in units:
        if u["type"] in (7, 8):
            pending.append(u)
        elif u["type"] in (1, 5):
            group = pending + [u]
            out.append({"annexb": b"".join(x["annexb"] for x in group),
                        "slice": u["annexb"],
                        "key": u["type"] == 5,
                        "units": [(x["ref_idc"], x["type"], x["rbsp"]) for x in group]})
            pending = []
    return out


class Player:
    """The play services of one connection; returns False for a command it does not serve."""

    def __init__(self, conn):
        self.conn = conn
        self.cfg = conn.sc.playback
        self.day = None
        self.date_id = 0
        self.pos = 0  # ms of the day
        self.rate = 1.0
        self.show = 0xFFFFFFFF
        self.audio = -1
        self.frame = 0
        self.last_audio_second = None
        self.data_answers = 0
        conn.data_answers = 0

    def interval(self):
        return int(round(1000.0 / self.cfg.fps))

    def select(self, date_id):
        self.date_id = date_id
        rec = self.conn.sc.recordings
        index = date_id - 5000
        self.day = rec.list[index] if 0 <= index < len(rec.list) else None

    def date(self):
        return self.day.date if self.day else 0

    def channels(self, be):
        n = min(self.conn.sc.num_cam, 32 if be else 16)
        return [c for c in range(n) if self.show >> c & 1]

    def nodata(self):
        """Bit c: shown channel c has no recording at the current second."""
        m = 0
        if self.day:
            for c in self.channels(True):
                s = self.pos // 1000
                if not self.day.covered(self.day.record, c, s, s):
                    m |= 1 << c
        return m

    def advance(self, direction):
        self.pos = max(0, min(86399999, self.pos + direction * self.interval()))
        self.frame += direction

    def picture(self, pics):
        return pics[self.frame % len(pics)] if pics else None

    def description(self):
        words = [0] * 80
        words[0] = 1
        words[2] = 0x40000000
        words[3] = 8000
        for i, (w, h) in enumerate(zip(self.cfg.widths[:8], self.cfg.heights[:8])):
            words[64 + i], words[72 + i] = w, h
        return struct.pack(">80I", *words)

    def count_data(self):
        self.data_answers += 1
        self.conn.data_answers = self.data_answers

    # -- 0x5AA5
    def block5a(self, status_cmd):
        send = self.conn.send
        pic = self.picture(self.cfg.pictures)
        for c in self.channels(True):
            if pic is None:
                break
            shown = 0 if c in self.cfg.hidden else 1
            if self.cfg.indexed:
                head = struct.pack(">IBBxxBxxx", self.pos, 1 if pic["key"] else 0, c % 2, shown)
                send("5aa5", 0x04A0 + c, head + pic["annexb"])
            else:
                w, h = self.cfg.widths[0], self.cfg.heights[0]
                head = struct.pack(">IHHBxxBBBxx", self.pos, w, h, 1 if pic["key"] else 0, 1, 0,
                                   shown)
                send("5aa5", 0x0460 + c, head + pic["annexb"])
        second = self.pos // 1000
        if 0 <= self.audio < 32 and self.show >> self.audio & 1 and second != self.last_audio_second:
            self.last_audio_second = second
            data = bytes((i * 7 + second) & 0xFF for i in range(self.cfg.audio_bytes))
            sources = self.channels(True) if self.cfg.audio_all else [self.audio]
            for c in sources:
                send("5aa5", 0x04C0 + c, struct.pack(">I", second * 1000) + data)
        for ms, c, text in self.cfg.texts:
            if self.pos <= ms < self.pos + self.interval() and self.show >> c & 1:
                send("5aa5", 0x04E0 + c, struct.pack(">I", ms) + text.encode("utf-8"))
        self.count_data()
        send("5aa5", status_cmd, struct.pack(">IIIiI", self.nodata(), self.date(), self.pos,
                                             int(self.rate * 1000), self.cfg.device_value))

    def handle5a(self, cmd, p):
        words = lambda: [struct.unpack(">i", p[i:i + 4])[0] for i in range(0, len(p) - 3, 4)]
        send = self.conn.send
        if cmd == 0x0480:
            w = words() + [0] * 7
            self.select(w[0])
            self.pos, self.rate, self.audio = w[1], w[2] / 1000.0, w[5]
            send("5aa5", cmd, struct.pack(">II", 0, 0) + self.description())
        elif cmd == 0x0483:
            self.block5a(0x0483)
            if self.rate != 0:
                self.advance(1 if self.rate > 0 else -1)
        elif cmd == 0x0484:
            direction = words()[0] if len(p) >= 4 else 1
            self.advance(1 if direction >= 0 else -1)
            self.block5a(0x0484)
        elif cmd == 0x0482:
            w = words() + [0] * 11
            mask = w[0]
            if mask & 1:
                self.rate = w[1] / 1000.0
            if mask & 2:
                self.pos = w[2]
                self.select(w[6])
                self.last_audio_second = None
            if mask & 4:
                self.show = w[3] & 0xFFFFFFFF
            if mask & 16:
                self.audio = w[5]
            if len(p) < 44:
                return True  # the pause's reposition is not answered
            body = struct.pack(">7i", mask, self.pos, self.show & 0x7FFFFFFF, 0, 0, 0, 0)
            if mask & 2:
                body += self.description()
            send("5aa5", cmd, body)
        else:
            return False
        return True

    # -- 0x55AA
    def element2(self, c, pic):
        units = pic["units"]
        n = len(units)
        if n not in (1, 3):
            return b""
        w = (c & 15) << 24 | n
        recs = b"".join(struct.pack("<HHI", r, t, len(d)) for r, t, d in units)
        data = b"".join(d for _, _, d in units)
        data += b"\0" * (-len(data) % 4)
        return struct.pack("<I", w) + recs + data

    def element3(self, c, pic):
        frame = pic["slice"]
        length = 72 + len(frame)
        hidden = 1 if c in self.cfg.hidden else 0
        head = bytearray(72)
        struct.pack_into("<I", head, 0, hidden << 31 | (c & 15) << 24 | length)
        head[8] = len(frame) & 0xFF
        head[9] = len(frame) >> 8 & 0xFF
        head[10] = (len(frame) >> 16 & 15) | (0 if pic["key"] else 0x40)
        head[12], head[13] = 18, 22  # macroblocks of 352x288
        head[15] = 2 << 4
        return bytes(head) + frame + b"\0" * (-length % 4)

    def block55(self, cmd):
        gen2 = self.conn.sc.recordings_generation == 2
        pic = self.picture(self.cfg.subset if gen2 else self.cfg.pictures)
        elements = []
        for c in self.channels(False):
            if pic is not None:
                e = self.element2(c, pic) if gen2 else self.element3(c, pic)
                if e:
                    elements.append(e)
        head = struct.pack("<HHiii", len(elements), self.nodata() & 0xFFFF, self.date(), self.pos,
                           int(self.rate * 1000))
        second = self.pos // 1000
        if self.audio >= 0 and second != self.last_audio_second:
            self.last_audio_second = second
            size = 6032 if gen2 else 3000
            data = bytes((i * 5 + second) & 0xFF for i in range(size))
            self.conn.send("55aa", 0x815A, struct.pack("<iiI", self.date(), second * 1000, 0) + data)
        self.count_data()
        self.conn.send("55aa", cmd, head + b"".join(elements))

    def handle55(self, cmd, p):
        words = [struct.unpack("<i", p[i:i + 4])[0] for i in range(0, len(p) - 3, 4)] + [0] * 6
        send = lambda: self.conn.send("55aa", cmd, struct.pack("<i", 0))
        if cmd == 0x8150:
            self.select(words[0])
            self.pos, self.rate = words[1], words[2] / 1000.0
            send()
        elif cmd == 0x8155:
            self.block55(0x8155)
            if self.rate != 0:
                self.advance(1 if self.rate > 0 else -1)
        elif cmd == 0x8152:
            self.select(words[0])
            self.pos = words[1]
            self.last_audio_second = None
            send()
        elif cmd == 0x8153:
            self.rate = words[0] / 1000.0
            send()
        elif cmd == 0x8154:
            self.rate = 0.0
            self.advance(1 if words[0] >= 0 else -1)
            self.block55(0x8157)
            send()
        elif cmd == 0x8156:
            self.show = words[0] & 0xFFFFFFFF
            send()
        elif cmd == 0x8159:
            self.audio = words[0]
            send()
        elif cmd == 0x8158:
            send()
        else:
            return False
        return True

    def handle(self, framing, cmd, p):
        if self.conn.sc.recordings is None:
            return False
        return self.handle5a(cmd, p) if framing == "5aa5" else self.handle55(cmd, p)
