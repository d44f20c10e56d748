"""What a simulated recorder has recorded, and the search services of both protocols.

Scenario key "recordings" (every key optional):

    "recordings": {
      "dates": [
        {"date": 20261130, "entries": 1,
         "record": {"0": ["10:00:00-10:30:59"], "1": ["23:59:00-23:59:59"]},
         "event": {"0": ["10:05:00-10:05:59"]},
         "events": 250}
      ]
    }

"entries" is how many entries the device's date list holds for that day (all share the same
recordings). "record" and "event" give per channel inclusive ranges of recorded seconds.
"events" is a count of generated event-list entries, or a list of entries
{"type": 4, "channel": 1, "time": "10:00:01", "text": "door", "value": 5}.
"""

import struct


def secs(text):
    h, m, s = (int(v) for v in text.split(":"))
    return h * 3600 + m * 60 + s


def ranges(desc):
    out = {}
    for ch, items in (desc or {}).items():
        out[int(ch)] = [(secs(r.split("-")[0]), secs(r.split("-")[1])) for r in items]
    return out


def generated_event(i, channels):
    """Entry i of a generated list: types 0..4 in turn, every tenth type-4 entry without text."""
    t = 8 * 3600 + i
    e = {"type": i % 5, "channel": i % max(1, channels), "second": t, "value": (i * 7919) & 0xFFFFFF}
    if e["type"] == 4:
        e["text"] = "" if i % 10 == 4 else "event %d" % i
    if e["type"] == 3:
        e["state"] = i & 1
    if e["type"] == 0:
        e.update(p1=i & 0xFFFF, p2=(i * 3) & 0xFFFF, duration=1500 + i, kind=i & 0xFF, flags=1)
    return e


class Day:
    def __init__(self, d):
        self.date = int(d["date"])
        self.entries = int(d.get("entries", 1))
        self.record = ranges(d.get("record"))
        self.event = ranges(d.get("event"))
        self.events = d.get("events", 0)

    def ymd(self):
        return self.date // 10000, self.date // 100 % 100, self.date % 100

    @staticmethod
    def covered(table, ch, lo, hi):
        return any(a <= hi and b >= lo for a, b in table.get(ch, []))

    def mask(self, table, ch, base, step, count):
        """Bit i set when [base + i*step, base + (i+1)*step - 1] touches a range of the channel."""
        m = 0
        for i in range(count):
            lo = base + i * step
            if self.covered(table, ch, lo, lo + step - 1):
                m |= 1 << i
        return m

    def event_list(self, channels):
        if isinstance(self.events, int):
            return [generated_event(i, channels) for i in range(self.events)]
        out = []
        for e in self.events:
            e = dict(e)
            e.setdefault("second", secs(e.get("time", "00:00:00")))
            out.append(e)
        return out


def wire4(e):
    """An entry of the generation-4 list (big-endian, the value least significant byte first)."""
    h, rest = divmod(e["second"], 3600)
    m, s = divmod(rest, 60)
    v = e.get("value", 0)
    body = bytes([e["type"], e["channel"], h, m, s, 0, v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF])
    if e["type"] == 3:
        body += bytes([0x80 | (e.get("state", 1) & 1)])
    else:
        body += b"\0"
    if e["type"] == 0:
        body += struct.pack(">HHIBB", e["p1"], e["p2"], e["duration"], e["kind"], e["flags"])
    if e["type"] == 4:
        body += e.get("text", "").encode("utf-8")
    return struct.pack(">H", len(body)) + body


def wire23(e):
    """A 16-byte generation-2/3 entry; text entries (codes 0x30..0x3F) carry their text after it."""
    text = e.get("text", "").encode("utf-8") if e["type"] == 4 else b""
    code = (0x30 + e["channel"] % 16) if e["type"] == 4 else (0x10 + e["type"])
    h, rest = divmod(e["second"], 3600)
    m, s = divmod(rest, 60)
    return struct.pack("<BBBBIII", code, h, m, s, e.get("value", 0), 0, len(text)) + text


class Recordings:
    def __init__(self, d, num_cam):
        self.days = sorted((Day(x) for x in d.get("dates", [])), key=lambda x: x.date)
        self.num_cam = num_cam
        self.list = [day for day in self.days for _ in range(day.entries)]  # the date list

    def months(self):
        out = []
        for day in self.days:
            y, m, d = day.ymd()
            if not out or out[-1][0] != (y, m):
                out.append(((y, m), [0] * 32))
            out[-1][1][d] += day.entries
        return out

    def head(self):
        months = self.months()
        last = self.list[-1].ymd() if self.list else (0, 0, 0)
        return 0, len(months), len(self.list), last

    def select(self, y, m, d, n):
        hits = [i for i, day in enumerate(self.list) if day.ymd() == (y, m, d)]
        if n < 0 or n >= len(hits):
            return -1, -1, 0, None
        index = hits[n]
        day = self.list[index]
        return index, 5000 + index, len(day.event_list(self.num_cam)), day


