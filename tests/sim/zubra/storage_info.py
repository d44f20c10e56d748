"""Storage information of the simulated recorder (the 0x5AA5 answer 0x0124).

Scenario key "storage" (every key optional; without the key 0x0124 goes unanswered unless
"replies" scripts it, which is looked up first):

    "storage": {
        "devices": [{"state": 2, "size1_mb": 1000, "size2_mb": 400, "item3": 0, "item4": 0,
                     "item5": 0}],
        "value_a": 0, "value_b": 0, "capacity_mb": 2000, "value_d": 0, "value_c": 55
    }

The answer, big-endian words: the device count N, value A, value B, the capacity in megabytes,
value D (tenths); then 24 bytes per device: state (2 = a working device), size 1 and size 2 in
megabytes, items 3, 4 and 5; then value C when given. Each answer is logged as
{"storage": N, "conn": ...}.
"""

import struct


def answer(conn, cmd):
    """Answers 0x0124 from the scenario; False when the command is another or not scripted."""
    if cmd != 0x0124:
        return False
    cfg = conn.sc.raw.get("storage")
    if cfg is None:
        return False
    devices = cfg.get("devices", [])
    body = struct.pack(">iIIIi", len(devices), int(cfg.get("value_a", 0)),
                       int(cfg.get("value_b", 0)), int(cfg.get("capacity_mb", 0)),
                       int(cfg.get("value_d", 0)))
    for d in devices:
        body += struct.pack(">iIIiii", int(d.get("state", 0)), int(d.get("size1_mb", 0)),
                            int(d.get("size2_mb", 0)), int(d.get("item3", 0)),
                            int(d.get("item4", 0)), int(d.get("item5", 0)))
    if "value_c" in cfg:
        body += struct.pack(">i", int(cfg["value_c"]))
    conn.logger.log(conn=conn.id, storage=len(devices))
    conn.send("5aa5", cmd, body)
    return True
