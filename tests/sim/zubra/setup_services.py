"""Remote setup services of the simulated recorder.

Scenario key "setup" (every key optional):

    "setup": {
        "caps": "dll:/dvr/rs.7z conf:/dvr/rs.conf img:/dvr/rs.png log:/var/log/rs",
        "caps_terminated": true,
        "start_result": 0,
        "refusal": 0,
        "module_version": "0012"
    }

0x5AA5 devices: 0x0600 answers the "caps" text followed by a zero byte (without it when
"caps_terminated" is false); 0x0601 answers one big-endian word, "start_result" (0 = ready).
0x55AA devices: 0x1312 answers one little-endian word, "refusal" (0 = setup allowed, otherwise
the device's code, e.g. -101); 0x1311 answers the "module_version" text (at most 4 characters,
no zero). Every answer is logged as {"setup": command}.
"""

import struct

DEFAULT_CAPS = "dll:/dvr/rs.7z conf:/dvr/rs.conf img:/dvr/rs.png log:/var/log/rs"


def handle(conn, framing, cmd, payload):
    """Answers a setup command; False when cmd is not one of them, or when the scenario's
    "replies" script its answers."""
    if cmd in conn.sc.replies:
        return False
    cfg = conn.sc.raw.get("setup", {})
    if framing == "5aa5" and cmd == 0x0600:
        text = cfg.get("caps", DEFAULT_CAPS).encode("utf-8")
        if cfg.get("caps_terminated", True):
            text += b"\0"
        conn.logger.log(conn=conn.id, setup=cmd)
        conn.send("5aa5", cmd, text)
        return True
    if framing == "5aa5" and cmd == 0x0601:
        conn.logger.log(conn=conn.id, setup=cmd)
        conn.send("5aa5", cmd, struct.pack(">I", int(cfg.get("start_result", 0)) & 0xFFFFFFFF))
        return True
    if framing == "55aa" and cmd == 0x1312:
        conn.logger.log(conn=conn.id, setup=cmd)
        conn.send("55aa", cmd, struct.pack("<i", int(cfg.get("refusal", 0))))
        return True
    if framing == "55aa" and cmd == 0x1311:
        conn.logger.log(conn=conn.id, setup=cmd)
        conn.send("55aa", cmd, str(cfg.get("module_version", "0001"))[:4].encode("latin-1"))
        return True
    return False
