#!/usr/bin/env python3
"""Draws the site updater's icon (icon resource 128) and writes it as siteupdater.ico.

The same picture as the Linux window's icon (siteupdater/qt/program_icon.cpp): a green rounded
square, a white arrow going up, and three white cameras with dark lenses below it. The sampling
and the ICO container are the setup program's (setup/dialog/win32/make_icon.py); only the
picture is drawn here.

    python3 make_icon.py [OUTPUT]    (default: siteupdater.ico beside this script)
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "setup", "dialog", "win32"))
import make_icon as container  # noqa: E402  (the setup program's icon writer)

GREEN = (0x1E, 0x7B, 0x4F)
WHITE = (0xFF, 0xFF, 0xFF)
LENS = (0x10, 0x1C, 0x2C)

ARROW = ((0.50, 0.10), (0.74, 0.36), (0.59, 0.36), (0.59, 0.52), (0.41, 0.52), (0.41, 0.36), (0.26, 0.36))


def in_polygon(x, y, points):
    inside = False
    for i, (ax, ay) in enumerate(points):
        bx, by = points[i - 1]
        if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
            inside = not inside
    return inside


def in_rounded_rect(x, y, left, top, size, r):
    if not (left <= x <= left + size and top <= y <= top + size):
        return False
    cx = min(max(x, left + r), left + size - r)
    cy = min(max(y, top + r), top + size - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(x, y, s):
    """The colour of the picture at a point, or None outside it (later shapes lie on top)."""
    if not container.in_rounded_square(x, y, s):
        return None
    colour = GREEN
    if in_polygon(x / s, y / s, ARROW):
        colour = WHITE
    for i in range(3):
        left = s * (0.12 + 0.27 * i)
        if in_rounded_rect(x, y, left, s * 0.62, s * 0.22, s * 0.04):
            colour = WHITE
        if container.in_circle(x, y, left + s * 0.11, s * 0.73, s * 0.065):
            colour = LENS
    return colour


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "siteupdater.ico")
    container.colour_at = colour_at
    sys.argv = [sys.argv[0], out]
    container.main()


if __name__ == "__main__":
    main()
