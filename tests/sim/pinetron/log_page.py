"""The Pinetron recorder's event log page "/log.cgi", behind the same Digest login as the rest.

    /log.cgi?Unlimit=1&Code=UTF8&Begin=yyyymmddhhmmss&End=yyyymmddhhmmss&Channel=0x00ff&Type=Event

answers one line per logged event between Begin and End (both included): the date as
year/month/day, the time as hour:minute:second, the event's text and the channel, separated by
"|". The scenario's "log" part scripts it:

    "log": {"rows": [["2015/03/01", "09:35:10", "Motion Detect", 3], ...],
            "extra_lines": ["lines sent as they are, after the rows"],
            "fault": ""}          # "error": answer 500 instead of the page

Every query is logged as {"kind": "log", "query": {...}}.
"""

import calendar
import time

DEFAULTS = {
    "rows": [
        ["2015/03/01", "09:35:10", "Motion Detect", 3],
        ["2015/03/01", "09:41:00", "Alarm Input", 2],
        ["2015/03/01", "09:50:30", "Motion Alarm", 1],
        ["2015/03/01", "10:30:00", "Motion Detect", 4],
    ],
    "extra_lines": [],
    "fault": "",
}


def settings(sim):
    cfg = dict(DEFAULTS)
    cfg.update(sim.s.get("log", {}))
    return cfg


def _seconds(date, clock):
    return calendar.timegm(time.strptime(date + " " + clock, "%Y/%m/%d %H:%M:%S"))


def _bound(text):
    try:
        return calendar.timegm(time.strptime(text, "%Y%m%d%H%M%S"))
    except (TypeError, ValueError):
        return None


async def respond(sim, path, q, w):
    """Answers "/log.cgi" and returns True (keep the connection); None for any other page."""
    if path != "/log.cgi":
        return None
    cfg = settings(sim)
    sim.log(kind="log", query=q)
    if cfg["fault"] == "error":
        w.write(b"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n")
        await w.drain()
        return True
    begin, end = _bound(q.get("Begin")), _bound(q.get("End"))
    lines = []
    for date, clock, text, channel in cfg["rows"]:
        t = _seconds(date, clock)
        if begin is not None and end is not None and begin <= t <= end:
            lines.append("%s|%s|%s|%s" % (date, clock, text, channel))
    lines += cfg["extra_lines"]
    body = "".join(l + "\r\n" for l in lines).encode("utf-8")
    w.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n"
            % len(body) + body)
    await w.drain()
    return True
