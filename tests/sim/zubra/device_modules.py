"""Device values and firmware upgrade of the simulated recorder: the nsok, s4t and relay-box
requests, and the firmware announce, finish and cancel of both 8-byte framings.

Used by zubra_sim.py: each connection makes one DeviceModules and offers it every packet first;
a command listed under the scenario's "replies" is left to the canned answers, so a test can
answer any of these commands empty, short or malformed. The scenario keys are in README.md.
"""

import struct
import threading
import time
import zlib

IMAGE_MAGIC = b"ZFWR"
REMOTE_NAME = "/dvr/fwr.tmp"


def _int(v, default=0):
    if v is None:
        return default
    return int(v, 0) if isinstance(v, str) else int(v)


def image_check(data):
    """The recorder's own check of an uploaded image: "ok", "file" (no image at all) or
    "checksum". An image is IMAGE_MAGIC, the body, then the CRC-32 (little-endian) of all bytes
    before it."""
    if len(data) < len(IMAGE_MAGIC) + 4 or not data.startswith(IMAGE_MAGIC):
        return "file"
    crc = struct.unpack("<I", data[-4:])[0]
    return "ok" if zlib.crc32(data[:-4]) & 0xFFFFFFFF == crc else "checksum"


def make_image(body):
    head = IMAGE_MAGIC + body
    return head + struct.pack("<I", zlib.crc32(head) & 0xFFFFFFFF)


class Sequence:
    """Values scripted over time: the n-th answer gives the n-th value, the last one repeats. A
    value set by a request replaces the rest of the script."""

    def __init__(self, values, default):
        if not isinstance(values, list):
            values = [values] if values is not None else [default]
        self.values = [_int(v) for v in values] or [default]
        self.n = 0

    def next(self):
        v = self.values[min(self.n, len(self.values) - 1)]
        self.n += 1
        return v

    def set(self, v):
        self.values, self.n = [v], 0


class UpgradeState:
    """Shared by every connection of one simulated recorder."""

    def __init__(self, d):
        self.lock = threading.Lock()
        self.running = bool(d.get("running", False))  # another upgrade already runs
        self.ack_delay = _int(d.get("ack_delay_ms"), 0) / 1000.0


