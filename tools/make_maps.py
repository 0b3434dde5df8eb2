#!/usr/bin/env python3
"""Draws the Wayfarer ruleset's map pictures: two sample maps, a handful of tokens (characters and
monsters), the map window's indicator, pin and tool icons. Standard library only (the drawing helpers of
make_art.py); the output is the same on every run, byte for byte.

Usage: make_maps.py OUTPUT_DIR
Writes OUTPUT_DIR/maps/*.png, OUTPUT_DIR/tokens/{characters,monsters}/*.png,
OUTPUT_DIR/graphics/icons/*.png and OUTPUT_DIR/manifest.txt (each picture's path and size).

The maps are painted one sample per pixel with a few colours per area, so that they stay small files;
they are drawn for a grid of 32 pixels (a cell of five feet, as Wayfarer measures).
"""

import math
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_art import (  # noqa: E402
    ACCENT, ACCENT_DARK, BRASS, BRASS_DARK, BRASS_LIGHT, GLYPHS, INK, OUTLINE, PARCHMENT, RED, SLATE_LIGHT, WHITE,
    WOOD, WOOD_DARK, Image, glyph_cross, glyph_lock, glyph_maximize, glyph_plus, glyph_restore, hash01, hex_colour,
    inside_polygon, menu_button, mix, polygon_box, sd_circle, sd_round_box, shade, shape, stroke, write)


# ---------------------------------------------------------------------------------------------------------
# Maps: 8-bit RGB rows, painted by functions of the pixel position.


def value_noise(x, y, scale, seed):
    """Smooth noise in 0..1 from hashed lattice values, bilinear with a smooth step."""
    gx, gy = x / scale, y / scale
    ix, iy = int(math.floor(gx)), int(math.floor(gy))
    fx, fy = gx - ix, gy - iy
    fx = fx * fx * (3 - 2 * fx)
    fy = fy * fy * (3 - 2 * fy)
    a = hash01(ix, iy, seed)
    b = hash01(ix + 1, iy, seed)
    c = hash01(ix, iy + 1, seed)
    d = hash01(ix + 1, iy + 1, seed)
    return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy


def rgb(colour):
    return tuple(int(round(c * 255)) for c in colour[:3])


def quantise(values, step=6):
    return tuple(min(255, max(0, int(v / step + 0.5) * step)) for v in values)


class Map:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.rows = [bytearray(width * 3) for _ in range(height)]

    def paint(self, colour_at, box=None):
        """colour_at(x, y) -> (r, g, b) in 0..255 or None to keep the pixel."""
        x0, y0, x1, y1 = box if box else (0, 0, self.width, self.height)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.width, int(math.ceil(x1))), min(self.height, int(math.ceil(y1)))
        for y in range(y0, y1):
            row = self.rows[y]
            for x in range(x0, x1):
                c = colour_at(x + 0.5, y + 0.5)
                if c is not None:
                    row[x * 3:x * 3 + 3] = bytes(quantise(c))

    def get(self, x, y):
        return tuple(self.rows[y][x * 3:x * 3 + 3])

    def png(self):
        raw = b"".join(b"\0" + bytes(row) for row in self.rows)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
                + chunk(b"IEND", b""))


