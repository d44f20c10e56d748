"""The Pinetron recorder's status and control pages, as the recorder writes them: the alarm
outputs ("/alarmout.cgi"), the device information ("/info.cgi", and its system menu
"/info.cgi?mode=menu_system_t"), disks with their SMART values (added to "/info.cgi?mode=menu_disk_t"), camera titles with PTZ units
("/info.cgi?mode=menu_camera_t") and the recording commands ("/control.cgi?Cmd=...").

Relays switched through "/alarmout.cgi?Mode=Control&Channel=N&Out=High|Low" show in the next
alarm-output page; the recording commands set the "RecordOn" line of the status feed.
"""

import asyncio
import os

DEFAULTS = {
    "alarm_outputs": 4,
    "alarm_active": [2],          # 1-based outputs that are on
    "version": "2.4.1",
    "video_format": "PAL",
    "camera_count": None,         # what "  CameraCount" says; None: the scenario's channels
    "camera_key": "  CameraCount",  # the count line's key as written, its blanks included
    "host_name": "Pinetron NVR",
    "model": "PNR-0804",
    "mac": "00:0c:28:1a:2b:3c",   # the info page's "mac" line; None leaves it out
    "system_mac": "00:0c:28:1a:2b:3c",  # the system menu's "mac" line; None leaves it out
    # One per disk, in order: what the disk is doing ("write" for the one being recorded).
    "disk_streams": ["write", "read"],
    "smart": [
        {"id": 0, "status": "ok", "temperature": 35, "bad_sector": 0},
        {"id": 1, "status": "fail", "temperature": 41, "bad_sector": 12},
    ],
    # Per channel the text after "Title:" (kept as it is, blanks too); None: a block without a
    # title line. Missing entries are "CH<n>".
    "titles": [" Door", "Gate", "  Back Yard ", "Hall"],
    # [unit number, model]; "none" for a unit that is not fitted.
    "ptz": [[3, "xyz"], [5, "none"]],
    "record_answers": {"RecordStart": "Record Start OK", "RecordStop": "Record Stop OK"},
    # Per page ("alarmout", "info", "system", "disk", "camera", "control"): "error" answers 500,
    # "silent" never answers, "hold" answers once the file named by "release_file" exists.
    "faults": {},
    "release_file": "",
}

PAGES = ("/alarmout.cgi", "/info.cgi", "/control.cgi")


def settings(sim):
    cfg = dict(DEFAULTS)
    cfg.update(sim.s.get("status_pages", {}))
    return cfg


def relay_state(sim):
    if not hasattr(sim, "relays"):
        sim.relays = set(settings(sim)["alarm_active"])
    return sim.relays


def recording_line(sim, line):
    """The status feed's line, its recording state as the last command left it."""
    state = getattr(sim, "recording", None)
    if state is None or not line.startswith("RecordOn:"):
        return line
    return "RecordOn: " + ("yes" if state else "no")


def alarm_lines(sim):
    cfg = settings(sim)
    on = relay_state(sim)
    lines = [" AlarmOutCount: %d" % cfg["alarm_outputs"]]
    for n in range(1, cfg["alarm_outputs"] + 1):
        lines.append("AlarmStatus%d: %s" % (n, "active" if n in on else "inactive"))
    return lines


def info_lines(sim):
    cfg = settings(sim)
    count = cfg["camera_count"] if cfg["camera_count"] is not None else sim.s["channels"]
    lines = ["HostName: %s" % cfg["host_name"], "Model: %s" % cfg["model"],
             "ApplicationVersion: %s" % cfg["version"], "VideoFormat: %s" % cfg["video_format"],
             "%s: %d" % (cfg["camera_key"], count), "AlarmOutCount: %d" % cfg["alarm_outputs"]]
    if cfg["mac"] is not None:
        lines.append("mac: %s" % cfg["mac"])
    return lines


def system_lines(sim):
    cfg = settings(sim)
    lines = ["Language: English", "DateFormat: YYYY/MM/DD"]
    if cfg["system_mac"] is not None:
        lines.append("mac: %s" % cfg["system_mac"])
    return lines


def disk_lines(sim):
    cfg = settings(sim)
    lines = ["stream_status: %s" % s for s in cfg["disk_streams"]]
    lines.append("<smart>")
    for n, entry in enumerate(cfg["smart"]):
        lines += ["<list_%d>" % n, "id: %s" % entry["id"], "status: %s" % entry["status"],
                  "temperature: %s" % entry["temperature"],
                  "bad_sector: %s" % entry["bad_sector"], "</list_%d>" % n]
    lines.append("</smart>")
    return lines


def camera_lines(sim):
    cfg = settings(sim)
    lines = []
    for n in range(sim.s["channels"]):
        title = cfg["titles"][n] if n < len(cfg["titles"]) else "CH%d" % (n + 1)
        lines.append("<channel_%d>" % n)
        if title is not None:
            lines.append("Title:%s" % title)
        lines.append("Covert: off")
        lines.append("</channel_%d>" % n)
    for unit, model in cfg["ptz"]:
        lines += [" <ptz_%02d>" % unit, " model: %s" % model, " </ptz_%02d>" % unit]
    return lines


async def fault(sim, page, w):
    """Acts out the page's fault; True when the page is not answered normally."""
    what = settings(sim)["faults"].get(page, "")
    if not what:
        return False
    sim.log(kind="fault", page=page, what=what)
    if what == "hold":
        release = settings(sim)["release_file"]
        while not release or not os.path.exists(release):
            await asyncio.sleep(0.02)
        sim.log(kind="released", page=page)
        return False
    if what == "silent":
        await asyncio.sleep(3600)
        return True
    sim.text_reply(w, [], "500 Internal Server Error")
    await w.drain()
    return True


async def respond(sim, path, q, w):
    """Answers one of PAGES or the disk page's status part; None when the page is not one of
    them (the caller answers it), else whether the connection stays open."""
    lines = None
    if path == "/alarmout.cgi" and q.get("Mode") == "Control":
        try:
            n = int(q.get("Channel", "0"))
        except ValueError:
            n = 0
        if q.get("Out") == "High":
            relay_state(sim).add(n)
        elif q.get("Out") == "Low":
            relay_state(sim).discard(n)
        sim.log(kind="relay", output=n, on=n in relay_state(sim))
        lines = ["OK"]
    elif path == "/alarmout.cgi":
        if await fault(sim, "alarmout", w):
            return True
        lines = alarm_lines(sim)
    elif path == "/info.cgi" and "mode" not in q:
        if await fault(sim, "info", w):
            return True
        lines = info_lines(sim)
    elif path == "/info.cgi" and q.get("mode") == "menu_system_t":
        if await fault(sim, "system", w):
            return True
        lines = system_lines(sim)
    elif path == "/info.cgi" and q.get("mode") == "menu_camera_t":
        if await fault(sim, "camera", w):
            return True
        lines = camera_lines(sim)
    elif path == "/control.cgi":
        if await fault(sim, "control", w):
            return True
        cmd = q.get("Cmd", "")
        answers = settings(sim)["record_answers"]
        if cmd not in answers:
            sim.text_reply(w, ["Unknown command"], "400 Bad Request")
            await w.drain()
            return True
        sim.recording = cmd == "RecordStart"
        sim.log(kind="record", on=sim.recording)
        lines = [answers[cmd], "Cmd=%s" % cmd]
    elif path == "/info.cgi" and q.get("mode") == "menu_disk_t":
        if await fault(sim, "disk", w):
            return True
        return None
    else:
        return None
    sim.text_reply(w, lines)
    await w.drain()
    return True
