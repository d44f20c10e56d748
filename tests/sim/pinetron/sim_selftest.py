#!/usr/bin/env python3
"""Checks the Pinetron simulator's Digest with curl, an independent client: the right password
fetches a page, a wrong one gets 401; a download streams the device block, the two markers and
the recorded frames of the requested span; the disk page's time lines in each shape."""

import json
import os
import re
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def start(fixture, tmp, scenario=None):
    args = [sys.executable, os.path.join(HERE, "pinetron_sim.py"), "--fixture", fixture, "--log",
            os.path.join(tmp, "log.jsonl")]
    if scenario is not None:
        path = os.path.join(tmp, "scenario.json")
        with open(path, "w") as f:
            json.dump(scenario, f)
        args += ["--scenario", path]
    p = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
    return p, int(p.stdout.readline().split()[1])


def frame_times(data):
    """(seconds, microseconds) of each frame record of a download answer, in order, after its
    device block and start marker, up to the end marker."""
    at = 1144 + 56
    out = []
    while data[at:at + 4] != b"SEND":
        length = struct.unpack_from("<I", data, at + 4)[0]
        assert data[at:at + 4] == b"H264" and length >= 56, data[at:at + 8]
        out.append(struct.unpack_from("<ii", data, at + 20))
        at += length
    return out


def check_disk_lines(fixture, tmp):
    """Set times and the other shapes of the disk page's time lines, read with curl and split
    the way the recorder's form is documented: at every blank and "=", empty pieces kept."""
    disks = [["2015/03/02", "07:15:00", "2015/03/12", "10:00:00"]]
    cases = [
        ({"begin": "full", "end": "full"},
         ["Disk", "1", "begin_time", "", "", "2015/03/02", "07:15:00"],
         ["Disk", "1", "end_time", "", "", "2015/03/12", "10:00:00"]),
        ({"begin": "no_time"},
         ["Disk", "1", "begin_time", "", "", "2015/03/02"],
         ["Disk", "1", "end_time", "", "", "2015/03/12", "10:00:00"]),
        ({"begin": "no_blanks", "end": "dash_date"},
         ["Disk", "1", "begin_time", "2015/03/02", "07:15:00"],
         ["Disk", "1", "end_time", "", "", "2015-03-12", "10:00:00"]),
    ]
    for shape, begin, end in cases:
        p, port = start(fixture, tmp, {"disks": disks, "disk_line_shape": shape,
                                        "disk_extra_lines": ["Disk 9 note"]})
        try:
            r = subprocess.run(["curl", "-s", "--max-time", "10", "--digest", "-u", "admin:1234",
                                "http://127.0.0.1:%d/info.cgi?mode=menu_disk_t" % port],
                               capture_output=True, text=True)
            lines = r.stdout.splitlines()
            assert lines[0] == "Disk 9 note", lines
            split = [re.split("[ =]", l) for l in lines if "_time" in l]
            assert split == [begin, end], (shape, split)
        finally:
            p.terminate()
            p.wait()


