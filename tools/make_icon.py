#!/usr/bin/env python3
"""Draws Quillmoor's program icon (a quill over a moor at dusk, on a brass-rimmed tile) in the sizes of the
hicolor icon theme, for the desktop menu. Standard library only (the drawing helpers of make_art.py); the
output is the same on every run, byte for byte.

Usage: make_icon.py OUTPUT_DIR SIZE...
Writes OUTPUT_DIR/<SIZE>x<SIZE>/apps/quillmoor.png for every size given.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_art  # noqa: E402
from make_art import (BRASS, BRASS_DARK, BRASS_LIGHT, INK, PAPER, PARCHMENT_DARK,  # noqa: E402
                      SLATE, SLATE_LIGHT, hex_colour, mix, sd_round_box, sd_segment, shade)

# The design is drawn in a 64 x 64 space and scaled to each size.
DESIGN = 64.0

HEATHER = hex_colour("6E4A6B")
MOSS = hex_colour("4E6B3A")
DUSK = hex_colour("C98F5A")

TILE = (3.0, 3.0, 61.0, 61.0)
TILE_RADII = (12, 12, 12, 12)
# The quill's axis, from the nib to the tip of the feather.
NIB = (17.0, 49.0)
TIP = (53.0, 8.0)


def tile_colour(x, y):
    d = sd_round_box(x, y, TILE, TILE_RADII)
    if d > 0:
        return None
    if d > -1.6:
        return BRASS_DARK
    if d > -3.4:
        return mix(BRASS_LIGHT, BRASS, (y - TILE[1]) / (TILE[3] - TILE[1]))
    if d > -4.2:
        return BRASS_DARK
    # Two rolls of moor under a sky that lightens towards the horizon.
    far = 40.0 + 3.0 * math.sin(x / 7.0 + 0.6)
    near = 47.0 + 4.0 * math.sin(x / 10.0 + 2.4)
    if y > near:
        return mix(MOSS, shade(MOSS, -0.45), (y - near) / 14.0)
    if y > far:
        return mix(HEATHER, shade(HEATHER, -0.3), (y - far) / 10.0)
    return mix(SLATE, mix(SLATE_LIGHT, DUSK, 0.55), max(0.0, min(1.0, (y - 6.0) / 34.0)))


def along_quill(x, y):
    """(t, n): how far along the axis from nib (0) to tip (1), and the signed distance across it."""
    dx, dy = TIP[0] - NIB[0], TIP[1] - NIB[1]
    length = math.hypot(dx, dy)
    px, py = x - NIB[0], y - NIB[1]
    t = (px * dx + py * dy) / (length * length)
    n = (px * dy - py * dx) / length
    return t, n


def vane_colour(x, y):
    t, n = along_quill(x, y)
    if t < 0.22 or t > 1.0:
        return None
    u = (t - 0.22) / 0.78
    # Wider on the lower side, narrowing at both ends.
    width = (7.5 if n > 0 else 5.0) * math.sin(math.pi * u) ** 0.6
    if abs(n) > width:
        return None
    # Barbs: faint stripes slanting towards the tip; shaded away from the light on one side.
    barb = 0.5 + 0.5 * math.sin((t * 60.0 + abs(n) * 0.9) * 1.3)
    base = PAPER if n < 0 else PARCHMENT_DARK
    colour = mix(base, shade(base, -0.18), barb * 0.35)
    if abs(n) > width - 1.0:
        colour = shade(colour, -0.3)
    return colour


def shaft(x, y):
    t, _ = along_quill(x, y)
    if t < 0.02 or t > 0.95:
        return False
    return sd_segment(x, y, NIB[0], NIB[1], TIP[0], TIP[1]) <= 0.9 - 0.5 * t


def nib(x, y):
    t, n = along_quill(x, y)
    return -0.04 <= t <= 0.12 and abs(n) <= (t + 0.04) * 14.0


def draw(size):
    scale = size / DESIGN
    image = make_art.Image(size, size)
    samples = 4 if size <= 64 else 2

    def scaled(fn):
        return lambda x, y: fn(x / scale, y / scale)

    def box(x0, y0, x1, y1):
        return (x0 * scale - 1, y0 * scale - 1, x1 * scale + 1, y1 * scale + 1)

    image.paint(scaled(tile_colour), samples=samples)
    quill_box = box(NIB[0] - 10, TIP[1] - 2, TIP[0] + 10, NIB[1] + 4)
    image.paint(scaled(vane_colour), quill_box, samples)
    make_art.shape(image, scaled(shaft), shade(PARCHMENT_DARK, -0.35), quill_box, samples)
    make_art.shape(image, scaled(nib), INK, box(NIB[0] - 4, NIB[1] - 6, NIB[0] + 6, NIB[1] + 4), samples)
    # A drop of ink below the nib.
    make_art.shape(image, scaled(lambda x, y: math.hypot(x - 14.0, y - 53.5) <= 1.8), INK,
                   box(11, 51, 17, 56), samples)
    # The brass rim's highlight at the top left.
    make_art.shape(image, scaled(lambda x, y: -3.0 < sd_round_box(x, y, TILE, TILE_RADII) < -2.0
                                 and x + y < 40.0), mix(BRASS_LIGHT, PAPER, 0.5), box(3, 3, 40, 40), samples)
    return image


def main(argv):
    if len(argv) < 3 or not all(a.isdigit() and 0 < int(a) <= 1024 for a in argv[2:]):
        sys.stderr.write(__doc__)
        return 2
    for size in map(int, argv[2:]):
        path = os.path.join(argv[1], "%dx%d" % (size, size), "apps", "quillmoor.png")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # Always written, so the build sees the pictures as newer than this script.
        with open(path, "wb") as out:
            out.write(draw(size).png())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
