"""The simulated recorder's answer to the live stop (0x0302).

Live scenario keys: "stop_answer_delay_ms" keeps the frames flowing that long before the answer
(a client must read past them to its answer); "stop_unanswered" never answers and keeps streaming.
"""

import time


def answer(conn, raw):
    if raw.get("stop_unanswered"):
        conn.logger.log(conn=conn.id, stop_answered=False)
        return
    delay = int(raw.get("stop_answer_delay_ms", 0))
    if delay > 0:
        time.sleep(delay / 1000.0)
    conn.stop_stream.set()
    conn.send("5aa5", 0x0302, b"")
    conn.logger.log(conn=conn.id, stop_answered=True)
