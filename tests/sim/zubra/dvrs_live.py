"""Live streams of the simulated "DVRS PACKET1.0" recorder.

Requests are 60-byte packets: "DVRS PACKET1.0", two zero bytes, u32 total length 60, u32 1,
u32 command, u32 channel mask, 28 zero bytes (little-endian). 0x10A1 (all channels) is answered
with one packet; 0x1304 starts streaming the channels of its mask; 0x1307 stops.

Frames are packets with command 0x1306: the 28-byte head, then from packet offset 60: u16 data
length (low 16 bits); a byte with the picture type in bits 7-6 (0 key frame) and length bits 19-16
in bits 3-0; the channel code (channel + 16, bit 5 set as the device sends it, read AND 31); height
/ 16; width / 16; at 67 the resolution code in bits 7-4; at 84 u32 big-endian microseconds; at 108
day, month, year - 2000, second, minute, hour (UTC); at 118 the time-zone index; data from 124.
The data is a picture of the live fixture with its parameter sets taken out.

Scenario key "dvrs" (all optional):

    "dvrs": {
      "fixture": "clip.h264",        else the "live" fixture (--fixture)
      "fps": 25, "zone": 30, "resolution": 2, "width": 352, "height": 288,
      "silent": [{"channel": 1, "after_ms": 1000, "for_ms": 4500}],
      "bad_channel_after_ms": 2000,   then one frame of a channel the device does not have
      "length_past_packet_after_ms": 0
    }

Every frame sent is logged: {"dvrs_frame": channel, "index": picture, "key": 0/1, "size": bytes,
"crc": crc32 of the data}; requests as {"dvrs_req": command, "mask": mask}.
"""

import socket
import struct
import threading
import time
import zlib

import playback


class Stream:
    def __init__(self, conn, cfg):
        self.conn = conn
        self.cfg = cfg
        path = cfg.get("fixture") or conn.sc.raw.get("live", {}).get("fixture")
        self.pictures = playback.pictures(playback.load_units(path)) if path else []
        self.thread = None
        self.stop = threading.Event()

    def log(self, **rec):
        self.conn.logger.log(conn=self.conn.id, **rec)

    def start(self, mask):
        self.halt()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, args=(mask, self.stop), daemon=True)
        self.thread.start()

    def halt(self):
        # The requests behind a stop are read at once; the old stream ends on its own.
        self.stop.set()
        self.thread = None

    def silent(self, ch, elapsed_ms):
        for s in self.cfg.get("silent", []):
            after = int(s.get("after_ms", 0))
            if int(s["channel"]) == ch and after <= elapsed_ms < after + int(s.get("for_ms", 0)):
                return True
        return False

    def frame(self, ch, data, key, code=None, length=None):
        n = len(data) if length is None else length
        head = bytearray(96)
        struct.pack_into("<H", head, 32, n & 0xFFFF)
        head[34] = (0 if key else 1) << 6 | (n >> 16) & 0x0F
        head[35] = (0x20 | (ch + 16)) & 0xFF if code is None else code
        head[36] = int(self.cfg.get("height", 288)) // 16
        head[37] = int(self.cfg.get("width", 352)) // 16
        head[39] = (int(self.cfg.get("resolution", 2)) & 0x0F) << 4
        t = time.time()
        g = time.gmtime(t)
        struct.pack_into(">I", head, 56, int((t % 1) * 1000000))
        head[80:86] = bytes([g.tm_mday, g.tm_mon, g.tm_year - 2000, g.tm_sec, g.tm_min,
                             g.tm_hour])
        head[90] = int(self.cfg.get("zone", 30))
        self.conn.send("dvrs", 0x1306, bytes(head) + data)

    def run(self, mask, stop):
        fps = float(self.cfg.get("fps", 25))
        channels = [c for c in range(min(self.conn.sc.num_cam, 32)) if mask >> c & 1]
        t0 = time.monotonic()
        bad_after = self.cfg.get("bad_channel_after_ms")
        cut_after = self.cfg.get("length_past_packet_after_ms")
        n = 0
        try:
            while not stop.is_set() and self.pictures:
                elapsed = (time.monotonic() - t0) * 1000.0
                if bad_after is not None and elapsed >= int(bad_after):
                    self.log(dvrs_bad_channel=self.conn.sc.num_cam)
                    self.frame(self.conn.sc.num_cam, b"\0\0\0\1\x65", True)
                    bad_after = None
                if cut_after is not None and elapsed >= int(cut_after) and channels:
                    self.log(dvrs_cut=channels[0])
                    self.frame(channels[0], b"\0\0\0\1\x41", False, length=1000)
                    cut_after = None
                pic = self.pictures[n % len(self.pictures)]
                for ch in channels:
                    if self.silent(ch, elapsed):
                        continue
                    data = pic["slice"]
                    self.log(dvrs_frame=ch, index=n % len(self.pictures), key=int(pic["key"]),
                             size=len(data), crc=zlib.crc32(data) & 0xFFFFFFFF)
                    self.frame(ch, data, pic["key"])
                n += 1
                delay = t0 + n / fps - time.monotonic()
                if delay > 0:
                    stop.wait(delay)
        except OSError:
            return
        except Exception:  # a scripted fault ended the connection mid-packet
            try:
                self.conn.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def handle(conn, cmd, body):
    """Serves the live requests of a "DVRS PACKET1.0" connection; False for other commands."""
    if cmd not in (0x10A1, 0x1304, 0x1307):
        return False
    mask = struct.unpack("<I", body[:4])[0] if len(body) >= 4 else 0
    conn.logger.log(conn=conn.id, dvrs_req=cmd, mask=mask, length=28 + len(body))
    s = getattr(conn, "dvrs_stream", None)
    if s is None:
        s = conn.dvrs_stream = Stream(conn, conn.sc.raw.get("dvrs", {}))
    if cmd == 0x10A1:
        conn.send("dvrs", 0x10A1, bytes(32))
    elif cmd == 0x1304:
        s.start(mask)
    else:
        s.halt()
    return True
