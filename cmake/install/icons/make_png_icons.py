#!/usr/bin/env python3
"""Writes a program's menu icons for Linux desktops: PNG files in the layout of the hicolor icon
theme (hicolor/SIZExSIZE/apps/NAME.png), drawn by the same script that draws the program's
Windows icon, so that both systems show the same picture.

    python3 make_png_icons.py DRAWING_SCRIPT NAME [OUTPUT_FOLDER]

DRAWING_SCRIPT is a Python file with a function draw(size) that returns the picture's rows, top
to bottom, of (blue, green, red, alpha) pixels (setup/dialog/win32/make_icon.py for lorimet).
OUTPUT_FOLDER defaults to the folder of this script. The PNG files are written with the
standard library only (zlib), 8-bit RGBA, and are the same bytes every time.
"""
import importlib.util
import os
import struct
import sys
import zlib

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def png(rows):
    """The PNG file of the given rows of (b, g, r, a) pixels."""
    height = len(rows)
    width = len(rows[0])
    raw = b"".join(b"\x00" + bytes(c for b, g, r, a in row for c in (r, g, b, a)) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    script, name = sys.argv[1], sys.argv[2]
    out = sys.argv[3] if len(sys.argv) == 4 else os.path.dirname(os.path.abspath(__file__))
    spec = importlib.util.spec_from_file_location("drawing", script)
    drawing = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(drawing)
    for size in SIZES:
        folder = os.path.join(out, "hicolor", "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name + ".png"), "wb") as f:
            f.write(png(drawing.draw(size)))


if __name__ == "__main__":
    main()
