"""Live-stream extras of the simulated Zubra recorder: canned answers given in turn, and the
text inputs a watching client is sent."""

import struct


def pick_answer(desc, given, cmd):
    """A canned answer: a list is answered entry by entry, its last entry repeating; given counts
    the answers already sent per command on this connection."""
    if not isinstance(desc, list):
        return desc
    n = given.get(cmd, 0)
    given[cmd] = n + 1
    return desc[min(n, len(desc) - 1)]


def due_texts(texts, elapsed_ms, sent):
    """Text inputs whose "after_ms" has passed and that were not sent yet, as (command, payload).
    Each entry: "channel", "text" (UTF-8, sent without terminator), "after_ms" (default 0) and
    "time" (milliseconds of the day in the packet, default 0)."""
    out = []
    for i, t in enumerate(texts):
        if i in sent or elapsed_ms < int(t.get("after_ms", 0)):
            continue
        sent.add(i)
        body = struct.pack(">II", int(t.get("time", 0)), 0) + t.get("text", "").encode("utf-8")
        out.append((0x0340 + int(t.get("channel", 0)), body))
    return out
