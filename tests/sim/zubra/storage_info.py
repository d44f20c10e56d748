"""Storage information and health of the simulated recorder (the 0x5AA5 answers 0x0124 and
0x0125).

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

Scenario key "health" (without it 0x0125 goes unanswered unless "replies" scripts it):

    "health": {
        "first_recorded": "2015/03/12 09:30:05", "last_recorded": "2015/03/12 10:00:00",
        "flags": 0, "value_a": 0, "value_b": 0, "items": [[0, 0]], "value_f": 55, "value_e": 0
    }

Recorded times are the recorder's clock fields (read as UTC) or seconds since 1970. The answer,
big-endian words: flags, value A, value B, first and last recorded time in seconds since 1970,
the item count M, 8 bytes per item (item 0, item 7), then value F and value E when given. Each
answer is logged as {"health": M, "first_recorded": s, "last_recorded": s, "conn": ...}.
"""

import calendar
import struct
import time


def answer(conn, cmd):
    """Answers 0x0124 or 0x0125 from the scenario; False when the command is another or not
    scripted."""
    if cmd == 0x0125:
        return answer_health(conn, cmd)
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


def recorded_seconds(value):
    if isinstance(value, str):
        return calendar.timegm(time.strptime(value, "%Y/%m/%d %H:%M:%S"))
    return int(value)


def answer_health(conn, cmd):
    cfg = conn.sc.raw.get("health")
    if cfg is None:
        return False
    first = recorded_seconds(cfg.get("first_recorded", 0))
    last = recorded_seconds(cfg.get("last_recorded", 0))
    items = cfg.get("items", [])
    body = struct.pack(">iIIiiI", int(cfg.get("flags", 0)), int(cfg.get("value_a", 0)),
                       int(cfg.get("value_b", 0)), first, last, len(items))
    for item0, item7 in items:
        body += struct.pack(">ii", int(item0), int(item7))
    if "value_f" in cfg:
        body += struct.pack(">i", int(cfg["value_f"]))
        if "value_e" in cfg:
            body += struct.pack(">i", int(cfg["value_e"]))
    conn.logger.log(conn=conn.id, health=len(items), first_recorded=first, last_recorded=last)
    conn.send("5aa5", cmd, body)
    return True
