#!/usr/bin/env python3
"""Draws the thumbnail of Wayfarer's sample module: reeds of a salt marsh under a pale moon, with a crow
crossing the moon, on a brass-rimmed plate. Standard library only (the drawing helpers of make_art.py); the same
bytes on every run.

Usage: make_module_art.py THUMBNAIL_PNG
"""

import math
import sys

import make_art as art


def thumbnail():
    image = art.Image(64, 64)
    plate = (1.0, 1.0, 63.0, 63.0)
    radii = (8, 8, 8, 8)

    def sky(x, y):
        inside = -art.sd_round_box(x, y, plate, radii)
        if inside < 0:
            return None
        if inside < 2.0:
            return art.BRASS_DARK
        if inside < 3.5:
            return art.BRASS
        return art.mix(art.SLATE_LIGHT, art.SLATE, y / 64.0)

    image.paint(sky)
    art.shape(image, lambda x, y: art.sd_circle(x, y, 44.0, 18.0, 8.0) <= 0, art.PARCHMENT)
    art.shape(image, lambda x, y: art.sd_circle(x, y, 47.0, 16.0, 7.0) <= 0, art.SLATE_LIGHT)
    # Water, then reeds standing in it.
    art.shape(image, lambda x, y: 4.0 <= x < 60.0 and 46.0 <= y < 59.5 and -art.sd_round_box(
        x, y, plate, radii) >= 3.5, art.mix(art.ACCENT_DARK, art.SLATE, 0.5))
    for k in range(9):
        base = 8.0 + k * 6.0
        lean = ((k * 7) % 5 - 2) * 0.9
        top = 30.0 + (k * 11) % 9
        art.stroke(image, [(base, 58.0), (base + lean, top)], 1.4, art.WOOD_DARK)
        art.stroke(image, [(base + lean - 1.0, top + 3.0), (base + lean + 1.0, top - 2.0)], 2.6,
                   art.WOOD_LIGHT)
    # The crow: two swept wings and a body.
    art.stroke(image, [(29.0, 21.0), (35.0, 17.5), (39.0, 21.5), (43.0, 17.0), (49.0, 19.5)], 1.8, art.INK)
    art.shape(image, lambda x, y: art.sd_circle(x, y, 39.0, 21.8, 1.8) <= 0, art.INK)
    return image


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    art.write(argv[1], thumbnail())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
