#!/usr/bin/env python3
"""Draws the sample application's icon (a speech bubble on a green tile) and writes it as a
512 x 512 PNG, hello.png: larger than 256 x 256, so the packaging command scales it to every
size Windows shows."""
import struct
import sys
import zlib

SIZE = 512


def inside_rounded(u, v, left, top, right, bottom, radius):
    cx = min(max(u, left + radius), right - radius)
    cy = min(max(v, top + radius), bottom - radius)
    return (u - cx) ** 2 + (v - cy) ** 2 <= radius ** 2


def pixel(x, y):
    # Coordinates in 0..1, y downwards.
    u, v = (x + 0.5) / SIZE, (y + 0.5) / SIZE
    if not inside_rounded(u, v, 0.04, 0.04, 0.96, 0.96, 0.16):
        return (0, 0, 0, 0)
    bubble = inside_rounded(u, v, 0.16, 0.22, 0.84, 0.66, 0.12)
    # The bubble's tail: a triangle below its left half.
    tail = 0.66 <= v < 0.82 and 0.28 < u < 0.28 + (0.82 - v) * 1.1
    dot = any((u - cx) ** 2 + (v - 0.44) ** 2 < 0.055 ** 2 for cx in (0.33, 0.50, 0.67))
    if dot:
        return (30, 140, 90, 255)
    if bubble or tail:
        return (255, 255, 255, 255)
    return (30, 140, 90, 255)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main(out):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
    with open(out, "wb") as f:
        f.write(png + chunk(b"IEND", b""))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "hello.png")
