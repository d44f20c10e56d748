"""What the recorder simulators share: scenario files, the H.264 fixture and the start-up."""

import argparse
import asyncio
import json

# A lone IDR slice, streamed when no fixture is given or the fixture holds no access unit.
FALLBACK_UNIT = bytes([0, 0, 0, 1, 0x65, 0x88, 0x84]) + bytes(16)


def merge(base, over):
    out = dict(base)
    for k, v in over.items():
        out[k] = merge(base[k], v) if isinstance(v, dict) and isinstance(base.get(k), dict) else v
    return out


def load_scenario(defaults, path):
    """The defaults, overridden by the JSON file at path (if any)."""
    if not path:
        return defaults
    with open(path) as f:
        return merge(defaults, json.load(f))


# ---------------------------------------------------------------------------------------------
# H.264 Annex-B access units

def split_nals(data):
    """Yields (start, end, nal_type, body) of each NAL unit, start at its start code."""
    starts = []
    i = 0
    n = len(data)
    while i + 3 <= n:
        if data[i] == 0 and data[i + 1] == 0:
            if data[i + 2] == 1:
                sc = i - 1 if i > 0 and data[i - 1] == 0 else i
                starts.append((sc, i + 3))
                i += 3
                continue
        i += 1
    out = []
    for k, (sc, body) in enumerate(starts):
        end = starts[k + 1][0] if k + 1 < len(starts) else n
        if body < n:
            out.append((sc, end, data[body] & 0x1F, body))
    return out


def access_units(data):
    units = []
    cur_start = None
    prev_vcl = False
    for sc, end, t, body in split_nals(data):
        vcl = t in (1, 5)
        first_mb_zero = vcl and body + 1 < len(data) and (data[body + 1] & 0x80) != 0
        new_unit = cur_start is None or (prev_vcl and (t in (6, 7, 8, 9) or first_mb_zero))
        if new_unit and cur_start is not None:
            units.append(data[cur_start:sc])
        if new_unit:
            cur_start = sc
        prev_vcl = vcl
    if cur_start is not None:
        units.append(data[cur_start:])
    return units


def load_units(path):
    """The access units of the fixture at path, never none."""
    units = []
    if path:
        with open(path, "rb") as f:
            units = access_units(f.read())
    return units or [FALLBACK_UNIT]


# ---------------------------------------------------------------------------------------------
# Start-up

def argument_parser(doc):
    """The options every simulator takes; a simulator adds its own to what this returns."""
    ap = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--fixture", help="H.264 Annex-B file whose access units are streamed")
    ap.add_argument("--scenario", help="JSON file overriding the default scenario")
    ap.add_argument("--log", help="request log, one JSON line per request")
    return ap


async def serve(server):
    """Tells the chosen port on standard output, then serves until the process ends."""
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


def run(coroutine):
    try:
        asyncio.run(coroutine)
    except KeyboardInterrupt:
        pass