class DeviceModules:
    def __init__(self, conn):
        self.conn = conn
        sc = conn.sc
        raw = sc.raw
        with sc.fault_lock:
            if not hasattr(sc, "upgrade_state"):
                sc.upgrade_state = UpgradeState(raw.get("upgrade", {}))
        self.upgrade = sc.upgrade_state
        nsok = raw.get("nsok", {})
        self.mac = nsok.get("mac", "00:1a:2b:3c:4d:5e")
        self.nsok_mode = Sequence(nsok.get("modes"), 1)
        self.set_mode_answer = nsok.get("set_mode_answer")
        self.check_result = _int(nsok.get("check_result"), 1)
        self.s4t_answer = raw.get("s4t", {}).get("answer")
        ubox = raw.get("ubox", {})
        self.inputs = ubox.get("inputs", [])
        self.relays = ubox.get("relays", [])
        self.ubox_as = Sequence(ubox.get("as"), 0)
        self.input_bits = Sequence(ubox.get("input_bits"), 0)
        self.relay_bits = Sequence(ubox.get("relay_bits"), 0)
        self.set_as_answer = _int(ubox.get("set_as_answer"), 0)
        self.version = ""

    def handle(self, framing, cmd, p, fs):
        """True when the packet was answered here."""
        if framing not in ("55aa", "5aa5") or cmd in self.conn.sc.replies:
            return False
        order = "<" if framing == "55aa" else ">"
        if cmd in (0x0103, 0x0203) and self.upgrade.ack_delay:
            time.sleep(self.upgrade.ack_delay)  # slowed acknowledgements; files() answers
            return False
        if cmd == 0x0008 and not p:
            self.reply(framing, cmd, self.mac.encode("latin-1") + b"\0")
        elif cmd in (0xE120, 0xE121, 0xE122):
            self.nsok(framing, order, cmd, p)
        elif cmd == 0xFF20 and framing == "5aa5":
            a, b = struct.unpack(">ii", p[:8]) if len(p) >= 8 else (0, 0)
            ans = self.s4t_answer if self.s4t_answer is not None else [a, b]
            self.reply(framing, cmd, struct.pack(">ii", _int(ans[0]), _int(ans[1])))
        elif cmd in (0xE100, 0xE101, 0xE102, 0xE103, 0xE105, 0xE106, 0xE107):
            self.ubox(framing, order, cmd, p)
        elif (cmd == 0x0001 and framing == "55aa") or (cmd == 0x0102 and framing == "5aa5"):
            self.reply(framing, cmd, b"")  # keep-alive
        elif cmd in (0x0010, 0x0011, 0x0012, 0x0220, 0x0221, 0x0222):
            self.firmware(framing, cmd, p)
        else:
            return False
        return True

    def reply(self, framing, cmd, body):
        self.conn.send(framing, cmd, body)

    def words(self, order, *values):
        return b"".join(struct.pack(order + "i", v) for v in values)

    def nsok(self, framing, order, cmd, p):
        if cmd == 0xE120:
            # The set-mode words come little-endian whatever the framing.
            mode, second = struct.unpack("<ii", p[:8]) if len(p) >= 8 else (0, 0)
            self.nsok_mode.set(mode)
            answer = _int(self.set_mode_answer, second)
            self.reply(framing, cmd, self.words(order, mode, answer))
        elif cmd == 0xE121:
            self.reply(framing, cmd, self.words(order, self.nsok_mode.next()))
        else:
            client_id = p[:16].split(b"\0")[0].decode("latin-1")
            self.conn.logger.log(conn=self.conn.id, client_id_check=client_id)
            self.reply(framing, cmd, self.words(order, self.check_result))

    def ubox(self, framing, order, cmd, p):
        if cmd == 0xE103:
            body = bytes([len(self.inputs) & 0xFF])
            for i in self.inputs:
                body += bytes([_int(i.get("kind")) & 0xFF, _int(i.get("attr")) & 0xFF])
                body += i.get("name", "").encode("utf-8") + b"\0"
            self.reply(framing, cmd, body)
        elif cmd == 0xE107:
            body = bytes([len(self.relays) & 0xFF])
            body += b"".join(r.encode("utf-8") + b"\0" for r in self.relays)
            self.reply(framing, cmd, body)
        elif cmd == 0xE100:
            mode = struct.unpack(order + "i", p[:4])[0] if len(p) >= 4 else 0
            self.ubox_as.set(mode)
            self.reply(framing, cmd, self.words(order, mode, self.set_as_answer))
        elif cmd == 0xE105:
            index, state = struct.unpack(order + "ii", p[:8]) if len(p) >= 8 else (0, 0)
            bits = self.relay_bits.values[min(self.relay_bits.n, len(self.relay_bits.values) - 1)]
            if 0 <= index < 32:
                bits = bits | (1 << index) if state else bits & ~(1 << index)
            self.relay_bits.set(bits)
            self.reply(framing, cmd, b"")
        elif cmd == 0xE101:
            self.reply(framing, cmd, self.words(order, self.ubox_as.next()))
        elif cmd == 0xE102:
            self.reply(framing, cmd, self.words(order, self.input_bits.next()))
        elif cmd == 0xE106:
            self.reply(framing, cmd, self.words(order, self.relay_bits.next()))

    def firmware(self, framing, cmd, p):
        sc = self.conn.sc
        log = self.conn.logger.log
        if cmd in (0x0010, 0x0220):
            text = p.split(b"\0")[0].decode("latin-1")
            fields = dict(kv.split(":", 1) for kv in text.split(" ") if ":" in kv)
            self.version = fields.get("ver", "")
            log(conn=self.conn.id, announce=fields.get("fname", ""), size=fields.get("size"),
                version=self.version)
            if cmd == 0x0010:
                self.reply(framing, cmd, b"success\0")
            else:
                with self.upgrade.lock:
                    running = self.upgrade.running
                self.reply(framing, cmd, struct.pack(">i", 1 if running else 0))
        elif cmd in (0x0011, 0x0221):
            data = sc.files.pop(REMOTE_NAME, b"")
            verdict = image_check(data)
            log(conn=self.conn.id, image_check=verdict, size=len(data))
            if verdict == "ok":
                log(conn=self.conn.id, installed=self.version)
            if cmd == 0x0011:
                text = {"ok": "success", "file": "file error", "checksum": "checksum error"}
                self.reply(framing, cmd, text[verdict].encode() + b"\0")
            else:
                words = {"ok": (0, 0), "file": (1, -1), "checksum": (1, 0)}[verdict]
                self.reply(framing, cmd, struct.pack(">ii", *words))
        else:
            sc.files.pop(REMOTE_NAME, None)
            log(conn=self.conn.id, cancelled=self.version)
            self.reply(framing, cmd, b"" if cmd == 0x0222 else b"cancelled\0")
