"""The Harlo recorder's "/discover.cgi" page: who the recorder is, one "key=value" line each.

Scenario keys (in the "http" part): "systemname", "maker_word" (the line "vendor=<word>" in
the letter case given; None leaves the line out), "swver", "hwver", "ispal"; the model, camera
count and MAC come from the scenario's "model", "channels" and "mac". The page's fault
("discover" in "http.faults") is "error" (500), "silent" (never answered) or "hold": the reply
waits until the file named by "http.release_file" exists.
"""

import asyncio
import os

DEFAULTS = {
    "systemname": "HRL Recorder",
    "maker_word": "Quorvi",
    "release_file": "",
}


def settings(h):
    cfg = dict(DEFAULTS)
    cfg.update(h)
    return cfg


def lines(scenario):
    cfg = settings(scenario["http"])
    out = ["systemname=%s" % cfg["systemname"], "modelname=%s" % scenario["model"],
           "video.count=%d" % scenario["channels"], "mac=%s" % scenario["mac"],
           "swver=%s" % cfg["swver"], "hwver=%s" % cfg["hwver"], "ispal=%s" % cfg["ispal"]]
    if cfg["maker_word"] is not None:
        out.append("vendor=%s" % cfg["maker_word"])
    return out


async def hold(page, path):
    """Waits until the release file exists (forever when none is named)."""
    page.rec.log(page.conn.id, "held", page="/discover.cgi")
    while not path or not os.path.exists(path):
        await asyncio.sleep(0.02)
    page.rec.log(page.conn.id, "released", page="/discover.cgi")


async def answer(page, query):
    """Answers the page on the HttpPage of its connection."""
    path = "/discover.cgi" + ("?" + query if query else "")
    page.log("/discover.cgi", path)
    fault = page.fault("discover")
    if fault == "hold":
        await hold(page, settings(page.h)["release_file"])
    elif await page.misbehave(fault):
        return
    await page.reply("200 OK", lines(page.conn.s))
