#!/usr/bin/env python3
"""Draws the launcher window's two images and writes them beside this script.

art.png            480 x 280 pixel art: a dusk landscape with a moon, stars, far mountains, a
                   castle on a hill with lit windows, pine woods and a lake. The window scales it
                   by whole factors, so every pixel stays crisp.
launcher_logo.png  314 x 130 (the window's large logo area at 96 DPI): the word "Quillmere" in
                   chunky gold letters from the pixel glyphs below, with an outline, a shadow, a
                   flourish and sparkles, on a transparent ground.

Everything is drawn from code with the standard library only (zlib + struct write the PNGs);
no outside art or font is used. Run it again after changing the drawing:
    python3 resources/assets/make_assets.py
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


# --- PNG writing --------------------------------------------------------------------------

def write_png(path, width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples, top row first."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter type None
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


# --- helpers ------------------------------------------------------------------------------

class Rng:
    """A small linear congruential generator: the same picture on every Python version."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return self.state / 0x80000000


BAYER4 = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]


def hex_rgb(value):
    return ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)


def mix(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def dithered_ramp(stops, t, x, y, levels=6):
    """A colour from a ramp of (position, colour) stops, quantised into `levels` bands per
    segment with an ordered dither between bands: the banded skies of pixel art."""
    t = min(max(t, 0.0), 1.0)
    for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
        if t <= p1:
            local = (t - p0) / (p1 - p0) if p1 > p0 else 0.0
            scaled = local * levels
            band = int(scaled)
            frac = scaled - band
            if frac > (BAYER4[y % 4][x % 4] + 0.5) / 16:
                band += 1
            return mix(c0, c1, min(band, levels) / levels)
    return stops[-1][1]


# --- the landscape ------------------------------------------------------------------------

ART_W, ART_H = 480, 280

SKY = [
    (0.00, hex_rgb(0x0E0716)),
    (0.35, hex_rgb(0x2A0F2C)),
    (0.62, hex_rgb(0x6A1F34)),
    (0.80, hex_rgb(0xB8472E)),
    (1.00, hex_rgb(0xF0A04A)),
]
MOON = (hex_rgb(0xF2E4CF), hex_rgb(0xC9B8A8))
FAR_MOUNTAIN = hex_rgb(0x3A1838)
FAR_SNOW = hex_rgb(0x7A4A62)
MID_HILL = hex_rgb(0x24102A)
CASTLE = hex_rgb(0x170A1C)
CASTLE_EDGE = hex_rgb(0x3E1C3A)
WINDOW_LIGHT = (hex_rgb(0xFFE36B), hex_rgb(0xECA834))
NEAR_HILL = hex_rgb(0x140914)
PINE = hex_rgb(0x0C050C)
WATER = [(0.0, hex_rgb(0x8A3A34)), (0.5, hex_rgb(0x3A1430)), (1.0, hex_rgb(0x140914))]

HORIZON = 178  # where the lake begins


def far_ridge(x):
    return (128 - 26 * math.sin(x * 0.021 + 0.6) - 14 * math.sin(x * 0.057 + 2.0)
            - 6 * math.sin(x * 0.13 + 1.1))


def mid_ridge(x):
    # A broad hill that rises under the castle on the right.
    hill = 34 * math.exp(-((x - 372) / 70.0) ** 2)
    return 166 - hill - 8 * math.sin(x * 0.031 + 0.3) - 3 * math.sin(x * 0.11)


def near_ridge(x):
    return 214 - 12 * math.sin(x * 0.018 + 2.4) - 5 * math.sin(x * 0.07 + 0.5)


def castle_shape():
    """Filled cells of the castle: {(x, y)}; plus lit windows and the flag."""
    solid = set()
    windows = set()

    def block(x0, y0, x1, y1):
        for yy in range(y0, y1):
            for xx in range(x0, x1):
                solid.add((xx, yy))

    def crenels(x0, x1, y):
        for xx in range(x0, x1, 4):
            block(xx, y - 3, min(xx + 2, x1), y)

    base = 140
    block(340, 112, 404, base)  # curtain wall
    crenels(340, 404, 112)
    block(330, 92, 346, base)  # left tower
    crenels(330, 346, 92)
    block(398, 96, 414, base)  # right tower
    crenels(398, 414, 96)
    block(360, 72, 384, base)  # keep
    crenels(360, 384, 72)
    block(368, 52, 376, 72)  # the keep's turret
    for yy in range(40, 52):  # its pointed roof
        half = (yy - 40) // 3
        block(372 - half - 1, yy, 372 + half + 1, yy + 1)
    for wx, wy in [(336, 100), (336, 112), (404, 104), (404, 118), (366, 82), (376, 82),
                   (371, 60), (350, 120), (390, 120)]:
        windows.add((wx, wy))
        windows.add((wx, wy + 1))
        windows.add((wx + 1, wy))
        windows.add((wx + 1, wy + 1))
    gate = {(xx, yy) for xx in range(368, 376) for yy in range(126, base)
            if (xx - 371.5) ** 2 + (yy - 130) ** 2 <= 20 or yy >= 130}
    flag = {(373 + i, 33 + j) for i in range(7) for j in range(3) if j < 3 - i // 3}
    pole = {(372, yy) for yy in range(32, 40)}
    return solid - gate, windows, gate, flag, pole


def draw_art():
    rng = Rng(20261215)
    img = [[(0, 0, 0, 255)] * ART_W for _ in range(ART_H)]

    def put(x, y, colour):
        if 0 <= x < ART_W and 0 <= y < ART_H:
            img[y][x] = colour + (255,)

    # Sky.
    for y in range(HORIZON):
        for x in range(ART_W):
            put(x, y, dithered_ramp(SKY, y / HORIZON, x, y))

    # Stars: scattered single pixels, brighter ones with a cross.
    for _ in range(150):
        x = int(rng.next() * ART_W)
        y = int(rng.next() * 110)
        bright = rng.next()
        base = img[y][x][:3]
        fade = 1.0 - y / 130.0
        put(x, y, mix(base, hex_rgb(0xFFF4D8), (0.45 + 0.55 * bright) * fade))
        if bright > 0.9 and y > 2:
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                put(x + dx, y + dy, mix(img[y + dy][x + dx][:3], hex_rgb(0xFFE9B0), 0.45 * fade))

    # The moon: a crescent with a soft, dithered halo.
    mx, my, mr = 112, 46, 15
    for y in range(my - 34, my + 35):
        for x in range(mx - 34, mx + 35):
            d = math.hypot(x - mx, y - my)
            if d <= mr:
                if math.hypot(x - (mx + 7), y - (my - 4)) > mr - 1:
                    shade = MOON[0] if (x - mx) + (y - my) < 4 else MOON[1]
                    put(x, y, shade)
            elif d < 34 and 0 <= y < ART_H:
                glow = (1 - (d - mr) / (34 - mr)) ** 2 * 0.35
                if glow > (BAYER4[y % 4][x % 4] + 0.5) / 16 * 0.35:
                    put(x, y, mix(img[y][x][:3], hex_rgb(0xC9A0B0), glow))

    # Far mountains with light on the peaks.
    for x in range(ART_W):
        top = int(far_ridge(x))
        for y in range(max(0, top), HORIZON):
            snowy = y < top + 3 and top < 112
            put(x, y, FAR_SNOW if snowy else FAR_MOUNTAIN)

    # Mid hills and the castle on them.
    solid, windows, gate, flag, pole = castle_shape()
    for x in range(ART_W):
        top = int(mid_ridge(x))
        for y in range(max(0, top), HORIZON):
            put(x, y, MID_HILL)
    for (x, y) in solid:
        put(x, y, CASTLE)
    for (x, y) in solid:
        # A rim of dusk light on the left-facing edges.
        if (x - 1, y) not in solid and (x, y) not in windows:
            put(x, y, CASTLE_EDGE)
    for (x, y) in windows:
        put(x, y, WINDOW_LIGHT[(x + y) % 2])
    for (x, y) in gate:
        put(x, y, hex_rgb(0x6A2A1A) if y > 133 else hex_rgb(0x2A0F14))
    for (x, y) in pole:
        put(x, y, CASTLE_EDGE)
    for (x, y) in flag:
        put(x, y, hex_rgb(0xDE4638))

    # The lake below the horizon, with the sky's glow and the castle's lights in ripples.
    for y in range(HORIZON, ART_H):
        for x in range(ART_W):
            t = (y - HORIZON) / (ART_H - HORIZON)
            put(x, y, dithered_ramp(WATER, t, x, y, levels=4))
    for (wx, wy) in windows:
        for k in range(3):
            ry = HORIZON + (HORIZON - wy) // 3 + k * 3
            rx = wx + (k % 2) * 2 - 1
            if ry < ART_H:
                put(rx, ry, WINDOW_LIGHT[1])
                put(rx + 1, ry, WINDOW_LIGHT[1])
    for k in range(10):  # the moon's path on the water
        ry = HORIZON + 4 + k * 4
        half = 6 - k // 2
        for x in range(mx - half, mx + half):
            if (x + k) % 3:
                put(x, ry, mix(img[ry][x][:3], MOON[0], 0.55))

    # Near hills with pine woods, the darkest layer.
    for x in range(ART_W):
        top = int(near_ridge(x))
        for y in range(max(0, top), ART_H):
            put(x, y, NEAR_HILL)
    x = 2
    while x < ART_W:
        h = 10 + int(rng.next() * 16)
        base = int(near_ridge(x)) + 2
        for yy in range(h):
            half = (yy * 5) // h + (1 if yy % 4 == 3 else 0)
            for xx in range(x - half, x + half + 1):
                put(xx, base - h + yy, PINE)
        put(x, base, PINE)
        put(x, base + 1, PINE)
        x += 5 + int(rng.next() * 9)

    return [[p for p in row] for row in img]


# --- the logo -----------------------------------------------------------------------------

# Glyphs on a grid: rows 0-7 stand on the baseline, row 8 hangs below it. Strokes are two
# cells wide. Only the letters of the word are drawn.
GLYPHS = {
    "Q": [".#####.",
          "##...##",
          "##...##",
          "##...##",
          "##...##",
          "##.#.##",
          "##..###",
          ".#####.",
          "....###"],
    "u": ["", "",
          "##..##",
          "##..##",
          "##..##",
          "##..##",
          "##.###",
          ".##.##"],
    "i": ["##", "", "##", "##", "##", "##", "##", "##"],
    "l": ["##", "##", "##", "##", "##", "##", "##", "##"],
    "m": ["", "",
          "###.##.",
          "#######",
          "##.#.##",
          "##.#.##",
          "##.#.##",
          "##.#.##"],
    "e": ["", "",
          ".####.",
          "##..##",
          "######",
          "##....",
          "##..##",
          ".####."],
    "r": ["", "",
          "##.##",
          "####.",
          "##...",
          "##...",
          "##...",
          "##..."],
}

LOGO_W, LOGO_H = 314, 130
CELL_W, CELL_H = 5, 6  # slightly tall cells: a taller word in the same width
GOLD_RAMP = [hex_rgb(0xFFF1A8), hex_rgb(0xFFE36B), hex_rgb(0xF2B640), hex_rgb(0xE0872A),
             hex_rgb(0xC8621A)]
OUTLINE = hex_rgb(0x2A0C0A)
SHADOW = (8, 3, 6, 170)


def word_cells(word):
    cells = set()
    x = 0
    for letter in word:
        glyph = GLYPHS[letter]
        width = max(len(row) for row in glyph)
        for y, row in enumerate(glyph):
            for i, ch in enumerate(row):
                if ch == "#":
                    cells.add((x + i, y))
        x += width + 1
    return cells, x - 1


def draw_logo():
    img = [[(0, 0, 0, 0)] * LOGO_W for _ in range(LOGO_H)]

    def blend(x, y, colour, alpha=255):
        if not (0 <= x < LOGO_W and 0 <= y < LOGO_H):
            return
        r, g, b, a = img[y][x]
        fa = alpha / 255.0
        out_a = fa + a / 255.0 * (1 - fa)
        if out_a <= 0:
            return
        mixed = tuple(int(round((c * fa + o * (a / 255.0) * (1 - fa)) / out_a))
                      for c, o in zip(colour, (r, g, b)))
        img[y][x] = mixed + (int(round(out_a * 255)),)

    cells, width_cells = word_cells("Quillmere")
    rows = 9
    outlined = set()
    for (cx, cy) in cells:
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                outlined.add((cx + dx, cy + dy))
    ox = (LOGO_W - (width_cells + 2) * CELL_W) // 2 + CELL_W
    oy = 22 + CELL_H

    def fill_cell(cx, cy, colour, alpha=255, dx=0, dy=0):
        for y in range(CELL_H):
            for x in range(CELL_W):
                blend(ox + cx * CELL_W + x + dx, oy + cy * CELL_H + y + dy, colour, alpha)

    # Shadow, outline, then the letters with a banded gold ramp and a bevel of light.
    for (cx, cy) in outlined:
        fill_cell(cx, cy, SHADOW[:3], SHADOW[3], dx=3, dy=4)
    for (cx, cy) in outlined:
        fill_cell(cx, cy, OUTLINE)
    for (cx, cy) in cells:
        band = min(len(GOLD_RAMP) - 1, max(0, (cy * len(GOLD_RAMP)) // rows))
        fill_cell(cx, cy, GOLD_RAMP[band])
        if (cx, cy - 1) not in cells:  # top edges catch the light
            for x in range(CELL_W):
                blend(ox + cx * CELL_W + x, oy + cy * CELL_H, hex_rgb(0xFFFBE0))
        if (cx, cy + 1) not in cells:  # bottom edges darken
            for x in range(CELL_W):
                blend(ox + cx * CELL_W + x, oy + cy * CELL_H + CELL_H - 1, hex_rgb(0xA04814))

    # The flourish: a tapering gold line with a diamond at its middle, under the word.
    fy = oy + (rows + 1) * CELL_H + 8
    left, right = ox - 2, ox + width_cells * CELL_W + 2
    mid = (left + right) // 2
    for x in range(left, right):
        taper = 1 - abs(x - mid) / ((right - left) / 2)
        thick = 1 if taper < 0.5 else 2
        for t in range(thick):
            blend(x, fy + t, GOLD_RAMP[2 if t else 1], int(120 + 135 * taper))
        blend(x, fy + thick, OUTLINE, int(200 * taper))
    for dy in range(-6, 7):
        half = 6 - abs(dy)
        for dx in range(-half, half + 1):
            colour = GOLD_RAMP[0] if dy < 0 else GOLD_RAMP[3]
            blend(mid + dx, fy + dy, OUTLINE if abs(dx) == half else colour)

    # Sparkles: four-pointed stars beside the word.
    def sparkle(x, y, size):
        for k in range(-size, size + 1):
            a = int(255 * (1 - abs(k) / (size + 1)))
            blend(x + k, y, hex_rgb(0xFFF4C8), a)
            blend(x, y + k, hex_rgb(0xFFF4C8), a)
        blend(x, y, (255, 255, 255))

    sparkle(ox - 12, oy + 2, 5)
    sparkle(ox + width_cells * CELL_W + 11, oy + 5 * CELL_H, 4)
    sparkle(ox + 17 * CELL_W, oy - 9, 3)
    return img


def main():
    write_png(os.path.join(HERE, "art.png"), ART_W, ART_H, draw_art())
    write_png(os.path.join(HERE, "launcher_logo.png"), LOGO_W, LOGO_H, draw_logo())


if __name__ == "__main__":
    main()
