#!/usr/bin/env python3
"""Draws the launcher's icon (a cup on a blue tile) and writes it as launcher.ico."""
import struct
import sys


def pixel(x, y, size):
    # Coordinates in 0..1, y downwards.
    u, v = (x + 0.5) / size, (y + 0.5) / size
    tile = 0.06 < u < 0.94 and 0.06 < v < 0.94
    cup = 0.25 < u < 0.65 and 0.40 < v < 0.80
    handle = 0.65 <= u < 0.78 and 0.48 < v < 0.70 and not (0.68 < u < 0.74 and 0.54 < v < 0.64)
    steam = (0.34 < u < 0.39 or 0.50 < u < 0.55) and 0.18 < v < 0.34
    if cup or handle or steam:
        return (250, 250, 245, 255)
    if tile:
        return (40, 90, 170, 255)
    return (0, 0, 0, 0)


def image(size):
    rows = []
    for y in reversed(range(size)):  # bottom-up
        for x in range(size):
            r, g, b, a = pixel(x, y, size)
            rows.append(struct.pack("BBBB", b, g, r, a))
    xor = b"".join(rows)
    and_row = ((size + 31) // 32) * 4
    mask = b"\0" * (and_row * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + xor + mask


def main(out):
    sizes = [16, 32, 48]
    images = [image(s) for s in sizes]
    data = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, img in zip(sizes, images):
        data += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(out, "wb") as f:
        f.write(data + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "launcher.ico")
