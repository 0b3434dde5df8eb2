#!/usr/bin/env python3
"""Draws Quillmoor's interface pictures: the frames and icons of the launcher and of the Wayfarer ruleset,
the ruleset's logo, and a contact sheet that shows them all. Standard library only; the output is the same
on every run, byte for byte.

Usage: make_art.py OUTPUT_DIR [CONTACT_SHEET_PNG]
Writes OUTPUT_DIR/graphics/frames/*.png, OUTPUT_DIR/graphics/icons/*.png, OUTPUT_DIR/logo.png and
OUTPUT_DIR/manifest.txt (each frame's name and offset, each icon's name and size).

Every frame is drawn so that the program can cut it into nine parts by its offset (left, top, right,
bottom margins) and tile the edges and the middle: textures in the tiled parts repeat with the size of the
part they lie in. The offsets here are the ones the definition files give; tests compare the two.
"""

import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------------------------------------------------
# Palette

def hex_colour(text, alpha=1.0):
    text = text.lstrip("#")
    return (int(text[0:2], 16) / 255.0, int(text[2:4], 16) / 255.0, int(text[4:6], 16) / 255.0, alpha)


SLATE = hex_colour("1F2A3A")
SLATE_LIGHT = hex_colour("2A3850")
PARCHMENT = hex_colour("F1E6C8")
PARCHMENT_DARK = hex_colour("DDCBA0")
PAPER = hex_colour("FBF6E8")
INK = hex_colour("2B2118")
INK_SOFT = hex_colour("5A4632")
WOOD = hex_colour("6B4423")
WOOD_DARK = hex_colour("3E2714")
WOOD_LIGHT = hex_colour("8E5E34")
OUTLINE = hex_colour("22160B")
BRASS = hex_colour("C9A646")
BRASS_LIGHT = hex_colour("F0DC98")
BRASS_DARK = hex_colour("7D5F1C")
ACCENT = hex_colour("2F8FA3")
ACCENT_DARK = hex_colour("1D6677")
RED = hex_colour("A8322A")
WHITE = (1.0, 1.0, 1.0, 1.0)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(4))


def shade(colour, amount):
    """Lighter for a positive amount (towards white), darker for a negative one (towards black)."""
    target = (1.0, 1.0, 1.0) if amount > 0 else (0.0, 0.0, 0.0)
    t = abs(amount)
    return (colour[0] + (target[0] - colour[0]) * t, colour[1] + (target[1] - colour[1]) * t,
            colour[2] + (target[2] - colour[2]) * t, colour[3])


def with_alpha(colour, alpha):
    return (colour[0], colour[1], colour[2], alpha)


# ---------------------------------------------------------------------------------------------------------
# Deterministic noise: integer hashing, and sums of waves whose frequencies are whole numbers of periods so
# that a texture repeats exactly.

def hash01(x, y, seed):
    h = (x * 374761393 + y * 668265263 + seed * 2147483647) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    h ^= h >> 16
    return (h & 0xFFFF) / 65535.0


def periodic_waves(x, y, period, seed, count=4):
    total = 0.0
    for k in range(count):
        fx = 1 + int(hash01(k, 1, seed) * 2.99)
        fy = int(hash01(k, 2, seed) * 2.99)
        phase = hash01(k, 3, seed) * 2 * math.pi
        total += math.sin(2 * math.pi * (fx * x + fy * y) / period + phase) / (k + 1)
    return total / 2.1


# ---------------------------------------------------------------------------------------------------------
# Pictures: premultiplied floating point RGBA, painted by sampling a function several times per pixel.

