"""Split-screen live stream of the simulated generation-2 recorder (scenario key "gen2").

0x8110 starts it: split type, first channel, audio channel (12 bytes), or the 20-byte form after
a stop (split type, first channel, audio channel, 0, skip); answered with u32 1, u32 0, or with 0
and "start_result" when set. 0x8111 stops it and is answered empty. Each 0x811E request (u32 skip,
u32 skip changed) is answered after (skip + 1) frame ticks with one frame 0x811E laid out as
0x811D (s16 channel = the first channel, u16 audio flag 0, s16 applied skip, s16 load, date, ms
of the day, u32 length, NAL list), the pictures of the subset fixture in order. 0x8113 (u32
audio channel) selects the sound; 0x1008 and 0x1009 are answered as in the old protocol.

Logged: {"g2split": [type, first, audio], "length": n}, {"g2split_stop": 1},
{"g2mask_audio": channel}, {"g2mframe": channel, "picture": index, "time": ms},
{"g2mask": skip, "changed": flag}.
"""

import struct
import threading

import gen2_live


class Multi:
    def __init__(self, g):
        self.g = g
        self.running = False
        self.first = 0
        self.made = 0
        self.lock = threading.Lock()

    def frame(self, epoch):
        g = self.g
        with self.lock:
            if not self.running or epoch != self.epoch or g.conn.stop_stream.is_set() \
                    or not g.pictures:
                return
            index = self.made % len(g.pictures)
            self.made += 1
            data = gen2_live.nal_list(g.pictures[index]["units"])
            ms = g.stamp()
            g.log(g2mframe=self.first, picture=index, time=ms)
            try:
                g.send(0x811E, struct.pack("<hHhhiiI", self.first, 0, g.skip, 0,
                                           int(g.cfg.get("date", 20261214)), ms, len(data)) + data)
            except Exception:
                g.close()

    def handle(self, cmd, p):
        g = self.g
        words = [struct.unpack("<i", p[i:i + 4])[0] for i in range(0, len(p) - 3, 4)]
        if cmd == 0x8110:
            g.log(g2split=words[:3], length=len(p))
            fail = g.cfg.get("start_result")
            if fail is not None:
                g.send(cmd, struct.pack("<ii", 0, int(fail)))
                return True
            with self.lock:
                self.running = True
                self.epoch = getattr(self, "epoch", 0) + 1
                self.first = words[1] if len(words) > 1 else 0
                if len(words) >= 5:
                    g.skip = words[4]
            g.send(cmd, struct.pack("<ii", 1, 0))
        elif cmd == 0x8111:
            with self.lock:
                self.running = False
            g.log(g2split_stop=1)
            g.send(cmd, b"")
        elif cmd == 0x8113:
            g.log(g2mask_audio=words[0] if words else -1)
        elif cmd == 0x811E:
            g.skip = words[0] if words else 0
            g.log(g2mask=g.skip, changed=words[1] if len(words) > 1 else 0)
            delay = (g.skip + 1) / float(g.cfg.get("fps", 25))
            threading.Timer(delay, self.frame, args=(self.epoch if self.running else -1,)).start()
        elif cmd in (0x1008, 0x1009):
            g.lists(cmd)
        else:
            return False
        return True


def handle(conn, cmd, p):
    """Serves the split-screen commands; False for any other command."""
    cfg = conn.sc.raw.get("gen2")
    if cfg is None or cmd not in (0x8110, 0x8111, 0x8113, 0x811E, 0x1008, 0x1009):
        return False
    m = getattr(conn, "gen2_multi", None)
    if m is None:
        if cmd != 0x8110:
            return False
        g = getattr(conn, "gen2", None)
        if g is None:
            g = conn.gen2 = gen2_live.Gen2(conn, cfg)
        m = conn.gen2_multi = Multi(g)
    return m.handle(cmd, p)