def blend(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def lit(colour, amount):
    return tuple(c * amount for c in colour)


def river_x(y):
    return 420 + 70 * math.sin(y / 97.0) + 30 * math.sin(y / 41.0 + 1.3)


def road_y(x):
    return 300 + 40 * math.sin(x / 150.0 + 0.4)


def riverford():
    """Woodland with a river running north to south, a road crossing it at a ford, trees and a hut."""
    m = Map(768, 576)
    grass, grass_dark = rgb(hex_colour("6E8B3D")), rgb(hex_colour("4E6B2A"))
    water, water_deep = rgb(hex_colour("4F8FB0")), rgb(hex_colour("2F5F80"))
    ford, road = rgb(hex_colour("B9A57A")), rgb(hex_colour("A68A5B"))
    bank = rgb(hex_colour("8A7A4E"))

    def ground(x, y):
        n = value_noise(x, y, 48, 3) * 0.6 + value_noise(x, y, 13, 4) * 0.4
        c = blend(grass_dark, grass, n)
        dr = abs(x - river_x(y))
        half = 34 + 8 * value_noise(0, y, 60, 9)
        dy = abs(y - road_y(x))
        if dr < half:
            t = dr / half
            if dy < 26:
                return blend(ford, water, 0.35 + 0.4 * t * t)
            return blend(water_deep, water, t * t + 0.15 * value_noise(x, y, 9, 6))
        if dr < half + 5:
            return bank
        if dy < 18 + 4 * value_noise(x, 0, 40, 8):
            return blend(road, ford, value_noise(x, y, 7, 5) * 0.5)
        return c

    m.paint(ground)

    # Trees: a shadow to the lower right, a dark crown and a lighter top, away from the water and the road.
    trees = []
    for k in range(70):
        tx = 20 + hash01(k, 1, 21) * 728
        ty = 20 + hash01(k, 2, 21) * 536
        if abs(tx - river_x(ty)) < 75 or abs(ty - road_y(tx)) < 50 or (110 < tx < 250 and 120 < ty < 250):
            continue
        trees.append((tx, ty, 13 + hash01(k, 3, 21) * 10))
    crown, crown_light = rgb(hex_colour("2E5A22")), rgb(hex_colour("4F8A34"))
    shadow = lit(grass_dark, 0.55)
    for tx, ty, r in trees:
        m.paint(lambda x, y, tx=tx, ty=ty, r=r: shadow if math.hypot(x - tx - 5, y - ty - 6) < r else None,
                (tx - r + 5, ty - r + 6, tx + r + 6, ty + r + 7))
    for tx, ty, r in trees:
        def tree(x, y, tx=tx, ty=ty, r=r):
            d = math.hypot(x - tx, y - ty)
            if d >= r:
                return None
            light = math.hypot(x - tx + r * 0.35, y - ty + r * 0.35) / r
            return blend(crown_light, crown, min(1.0, light))
        m.paint(tree, (tx - r, ty - r, tx + r + 1, ty + r + 1))

    # A hut with a pitched roof in the clearing, and a path to the road.
    wall, roof, roof_dark = rgb(hex_colour("8E5E34")), rgb(hex_colour("A8322A")), rgb(hex_colour("7A231D"))
    m.paint(lambda x, y: rgb(hex_colour("A68A5B")) if abs(x - 176) < 7 else None, (168, 220, 184, 300))
    m.paint(lambda x, y: lit(grass_dark, 0.55), (150, 150, 222, 230))
    m.paint(lambda x, y: wall, (144, 144, 208, 224))
    m.paint(lambda x, y: roof if y < 184 else roof_dark, (140, 140, 212, 228))
    m.paint(lambda x, y: rgb(INK) if abs(y - 184) < 1.5 else None, (140, 182, 212, 187))
    return m


def old_keep():
    """The ground floor of a ruined keep: flagstone rooms joined by doors, walls, rubble and a stair."""
    m = Map(640, 640)
    rock, rock_dark = rgb(hex_colour("3A3530")), rgb(hex_colour("24201C"))
    stone, stone_dark = rgb(hex_colour("9A9182")), rgb(hex_colour("7C7466"))
    wall = rgb(hex_colour("4A4036"))
    rooms = [(64, 64, 320, 288), (384, 64, 576, 256), (64, 352, 256, 576), (320, 320, 576, 576),
             (288, 160, 384, 192), (144, 288, 176, 352), (448, 256, 480, 320), (256, 448, 320, 480)]

    def in_room(x, y, grow=0):
        return any(r[0] - grow <= x < r[2] + grow and r[1] - grow <= y < r[3] + grow for r in rooms)

    def floor(x, y):
        if in_room(x, y):
            # Flagstones of half a cell with joints, each stone a little lighter or darker.
            sx, sy = int(x // 16), int(y // 16)
            joint = x % 16 < 1.2 or y % 16 < 1.2
            shade_of_stone = hash01(sx, sy, 31)
            c = blend(stone_dark, stone, 0.4 + 0.6 * shade_of_stone)
            return lit(c, 0.8) if joint else c
        if in_room(x, y, 8):
            return wall
        return blend(rock_dark, rock, value_noise(x, y, 24, 33))

    m.paint(floor)
    # A stair in the north-east room: steps getting darker as they go down.
    for k in range(6):
        m.paint(lambda x, y, k=k: lit(stone, 1.0 - k * 0.1) if y % 10 > 1 else lit(stone, 0.6),
                (512, 96 + k * 10, 560, 106 + k * 10))
    # Rubble in the south-east room, a round well in the great hall.
    for k in range(24):
        rx = 400 + hash01(k, 1, 41) * 150
        ry = 480 + hash01(k, 2, 41) * 80
        r = 3 + hash01(k, 3, 41) * 6
        m.paint(lambda x, y, rx=rx, ry=ry, r=r: lit(stone_dark, 0.7) if math.hypot(x - rx, y - ry) < r else None,
                (rx - r, ry - r, rx + r + 1, ry + r + 1))

    def well(x, y):
        d = math.hypot(x - 192, y - 176)
        if d < 14:
            return rgb(hex_colour("1D3A4A"))
        if d < 22:
            return wall
        return None

    m.paint(well, (168, 152, 216, 200))
    return m


# ---------------------------------------------------------------------------------------------------------
# Tokens: round counters with a rim (brass for characters, red for monsters) and a glyph.

def token_base(rim, fill):
    image = Image(96, 96)
    c = 48.0

    def disc(x, y):
        r = math.hypot(x - c, y - c)
        if r > 46.0:
            return None
        if r > 44.5:
            return OUTLINE
        if r > 39.0:
            t = (r - 39.0) / 5.5
            return mix(shade(rim, 0.35), rim, t) if y < c else mix(rim, shade(rim, -0.35), t)
        if r > 38.0:
            return OUTLINE
        return mix(shade(fill, 0.15), shade(fill, -0.2), min(1.0, math.hypot(x - 38, y - 36) / 40.0))

    image.paint(disc, samples=3)
    return image


def glyph_polygon(image, points, colour):
    shape(image, lambda x, y: inside_polygon(x, y, points), colour, polygon_box(points), samples=3)


def token_warden():
    image = token_base(BRASS, hex_colour("2F5F8F"))
    shield = [(30, 28), (48, 22), (66, 28), (64, 52), (48, 72), (32, 52)]
    glyph_polygon(image, shield, PARCHMENT)
    stroke(image, [(48, 28), (48, 64)], 5.0, RED)
    stroke(image, [(36, 40), (60, 40)], 5.0, RED)
    return image


def token_archer():
    image = token_base(BRASS, hex_colour("3F6F2F"))
    arc = [(40 + 18 * math.cos(a / 10.0), 48 + 24 * math.sin(a / 10.0)) for a in range(-14, 15)]
    stroke(image, arc, 4.0, shade(WOOD, 0.3))
    stroke(image, [arc[0], arc[-1]], 1.5, PARCHMENT)
    stroke(image, [(30, 48), (70, 48)], 3.0, PARCHMENT)
    glyph_polygon(image, [(70, 42), (78, 48), (70, 54)], PARCHMENT)
    return image


def token_mage():
    image = token_base(BRASS, hex_colour("5A3A7A"))
    star = []
    for k in range(10):
        r = 26.0 if k % 2 == 0 else 11.0
        a = -math.pi / 2 + k * math.pi / 5
        star.append((48 + r * math.cos(a), 50 + r * math.sin(a)))
    glyph_polygon(image, star, BRASS_LIGHT)
    return image


def token_wolf():
    image = token_base(RED, hex_colour("5E5A52"))
    head = [(26, 30), (38, 40), (58, 40), (70, 30), (66, 54), (48, 74), (30, 54)]
    glyph_polygon(image, head, hex_colour("BDB6A6"))
    for ex in (40, 56):
        shape(image, lambda x, y, ex=ex: sd_circle(x, y, ex, 50, 3.5) <= 0, RED, samples=3)
    glyph_polygon(image, [(44, 64), (52, 64), (48, 70)], OUTLINE)
    return image


def token_goblin():
    image = token_base(RED, hex_colour("4A5A22"))
    glyph_polygon(image, [(18, 38), (36, 44), (34, 52)], hex_colour("9CB04A"))
    glyph_polygon(image, [(78, 38), (60, 44), (62, 52)], hex_colour("9CB04A"))
    shape(image, lambda x, y: sd_circle(x, y, 48, 50, 18) <= 0, hex_colour("9CB04A"), samples=3)
    for ex in (41, 55):
        shape(image, lambda x, y, ex=ex: sd_circle(x, y, ex, 46, 3.0) <= 0, BRASS_LIGHT, samples=3)
    stroke(image, [(40, 60), (48, 57), (56, 60)], 2.0, OUTLINE)
    return image


def token_skeleton():
    image = token_base(RED, hex_colour("2B2A30"))
    shape(image, lambda x, y: sd_circle(x, y, 48, 44, 20) <= 0 or sd_round_box(
        x, y, (38, 52, 58, 70), (3, 3, 3, 3)) <= 0, hex_colour("E8E2D0"), samples=3)
    for ex in (40, 56):
        shape(image, lambda x, y, ex=ex: sd_circle(x, y, ex, 44, 5.0) <= 0, OUTLINE, samples=3)
    glyph_polygon(image, [(48, 50), (45, 57), (51, 57)], OUTLINE)
    for tx in (43, 48, 53):
        stroke(image, [(tx, 62), (tx, 69)], 1.2, OUTLINE)
    return image


def reduced(image, factor):
    """The picture made factor times smaller, each pixel the mean of a factor x factor block (the pixels are
    kept with their colour already weighted by alpha, so a plain mean is right)."""
    out = Image(image.width // factor, image.height // factor)
    weight = 1.0 / (factor * factor)
    for y in range(out.height):
        for x in range(out.width):
            total = [0.0, 0.0, 0.0, 0.0]
            for sy in range(y * factor, y * factor + factor):
                for sx in range(x * factor, x * factor + factor):
                    pixel = image.get(sx, sy)
                    for c in range(4):
                        total[c] += pixel[c]
            i = (y * out.width + x) * 4
            out.pixels[i:i + 4] = [v * weight for v in total]
    return out


# A token covers one cell of the maps' grid of 32 pixels: one creature, one square. Each is drawn three
# times as large and reduced, so that its edges and signs stay smooth.
TOKEN_SIZE = 32

TOKENS = [
    ("characters/warden", token_warden),
    ("characters/archer", token_archer),
    ("characters/mage", token_mage),
    ("monsters/wolf", token_wolf),
    ("monsters/goblin", token_goblin),
    ("monsters/skeleton", token_skeleton),
]

# ---------------------------------------------------------------------------------------------------------
# Icons of the map window: the five indicators along its top edge, the link pin, and the tool buttons.


def badge(fill):
    image = Image(20, 20)
    shape(image, lambda x, y: sd_circle(x, y, 10, 10, 9.2) <= 0,
          lambda x, y: OUTLINE if sd_circle(x, y, 10, 10, 9.2) > -1.0 else fill)
    return image


def indicator_available():
    image = badge(ACCENT)
    stroke(image, [(5.5, 10.5), (8.5, 13.5), (14.5, 6.5)], 2.2, WHITE)
    return image


def indicator_locked():
    image = badge(WOOD)
    stroke(image, [(7.0, 9.5), (7.0, 6.5), (10.0, 4.0), (13.0, 6.5), (13.0, 9.5)], 1.8, BRASS_LIGHT)
    shape(image, lambda x, y: sd_round_box(x, y, (5.0, 9.0, 15.0, 16.0), (1, 1, 1, 1)) <= 0, BRASS)
    return image


def indicator_zoom():
    image = badge(ACCENT_DARK)
    shape(image, lambda x, y: abs(sd_circle(x, y, 8.5, 8.5, 3.8)) <= 1.0, WHITE)
    stroke(image, [(11.5, 11.5), (15.0, 15.0)], 2.2, WHITE)
    return image


def indicator_links():
    image = badge(BRASS_DARK)
    shape(image, lambda x, y: sd_circle(x, y, 10, 8, 3.6) <= 0, RED)
    stroke(image, [(10.0, 11.0), (10.0, 16.0)], 1.6, PARCHMENT)
    return image


def indicator_loading():
    image = badge(INK)
    glyph_polygon(image, [(6, 4.5), (14, 4.5), (10, 10)], PARCHMENT)
    glyph_polygon(image, [(10, 10), (14, 15.5), (6, 15.5)], BRASS_LIGHT)
    return image


def link_pin():
    image = Image(16, 24)
    shape(image, lambda x, y: sd_circle(x, y, 8, 7, 6.0) <= 0,
          lambda x, y: OUTLINE if sd_circle(x, y, 8, 7, 6.0) > -1.0 else RED)
    stroke(image, [(8.0, 12.0), (8.0, 23.0)], 1.8, OUTLINE)
    return image


def link_pin_public():
    image = link_pin()
    shape(image, lambda x, y: sd_circle(x, y, 8, 7, 2.2) <= 0, WHITE)
    return image


def tool_button(glyph):
    image = Image(24, 24)
    glyph(image)
    return image


def glyph_reveal(image):
    # An open eye.
    upper = [(2.5 + k, 12.0 - 7.0 * math.sin(math.pi * k / 19.0)) for k in range(20)]
    lower = [(21.5 - k, 12.0 + 7.0 * math.sin(math.pi * k / 19.0)) for k in range(1, 19)]
    glyph_polygon(image, upper + lower, PARCHMENT)
    shape(image, lambda x, y: sd_circle(x, y, 12, 12, 4.5) <= 0, ACCENT_DARK)
    shape(image, lambda x, y: sd_circle(x, y, 12, 12, 2.0) <= 0, OUTLINE)
    stroke(image, upper + lower, 1.2, OUTLINE, closed=True)


def glyph_hide(image):
    # A cloud of fog.
    for cx, cy, r in ((8, 14, 5.5), (13, 10, 6.5), (17, 14, 5.0), (12, 16, 5.0)):
        shape(image, lambda x, y, cx=cx, cy=cy, r=r: sd_circle(x, y, cx, cy, r) <= 0, hex_colour("8C93A0"))
    for cx, cy, r in ((8, 13, 4.0), (13, 9, 5.0), (17, 13, 3.5)):
        shape(image, lambda x, y, cx=cx, cy=cy, r=r: sd_circle(x, y, cx, cy, r) <= 0, hex_colour("C7CCD4"))


def glyph_draw(image):
    # A quill.
    feather = [(19.0, 3.0), (21.0, 5.0), (10.0, 17.0), (7.0, 17.0), (7.0, 14.0)]
    glyph_polygon(image, feather, PARCHMENT)
    stroke(image, feather, 1.0, OUTLINE, closed=True)
    stroke(image, [(7.0, 17.0), (3.5, 20.5)], 1.6, INK)


def glyph_erase(image):
    # An eraser block, tilted.
    block = [(4.0, 15.0), (13.0, 6.0), (20.0, 13.0), (11.0, 22.0)]
    glyph_polygon(image, block, hex_colour("E9A2A0"))
    glyph_polygon(image, [(4.0, 15.0), (8.5, 10.5), (15.5, 17.5), (11.0, 22.0)], PARCHMENT)
    stroke(image, block, 1.0, OUTLINE, closed=True)


def glyph_select(image):
    # The arrow of a pointer.
    arrow = [(6.0, 3.0), (18.0, 14.0), (12.5, 14.5), (15.5, 21.0), (13.0, 22.0), (10.0, 15.5), (6.0, 19.0)]
    glyph_polygon(image, arrow, PARCHMENT)
    stroke(image, arrow, 1.0, OUTLINE, closed=True)


# The map's radial menu: round buttons as the other menus have, with the tool signs and a few more.

def inset(glyph):
    """A sign drawn for a 24 pixel tool button, placed in the middle of a 32 pixel menu button."""
    def draw(image):
        sign = Image(24, 24)
        glyph(sign)
        image.blit(sign, 4, 4)
    return draw


def crossed(glyph):
    def draw(image):
        glyph(image)
        stroke(image, [(8.0, 24.0), (24.0, 8.0)], 2.4, RED)
    return draw


def glyph_layers(image):
    for k, colour in enumerate((shade(PARCHMENT, -0.3), shade(PARCHMENT, -0.15), PARCHMENT)):
        dy = 6.0 - k * 4.0
        sheet = [(6.0, 16.0 + dy), (16.0, 11.0 + dy), (26.0, 16.0 + dy), (16.0, 21.0 + dy)]
        glyph_polygon(image, sheet, colour)
        stroke(image, sheet, 0.8, OUTLINE, closed=True)


def glyph_grid(image):
    for k in range(4):
        stroke(image, [(8.0 + k * 5.3, 8.0), (8.0 + k * 5.3, 24.0)], 1.4, PARCHMENT)
        stroke(image, [(8.0, 8.0 + k * 5.3), (24.0, 8.0 + k * 5.3)], 1.4, PARCHMENT)


def glyph_hex(image):
    points = [(16.0 + 9.0 * math.cos(k * math.pi / 3), 16.0 + 9.0 * math.sin(k * math.pi / 3)) for k in range(6)]
    stroke(image, points, 1.8, PARCHMENT, closed=True)


def glyph_compass(image):
    glyph_polygon(image, [(16.0, 6.0), (19.0, 16.0), (13.0, 16.0)], RED)
    glyph_polygon(image, [(16.0, 26.0), (19.0, 16.0), (13.0, 16.0)], PARCHMENT)


def glyph_pin(image):
    shape(image, lambda x, y: sd_circle(x, y, 16.0, 12.0, 4.5) <= 0, RED)
    stroke(image, [(16.0, 16.0), (16.0, 25.0)], 1.8, PARCHMENT)


def glyph_broadcast(image):
    shape(image, lambda x, y: sd_circle(x, y, 11.0, 21.0, 2.5) <= 0, PARCHMENT)
    for r in (6.5, 11.5):
        shape(image, lambda x, y, r=r: abs(sd_circle(x, y, 11.0, 21.0, r)) <= 1.0 and x > 11 and y < 21,
              PARCHMENT)


def glyph_send(image):
    stroke(image, [(7.0, 16.0), (20.0, 16.0)], 2.4, PARCHMENT)
    glyph_polygon(image, [(18.0, 10.0), (26.0, 16.0), (18.0, 22.0)], PARCHMENT)


def glyph_measure(image):
    ruler = [(6.0, 20.0), (20.0, 6.0), (26.0, 12.0), (12.0, 26.0)]
    glyph_polygon(image, ruler, BRASS_LIGHT)
    stroke(image, ruler, 0.8, OUTLINE, closed=True)
    for k in range(1, 5):
        x, y = 6.0 + k * 2.8 + 0.0, 20.0 - k * 2.8
        stroke(image, [(x, y), (x + 2.5, y + 2.5)], 0.9, OUTLINE)


def glyph_circle(image):
    shape(image, lambda x, y: abs(sd_circle(x, y, 16.0, 16.0, 8.0)) <= 1.2, PARCHMENT)
    shape(image, lambda x, y: sd_circle(x, y, 16.0, 16.0, 1.8) <= 0, PARCHMENT)


def glyph_cone(image):
    stroke(image, [(7.0, 16.0), (24.0, 8.0), (24.0, 24.0)], 1.8, PARCHMENT, closed=True)


def glyph_square(image):
    stroke(image, [(9.0, 9.0), (23.0, 9.0), (23.0, 23.0), (9.0, 23.0)], 1.8, PARCHMENT, closed=True)


def glyph_target(image):
    shape(image, lambda x, y: abs(sd_circle(x, y, 16.0, 16.0, 6.5)) <= 1.0, PARCHMENT)
    for a, b in (((16.0, 5.0), (16.0, 11.0)), ((16.0, 21.0), (16.0, 27.0)), ((5.0, 16.0), (11.0, 16.0)),
                 ((21.0, 16.0), (27.0, 16.0))):
        stroke(image, [a, b], 1.6, PARCHMENT)


def glyph_swap(image):
    stroke(image, [(8.0, 12.0), (22.0, 12.0)], 2.0, PARCHMENT)
    glyph_polygon(image, [(20.0, 8.0), (25.0, 12.0), (20.0, 16.0)], PARCHMENT)
    stroke(image, [(10.0, 20.0), (24.0, 20.0)], 2.0, PARCHMENT)
    glyph_polygon(image, [(12.0, 16.0), (7.0, 20.0), (12.0, 24.0)], PARCHMENT)


# Signs for the menus of tokens, the hot-key bar, the token bag, the dice, the chat and windows.

def glyph_turn(clockwise):
    def draw(image):
        # Three quarters of a circle with an arrow head at its end.
        points = []
        for k in range(0, 28):
            a = math.radians(-200 + k * 10) if clockwise else math.radians(20 - k * 10)
            points.append((16.0 + 8.5 * math.cos(a), 16.5 + 8.5 * math.sin(a)))
        stroke(image, points, 2.4, PARCHMENT)
        ex, ey = points[-1]
        px, py = points[-3]
        dx, dy = ex - px, ey - py
        length = math.hypot(dx, dy)
        dx, dy = dx / length, dy / length
        head = [(ex + dx * 4.5, ey + dy * 4.5), (ex - dy * 4.5, ey + dx * 4.5), (ex + dy * 4.5, ey - dx * 4.5)]
        glyph_polygon(image, head, PARCHMENT)
    return draw


def glyph_counter(image, cx=16.0, cy=16.0, r=7.5, fill=PARCHMENT):
    shape(image, lambda x, y: sd_circle(x, y, cx, cy, r) <= 0, OUTLINE)
    shape(image, lambda x, y: sd_circle(x, y, cx, cy, r - 1.3) <= 0, fill)


def glyph_token_cross(image):
    glyph_counter(image)
    stroke(image, [(12.5, 12.5), (19.5, 19.5)], 2.2, RED)
    stroke(image, [(19.5, 12.5), (12.5, 19.5)], 2.2, RED)


def glyph_tokens_cross(image):
    for cx, cy in ((11.0, 12.0), (21.0, 12.0), (16.0, 20.5)):
        glyph_counter(image, cx, cy, 5.5)
    stroke(image, [(8.0, 8.0), (24.0, 24.0)], 2.4, RED)


def glyph_token_lock(opened):
    def draw(image):
        glyph_counter(image, 10.5, 11.0, 5.5, shade(PARCHMENT, -0.2))
        sign = Image(32, 32)
        glyph_lock(sign, opened)
        small = reduced_sign(sign, 0.62)
        image.blit(small, 11, 10)
    return draw


def reduced_sign(sign, scale):
    """The sign at scale times its size, each pixel taken from the nearest one of the sign."""
    out = Image(int(sign.width * scale) + 1, int(sign.height * scale) + 1)

    def colour(x, y):
        r, g, b, a = sign.get(min(sign.width - 1, int(x / scale)), min(sign.height - 1, int(y / scale)))
        return (r / a, g / a, b / a, a) if a > 0 else None

    out.paint(colour)
    return out


def glyph_check_mark(image):
    stroke(image, [(8.5, 16.5), (13.5, 21.5), (23.5, 10.0)], 3.0, PARCHMENT)


def glyph_one_to_one(image):
    # Four arrows pointing in to a square: back to the picture's own size.
    shape(image, lambda x, y: 12.5 <= x <= 19.5 and 12.5 <= y <= 19.5, PARCHMENT)
    for sx, sy in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
        stroke(image, [(16 + sx * 11.0, 16 + sy * 11.0), (16 + sx * 6.0, 16 + sy * 6.0)], 1.8, PARCHMENT)


def eye(image, open_eye=True, colour=PARCHMENT):
    upper = [(5.0 + k * 22.0 / 19.0, 16.0 - 7.0 * math.sin(math.pi * k / 19.0)) for k in range(20)]
    lower = [(27.0 - k * 22.0 / 19.0, 16.0 + 7.0 * math.sin(math.pi * k / 19.0)) for k in range(1, 19)]
    glyph_polygon(image, upper + lower, colour)
    if open_eye:
        shape(image, lambda x, y: sd_circle(x, y, 16, 16, 4.0) <= 0, ACCENT_DARK)
        shape(image, lambda x, y: sd_circle(x, y, 16, 16, 1.8) <= 0, OUTLINE)


def glyph_eye(image):
    eye(image)


def glyph_eye_closed(image):
    eye(image)
    stroke(image, [(7.0, 25.0), (25.0, 7.0)], 2.6, RED)


def glyph_eye_fog(image):
    eye(image)
    for cx, cy, r in ((11, 21, 4.5), (16, 19, 5.0), (21, 21, 4.5)):
        shape(image, lambda x, y, cx=cx, cy=cy, r=r: sd_circle(x, y, cx, cy, r) <= 0, hex_colour("C7CCD4"))


def glyph_eye_token(image):
    eye(image)
    glyph_counter(image, 23.0, 23.0, 5.0, BRASS_LIGHT)


def glyph_magnifier(image):
    shape(image, lambda x, y: abs(sd_circle(x, y, 14.0, 14.0, 6.5)) <= 1.3, PARCHMENT)
    stroke(image, [(19.0, 19.0), (25.0, 25.0)], 3.0, PARCHMENT)


def glyph_zoom_lock(opened):
    def draw(image):
        glyph_magnifier(image)
        stroke(image, [(10.5, 14.0), (17.5, 14.0)], 1.6, PARCHMENT)
        if not opened:
            stroke(image, [(14.0, 10.5), (14.0, 17.5)], 1.6, PARCHMENT)
    return draw


def glyph_pencil(image):
    body = [(22.0, 6.0), (26.0, 10.0), (12.0, 24.0), (8.0, 20.0)]
    glyph_polygon(image, body, BRASS_LIGHT)
    glyph_polygon(image, [(8.0, 20.0), (12.0, 24.0), (6.0, 26.0)], PARCHMENT)
    stroke(image, body, 0.9, OUTLINE, closed=True)


def glyph_key_cross(image):
    shape(image, lambda x, y: sd_round_box(x, y, (7.0, 9.0, 25.0, 23.0), (2, 2, 2, 2)) <= 0, PARCHMENT)
    stroke(image, [(12.0, 12.0), (20.0, 20.0)], 2.2, RED)
    stroke(image, [(20.0, 12.0), (12.0, 20.0)], 2.2, RED)


def glyph_key_label(image):
    shape(image, lambda x, y: sd_round_box(x, y, (6.0, 9.0, 24.0, 23.0), (2, 2, 2, 2)) <= 0, PARCHMENT)
    for k in range(2):
        stroke(image, [(9.5, 13.5 + k * 5.0), (17.5, 13.5 + k * 5.0)], 1.4, INK)
    stroke(image, [(27.0, 8.0), (21.0, 20.0)], 2.2, BRASS_LIGHT)


def glyph_select_box(image):
    for a, b in (((7, 7), (13, 7)), ((17, 7), (25, 7)), ((25, 7), (25, 13)), ((7, 7), (7, 13)), ((7, 17), (7, 25)),
                 ((7, 25), (13, 25))):
        stroke(image, [a, b], 1.6, PARCHMENT)
    arrow = [(15.0, 14.0), (25.0, 22.0), (20.5, 22.5), (22.5, 27.0), (20.5, 28.0), (18.5, 23.5), (15.0, 26.0)]
    glyph_polygon(image, arrow, PARCHMENT)


def glyph_share(image):
    # Three people at a table, linked.
    for cx, cy in ((16.0, 9.5), (8.5, 21.5), (23.5, 21.5)):
        shape(image, lambda x, y, cx=cx, cy=cy: sd_circle(x, y, cx, cy, 3.6) <= 0, PARCHMENT)
    stroke(image, [(16.0, 9.5), (8.5, 21.5), (23.5, 21.5)], 1.3, PARCHMENT, closed=True)


def glyph_expand(image):
    for (ax, ay), (bx, by) in (((16, 12), (16, 5)), ((20, 16), (27, 16)), ((16, 20), (16, 27)), ((12, 16), (5, 16))):
        stroke(image, [(ax, ay), (bx, by)], 2.0, PARCHMENT)
        dx, dy = (bx - ax) / 7.0, (by - ay) / 7.0
        glyph_polygon(image, [(bx + dx * 2, by + dy * 2), (bx - dy * 3.5, by + dx * 3.5), (bx + dy * 3.5, by - dx * 3.5)],
                      PARCHMENT)


def glyph_private(image):
    glyph_pin(image)
    stroke(image, [(8.0, 24.0), (24.0, 8.0)], 2.4, RED)


def glyph_grid_lock(opened):
    def draw(image):
        for k in range(3):
            stroke(image, [(5.0 + k * 6.0, 5.0), (5.0 + k * 6.0, 17.0)], 1.2, PARCHMENT)
            stroke(image, [(5.0, 5.0 + k * 6.0), (17.0, 5.0 + k * 6.0)], 1.2, PARCHMENT)
        sign = Image(32, 32)
        glyph_lock(sign, opened)
        image.blit(reduced_sign(sign, 0.6), 12, 11)
    return draw


def glyph_minimize(image):
    shape(image, lambda x, y: 9.0 <= x <= 23.0 and 19.0 <= y <= 22.5, PARCHMENT)


def glyph_close_all(image):
    glyph_cross(image)
    glyph_broadcast_small(image)


def glyph_broadcast_small(image):
    for r in (3.5, 6.5):
        shape(image, lambda x, y, r=r: abs(sd_circle(x, y, 24.0, 24.0, r)) <= 0.8 and x < 24 and y < 24, BRASS_LIGHT)


def glyph_arrange(image):
    for cx in (10.5, 21.5):
        for cy in (10.5, 21.5):
            glyph_counter(image, cx, cy, 5.0)


def glyph_ring(image):
    shape(image, lambda x, y: abs(sd_circle(x, y, 16.0, 16.0, 8.0)) <= 1.5, PARCHMENT)
    stroke(image, [(10.0, 22.0), (22.0, 10.0)], 2.0, PARCHMENT)


# Extra signs for the 5 x 7 letters of make_art's contact sheet.
SIGNS = dict(GLYPHS)
SIGNS.update({
    "=": "00000 00000 11111 00000 11111 00000 00000", "/": "00001 00010 00010 00100 01000 01000 10000",
    "%": "11001 11010 00010 00100 01000 01011 10011", "+": "00000 00100 00100 11111 00100 00100 00000",
    "-": "00000 00000 00000 11111 00000 00000 00000", "?": "01110 10001 00001 00110 00100 00000 00100",
})


def glyph_text(text, scale=2.0):
    """Draws short text in the middle of a button, each dot of the 5 x 7 letters scale pixels wide."""
    def draw(image):
        width = (len(text) * 6 - 1) * scale
        x0 = 16.0 - width / 2.0
        y0 = 16.0 - 3.5 * scale
        for k, ch in enumerate(text):
            rows = SIGNS.get(ch, SIGNS[" "]).split()
            for ry, row in enumerate(rows):
                for rx, bit in enumerate(row):
                    if bit == "1":
                        left = x0 + (k * 6 + rx) * scale
                        top = y0 + ry * scale
                        shape(image, lambda x, y, l=left, t=top: l <= x < l + scale and t <= y < t + scale,
                              PARCHMENT, (left - 1, top - 1, left + scale + 1, top + scale + 1))
    return draw


def glyph_clipboard(image):
    shape(image, lambda x, y: sd_round_box(x, y, (9.0, 8.0, 23.0, 26.0), (1.5, 1.5, 1.5, 1.5)) <= 0, WOOD_DARK)
    shape(image, lambda x, y: 11.0 <= x <= 21.0 and 11.0 <= y <= 24.0, PARCHMENT)
    shape(image, lambda x, y: 13.0 <= x <= 19.0 and 6.5 <= y <= 10.0, BRASS_LIGHT)
    for k in range(3):
        stroke(image, [(13.0, 14.5 + k * 3.2), (19.0, 14.5 + k * 3.2)], 1.0, INK)


def glyph_hand(image):
    # A raised palm: four fingers over a palm.
    for k in range(4):
        shape(image, lambda x, y, k=k: sd_round_box(x, y, (9.5 + k * 3.6, 6.5 + abs(k - 1.5) * 1.5, 12.3 + k * 3.6, 18.0),
                                                    (1.3, 1.3, 1.3, 1.3)) <= 0, PARCHMENT)
    shape(image, lambda x, y: sd_round_box(x, y, (9.5, 15.0, 23.5, 26.0), (3, 3, 3, 3)) <= 0, PARCHMENT)


def glyph_scroll(crossed_out):
    def draw(image):
        shape(image, lambda x, y: 9.0 <= x <= 23.0 and 8.0 <= y <= 24.0, PARCHMENT)
        for top in (6.5, 22.5):
            shape(image, lambda x, y, t=top: 7.5 <= x <= 24.5 and t <= y <= t + 3.0, shade(PARCHMENT, -0.3))
        for k in range(3):
            stroke(image, [(12.0, 12.5 + k * 3.5), (20.0, 12.5 + k * 3.5)], 1.0, INK)
        if crossed_out:
            stroke(image, [(8.0, 25.0), (25.0, 8.0)], 2.4, RED)
    return draw


def glyph_dice_bag(image):
    bag = [(10.0, 12.0), (22.0, 12.0), (26.0, 24.0), (16.0, 27.0), (6.0, 24.0)]
    glyph_polygon(image, bag, shade(WOOD, 0.35))
    stroke(image, [(11.0, 11.0), (16.0, 7.5), (21.0, 11.0)], 1.6, BRASS_LIGHT)
    glyph_text("?", 1.6)(image)


MENU_ICONS_MORE = [
    # A token's menu: turn it, delete it (or every token), lock the tokens, accept a pending move, reset its
    # size, its visibility, and the scale lock.
    ("rotatecw", "turn right", glyph_turn(True), WOOD),
    ("rotateccw", "turn left", glyph_turn(False), WOOD),
    ("deletetoken", "delete token", glyph_token_cross, RED),
    ("deletealltokens", "delete all tokens", glyph_tokens_cross, RED),
    ("locktoken", "lock tokens", glyph_token_lock(False), WOOD),
    ("unlocktoken", "unlock tokens", glyph_token_lock(True), WOOD),
    ("tokenacceptmove", "accept move", glyph_check_mark, ACCENT_DARK),
    ("tokenresetscale", "reset token size", glyph_one_to_one, WOOD),
    ("tokenvisibility", "visibility", glyph_eye_token, SLATE_LIGHT),
    ("maskvisibility", "visible where revealed", glyph_eye_fog, SLATE_LIGHT),
    ("lockvisibilityon", "always visible", glyph_eye, SLATE_LIGHT),
    ("lockvisibilityoff", "always hidden", glyph_eye_closed, SLATE_LIGHT),
    ("lockzoom", "lock token scale", glyph_zoom_lock(False), BRASS_DARK),
    ("unlockzoom", "release token scale", glyph_zoom_lock(True), BRASS_DARK),
    # The hot-key bar's menu.
    ("hotkeyclear", "clear hot key", glyph_key_cross, SLATE_LIGHT),
    ("hotkeyedit", "edit hot key label", glyph_key_label, SLATE_LIGHT),
    # The map's menu: its own drawing, sharing and selection sub-menus, growing the drawing, link privacy
    # and the grid snap.
    ("drawingmenu", "drawing", glyph_pencil, WOOD),
    ("imageviewmenu", "sharing", glyph_share, ACCENT_DARK),
    ("imageselectmenu", "selection modes", glyph_select_box, WOOD),
    ("expanddrawing", "expand drawing", glyph_expand, WOOD),
    ("unshare", "make private", glyph_private, SLATE_LIGHT),
    ("lockgrid", "snap to grid", glyph_grid_lock(False), SLATE_LIGHT),
    ("unlockgrid", "free of grid", glyph_grid_lock(True), SLATE_LIGHT),
    # A window's menu.
    ("minimize", "minimize", glyph_minimize, WOOD),
    ("restore", "restore", glyph_restore, WOOD),
    ("closeremote", "close for all", glyph_close_all, WOOD),
    # The token bag's menu.
    ("arrangegrid", "arrange tokens", glyph_arrange, WOOD),
    ("crossed", "reset", glyph_ring, WOOD),
    ("tokenbagzoom", "zoom in", glyph_text("+", 2.4), WOOD),
    ("tokenbagzoomout", "zoom out", glyph_text("-", 2.4), WOOD),
    # A die's menu: how many to throw, the percentile die and the custom dice.
    ("num2", "two dice", glyph_text("2"), RED),
    ("num3", "three dice", glyph_text("3"), RED),
    ("num4", "four dice", glyph_text("4"), RED),
    ("num5", "five dice", glyph_text("5"), RED),
    ("num10", "ten dice", glyph_text("10"), RED),
    ("num15", "fifteen dice", glyph_text("15"), RED),
    ("num20", "twenty dice", glyph_text("20"), RED),
    ("percent", "percentile die", glyph_text("%"), RED),
    ("customdice", "custom dice", glyph_dice_bag, RED),
    # A die field's menu and the chat's: clear, copy, the total shown, the prompt and halt signs, the log.
    ("erase", "clear", inset(glyph_erase), WOOD),
    ("chatclipboard", "copy text", glyph_clipboard, WOOD),
    ("equals", "display sum", glyph_text("="), SLATE_LIGHT),
    ("halve", "halve value", glyph_text("1/2", 1.4), SLATE_LIGHT),
    ("double", "double value", glyph_text("x2"), SLATE_LIGHT),
    ("negate", "negate value", glyph_text("+-"), SLATE_LIGHT),
    ("prompt", "prompt icon", glyph_text("?", 2.4), BRASS_DARK),
    ("hand", "halt icon", glyph_hand, RED),
    ("log", "chat log on", glyph_scroll(False), WOOD),
    ("logoff", "chat log off", glyph_scroll(True), WOOD),
]

MENU_ICONS = [
    # A window's own menu on the map window: close it, delete its record.
    ("close", "close window", glyph_cross, WOOD),
    ("delete", "delete", glyph_cross, RED),
    ("edit", "drawing", inset(glyph_draw), WOOD),
    ("stopedit", "leave drawing", crossed(inset(glyph_draw)), WOOD),
    ("erasestroke", "erase", inset(glyph_erase), WOOD),
    ("eraselayer", "clear drawing", inset(glyph_erase), RED),
    ("lockdrawing", "lock drawing", lambda image: glyph_lock(image, False), WOOD),
    ("unlockdrawing", "unlock drawing", lambda image: glyph_lock(image, True), WOOD),
    ("layers", "layers", glyph_layers, SLATE_LIGHT),
    ("mask", "enable mask", inset(glyph_hide), SLATE_LIGHT),
    ("maskedit", "mask tools", inset(glyph_reveal), SLATE_LIGHT),
    ("maskeditoff", "leave mask tools", crossed(inset(glyph_reveal)), SLATE_LIGHT),
    ("deletemask", "delete mask", crossed(inset(glyph_hide)), RED),
    ("grid", "set grid", glyph_grid, SLATE_LIGHT),
    ("gridoff", "grid off", crossed(glyph_grid), SLATE_LIGHT),
    ("gridchange", "change grid", glyph_hex, SLATE_LIGHT),
    ("goto", "navigator", glyph_compass, SLATE_LIGHT),
    ("shortcutson", "links on", glyph_pin, SLATE_LIGHT),
    ("shortcutsoff", "links off", crossed(glyph_pin), SLATE_LIGHT),
    ("broadcast", "sharing", glyph_broadcast, ACCENT_DARK),
    ("send", "preload", glyph_send, ACCENT_DARK),
    ("shuffle", "synch view", glyph_swap, ACCENT_DARK),
    ("lock", "lock view", lambda image: glyph_lock(image, False), ACCENT_DARK),
    ("unlock", "unlock view", lambda image: glyph_lock(image, True), ACCENT_DARK),
    ("imageselecttoken", "select tokens", inset(glyph_select), WOOD),
    ("imageselecttarget", "target tokens", glyph_target, WOOD),
    ("pointer", "pointers", inset(glyph_select), BRASS_DARK),
    ("pointer_measure", "measure", glyph_measure, BRASS_DARK),
    ("pointer_circle", "circle", glyph_circle, BRASS_DARK),
    ("pointer_cone", "cone", glyph_cone, BRASS_DARK),
    ("pointer_square", "square", glyph_square, BRASS_DARK),
    ("deleteallpointers", "remove pointers", glyph_cross, RED),
    ("deletepointer", "remove this", crossed(inset(glyph_select)), RED),
]

ICONS = [
    ("map_available", indicator_available),
    ("map_locked", indicator_locked),
    ("map_zoom", indicator_zoom),
    ("map_links", indicator_links),
    ("map_loading", indicator_loading),
    ("map_pin", link_pin),
    ("map_pin_public", link_pin_public),
    ("tool_reveal", lambda: tool_button(glyph_reveal)),
    ("tool_hide", lambda: tool_button(glyph_hide)),
    ("tool_draw", lambda: tool_button(glyph_draw)),
    ("tool_erase", lambda: tool_button(glyph_erase)),
    ("tool_select", lambda: tool_button(glyph_select)),
]

MAPS = [
    ("Riverford", riverford),
    ("Greywall", old_keep),
]


class _Bytes:
    """Lets make_art's write() take ready PNG bytes."""

    def __init__(self, data):
        self.data = data

    def png(self):
        return self.data


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    out = argv[1]
    lines = []
    for name, draw in MAPS:
        picture = draw()
        write(os.path.join(out, "maps", name + ".png"), _Bytes(picture.png()))
        lines.append("map maps/%s.png %dx%d\n" % (name, picture.width, picture.height))
    for name, draw in TOKENS:
        large = draw()
        picture = reduced(large, large.width // TOKEN_SIZE)
        write(os.path.join(out, "tokens", name + ".png"), picture)
        lines.append("token tokens/%s.png %dx%d\n" % (name, picture.width, picture.height))
    for name, note, glyph, face in MENU_ICONS + MENU_ICONS_MORE:
        picture = menu_button(name, note, glyph, face).image
        write(os.path.join(out, "graphics", "icons", name + ".png"), picture)
        lines.append("icon %s %dx%d\n" % (name, picture.width, picture.height))
    for name, draw in ICONS:
        picture = draw()
        write(os.path.join(out, "graphics", "icons", name + ".png"), picture)
        lines.append("icon %s %dx%d\n" % (name, picture.width, picture.height))
    # Written last and always: the build takes it as the mark that the pictures are up to date.
    with open(os.path.join(out, "manifest.txt"), "w") as manifest:
        manifest.writelines(lines)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
