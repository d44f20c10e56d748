#!/usr/bin/env python3
"""Draws the on-screen-display images of the video wall (icons, panel buttons, blank picture).

Run from anywhere: python3 resources/osd/make_images.py. Writes next to this script.
Only the standard library is used (PNG via zlib, BMP by hand)."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


class Canvas:
    def __init__(self, w, h, bg=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [[bg for _ in range(w)] for _ in range(h)]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.set(x, y0, c)
            self.set(x, y1, c)
        for y in range(y0, y1 + 1):
            self.set(x0, y, c)
            self.set(x1, y, c)

    def disc(self, cx, cy, r, c):
        for y in range(self.h):
            for x in range(self.w):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.set(x, y, c)

    def ring(self, cx, cy, r, t, c):
        for y in range(self.h):
            for x in range(self.w):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if r - t <= d <= r:
                    self.set(x, y, c)

    def line(self, x0, y0, x1, y1, c, t=1):
        n = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        for i in range(n + 1):
            x = x0 + (x1 - x0) * i / n
            y = y0 + (y1 - y0) * i / n
            for dy in range(t):
                for dx in range(t):
                    self.set(int(round(x)) + dx, int(round(y)) + dy, c)

    def triangle(self, pts, c):
        (ax, ay), (bx, by), (cx, cy) = pts
        for y in range(self.h):
            for x in range(self.w):
                px, py = x + 0.5, y + 0.5
                d1 = (px - bx) * (ay - by) - (ax - bx) * (py - by)
                d2 = (px - cx) * (by - cy) - (bx - cx) * (py - cy)
                d3 = (px - ax) * (cy - ay) - (cx - ax) * (py - ay)
                neg = d1 < 0 or d2 < 0 or d3 < 0
                pos = d1 > 0 or d2 > 0 or d3 > 0
                if not (neg and pos):
                    self.set(x, y, c)

    def png(self, name):
        raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in self.px)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        data = b"\x89PNG\r\n\x1a\n"
        data += chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        data += chunk(b"IDAT", zlib.compress(raw, 9))
        data += chunk(b"IEND", b"")
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


RED = (230, 40, 40, 255)
ORANGE = (250, 160, 30, 255)
GREEN = (60, 200, 80, 255)
BLUE = (60, 140, 240, 255)
GREY = (150, 150, 150, 255)
WHITE = (255, 255, 255, 255)
DARK = (40, 40, 48, 255)


def icons():
    c = Canvas(16, 16)  # alarm: a bell-like triangle with a clapper
    c.triangle([(8, 1), (1, 14), (15, 14)], RED)
    c.rect(7, 5, 8, 10, WHITE)
    c.rect(7, 12, 8, 12, WHITE)
    c.png("16X16_alarm.png")

    c = Canvas(16, 16)  # video loss: a screen with a cross
    c.frame(1, 2, 14, 12, GREY)
    c.line(3, 4, 12, 10, RED, 2)
    c.line(12, 4, 3, 10, RED, 2)
    c.rect(6, 13, 9, 14, GREY)
    c.png("16X16_loss.png")

    c = Canvas(16, 16)  # motion: a running figure reduced to a few strokes
    c.disc(10, 3, 2, GREEN)
    c.line(9, 5, 7, 10, GREEN, 2)
    c.line(7, 10, 10, 14, GREEN, 2)
    c.line(7, 10, 3, 13, GREEN, 2)
    c.line(8, 7, 12, 9, GREEN, 2)
    c.line(8, 7, 4, 7, GREEN, 2)
    c.png("16X16_motion.png")

    c = Canvas(16, 16)  # no recording: a grey dot struck through
    c.ring(8, 8, 7, 1.6, GREY)
    c.disc(8, 8, 3.5, GREY)
    c.line(3, 13, 13, 3, RED, 2)
    c.png("16x16_norecord.png")

    c = Canvas(16, 16)  # panic: an exclamation mark on a red disc
    c.disc(8, 8, 7.5, RED)
    c.rect(7, 3, 8, 9, WHITE)
    c.rect(7, 11, 8, 12, WHITE)
    c.png("16X16_Panic.png")

    c = Canvas(16, 16)  # PTZ: four arrow heads
    c.triangle([(8, 0), (5, 4), (11, 4)], BLUE)
    c.triangle([(8, 15), (5, 11), (11, 11)], BLUE)
    c.triangle([(0, 8), (4, 5), (4, 11)], BLUE)
    c.triangle([(15, 8), (11, 5), (11, 11)], BLUE)
    c.disc(8, 8, 2, BLUE)
    c.png("16X16_PTZ.png")

    c = Canvas(16, 16)  # recording on: a red dot in a ring
    c.ring(8, 8, 7.5, 1.2, WHITE)
    c.disc(8, 8, 5, RED)
    c.png("16X16_RecOn.png")

    c = Canvas(16, 16)  # audio recording: a speaker with a red dot
    c.rect(2, 6, 4, 10, WHITE)
    c.triangle([(4, 8), (9, 2), (9, 14)], WHITE)
    c.disc(12.5, 12.5, 3, RED)
    c.png("16x16_AudioX_Rec.png")

    c = Canvas(16, 16)  # event: an orange flash
    c.triangle([(10, 0), (3, 9), (8, 9)], ORANGE)
    c.triangle([(8, 7), (6, 15), (13, 7)], ORANGE)
    c.png("16X16_Event.png")


def buttons():
    bg = (30, 30, 36, 220)
    # left panel button: a tall tab; "down" (panel shown) points left, "up" points right
    for name, left in (("btn_left_down.png", True), ("btn_left_up.png", False)):
        c = Canvas(14, 64)
        c.rect(0, 0, 12, 63, bg)
        c.frame(0, 0, 12, 63, GREY)
        if left:
            c.triangle([(3, 32), (10, 25), (10, 39)], WHITE)
        else:
            c.triangle([(10, 32), (3, 25), (3, 39)], WHITE)
        c.png(name)
    # bottom panel button: a wide tab; "down" (panel shown) points down, "up" points up
    for name, down in (("btn_bottom_down.png", True), ("btn_bottom_up.png", False)):
        c = Canvas(64, 14)
        c.rect(0, 1, 63, 13, bg)
        c.frame(0, 1, 63, 13, GREY)
        if down:
            c.triangle([(32, 11), (25, 4), (39, 4)], WHITE)
        else:
            c.triangle([(32, 4), (25, 11), (39, 11)], WHITE)
        c.png(name)
    c = Canvas(80, 24)  # leave full screen: a box with a cross
    c.rect(0, 0, 79, 23, bg)
    c.frame(0, 0, 79, 23, GREY)
    c.line(33, 5, 46, 18, WHITE, 2)
    c.line(46, 5, 33, 18, WHITE, 2)
    c.png("btn_cancel_80.png")


def blank():
    # 8-bit palette BMP, 320 x 240: a dark field with a faint lens outline in the middle.
    w, h = 320, 240
    c = Canvas(w, h, (0, 0, 0, 255))
    c.rect(0, 0, w - 1, h - 1, DARK)
    c.ring(160, 120, 46, 4, (70, 70, 82, 255))
    c.ring(160, 120, 24, 3, (70, 70, 82, 255))
    c.frame(4, 4, w - 5, h - 5, (60, 60, 70, 255))
    palette = []
    rows = []
    for row in c.px:
        idx = []
        for p in row:
            rgb = p[:3]
            if rgb not in palette:
                palette.append(rgb)
            idx.append(palette.index(rgb))
        rows.append(idx)
    pal = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in palette)
    pal += b"\x00" * (4 * 256 - len(pal))
    pixels = b"".join(bytes(r) for r in reversed(rows))  # bottom-up; 320 is a multiple of 4
    offset = 14 + 40 + len(pal)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, len(pixels), 2835, 2835, 256, 0)
    with open(os.path.join(HERE, "blank_1280.bmp"), "wb") as f:
        f.write(header + info + pal + pixels)


if __name__ == "__main__":
    icons()
    buttons()
    blank()
