#!/usr/bin/env python3
"""Draws the product's mark, resources/iconmark.png: a round frame crossed by a scan bar whose
middle segments are lit. Only the standard library, so anyone can make it again:

    python3 scripts/make_iconmark.py resources/iconmark.png
"""
import math
import struct
import sys
import zlib

SIZE = 128
SUPER = 4  # samples per axis per pixel, for smooth edges

ACCENT = (0xE4, 0x8C, 0x70)
HIGHLIGHT = (0xD5, 0xD1, 0xC7)
TRACK = (0x2E, 0x30, 0x35)


def ring(x, y, cx, cy, radius, width):
    return abs(math.hypot(x - cx, y - cy) - radius) <= width / 2


def disc(x, y, cx, cy, radius):
    return math.hypot(x - cx, y - cy) <= radius


def bar(x, y, x0, y0, x1, y1, width):
    dx, dy = x1 - x0, y1 - y0
    t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (x0 + t * dx), y - (y0 + t * dy)) <= width / 2


def colour_at(x, y):
    """The colour of one sample, or None where the mark is transparent. Later shapes lie on top."""
    c = SIZE / 2
    angle = math.radians(-20)
    ex, ey = math.cos(angle) * 50, math.sin(angle) * 50
    dots = []
    for i in range(5):
        t = (i - 2) / 2.5
        dots.append((c + ex * t, c + ey * t, i in (1, 2, 3)))
    colour = None
    if ring(x, y, c, c, 54, 9):
        colour = TRACK
    if bar(x, y, c - ex, c - ey, c + ex, c + ey, 5):
        colour = HIGHLIGHT
    for dx, dy, lit in dots:
        if disc(x, y, dx, dy, 9.5 if lit else 7):
            colour = ACCENT if lit else HIGHLIGHT
    return colour


def render():
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # PNG filter type: none
        for px in range(SIZE):
            r = g = b = hits = 0
            for sy in range(SUPER):
                for sx in range(SUPER):
                    col = colour_at(px + (sx + 0.5) / SUPER, py + (sy + 0.5) / SUPER)
                    if col:
                        r, g, b, hits = r + col[0], g + col[1], b + col[2], hits + 1
            if hits:
                row += bytes((r // hits, g // hits, b // hits, 255 * hits // (SUPER * SUPER)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    with open(sys.argv[1] if len(sys.argv) > 1 else "resources/iconmark.png", "wb") as f:
        f.write(png(render()))