class Service:
    """The search services of one connection; returns False for a command it does not serve."""

    def __init__(self, conn):
        self.conn = conn
        self.rec = conn.sc.recordings
        self.day = None

    def channels(self, be):
        return max(1, min(self.conn.sc.num_cam, 32)) if be else 16

    def handle(self, framing, cmd, p):
        be = framing == "5aa5"
        o = ">" if be else "<"
        words = lambda k: struct.unpack(o + "%di" % k, p[:4 * k]) if len(p) >= 4 * k else (0,) * k
        send = lambda body: self.conn.send(framing, cmd, body)
        rec = self.rec
        if (be and cmd == 0x0102) or (not be and cmd == 0x0001):
            send(b"")
        elif (be and cmd == 0x0400) or (not be and cmd == 0x1110):
            status, M, N, last = rec.head()
            send(struct.pack(o + "6i", status, M, N, *last))
        elif be and cmd == 0x0404:
            first, count = words(2)
            body = b""
            for (y, m), days in rec.months()[first:first + count]:
                body += struct.pack(">34i", y, m, *days)
            send(body)
        elif not be and cmd == 0x1114:
            i, _ = words(2)
            months = rec.months()
            if 0 <= i < len(months):
                (y, m), days = months[i]
                send(struct.pack("<34i", y, m, *days))
            else:
                send(b"")
        elif (be and cmd == 0x0405) or (not be and cmd == 0x1115):
            index, ident, count, self.day = rec.select(*words(4))
            send(struct.pack(o + "3i", index, ident, count))
        elif (be and cmd == 0x0410) or (not be and cmd == 0x1116):
            C = self.channels(be)
            day = self.day
            if day is None:
                send(b"")
                return True
            rm = [day.mask(day.record, c, 0, 3600, 24) for c in range(C)]
            em = [day.mask(day.event, c, 0, 3600, 24) for c in range(C)]
            if be:
                send(struct.pack(">%dQ" % (2 * C), *(rm + em)))
            else:
                send(struct.pack("<%dQ" % C, *[a | b for a, b in zip(rm, em)]))
        elif (be and cmd == 0x0411) or (not be and cmd == 0x1117):
            (h,) = words(1)
            C = self.channels(be)
            day = self.day
            if day is None:
                send(b"")
                return True
            rm = [day.mask(day.record, c, h * 3600, 60, 60) for c in range(C)]
            em = [day.mask(day.event, c, h * 3600, 60, 60) for c in range(C)]
            send(struct.pack(o + "%dQ" % (2 * C), *(rm + em)))
        elif be and cmd == 0x0412:
            h, m = words(2)
            C = self.channels(be)
            day = self.day
            if day is None:
                send(b"")
                return True
            base = h * 3600 + m * 60
            rm = [day.mask(day.record, c, base, 1, 60) for c in range(C)]
            em = [day.mask(day.event, c, base, 1, 60) for c in range(C)]
            send(struct.pack(">%dQ" % (2 * C), *(rm + em)))
        elif (be and cmd == 0x0413) or (not be and cmd == 0x1119):
            start, count = words(2)
            entries = self.day.event_list(self.channels(be)) if self.day else []
            page = entries[max(0, start):max(0, start) + max(0, count)]
            if be:
                send(struct.pack(">i", len(page)) + b"".join(wire4(e) for e in page))
            else:
                send(struct.pack("<ii", 0, len(page)) + b"".join(wire23(e) for e in page))
        else:
            return False
        return True


def unescape(data):
    """Removes emulation-prevention bytes (00 00 03 -> 00 00)."""
    out, zeros = bytearray(), 0
    for b in data:
        if zeros >= 2 and b == 3:
            zeros = 0
            continue
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def split_annexb_units(data):
    """Annex B bytes -> units: {"annexb": start code and unit, "ref_idc", "type", "rbsp"}."""
    starts = []
    i = 0
    while True:
        j = data.find(b"\x00\x00\x01", i)
        if j < 0:
            break
        starts.append(j)
        i = j + 3
    units = []
    for n, j in enumerate(starts):
        end = starts[n + 1] if n + 1 < len(starts) else len(data)
        body = data[j + 3:end]
        while n + 1 < len(starts) and body.endswith(b"\0"):
            body = body[:-1]  # the zero of the next four-byte start code
        if not body:
            continue
        units.append({"annexb": b"\x00\x00\x00\x01" + body, "ref_idc": body[0] >> 5 & 3,
                      "type": body[0] & 31, "rbsp": unescape(body[1:])})
    return units
