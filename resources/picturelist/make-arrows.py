#!/usr/bin/env python3
"""Draws the expand and collapse arrows of multi-line list texts as PNG files.

Run from this folder; it writes ZARNELARROWDOWN.png, ZARNELARROWUP.png and
their HOT variants. Each arrow is a filled triangle with soft edges (4 x 4
supersampling) on a transparent background; the hot ones are brighter.
"""
import struct
import zlib

WIDTH, HEIGHT, SAMPLES = 16, 10, 4


def inside(x, y, up):
    # Triangle with its base along one long edge and its tip at the other.
    if up:
        y = HEIGHT - y
    half = (WIDTH - 2) / 2 * (1 - (y - 1) / (HEIGHT - 2))
    return 1 <= y <= HEIGHT - 1 and abs(x - WIDTH / 2) <= half


def pixels(up, colour):
    rows = []
    for py in range(HEIGHT):
        row = bytearray([0])  # filter type none
        for px in range(WIDTH):
            hits = sum(inside(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES, up)
                       for sx in range(SAMPLES) for sy in range(SAMPLES))
            alpha = round(255 * hits / (SAMPLES * SAMPLES))
            row += bytes(colour) + bytes([alpha])
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(name, up, colour):
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)  # 8-bit RGBA
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + \
        chunk(b"IDAT", zlib.compress(pixels(up, colour), 9)) + chunk(b"IEND", b"")
    with open(name, "wb") as f:
        f.write(data)


NORMAL = (0x9A, 0x9A, 0x9A)
HOT = (0x66, 0x99, 0xFF)
write_png("ZARNELARROWDOWN.png", False, NORMAL)
write_png("ZARNELARROWUP.png", True, NORMAL)
write_png("ZARNELARROWDOWNHOT.png", False, HOT)
write_png("ZARNELARROWUPHOT.png", True, HOT)
