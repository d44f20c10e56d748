"""What the simulated recorder does for a client that records its live streams: the shell text
that unpacks the backup player, audio frames stamped with their time, text inputs, and a change of
picture size mid-stream.

Scenario keys (all optional):
  "player": {"size": n, "seed": s}   what "/tmp/Trevalo.exe" holds once unpacked
  "player_ready": true               the player is there from the start
  live "audio_timed": true           audio frames carry their time of day (else 0)
  live "text_period": {"channel": 0, "period_ms": 3000, "hold_ms": 1000, "text": "POS"}
  live "size_change_ms": 2500        resolution index 1 from then on (first header form)
  live "frame_clock": true           frame n is stamped first + n / fps, as a capture clock
                                     does, instead of with the time it is sent
"""

import struct
import time

UNPACK = b"cd /tmp/; tar -zxvf /dvr/Trevalo.tgz\0"
PLAYER = "/tmp/Trevalo.exe"


def setup(sc, file_bytes):
    """Puts the player in place when the scenario says it is unpacked already."""
    if sc.raw.get("player_ready") and "player" in sc.raw:
        sc.files[PLAYER] = file_bytes(sc.raw["player"])


def command(conn, cmd, p, file_bytes):
    """0x0135, the shell command: only the exact unpack text makes the player appear. The
    recorder runs nothing else here. True when the command was handled."""
    if cmd != 0x0135 or p == b"reboot\0":
        return False
    sc = conn.sc
    unpacked = p == UNPACK and "player" in sc.raw
    conn.logger.log(conn=conn.id, shell=p.decode("latin-1"), unpacked=unpacked)
    if unpacked:
        sc.files[PLAYER] = file_bytes(sc.raw["player"])
    conn.send("5aa5", cmd, struct.pack(">I", 0))
    return True


def now_ms():
    lt = time.localtime()
    return ((lt.tm_hour * 60 + lt.tm_min) * 60 + lt.tm_sec) * 1000 + int((time.time() % 1) * 1000)


def audio_head(live_raw, ms):
    return struct.pack(">II", ms if live_raw.get("audio_timed") else 0, 0)


def resolution_index(live_raw, elapsed_ms):
    at = live_raw.get("size_change_ms")
    return 1 if at is not None and elapsed_ms >= at else 0


class Texts:
    """Sends a text input at the start of each period and the empty text that ends it after
    hold_ms."""

    def __init__(self, live_raw):
        self.cfg = live_raw.get("text_period")
        self.shown_period = -1
        self.ended_period = -1
        self.frame_clock = bool(live_raw.get("frame_clock"))
        self.first_ms = None

    def frame_ms(self, wall_ms, n, fps):
        if not self.frame_clock:
            return wall_ms
        if self.first_ms is None:
            self.first_ms = wall_ms
        return int(self.first_ms + n * 1000 / fps) % 86400000

    def tick(self, conn, elapsed_ms):
        c = self.cfg
        if not c:
            return
        period = int(c.get("period_ms", 3000))
        hold = int(c.get("hold_ms", 1000))
        ch = int(c.get("channel", 0))
        n = int(elapsed_ms // period)
        ms = now_ms()
        if n != self.shown_period:
            self.shown_period = n
            text = ("%s %d" % (c.get("text", "TEXT"), n)).encode("utf-8")
            conn.logger.log(conn=conn.id, textin=ch, text=text.decode("utf-8"), ms=ms)
            conn.send("5aa5", 0x0340 + ch, struct.pack(">II", ms, 0) + text)
        elif elapsed_ms - n * period >= hold and self.ended_period != n:
            self.ended_period = n
            conn.logger.log(conn=conn.id, textin=ch, text="", ms=ms)
            conn.send("5aa5", 0x0340 + ch, struct.pack(">II", ms, 0))