class Image:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.pixels = [0.0] * (width * height * 4)

    def paint(self, colour_at, box=None, samples=4):
        """Composites colour_at(x, y) -> (r, g, b, a) or None over the picture, averaged over
        samples x samples points in each pixel of the box (x0, y0, x1, y1)."""
        x0, y0, x1, y1 = box if box else (0, 0, self.width, self.height)
        x0, y0 = max(0, int(math.floor(x0))), max(0, int(math.floor(y0)))
        x1, y1 = min(self.width, int(math.ceil(x1))), min(self.height, int(math.ceil(y1)))
        offsets = [(i + 0.5) / samples for i in range(samples)]
        weight = 1.0 / (samples * samples)
        px = self.pixels
        for y in range(y0, y1):
            for x in range(x0, x1):
                r = g = b = a = 0.0
                for oy in offsets:
                    for ox in offsets:
                        c = colour_at(x + ox, y + oy)
                        if c is None or c[3] <= 0.0:
                            continue
                        r += c[0] * c[3]
                        g += c[1] * c[3]
                        b += c[2] * c[3]
                        a += c[3]
                if a <= 0.0:
                    continue
                r *= weight
                g *= weight
                b *= weight
                a *= weight
                i = (y * self.width + x) * 4
                keep = 1.0 - a
                px[i] = r + px[i] * keep
                px[i + 1] = g + px[i + 1] * keep
                px[i + 2] = b + px[i + 2] * keep
                px[i + 3] = a + px[i + 3] * keep

    def fill(self, colour, box=None):
        self.paint(lambda x, y: colour, box, samples=1)

    def get(self, x, y):
        i = (y * self.width + x) * 4
        return self.pixels[i:i + 4]

    def blit(self, source, dx, dy, clip=None, src_box=None):
        """Composites the source's box (default: all of it) with its top-left at (dx, dy), inside clip."""
        sx0, sy0, sx1, sy1 = src_box if src_box else (0, 0, source.width, source.height)
        cx0, cy0, cx1, cy1 = clip if clip else (0, 0, self.width, self.height)
        # The part of the source box that lands inside the clip and the picture.
        lo_x = max(sx0, sx0 + max(cx0, 0) - dx)
        hi_x = min(sx1, sx0 + min(cx1, self.width) - dx)
        lo_y = max(sy0, sy0 + max(cy0, 0) - dy)
        hi_y = min(sy1, sy0 + min(cy1, self.height) - dy)
        if lo_x >= hi_x:
            return
        src, dst = source.pixels, self.pixels
        for sy in range(lo_y, hi_y):
            s0 = (sy * source.width + lo_x) * 4
            s1 = (sy * source.width + hi_x) * 4
            t0 = ((dy + sy - sy0) * self.width + dx + lo_x - sx0) * 4
            alphas = src[s0 + 3:s1:4]
            if min(alphas) >= 1.0:
                dst[t0:t0 + (s1 - s0)] = src[s0:s1]
                continue
            for k in range(0, s1 - s0, 4):
                a = src[s0 + k + 3]
                if a <= 0.0:
                    continue
                keep = 1.0 - a
                for c in range(4):
                    dst[t0 + k + c] = src[s0 + k + c] + dst[t0 + k + c] * keep

    def scaled(self, factor):
        """A copy enlarged by a whole factor, pixel by pixel (for looking at small pictures)."""
        out = Image(self.width * factor, self.height * factor)
        for y in range(out.height):
            for x in range(out.width):
                si = ((y // factor) * self.width + x // factor) * 4
                oi = (y * out.width + x) * 4
                out.pixels[oi:oi + 4] = self.pixels[si:si + 4]
        return out

    def png(self):
        px = self.pixels
        values = []
        for r, g, b, a in zip(px[0::4], px[1::4], px[2::4], px[3::4]):
            if a <= 0.0:
                values.extend((0, 0, 0, 0))
                continue
            k = 255.0 / a
            values.extend((int(r * k + 0.5), int(g * k + 0.5), int(b * k + 0.5), int(a * 255.0 + 0.5)))
        flat = bytes(values)
        stride = self.width * 4
        rows = b"".join(b"\0" + flat[y * stride:(y + 1) * stride] for y in range(self.height))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
                + chunk(b"IEND", b""))


# ---------------------------------------------------------------------------------------------------------
# Shapes as signed distances (negative inside).

def sd_round_box(x, y, box, radii):
    """Distance to the box (x0, y0, x1, y1) with corner radii (top-left, top-right, bottom-right,
    bottom-left)."""
    x0, y0, x1, y1 = box
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hw, hh = (x1 - x0) / 2.0, (y1 - y0) / 2.0
    px, py = x - cx, y - cy
    if px < 0:
        r = radii[0] if py < 0 else radii[3]
    else:
        r = radii[1] if py < 0 else radii[2]
    qx, qy = abs(px) - hw + r, abs(py) - hh + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def sd_circle(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r


def sd_segment(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(x - ax - dx * t, y - ay - dy * t)


def inside_polygon(x, y, points):
    inside = False
    n = len(points)
    for i in range(n):
        ax, ay = points[i]
        bx, by = points[(i + 1) % n]
        if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
            inside = not inside
    return inside


def polygon_box(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return (min(xs) - 1, min(ys) - 1, max(xs) + 1, max(ys) + 1)


def shape(image, test, colour, box=None, samples=4):
    """Paints colour (a colour or a function of x, y) where test(x, y) holds, inside the box."""
    colour_fn = colour if callable(colour) else (lambda x, y: colour)
    image.paint(lambda x, y: colour_fn(x, y) if test(x, y) else None, box, samples)


def stroke(image, points, width, colour, closed=False):
    pairs = list(zip(points, points[1:] + (points[:1] if closed else [])))
    half = width / 2.0

    def test(x, y):
        return any(sd_segment(x, y, a[0], a[1], b[0], b[1]) <= half for a, b in pairs)

    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    box = (min(xs) - half - 1, min(ys) - half - 1, max(xs) + half + 1, max(ys) + half + 1)
    shape(image, test, colour, box)


# ---------------------------------------------------------------------------------------------------------
# Textures, each a function of a position inside one repeat.

def parchment_at(u, v, period, base=PARCHMENT, seed=11):
    grain = hash01(int(u) % period, int(v) % period, seed) - 0.5
    n = periodic_waves(u, v, period, seed) * 0.012 + grain * 0.022
    return shade(base, n)


def wood_at(along, across, period, base=WOOD, seed=5):
    """Wood whose grain runs along the edge: rings vary across it and sway a little along it."""
    sway = math.sin(2 * math.pi * along / period + seed) * 0.9 + math.sin(4 * math.pi * along / period) * 0.3
    ring = math.sin((across + sway) * 1.9 + seed)
    fibre = hash01(int(along) % period, int(across * 2), seed) - 0.5
    return shade(base, ring * 0.09 + fibre * 0.06)


def slate_at(u, v, period):
    grain = (hash01(int(u) % period, int(v) % period, 3) - 0.5) * 0.045
    return shade(SLATE, periodic_waves(u, v, period, 7) * 0.012 + grain)


# ---------------------------------------------------------------------------------------------------------
# Frames

class Frame:
    def __init__(self, name, image, offset, note):
        self.name = name
        self.image = image
        self.offset = offset  # left, top, right, bottom
        self.note = note


def bordered(width, height, offset, radii, layers, interior, grain=None):
    """A frame picture: from the outline inwards, layers of (thickness, colour or colour_fn(along, depth,
    period)), then the interior colour_fn(u, v). Positions inside the tiled parts are taken relative to the
    part's start so that each part repeats cleanly."""
    image = Image(width, height)
    left, top, right, bottom = offset
    mid_w = max(width - left - right, 1)
    mid_h = max(height - top - bottom, 1)
    outer = (0.0, 0.0, float(width), float(height))

    def colour_at(x, y):
        d = -sd_round_box(x, y, outer, radii)
        if d < 0:
            return None
        u = (x - left) % mid_w
        v = (y - top) % mid_h
        depth = d
        for thickness, colour in layers:
            if depth < thickness:
                if not callable(colour):
                    return colour
                # Along the nearest edge; at a corner, the side whose edge is closer.
                edge = min((x, 0), (width - x, 1), (y, 2), (height - y, 3))[1]
                if edge < 2:
                    return colour(v, d, mid_h)
                return colour(u, d, mid_w)
            depth -= thickness
        return interior(u, v) if callable(interior) else interior

    image.paint(colour_at)
    return image


def brass_corners(image, size, inset=0.5):
    """Brass corner plates: a triangle over each corner with a bevel along its inner edge and a rivet."""
    w, h = image.width, image.height

    def plate(cx, cy, sx, sy):
        def colour(x, y):
            lx, ly = (x - cx) * sx, (y - cy) * sy
            if lx < inset or ly < inset:
                return None
            reach = lx + ly
            if reach > size:
                return None
            if size - reach < 1.5:
                return BRASS_DARK
            rivet = math.hypot(lx - size * 0.3, ly - size * 0.3)
            if rivet < 1.9:
                lit = (lx - size * 0.3) + (ly - size * 0.3) < -0.6
                return mix(BRASS_LIGHT, WHITE, 0.4) if lit else BRASS_DARK
            if rivet < 2.6:
                return shade(BRASS_DARK, -0.2)
            if lx < inset + 1.0 or ly < inset + 1.0:
                return BRASS_LIGHT
            return mix(BRASS_LIGHT, BRASS, min(1.0, reach / size * 1.3))

        x0 = cx if sx > 0 else cx - size - 1
        y0 = cy if sy > 0 else cy - size - 1
        image.paint(colour, (x0, y0, x0 + size + 1, y0 + size + 1))

    plate(0, 0, 1, 1)
    plate(w, 0, -1, 1)
    plate(0, h, 1, -1)
    plate(w, h, -1, -1)


def window_frame():
    offset = (20, 20, 20, 20)
    layers = [
        (1.0, OUTLINE),
        (6.0, lambda along, depth, period: wood_at(along, depth, period)),
        (1.0, WOOD_LIGHT),
        (1.0, WOOD_DARK),
        (1.0, shade(PARCHMENT, -0.18)),
    ]
    image = bordered(64, 64, offset, (1, 1, 1, 1), layers, lambda u, v: parchment_at(u, v, 24))
    brass_corners(image, 17)
    return Frame("windowframe", image, offset, "window body")


# Frames with plain edges and a plain middle are drawn as large as a picture may be and still share a page
# of small pictures (64 pixels): each copy of the middle covers more, so a large area takes few copies.
PLAIN_FRAME_SIZE = 64


def group_frame():
    offset = (6, 6, 6, 6)
    layers = [(1.0, hex_colour("B39B6C")), (1.0, hex_colour("FFF9EA", 0.6))]
    image = bordered(PLAIN_FRAME_SIZE, PLAIN_FRAME_SIZE, offset, (3, 3, 3, 3), layers,
                     hex_colour("5A3E1A", 0.06))
    return Frame("groupframe", image, offset, "group in a window")


def desktop_frame():
    image = Image(96, 96)
    image.paint(lambda x, y: slate_at(x, y, 96), samples=1)
    return Frame("desktopframe", image, (0, 0, 0, 0), "desktop background")


def panel_frame():
    offset = (12, 12, 12, 12)
    layers = [
        (1.0, OUTLINE),
        (1.0, WOOD_LIGHT),
        (3.0, lambda along, depth, period: wood_at(along, depth, period, WOOD, 9)),
        (1.0, OUTLINE),
    ]
    image = bordered(40, 40, offset, (3, 3, 3, 3), layers,
                     lambda u, v: wood_at(v, u, 16, shade(WOOD_DARK, 0.06), 13))

    def stud(cx, cy):
        image.paint(lambda x, y: (BRASS_LIGHT if math.hypot(x - cx + 0.6, y - cy + 0.6) < 1.0 else BRASS)
                    if sd_circle(x, y, cx, cy, 2.2) <= 0 else None, (cx - 3, cy - 3, cx + 3, cy + 3))

    for cx, cy in ((7.5, 7.5), (32.5, 7.5), (7.5, 32.5), (32.5, 32.5)):
        stud(cx, cy)
    return Frame("panelframe", image, offset, "sidebar and panels")


def button_frame(name, state):
    offset = (6, 6, 6, 6)
    faces = {"normal": "E6D5AA", "hover": "F3E6C2", "pressed": "CDB983"}
    face = hex_colour(faces[state])
    border = BRASS_DARK if state == "hover" else WOOD_DARK
    light = shade(face, 0.5)
    dark = shade(face, -0.22)
    top_band, bottom_band = (dark, light) if state == "pressed" else (light, dark)
    size = PLAIN_FRAME_SIZE
    image = Image(size, size)
    outer = (0.0, 0.0, float(size), float(size))

    def colour(x, y):
        d = -sd_round_box(x, y, outer, (4, 4, 4, 4))
        if d < 0:
            return None
        if d < 1.0:
            return border
        if state == "hover" and d < 2.0:
            return BRASS
        # One-pixel bevel: light along the top and left, dark along the bottom and right (reversed pressed).
        if d < 2.0 or (state != "hover" and d < 3.0 and state == "pressed"):
            return top_band if (x + y) < size else bottom_band
        return face

    image.paint(colour)
    return Frame(name, image, offset, "button " + state)


def field_frame(name, focused):
    offset = (4, 4, 4, 4)
    layers = [(2.0, ACCENT)] if focused else [(1.0, hex_colour("8A6A45")), (1.0, hex_colour("E6D9B8"))]
    image = bordered(PLAIN_FRAME_SIZE, PLAIN_FRAME_SIZE, offset, (2, 2, 2, 2), layers, PAPER)
    return Frame(name, image, offset, "text field" + (" focused" if focused else ""))


def row_highlight():
    offset = (4, 4, 4, 4)
    layers = [(1.0, with_alpha(ACCENT, 0.75))]
    image = bordered(16, 16, offset, (2, 2, 2, 2), layers, with_alpha(ACCENT, 0.28))
    return Frame("rowhighlight", image, offset, "selected row")


def scrollbar_track():
    offset = (6, 6, 6, 6)
    layers = [(1.0, hex_colour("A48C62")), (1.0, hex_colour("C9B68B"))]
    image = bordered(16, 16, offset, (6, 6, 6, 6), layers, hex_colour("D8C79E"))
    return Frame("scrollbartrack", image, offset, "scroll bar track")


def scrollbar_thumb(pressed):
    offset = (6, 6, 6, 6)
    layers = [(1.0, BRASS_DARK), (1.0, BRASS)] if pressed else [(1.0, WOOD_DARK), (1.0, WOOD_LIGHT)]
    image = bordered(16, 16, offset, (6, 6, 6, 6), layers, shade(WOOD, -0.15) if pressed else WOOD)
    name = "scrollbarthumb_pressed" if pressed else "scrollbarthumb"
    return Frame(name, image, offset, "scroll bar thumb" + (" held" if pressed else ""))


def tab_frame(name, active):
    offset = (7, 7, 7, 4)
    face = PARCHMENT if active else hex_colour("D6C397")
    image = Image(28, 24)
    box = (0.0, 0.0, 28.0, 24.0 + (4.0 if active else 0.0))

    def colour(x, y):
        d = -sd_round_box(x, y, box, (6, 6, 0, 0))
        if d < 0:
            return None
        if d < 1.0:
            return WOOD_DARK if active else WOOD
        if d < 2.0 and y < 12:
            return shade(face, 0.45)
        if not active and y >= 23:
            return WOOD
        return face

    image.paint(colour)
    return Frame(name, image, offset, "tab" + (" chosen" if active else ""))


def tooltip_frame():
    offset = (5, 5, 5, 5)
    layers = [(1.0, INK_SOFT), (1.0, hex_colour("FFFDF4"))]
    image = bordered(16, 16, offset, (3, 3, 3, 3), layers, hex_colour("FBF3D9"))
    return Frame("tooltipframe", image, offset, "tooltip")


def progress_frame():
    offset = (5, 5, 5, 5)
    layers = [(1.0, WOOD_DARK), (1.0, hex_colour("2E1F12"))]
    image = bordered(16, 16, offset, (4, 4, 4, 4), layers, hex_colour("4A3522"))
    return Frame("progressframe", image, offset, "progress bar")


def progress_fill():
    offset = (5, 5, 5, 5)
    layers = [(1.0, BRASS_DARK), (1.0, BRASS_LIGHT)]
    image = bordered(16, 16, offset, (4, 4, 4, 4), layers, BRASS)
    return Frame("progressfill", image, offset, "progress bar fill")


def all_frames():
    return [
        window_frame(), group_frame(), desktop_frame(), panel_frame(),
        button_frame("buttonframe", "normal"), button_frame("buttonframe_pressed", "pressed"),
        button_frame("buttonframe_hover", "hover"),
        field_frame("fieldframe", False), field_frame("fieldframe_focus", True),
        row_highlight(), scrollbar_track(), scrollbar_thumb(False), scrollbar_thumb(True),
        tab_frame("tabframe", False), tab_frame("tabframe_active", True),
        tooltip_frame(), progress_frame(), progress_fill(),
    ]


# ---------------------------------------------------------------------------------------------------------
# Icons

class Icon:
    def __init__(self, name, image, note):
        self.name = name
        self.image = image
        self.note = note


def window_button(name, glyph, pressed):
    image = Image(20, 20)
    shift = 1.0 if pressed else 0.0
    box = (2.0, 2.0, 18.0, 18.0)
    face = shade(WOOD, -0.2) if pressed else WOOD

    def colour(x, y):
        d = -sd_round_box(x, y, box, (3, 3, 3, 3))
        if d < 0:
            return None
        if d < 1.0:
            return OUTLINE
        if d < 2.0:
            if pressed:
                return shade(face, -0.3) if y < 10 else face
            return WOOD_LIGHT if y < 10 else shade(face, -0.25)
        return face

    image.paint(colour)
    if glyph == "close":
        stroke(image, [(6.5 + shift, 6.5 + shift), (13.5 + shift, 13.5 + shift)], 2.2, PARCHMENT)
        stroke(image, [(13.5 + shift, 6.5 + shift), (6.5 + shift, 13.5 + shift)], 2.2, PARCHMENT)
    elif glyph == "link":
        # An arrow out of the row towards the sheet it opens.
        stroke(image, [(5.5 + shift, 10.0 + shift), (11.5 + shift, 10.0 + shift)], 2.2, PARCHMENT)
        points = [(10.0 + shift, 5.5 + shift), (15.5 + shift, 10.0 + shift), (10.0 + shift, 14.5 + shift)]
        shape(image, lambda x, y: inside_polygon(x, y, points), PARCHMENT, polygon_box(points))
    else:
        shape(image, lambda x, y: sd_round_box(x, y, (6.0 + shift, 11.5 + shift, 14.0 + shift, 14.0 + shift),
                                                (1, 1, 1, 1)) <= 0, PARCHMENT)
    return Icon(name, image, glyph + (" pressed" if pressed else ""))


def resize_corner():
    image = Image(16, 16)
    for reach in (5.0, 9.0, 13.0):
        stroke(image, [(15.0 - reach + 1.0, 14.5), (14.5, 15.0 - reach + 1.0)], 1.6, WOOD)
        stroke(image, [(15.0 - reach + 2.2, 15.2), (15.2, 15.0 - reach + 2.2)], 0.9,
               hex_colour("FFF6DC", 0.8))
    return Icon("window_resize", image, "resize corner")


def checkbox(on):
    image = Image(16, 16)
    box = (1.0, 1.0, 15.0, 15.0)

    def colour(x, y):
        d = -sd_round_box(x, y, box, (3, 3, 3, 3))
        if d < 0:
            return None
        if on:
            return ACCENT_DARK if d < 1.0 else ACCENT
        return hex_colour("7A5A38") if d < 1.0 else (hex_colour("E4D6B4") if d < 2.0 and y < 8 else PAPER)

    image.paint(colour)
    if on:
        stroke(image, [(4.2, 8.3), (6.8, 10.9), (11.8, 5.2)], 2.2, WHITE)
    return Icon("checkbox_on" if on else "checkbox_off", image, "check box " + ("on" if on else "off"))


def radio(on):
    image = Image(16, 16)

    def colour(x, y):
        d = -sd_circle(x, y, 8, 8, 7)
        if d < 0:
            return None
        if d < 1.0:
            return ACCENT_DARK if on else hex_colour("7A5A38")
        if on and d > 3.4:
            return ACCENT
        return hex_colour("E4D6B4") if d < 2.0 and y < 8 else PAPER

    image.paint(colour)
    return Icon("radio_on" if on else "radio_off", image, "radio button " + ("on" if on else "off"))


def arrow(up):
    image = Image(16, 16)
    points = [(3.5, 11.0), (12.5, 11.0), (8.0, 5.0)] if up else [(3.5, 5.0), (12.5, 5.0), (8.0, 11.0)]
    shape(image, lambda x, y: inside_polygon(x, y, points), INK_SOFT)
    return Icon("arrow_up" if up else "arrow_down", image, "arrow " + ("up" if up else "down"))


def bust(image, cx, top, scale, colour):
    """A head and shoulders."""
    shape(image, lambda x, y: sd_circle(x, y, cx, top + 5.0 * scale, 4.6 * scale) <= 0, colour)

    def shoulders(x, y):
        if y > top + 19.0 * scale:
            return False
        body = (cx - 8.5 * scale, top + 11.0 * scale, cx + 8.5 * scale, top + 26.0 * scale)
        return sd_round_box(x, y, body, (6.5 * scale, 6.5 * scale, 0, 0)) <= 0

    shape(image, shoulders, colour)


def icon_characters():
    image = Image(32, 32)
    bust(image, 20.5, 9.0, 0.85, hex_colour("8A6E4E"))
    # The front figure stands out from the one behind it by a rim of the button's colour.
    bust(image, 12.0, 7.0, 1.08, hex_colour("E6D5AA"))
    bust(image, 12.0, 8.0, 1.0, WOOD_DARK)
    return Icon("sidebar_characters", image, "characters")


def icon_notes():
    image = Image(32, 32)
    page = (6.0, 4.0, 24.0, 28.0)
    shape(image, lambda x, y: sd_round_box(x, y, page, (1, 1, 1, 1)) <= 0,
          lambda x, y: INK_SOFT if -sd_round_box(x, y, page, (1, 1, 1, 1)) < 1.2 else PAPER)
    for line_y in (10.5, 14.5, 18.5, 22.5):
        stroke(image, [(9.5, line_y), (20.5 if line_y < 22 else 15.5, line_y)], 1.2, hex_colour("8A7456"))
    # A quill across the page.
    feather = [(28.5, 2.5), (25.0, 4.0), (17.0, 14.5), (13.5, 21.0), (15.5, 19.5), (21.0, 14.0), (27.5, 6.0)]
    shape(image, lambda x, y: inside_polygon(x, y, feather), ACCENT_DARK)
    stroke(image, [(28.0, 3.0), (12.5, 23.5)], 1.0, shade(ACCENT, 0.5))
    stroke(image, [(13.5, 21.5), (11.0, 25.5)], 1.4, INK)
    return Icon("sidebar_notes", image, "notes")


def icon_items():
    image = Image(32, 32)
    body = (4.0, 13.0, 28.0, 28.0)
    lid = (4.0, 5.0, 28.0, 13.0)
    shape(image, lambda x, y: sd_round_box(x, y, lid, (5, 5, 0, 0)) <= 0,
          lambda x, y: (OUTLINE if -sd_round_box(x, y, lid, (5, 5, 0, 0)) < 1.2
                        else wood_at(x, y * 1.3, 32, WOOD_LIGHT)))
    shape(image, lambda x, y: sd_round_box(x, y, body, (0, 0, 2, 2)) <= 0,
          lambda x, y: (OUTLINE if -sd_round_box(x, y, body, (0, 0, 2, 2)) < 1.2
                        else wood_at(x, y * 1.3, 32, WOOD)))
    for bx in (7.0, 22.0):
        shape(image, lambda x, y, bx=bx: bx <= x < bx + 3.0 and 5.5 <= y < 27.5,
              lambda x, y: BRASS_LIGHT if x < bx + 1.0 else BRASS)
    lock = (13.0, 11.0, 19.0, 18.0)
    shape(image, lambda x, y: sd_round_box(x, y, lock, (1, 1, 1, 1)) <= 0,
          lambda x, y: BRASS_DARK if -sd_round_box(x, y, lock, (1, 1, 1, 1)) < 1.0 else BRASS)
    keyhole = lambda x, y: sd_circle(x, y, 16.0, 14.0, 1.1) <= 0 or (15.4 <= x <= 16.6 and 14.0 <= y <= 16.6)
    shape(image, keyhole, OUTLINE)
    return Icon("sidebar_items", image, "items")


def die_face(image, box, face, edge, pips, pip_colour):
    shape(image, lambda x, y: sd_round_box(x, y, box, (3, 3, 3, 3)) <= 0,
          lambda x, y: edge if -sd_round_box(x, y, box, (3, 3, 3, 3)) < 1.2 else face)
    x0, y0, x1, y1 = box
    for px, py in pips:
        cx, cy = x0 + (x1 - x0) * px, y0 + (y1 - y0) * py
        shape(image, lambda x, y, cx=cx, cy=cy: sd_circle(x, y, cx, cy, 1.55) <= 0, pip_colour,
              (cx - 3, cy - 3, cx + 3, cy + 3))


def icon_dice():
    image = Image(32, 32)
    die_face(image, (3.0, 10.0, 20.0, 27.0), PAPER, INK_SOFT, [(0.27, 0.27), (0.5, 0.5), (0.73, 0.73)], INK)
    die_face(image, (13.0, 3.0, 29.0, 19.0), RED, shade(RED, -0.45),
             [(0.28, 0.28), (0.72, 0.28), (0.28, 0.72), (0.72, 0.72)], PAPER)
    return Icon("sidebar_dice", image, "dice")


def icon_maps():
    image = Image(32, 32)
    # A map folded in three, its middle panel shaded.
    panels = [
        ([(3.0, 7.0), (11.0, 4.0), (11.0, 25.0), (3.0, 28.0)], hex_colour("EBDDB5")),
        ([(11.0, 4.0), (21.0, 7.0), (21.0, 28.0), (11.0, 25.0)], hex_colour("D6C293")),
        ([(21.0, 7.0), (29.0, 4.0), (29.0, 25.0), (21.0, 28.0)], hex_colour("EBDDB5")),
    ]
    for points, colour in panels:
        shape(image, lambda x, y, p=points: inside_polygon(x, y, p), colour)
    outline = [(3.0, 7.0), (11.0, 4.0), (21.0, 7.0), (29.0, 4.0), (29.0, 25.0), (21.0, 28.0), (11.0, 25.0),
               (3.0, 28.0)]
    stroke(image, outline, 1.2, INK_SOFT, closed=True)
    stroke(image, [(11.0, 4.0), (11.0, 25.0)], 1.0, hex_colour("9C8660"))
    stroke(image, [(21.0, 7.0), (21.0, 28.0)], 1.0, hex_colour("9C8660"))
    # A dotted road to an X.
    for px, py in ((6.5, 22.0), (9.0, 19.5), (12.0, 18.0), (15.0, 17.0), (17.5, 15.0), (19.5, 12.5)):
        shape(image, lambda x, y, px=px, py=py: sd_circle(x, y, px, py, 0.9) <= 0, ACCENT_DARK,
              (px - 2, py - 2, px + 2, py + 2))
    stroke(image, [(21.5, 8.5), (26.0, 13.0)], 1.8, RED)
    stroke(image, [(26.0, 8.5), (21.5, 13.0)], 1.8, RED)
    return Icon("sidebar_maps", image, "maps")


def portrait_placeholder():
    image = Image(64, 64)
    frame = (1.0, 1.0, 63.0, 63.0)
    shape(image, lambda x, y: sd_round_box(x, y, frame, (6, 6, 6, 6)) <= 0,
          lambda x, y: (WOOD_DARK if -sd_round_box(x, y, frame, (6, 6, 6, 6)) < 1.5
                        else mix(hex_colour("E9DCB8"), hex_colour("CDB88A"),
                                 min(1.0, math.hypot(x - 32, y - 28) / 40.0))))
    bust(image, 32.0, 13.0, 1.85, hex_colour("9C8864"))
    return Icon("portrait_placeholder", image, "portrait placeholder")


# A character's portrait is shown through these two: the base is drawn first, and the picture is blended
# into the base where the mask is opaque. The mask stops short of the base's wooden rim, which stays.
PORTRAIT_FRAME = (1.0, 1.0, 63.0, 63.0)


def portrait_base():
    image = Image(64, 64)
    shape(image, lambda x, y: sd_round_box(x, y, PORTRAIT_FRAME, (6, 6, 6, 6)) <= 0,
          lambda x, y: WOOD_DARK if -sd_round_box(x, y, PORTRAIT_FRAME, (6, 6, 6, 6)) < 2.0 else PARCHMENT)
    return Icon("portrait_base", image, "portrait base")


def portrait_mask():
    image = Image(64, 64)
    inner = (3.0, 3.0, 61.0, 61.0)
    shape(image, lambda x, y: sd_round_box(x, y, inner, (4, 4, 4, 4)) <= 0, WHITE)
    return Icon("portrait_mask", image, "portrait mask")


def logo():
    """Wayfarer's mark: a compass rose on a brass ring."""
    image = Image(64, 64)
    c = 32.0

    def ring(x, y):
        r = math.hypot(x - c, y - c)
        if r > 30.5:
            return None
        if r > 29.0:
            return BRASS_DARK
        if r > 25.5:
            t = (r - 25.5) / 3.5
            return mix(BRASS_LIGHT, BRASS, t) if y < c else mix(BRASS, BRASS_DARK, t)
        if r > 24.5:
            return BRASS_DARK
        return mix(hex_colour("20304A"), SLATE, r / 24.5)

    image.paint(ring)
    for k in range(16):
        angle = k * math.pi / 8
        long_tick = k % 4 == 0
        r0 = 26.2 if long_tick else 27.0
        stroke(image, [(c + math.sin(angle) * r0, c - math.cos(angle) * r0),
                       (c + math.sin(angle) * 28.6, c - math.cos(angle) * 28.6)], 1.0, WOOD_DARK)

    def point(angle, length, width, colour_left, colour_right):
        tip = (c + math.sin(angle) * length, c - math.cos(angle) * length)
        side_l = (c + math.sin(angle - math.pi / 2) * width, c - math.cos(angle - math.pi / 2) * width)
        side_r = (c + math.sin(angle + math.pi / 2) * width, c - math.cos(angle + math.pi / 2) * width)
        centre = (c, c)
        for points, colour in (([centre, side_l, tip], colour_left), ([centre, tip, side_r], colour_right)):
            shape(image, lambda x, y, p=points: inside_polygon(x, y, p), colour, polygon_box(points))

    for k in range(4):
        point(math.pi / 4 + k * math.pi / 2, 14.0, 3.2, shade(PARCHMENT, -0.35), shade(PARCHMENT, -0.55))
    for k in range(4):
        north = k == 0
        point(k * math.pi / 2, 22.0, 4.6, RED if north else PARCHMENT,
              shade(RED, -0.35) if north else shade(PARCHMENT, -0.3))
    shape(image, lambda x, y: sd_circle(x, y, c, c, 2.6) <= 0, BRASS)
    shape(image, lambda x, y: sd_circle(x, y, c - 0.7, c - 0.7, 1.1) <= 0, BRASS_LIGHT)
    return Icon("logo", image, "Wayfarer logo")


def icon_new_character():
    image = Image(32, 32)
    bust(image, 13.0, 7.0, 1.08, hex_colour("E6D5AA"))
    bust(image, 13.0, 8.0, 1.0, WOOD_DARK)
    # A plus badge at the lower right.
    shape(image, lambda x, y: sd_circle(x, y, 24.0, 23.0, 7.0) <= 0,
          lambda x, y: ACCENT_DARK if sd_circle(x, y, 24.0, 23.0, 7.0) > -1.2 else ACCENT)
    stroke(image, [(24.0, 19.0), (24.0, 27.0)], 2.2, WHITE)
    stroke(image, [(20.0, 23.0), (28.0, 23.0)], 2.2, WHITE)
    return Icon("sidebar_newcharacter", image, "new character")


def icon_modules():
    """Three bound books lying on one another: the modules a campaign can load."""
    image = Image(32, 32)
    books = [((5.0, 21.0, 28.0, 28.0), hex_colour("7A2E26")), ((3.0, 13.5, 26.0, 20.5), ACCENT_DARK),
             ((6.0, 6.0, 29.0, 13.0), WOOD_LIGHT)]
    for box, cover in books:
        x0, y0, x1, y1 = box
        # Pages at the right end, the cover around them, a brass band near the spine.
        shape(image, lambda x, y, b=box: sd_round_box(x, y, b, (1.5, 1.5, 1.5, 1.5)) <= 0,
              lambda x, y, b=box, c=cover: (OUTLINE if -sd_round_box(x, y, b, (1.5, 1.5, 1.5, 1.5)) < 1.1
                                            else c))
        pages = (x1 - 5.0, y0 + 1.6, x1 - 1.2, y1 - 1.6)
        shape(image, lambda x, y, p=pages: p[0] <= x < p[2] and p[1] <= y < p[3],
              lambda x, y: PAPER if int(y * 2) % 2 else hex_colour("E4D6B4"))
        shape(image, lambda x, y, a=x0: a + 3.0 <= x < a + 4.6 and y0 + 1.2 <= y < y1 - 1.2, BRASS)
    return Icon("sidebar_modules", image, "modules")


# The radial menu: a hub under the pointer, and round brass-rimmed buttons for its commands.

def menu_hub():
    image = Image(40, 40)

    def colour(x, y):
        r = math.hypot(x - 20.0, y - 20.0)
        if r > 19.0:
            return None
        if r > 17.5:
            return BRASS_DARK
        if r > 14.5:
            t = (r - 14.5) / 3.0
            return mix(BRASS_LIGHT, BRASS, t) if y < 20 else mix(BRASS, BRASS_DARK, t)
        if r > 13.5:
            return BRASS_DARK
        return with_alpha(mix(SLATE_LIGHT, SLATE, r / 13.5), 0.85)

    image.paint(colour)
    shape(image, lambda x, y: sd_circle(x, y, 20.0, 20.0, 3.0) <= 0, BRASS_LIGHT)
    return Icon("menuhub", image, "radial menu hub")


def menu_button(name, note, glyph, face=WOOD):
    """A round button 32 pixels across; glyph(image) draws its sign in parchment over the face."""
    image = Image(32, 32)

    def colour(x, y):
        r = math.hypot(x - 16.0, y - 16.0)
        if r > 15.2:
            return None
        if r > 14.0:
            return OUTLINE
        if r > 12.2:
            return BRASS_LIGHT if y < 14 else BRASS
        return mix(shade(face, 0.15), shade(face, -0.2), y / 32.0)

    image.paint(colour)
    glyph(image)
    return Icon(name, image, note)


def glyph_back(image):
    # A hooked arrow pointing back to the left.
    stroke(image, [(9.0, 13.0), (19.0, 13.0), (22.5, 15.5), (22.5, 19.5), (19.0, 22.0), (13.0, 22.0)], 2.4,
           PARCHMENT)
    points = [(5.5, 13.0), (11.5, 8.0), (11.5, 18.0)]
    shape(image, lambda x, y: inside_polygon(x, y, points), PARCHMENT, polygon_box(points))


def glyph_door(image):
    stroke(image, [(10.0, 24.0), (10.0, 8.0), (22.0, 8.0), (22.0, 24.0)], 2.0, PARCHMENT)
    panel = [(10.5, 8.5), (18.5, 11.0), (18.5, 25.5), (10.5, 23.5)]
    shape(image, lambda x, y: inside_polygon(x, y, panel), PARCHMENT, polygon_box(panel))
    shape(image, lambda x, y: sd_circle(x, y, 16.5, 17.0, 1.1) <= 0, WOOD_DARK)


def glyph_cross(image):
    stroke(image, [(10.5, 10.5), (21.5, 21.5)], 3.0, PARCHMENT)
    stroke(image, [(21.5, 10.5), (10.5, 21.5)], 3.0, PARCHMENT)


def glyph_plus(image):
    stroke(image, [(16.0, 9.0), (16.0, 23.0)], 3.0, PARCHMENT)
    stroke(image, [(9.0, 16.0), (23.0, 16.0)], 3.0, PARCHMENT)


def glyph_return(image):
    # A U-turn: up, over and down into an arrow head.
    stroke(image, [(10.0, 24.0), (10.0, 13.0), (12.5, 9.5), (19.5, 9.5), (22.0, 13.0), (22.0, 17.0)], 2.4,
           PARCHMENT)
    points = [(17.0, 16.5), (27.0, 16.5), (22.0, 23.5)]
    shape(image, lambda x, y: inside_polygon(x, y, points), PARCHMENT, polygon_box(points))


def glyph_maximize(image):
    stroke(image, [(9.0, 9.0), (23.0, 9.0), (23.0, 23.0), (9.0, 23.0)], 1.8, PARCHMENT, closed=True)
    shape(image, lambda x, y: 9.0 <= x <= 23.0 and 9.0 <= y <= 12.5, PARCHMENT)


def glyph_restore(image):
    stroke(image, [(12.5, 8.0), (24.0, 8.0), (24.0, 19.5)], 1.6, PARCHMENT)
    stroke(image, [(8.0, 12.5), (19.5, 12.5), (19.5, 24.0), (8.0, 24.0)], 1.6, PARCHMENT, closed=True)
    shape(image, lambda x, y: 8.0 <= x <= 19.5 and 12.5 <= y <= 15.5, PARCHMENT)


def small_die(image, box):
    die_face(image, box, PAPER, INK_SOFT, [(0.28, 0.28), (0.5, 0.5), (0.72, 0.72)], INK)


def glyph_arrange(image):
    small_die(image, (6.5, 11.0, 15.5, 20.0))
    small_die(image, (16.5, 11.0, 25.5, 20.0))
    stroke(image, [(7.0, 23.5), (25.0, 23.5)], 1.6, PARCHMENT)


def glyph_lock(image, open_shackle):
    body = (9.0, 15.0, 23.0, 25.0)
    shape(image, lambda x, y: sd_round_box(x, y, body, (1.5, 1.5, 1.5, 1.5)) <= 0, PARCHMENT)
    # An open shackle is lifted out of the body on its right leg.
    lift = 3.5 if open_shackle else 0.0
    stroke(image, [(12.5, 15.0 - lift), (12.5, 11.0 - lift), (14.5, 8.0 - lift), (17.5, 8.0 - lift),
                   (19.5, 11.0 - lift), (19.5, 15.0 - 2.0 * lift)], 2.0, PARCHMENT)
    shape(image, lambda x, y: sd_circle(x, y, 16.0, 19.5, 1.4) <= 0, WOOD_DARK)


def menu_icons():
    return [
        menu_hub(),
        menu_button("menuback", "radial menu back", glyph_back, SLATE_LIGHT),
        menu_button("closeprogrammenu", "exit submenu", glyph_door),
        menu_button("closeprogram", "exit program", glyph_cross, RED),
        menu_button("return", "return to launcher", glyph_return),
        menu_button("maximizewindow", "maximize window", glyph_maximize),
        menu_button("restorewindow", "restore window", glyph_restore),
        menu_button("arrangedice", "arrange dice", glyph_arrange),
        menu_button("lockdice", "lock dice arrangement", lambda image: glyph_lock(image, False)),
        menu_button("unlockdice", "unlock dice arrangement", lambda image: glyph_lock(image, True)),
        menu_button("listinsert", "add to list", glyph_plus),
        menu_button("listdelete", "delete from list", glyph_cross, RED),
    ]


# ---------------------------------------------------------------------------------------------------------
# Chat: the link icon, the poll's votes, the entry box's speaking modes and the prompt and halt signs.

def chat_token(name, note, fill, edge, glyph, size=20):
    """A round token; glyph(image, size) draws its sign."""
    image = Image(size, size)
    c = size / 2.0

    def colour(x, y):
        r = math.hypot(x - c, y - c)
        if r > c - 0.8:
            return None
        if r > c - 2.0:
            return edge
        return mix(shade(fill, 0.12), shade(fill, -0.15), y / float(size))

    image.paint(colour)
    glyph(image, size)
    return Icon(name, image, note)


def glyph_link(image, size):
    # Two chain links.
    stroke(image, [(5.0, 11.0), (8.0, 8.0), (10.0, 8.0)], 1.8, PARCHMENT)
    stroke(image, [(15.0, 9.0), (12.0, 12.0), (10.0, 12.0)], 1.8, PARCHMENT)
    stroke(image, [(7.5, 12.5), (12.5, 7.5)], 1.6, PARCHMENT)


def glyph_check(image, size):
    stroke(image, [(5.5, 10.5), (8.5, 13.5), (14.5, 6.5)], 2.4, WHITE)


def glyph_no(image, size):
    stroke(image, [(6.5, 6.5), (13.5, 13.5)], 2.4, WHITE)
    stroke(image, [(13.5, 6.5), (6.5, 13.5)], 2.4, WHITE)


def glyph_nothing(image, size):
    shape(image, lambda x, y: sd_circle(x, y, 10.0, 10.0, 1.6) <= 0, INK_SOFT)


def glyph_speech(image, size):
    bubble = (5.0, 6.0, 19.0, 15.0)
    shape(image, lambda x, y: sd_round_box(x, y, bubble, (3, 3, 3, 3)) <= 0, PARCHMENT)
    tail = [(8.0, 14.0), (12.0, 14.0), (7.0, 19.0)]
    shape(image, lambda x, y: inside_polygon(x, y, tail), PARCHMENT, polygon_box(tail))


def glyph_book(image, size):
    left = [(4.5, 7.0), (11.5, 8.5), (11.5, 18.5), (4.5, 17.0)]
    right = [(12.5, 8.5), (19.5, 7.0), (19.5, 17.0), (12.5, 18.5)]
    for page in (left, right):
        shape(image, lambda x, y, p=page: inside_polygon(x, y, p), PARCHMENT, polygon_box(page))


def glyph_act(image, size):
    # A pointing hand reduced to an arrow.
    stroke(image, [(5.0, 12.0), (15.0, 12.0)], 2.4, PARCHMENT)
    head = [(13.0, 7.5), (20.0, 12.0), (13.0, 16.5)]
    shape(image, lambda x, y: inside_polygon(x, y, head), PARCHMENT, polygon_box(head))


def glyph_emote(image, size):
    shape(image, lambda x, y: sd_circle(x, y, 9.0, 10.0, 1.3) <= 0, PARCHMENT)
    shape(image, lambda x, y: sd_circle(x, y, 15.0, 10.0, 1.3) <= 0, PARCHMENT)
    stroke(image, [(7.5, 14.5), (10.0, 16.5), (14.0, 16.5), (16.5, 14.5)], 1.6, PARCHMENT)


def glyph_ooc(image, size):
    stroke(image, [(9.0, 6.0), (6.5, 9.0), (6.5, 15.0), (9.0, 18.0)], 1.8, PARCHMENT)
    stroke(image, [(15.0, 6.0), (17.5, 9.0), (17.5, 15.0), (15.0, 18.0)], 1.8, PARCHMENT)
    shape(image, lambda x, y: sd_circle(x, y, 12.0, 12.0, 1.4) <= 0, PARCHMENT)


def glyph_prompt(image, size):
    stroke(image, [(8.5, 8.0), (9.5, 6.0), (12.0, 5.0), (14.5, 6.0), (15.5, 8.5), (12.0, 12.0), (12.0, 14.5)],
           2.0, PARCHMENT)
    shape(image, lambda x, y: sd_circle(x, y, 12.0, 18.0, 1.4) <= 0, PARCHMENT)


def glyph_halt(image, size):
    shape(image, lambda x, y: 7.0 <= x <= 17.0 and 10.5 <= y <= 13.5, PARCHMENT)


def chat_icons():
    return [
        chat_token("chat_link", "chat link", ACCENT, ACCENT_DARK, glyph_link),
        chat_token("poll_empty", "poll no vote", PAPER, INK_SOFT, glyph_nothing),
        chat_token("poll_yes", "poll yes", hex_colour("3C7A3A"), hex_colour("24501F"), glyph_check),
        chat_token("poll_no", "poll no", RED, hex_colour("6A1E18"), glyph_no),
        chat_token("chat_speak", "chat speak", WOOD, OUTLINE, glyph_speech, 24),
        chat_token("chat_story", "chat story", ACCENT, ACCENT_DARK, glyph_book, 24),
        chat_token("chat_action", "chat action", WOOD, OUTLINE, glyph_act, 24),
        chat_token("chat_emote", "chat emote", WOOD_LIGHT, OUTLINE, glyph_emote, 24),
        chat_token("chat_ooc", "chat ooc", SLATE_LIGHT, OUTLINE, glyph_ooc, 24),
        chat_token("indicator_prompt", "prompt", BRASS_DARK, OUTLINE, glyph_prompt, 24),
        chat_token("indicator_stop", "halt", RED, OUTLINE, glyph_halt, 24),
    ]


# ---------------------------------------------------------------------------------------------------------
# Dice: the icon of each die shape, its silhouette in the dice colour with the number of its faces.

def regular_polygon(cx, cy, radius, sides, turn=0.0):
    return [(cx + radius * math.cos(turn + 2 * math.pi * k / sides), cy + radius * math.sin(turn + 2 * math.pi * k / sides))
            for k in range(sides)]


def die_icon(name, points, extra=None):
    image = Image(32, 32)
    shape(image, lambda x, y: inside_polygon(x, y, points), RED, polygon_box(points))
    stroke(image, points, 1.4, shade(RED, -0.45), closed=True)
    if extra:
        extra(image)
    return Icon(name, image, "die shape " + name[4:])


def rounded_square(left, top, right, bottom, radius, steps=4):
    """The outline of a square whose corners are quarter circles of the radius."""
    corners = [(right - radius, top + radius, -math.pi / 2), (right - radius, bottom - radius, 0.0),
               (left + radius, bottom - radius, math.pi / 2), (left + radius, top + radius, math.pi)]
    points = []
    for cx, cy, start in corners:
        for i in range(steps + 1):
            angle = start + (math.pi / 2) * i / steps
            points.append((cx + radius * math.cos(angle), cy + radius * math.sin(angle)))
    return points


def die_icons():
    kite = [(16.0, 2.5), (28.0, 13.0), (16.0, 29.5), (4.0, 13.0)]
    small_kite = [(21.0, 4.0), (29.0, 12.0), (21.0, 24.0), (13.0, 12.0)]
    return [
        die_icon("die_d4", [(16.0, 3.0), (29.5, 27.5), (2.5, 27.5)]),
        die_icon("die_d6", [(4.0, 4.0), (28.0, 4.0), (28.0, 28.0), (4.0, 28.0)]),
        die_icon("die_d8", [(16.0, 2.0), (29.0, 16.0), (16.0, 30.0), (3.0, 16.0)]),
        die_icon("die_d10", kite),
        die_icon("die_d12", regular_polygon(16.0, 16.5, 14.0, 5, -math.pi / 2)),
        die_icon("die_d20", regular_polygon(16.0, 16.0, 14.0, 6, math.pi / 6)),
        # The fudge die's face is left plain: the die box draws the rolled sign ("+", "-" or none) on it.
        die_icon("die_dF", rounded_square(4.0, 4.0, 28.0, 28.0, 6.0)),
        die_icon("die_d100", [(11.0, 8.0), (19.0, 16.0), (11.0, 28.0), (3.0, 16.0)],
                 lambda image: shape(image, lambda x, y: inside_polygon(x, y, small_kite), shade(RED, 0.2),
                                     polygon_box(small_kite))),
    ]


def all_icons():
    return [
        window_button("button_close", "close", False), window_button("button_close_pressed", "close", True),
        window_button("button_minimize", "minimize", False),
        window_button("button_minimize_pressed", "minimize", True),
        window_button("button_link", "link", False), window_button("button_link_pressed", "link", True),
        resize_corner(), checkbox(False), checkbox(True), radio(False), radio(True),
        arrow(True), arrow(False),
        icon_characters(), icon_notes(), icon_items(), icon_dice(), icon_maps(), portrait_placeholder(),
        portrait_base(), portrait_mask(), icon_new_character(), icon_modules(),
    ] + menu_icons() + chat_icons() + die_icons()


# ---------------------------------------------------------------------------------------------------------
# Contact sheet

# A 5 x 7 pixel alphabet for the labels; each glyph is seven rows of five bits.
GLYPHS = {
    "a": "00000 00000 01110 00001 01111 10001 01111", "b": "10000 10000 10110 11001 10001 10001 11110",
    "c": "00000 00000 01110 10000 10000 10001 01110", "d": "00001 00001 01101 10011 10001 10001 01111",
    "e": "00000 00000 01110 10001 11111 10000 01110", "f": "00110 01001 01000 11100 01000 01000 01000",
    "g": "00000 01111 10001 10001 01111 00001 01110", "h": "10000 10000 10110 11001 10001 10001 10001",
    "i": "00100 00000 01100 00100 00100 00100 01110", "j": "00010 00000 00110 00010 00010 10010 01100",
    "k": "10000 10000 10010 10100 11000 10100 10010", "l": "01100 00100 00100 00100 00100 00100 01110",
    "m": "00000 00000 11010 10101 10101 10001 10001", "n": "00000 00000 10110 11001 10001 10001 10001",
    "o": "00000 00000 01110 10001 10001 10001 01110", "p": "00000 00000 11110 10001 11110 10000 10000",
    "q": "00000 00000 01101 10011 01111 00001 00001", "r": "00000 00000 10110 11001 10000 10000 10000",
    "s": "00000 00000 01110 10000 01110 00001 11110", "t": "01000 01000 11100 01000 01000 01001 00110",
    "u": "00000 00000 10001 10001 10001 10011 01101", "v": "00000 00000 10001 10001 10001 01010 00100",
    "w": "00000 00000 10001 10001 10101 10101 01010", "x": "00000 00000 10001 01010 00100 01010 10001",
    "y": "00000 00000 10001 10001 01111 00001 01110", "z": "00000 00000 11111 00010 00100 01000 11111",
    "0": "01110 10001 10011 10101 11001 10001 01110", "1": "00100 01100 00100 00100 00100 00100 01110",
    "2": "01110 10001 00001 00010 00100 01000 11111", "3": "11111 00010 00100 00010 00001 10001 01110",
    "4": "00010 00110 01010 10010 11111 00010 00010", "5": "11111 10000 11110 00001 00001 10001 01110",
    "6": "00110 01000 10000 11110 10001 10001 01110", "7": "11111 00001 00010 00100 01000 01000 01000",
    "8": "01110 10001 10001 01110 10001 10001 01110", "9": "01110 10001 10001 01111 00001 00010 01100",
    "_": "00000 00000 00000 00000 00000 00000 11111", ":": "00000 01100 01100 00000 01100 01100 00000",
    ",": "00000 00000 00000 00000 01100 00100 01000",
    "(": "00010 00100 01000 01000 01000 00100 00010", ")": "01000 00100 00010 00010 00010 00100 01000",
    " ": "00000 00000 00000 00000 00000 00000 00000",
}


def draw_label(image, x, y, text, colour):
    for ch in text.lower():
        rows = GLYPHS.get(ch, GLYPHS[" "]).split()
        for ry, row in enumerate(rows):
            for rx, bit in enumerate(row):
                if bit == "1":
                    image.fill(colour, (x + rx, y + ry, x + rx + 1, y + ry + 1))
        x += 6
    return x


def draw_frame(target, frame, dest, clip=None):
    """Draws a frame into dest (x0, y0, x1, y1) as the program does: corners once, edges and middle tiled
    from their start, each copy cut at the end of its span."""
    image = frame.image
    w, h = image.width, image.height
    l, t, r, b = frame.offset
    parts = {
        "tl": (0, 0, l, t), "t": (l, 0, w - r, t), "tr": (w - r, 0, w, t),
        "l": (0, t, l, h - b), "m": (l, t, w - r, h - b), "r": (w - r, t, w, h - b),
        "bl": (0, h - b, l, h), "b": (l, h - b, w - r, h), "br": (w - r, h - b, w, h),
    }
    X0, Y0, X1, Y1 = dest

    def piece(part, area):
        sx0, sy0, sx1, sy1 = parts[part]
        pw, ph = sx1 - sx0, sy1 - sy0
        ax0, ay0, ax1, ay1 = area
        if pw <= 0 or ph <= 0 or ax1 <= ax0 or ay1 <= ay0:
            return
        y = ay0
        while y < ay1:
            x = ax0
            while x < ax1:
                target.blit(image, x, y, (max(x, ax0), max(y, ay0), min(x + pw, ax1), min(y + ph, ay1)),
                            (sx0, sy0, sx1, sy1))
                x += pw
            y += ph

    piece("tl", (X0, Y0, X0 + l, Y0 + t))
    piece("tr", (X1 - r, Y0, X1, Y0 + t))
    piece("bl", (X0, Y1 - b, X0 + l, Y1))
    piece("br", (X1 - r, Y1 - b, X1, Y1))
    piece("t", (X0 + l, Y0, X1 - r, Y0 + t))
    piece("l", (X0, Y0 + t, X0 + l, Y1 - b))
    piece("r", (X1 - r, Y0 + t, X1, Y1 - b))
    piece("b", (X0 + l, Y1 - b, X1 - r, Y1))
    piece("m", (X0 + l, Y0 + t, X1 - r, Y1 - b))


def contact_sheet(frames, icons, logo_icon):
    by_name = {f.name: f for f in frames}
    icons_by_name = {i.name: i for i in icons}
    # Drawn on a tall sheet, cut to what was used at the end.
    sheet = Image(1040, 1600)
    draw_frame(sheet, by_name["desktopframe"], (0, 0, sheet.width, sheet.height))
    label = hex_colour("E8DDBF")

    # Each frame as drawn at a larger size, with its picture at 1:1 beside it and its name below.
    draw_label(sheet, 16, 12, "frames, drawn at a larger size and at 1:1", label)
    x, y = 16, 32
    for frame in frames:
        if frame.name == "desktopframe":
            continue
        cell_w = 240
        if x + cell_w > sheet.width:
            x, y = 16, y + 130
        big = (x, y, x + 150, y + 96)
        if frame.name in ("scrollbartrack", "scrollbarthumb", "scrollbarthumb_pressed"):
            big = (x + 60, y, x + 72, y + 96)
        elif frame.name in ("tabframe", "tabframe_active"):
            big = (x, y + 60, x + 120, y + 88)
        elif frame.name in ("progressframe", "progressfill", "rowhighlight", "fieldframe", "fieldframe_focus",
                            "buttonframe", "buttonframe_pressed", "buttonframe_hover"):
            big = (x, y + 30, x + 150, y + 56)
        if frame.name not in ("windowframe", "panelframe"):
            draw_frame(sheet, by_name["windowframe"], (x - 6, y - 6, x + 156, y + 102))
        draw_frame(sheet, frame, big)
        sheet.blit(frame.image, x + 162, y)
        draw_label(sheet, x, y + 106, frame.name, label)
        x += cell_w

    # Icons at 1:1 and twice the size on parchment, in rows as high as their tallest picture.
    y += 130
    draw_label(sheet, 16, y, "icons at 1:1 and 2:1", label)
    y += 18
    rows, row, row_w = [], [], 0
    for icon in icons + [logo_icon]:
        cell_w = max(icon.image.width * 3 + 24, len(icon.name) * 6 + 20)
        if row and row_w + cell_w > sheet.width - 60:
            rows.append(row)
            row, row_w = [], 0
        row.append((icon, cell_w))
        row_w += cell_w
    rows.append(row)
    heights = [max(max(icon.image.height * 2, 36) + 26 for icon, _ in r) for r in rows]
    panel = (10, y, sheet.width - 10, y + sum(heights) + 40)
    draw_frame(sheet, by_name["windowframe"], panel)
    row_y = y + 24
    for r, height in zip(rows, heights):
        x = 34
        for icon, cell_w in r:
            sheet.blit(icon.image, x, row_y)
            sheet.blit(icon.image.scaled(2), x + icon.image.width + 8, row_y)
            draw_label(sheet, x, row_y + height - 18, icon.name, INK)
            x += cell_w
        row_y += height

    # The pieces together, as a small dialog on the desktop.
    y = panel[3] + 16
    draw_label(sheet, 16, y, "together", label)
    y += 18
    sidebar = (sheet.width - 70, y, sheet.width - 16, y + 300)
    draw_frame(sheet, by_name["panelframe"], sidebar)
    for k, name in enumerate(("sidebar_characters", "sidebar_notes", "sidebar_items", "sidebar_dice",
                              "sidebar_maps")):
        bx, by = sidebar[0] + 7, sidebar[1] + 12 + k * 56
        button = by_name["buttonframe_hover" if k == 1 else "buttonframe"]
        draw_frame(sheet, button, (bx, by, bx + 40, by + 40))
        sheet.blit(icons_by_name[name].image, bx + 4, by + 4)
    window = (16, y, 520, y + 300)
    draw_frame(sheet, by_name["windowframe"], window)
    wx, wy = window[0], window[1]
    sheet.blit(icons_by_name["button_minimize"].image, window[2] - 58, wy + 12)
    sheet.blit(icons_by_name["button_close"].image, window[2] - 36, wy + 12)
    for k, name in enumerate(("tabframe_active", "tabframe", "tabframe")):
        tx = wx + 24 + k * 92
        draw_frame(sheet, by_name[name], (tx, wy + 18, tx + 88, wy + 42 + (2 if k == 0 else 0)))
    draw_frame(sheet, by_name["groupframe"], (wx + 22, wy + 50, wx + 280, wy + 200))
    sheet.blit(portrait_placeholder_image(icons_by_name), wx + 34, wy + 62)
    draw_frame(sheet, by_name["fieldframe_focus"], (wx + 110, wy + 64, wx + 268, wy + 86))
    draw_frame(sheet, by_name["fieldframe"], (wx + 110, wy + 94, wx + 268, wy + 116))
    draw_frame(sheet, by_name["fieldframe"], (wx + 110, wy + 124, wx + 168, wy + 146))
    sheet.blit(icons_by_name["checkbox_on"].image, wx + 36, wy + 160)
    sheet.blit(icons_by_name["checkbox_off"].image, wx + 56, wy + 160)
    sheet.blit(icons_by_name["radio_on"].image, wx + 110, wy + 160)
    sheet.blit(icons_by_name["radio_off"].image, wx + 130, wy + 160)
    draw_frame(sheet, by_name["groupframe"], (wx + 292, wy + 50, wx + 480, wy + 200))
    for k in range(6):
        if k == 2:
            row = (wx + 298, wy + 58 + k * 22, wx + 462, wy + 78 + k * 22)
            draw_frame(sheet, by_name["rowhighlight"], row)
        draw_frame(sheet, by_name["fieldframe"], (wx + 304, wy + 62 + k * 22, wx + 316, wy + 74 + k * 22))
    draw_frame(sheet, by_name["scrollbartrack"], (wx + 464, wy + 56, wx + 476, wy + 194))
    draw_frame(sheet, by_name["scrollbarthumb"], (wx + 464, wy + 84, wx + 476, wy + 124))
    sheet.blit(icons_by_name["arrow_up"].image, wx + 462, wy + 40)
    sheet.blit(icons_by_name["arrow_down"].image, wx + 462, wy + 196)
    draw_frame(sheet, by_name["progressframe"], (wx + 22, wy + 214, wx + 480, wy + 230))
    draw_frame(sheet, by_name["progressfill"], (wx + 22, wy + 214, wx + 320, wy + 230))
    for k, name in enumerate(("buttonframe", "buttonframe_hover", "buttonframe_pressed")):
        bx = wx + 190 + k * 100
        draw_frame(sheet, by_name[name], (bx, wy + 246, bx + 90, wy + 272))
    sheet.blit(icons_by_name["window_resize"].image, window[2] - 22, window[3] - 22)
    draw_frame(sheet, by_name["tooltipframe"], (wx + 560, wy + 60, wx + 760, wy + 90))
    sheet.blit(logo_icon.image, wx + 560, wy + 120)
    used = Image(sheet.width, max(window[3], sidebar[3]) + 16)
    used.blit(sheet, 0, 0)
    return used


def portrait_placeholder_image(icons_by_name):
    return icons_by_name["portrait_placeholder"].image


# ---------------------------------------------------------------------------------------------------------

def write(path, image):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    data = image.png()
    # Leave an unchanged file alone, so that what depends on it is not rebuilt.
    if os.path.exists(path):
        with open(path, "rb") as old:
            if old.read() == data:
                return
    with open(path, "wb") as out:
        out.write(data)


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    out = argv[1]
    frames = all_frames()
    icons = all_icons()
    logo_icon = logo()
    for frame in frames:
        write(os.path.join(out, "graphics", "frames", frame.name + ".png"), frame.image)
    for icon in icons:
        write(os.path.join(out, "graphics", "icons", icon.name + ".png"), icon.image)
    write(os.path.join(out, "logo.png"), logo_icon.image)
    if len(argv) == 3:
        write(argv[2], contact_sheet(frames, icons, logo_icon))
    # Written last and always, so the build can take it as the mark that the pictures are up to date; the
    # tests compare the definition files with it.
    lines = ["frame %s %d,%d,%d,%d\n" % ((f.name,) + f.offset) for f in frames]
    lines += ["icon %s %dx%d\n" % (i.name, i.image.width, i.image.height) for i in icons]
    with open(os.path.join(out, "manifest.txt"), "w") as manifest:
        manifest.writelines(lines)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