def main():
    fixture = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        p = subprocess.Popen([sys.executable, os.path.join(HERE, "pinetron_sim.py"), "--fixture",
                              fixture, "--log", os.path.join(tmp, "log.jsonl")],
                             stdout=subprocess.PIPE, text=True)
        try:
            port = int(p.stdout.readline().split()[1])
            base = "http://127.0.0.1:%d" % port

            def curl(user, path, out=os.devnull):
                r = subprocess.run(["curl", "-s", "--max-time", "10", "--digest", "-u", user, "-o",
                                    out, "-w", "%{http_code}", base + path],
                                   capture_output=True, text=True)
                return r.stdout

            assert curl("admin:1234", "/ptz.cgi?mode=post&Channel=1&Cmd=Left&Speed=5") == "200"
            assert curl("admin:nope", "/ptz.cgi?mode=post&Channel=1&Cmd=Left&Speed=5") == "401"
            dl = os.path.join(tmp, "dl.bin")
            assert curl("admin:1234", "/download.cgi?Channel=0001&Begin=20140311093005"
                        "&End=20140311093105&device=MAIN&SafeStream=ON", dl) == "200"
            data = open(dl, "rb").read()
            assert data[:4] == b"PDVR" and data[1144:1148] == b"SAFE", data[:8]
            assert data[1200:1204] == b"H264" and data[-56:-52] == b"SEND"
            # The requested minute, 25 frames a second, times counting on from its start.
            assert frame_times(data) == [(1394530205 + k // 25, k % 25 * 40000)
                                         for k in range(1500)]
            # Only what was recorded: a span past the last recorded second (23:59:59) ends there.
            assert curl("admin:1234", "/download.cgi?Channel=0001&Begin=20140311235950"
                        "&End=20140312000500&device=MAIN&SafeStream=ON", dl) == "200"
            data = open(dl, "rb").read()
            assert struct.unpack_from(">I", data, 48)[0] == 1394582390
            assert frame_times(data) == [(1394582390 + k // 25, k % 25 * 40000)
                                         for k in range(250)]
            # The default search and disk pages, as a person would read them by hand.
            page = os.path.join(tmp, "page.txt")
            assert curl("admin:1234", "/search.cgi", page) == "200"
            assert open(page).read().split() == ["[storage]", "HDD1", "[/storage]"]
            assert curl("admin:1234", "/search.cgi?device=HDD1&year=2014&month=3&day=11",
                        page) == "200"
            assert open(page).read().split() == [
                "<hour", "10>", "<channel", "1>", "status:", "0000000000010000", "</channel>",
                "</hour>"]
            assert curl("admin:1234", "/search.cgi?device=HDD1&year=2014&month=3", page) == "200"
            assert "<day 11>" in open(page).read()
            assert curl("admin:1234", "/info.cgi?mode=menu_disk_t", page) == "200"
            assert "Disk 1 begin_time = 2014/03/10 08:00:00" in open(page).read()
            assert "stream_status: write\n" in open(page).read()
            # Status pages: a relay switched on shows in the next alarm-output page.
            assert curl("admin:1234", "/alarmout.cgi", page) == "200"
            assert open(page).read().splitlines()[:3] == [
                " AlarmOutCount: 4", "AlarmStatus1: inactive", "AlarmStatus2: active"]
            assert curl("admin:1234", "/alarmout.cgi?Mode=Control&Channel=1&Out=High"
                        "&Type=Alarm") == "200"
            assert curl("admin:1234", "/alarmout.cgi", page) == "200"
            assert "AlarmStatus1: active" in open(page).read().splitlines()
            assert curl("admin:1234", "/info.cgi", page) == "200"
            assert "  CameraCount: 4" in open(page).read().splitlines()
            assert "AlarmOutCount: 4" in open(page).read().splitlines()
            assert curl("admin:1234", "/info.cgi?mode=menu_system_t", page) == "200"
            assert "mac: 00:0c:28:1a:2b:3c" in open(page).read().splitlines()
            assert curl("admin:1234", "/info.cgi?mode=menu_camera_t", page) == "200"
            assert "Title: Door" in open(page).read().splitlines()
            assert curl("admin:1234", "/control.cgi?Cmd=RecordStart", page) == "200"
            assert open(page).read().splitlines()[0] == "Record Start OK"
            assert curl("admin:1234", "/control.cgi?Cmd=Bogus") == "400"
            # The event log page answers the rows between Begin and End, both included.
            assert curl("admin:1234", "/log.cgi?Unlimit=1&Code=UTF8&Begin=20150301093510"
                        "&End=20150301095030&Channel=0x00ff&Type=Event", page) == "200"
            assert open(page).read().splitlines() == [
                "2015/03/01|09:35:10|Motion Detect|3", "2015/03/01|09:41:00|Alarm Input|2",
                "2015/03/01|09:50:30|Motion Alarm|1"]
            assert curl("admin:nope", "/log.cgi?Begin=20150301000000&End=20150301235959") == "401"
            # The status feed follows the last recording command.
            assert curl("admin:1234", "/control.cgi?Cmd=RecordStop", page) == "200"
            feed = os.path.join(tmp, "feed.txt")
            subprocess.run(["curl", "-s", "--max-time", "2", "--digest", "-u", "admin:1234", "-o",
                            feed, base + "/status.cgi"], capture_output=True)
            lines = open(feed).read().splitlines()
            assert "RecordOn: no" in lines and "RecordOn: yes" not in lines, lines
        finally:
            p.terminate()
            p.wait()
        check_disk_lines(fixture, tmp)
    print("pinetron simulator: ok")


if __name__ == "__main__":
    main()
