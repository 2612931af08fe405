#!/usr/bin/env python3
"""Draws the setup program's icon (icon resource 128) and writes it as lorimet.ico.

The same picture as the Qt form's icon: a blue rounded square, a white-ringed lens with a
highlight, and a green status light at the top right. Each size is drawn with 4 x 4 samples per
pixel and stored as a 32-bit image with alpha (and its AND mask) in the ICO container.

    python3 make_icon.py [OUTPUT]    (default: lorimet.ico beside this script)
"""
import os
import struct
import sys

SIZES = (16, 24, 32, 48)
SAMPLES = 4

BLUE = (0x1F, 0x5F, 0xA8)
WHITE = (0xFF, 0xFF, 0xFF)
GLASS = (0x10, 0x1C, 0x2C)
HIGHLIGHT = (0x6F, 0xB7, 0xFF)
LIGHT = (0x5C, 0xD6, 0x5C)


def in_rounded_square(x, y, s):
    r = s * 0.18
    lo, hi = 0.5, s - 0.5
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_circle(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(x, y, s):
    """The colour of the picture at a point, or None outside it (later shapes lie on top)."""
    if not in_rounded_square(x, y, s):
        return None
    colour = BLUE
    cx, cy = s * 0.5, s * 0.52
    if in_circle(x, y, cx, cy, s * 0.32):
        colour = WHITE
    if in_circle(x, y, cx, cy, s * 0.22):
        colour = GLASS
    if in_circle(x, y, cx - s * 0.07, cy - s * 0.07, s * 0.06):
        colour = HIGHLIGHT
    if in_circle(x, y, s * 0.80, s * 0.18, s * 0.07):
        colour = LIGHT
    return colour


def draw(s):
    """Rows top to bottom of (b, g, r, a) pixels."""
    rows = []
    for py in range(s):
        row = []
        for px in range(s):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES, s)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits == 0:
                row.append((0, 0, 0, 0))
            else:
                r, g, b = (round(a / hits) for a in acc)
                row.append((b, g, r, round(255 * hits / (SAMPLES * SAMPLES))))
        rows.append(row)
    return rows


def icon_image(s):
    rows = draw(s)
    header = struct.pack("<IiiHHIIiiII", 40, s, 2 * s, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(c for px in row for c in px) for row in reversed(rows))
    mask_stride = ((s + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, px in enumerate(row):
            if px[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + pixels + mask


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "lorimet.ico")
    images = [icon_image(s) for s in SIZES]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, image in zip(SIZES, images):
        data += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    data += b"".join(images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
