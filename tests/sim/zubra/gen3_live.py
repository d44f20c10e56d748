"""Live requests of the simulated generation-3 (0x55AA, "ZOVR") recorder without cameras.

Its start and status exchange are those of the generation-2 new protocol (gen2_live.py, scenario
key "gen2", with a G.723 fixture as "audio_fixture": G.726 at 24 kbit/s, 3-bit codes packed
little-endian, 8000 Hz). Besides, it takes the talk packet 0x8210 and the alarm-output request
0x100C (u32 output mask, u32 state mask), logged as {"g3talk": length, "payload": hex} and
{"g3alarm": [mask, state]}.

Scenario key "gen3": {"video_after_ms": 1500} sends one picture frame 0x811D (audio flag 0) that
long after the start; {"video_on_alarm": true} sends it right after answering 0x100C.
"""

import struct
import threading


def picture(conn):
    body = struct.pack("<hHhhiiI", 0, 0, 0, 0, 20261214, 0, 9) + bytes([1]) + \
        struct.pack("<II", 3 | 5 << 16, 0)
    conn.logger.log(conn=conn.id, g3picture=0)
    try:
        conn.send("55aa", 0x811D, body)
    except Exception:
        pass


def handle(conn, cmd, p):
    """Serves the generation-3 requests; False for a command it leaves to the others."""
    cfg = conn.sc.raw.get("gen3")
    if cfg is None:
        return False
    if cmd == 0x8210:
        conn.logger.log(conn=conn.id, g3talk=len(p), payload=p.hex())
        return True
    if cmd == 0x100C:
        words = list(struct.unpack("<2i", p[:8])) if len(p) >= 8 else []
        conn.logger.log(conn=conn.id, g3alarm=words, length=len(p))
        if cfg.get("video_on_alarm"):
            picture(conn)
        return True
    if cmd == 0x8114 and cfg.get("video_after_ms") is not None:
        threading.Timer(int(cfg["video_after_ms"]) / 1000.0, picture, args=(conn,)).start()
    return False
