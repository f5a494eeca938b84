#!/usr/bin/env python3
"""Draws the Quillmere application icon and writes resources/quillmere.ico.

The icon is drawn from geometry alone (no outside art): a dark rounded square carrying a gold
ring with a slanted quill stroke, the letter Q of the game. It is written as 32-bit images of
32x32 and 16x16 pixels, each edge pixel sampled 4x4 times for smooth edges.
Run it again after changing the drawing: python3 resources/make_icon.py

With --hicolor FOLDER it writes the same drawing as PNG files into an icon theme tree instead,
FOLDER/hicolor/<n>x<n>/apps/quillmere.png for each size the Linux package installs; the build
runs it that way, so those files are never kept in the repository.
"""

import argparse
import math
import os
import struct
import zlib

BACKGROUND = (0x1A, 0x1F, 0x2B)
RIM = (0x2E, 0x36, 0x4A)
GOLD = (0xE3, 0xB5, 0x5B)
SAMPLES = 4


def inside_rounded_square(x, y, inset, radius):
    lo, hi = inset, 1.0 - inset
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return lo <= x <= hi and lo <= y <= hi and (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def distance_to_segment(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def colour_at(x, y):
    """Colour and coverage of one sample point, in units of the icon's side."""
    if not inside_rounded_square(x, y, 0.02, 0.2):
        return None
    ring = abs(math.hypot(x - 0.47, y - 0.46) - 0.25) <= 0.075
    quill = distance_to_segment(x, y, 0.56, 0.58, 0.84, 0.86) <= 0.065
    if ring or quill:
        return GOLD
    if not inside_rounded_square(x, y, 0.07, 0.16):
        return RIM
    return BACKGROUND


def render(size):
    """Rows of (b, g, r, a) from the bottom row up, as a bitmap icon stores them."""
    rows = []
    for row in range(size - 1, -1, -1):
        pixels = []
        for column in range(size):
            total = [0, 0, 0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour = colour_at((column + (sx + 0.5) / SAMPLES) / size,
                                       (row + (sy + 0.5) / SAMPLES) / size)
                    if colour is not None:
                        covered += 1
                        for i in range(3):
                            total[i] += colour[i]
            if covered == 0:
                pixels.append((0, 0, 0, 0))
            else:
                r, g, b = (round(c / covered) for c in total)
                pixels.append((b, g, r, round(255 * covered / (SAMPLES * SAMPLES))))
        rows.append(pixels)
    return rows


def icon_image(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes(p) for row in render(size) for p in row)
    mask_row = ((size + 31) // 32) * 4  # the 1-bit mask is unused (alpha decides) but required
    return header + colour + bytes(mask_row * size)


# The sizes of the Linux icon theme tree; desktops pick the nearest for menus, docks and Alt-Tab.
THEME_SIZES = [32, 48, 64, 128, 256]


def png_image(size):
    """A PNG file of the icon: 8-bit RGBA, straight (not premultiplied) alpha, rows top-down."""
    raw = b""
    for row in reversed(render(size)):
        raw += b"\x00" + b"".join(bytes((r, g, b, a)) for b, g, r, a in row)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def write_theme(folder):
    for size in THEME_SIZES:
        apps = os.path.join(folder, "hicolor", f"{size}x{size}", "apps")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "quillmere.png"), "wb") as f:
            f.write(png_image(size))


def write_ico():
    sizes = [32, 16]
    images = [icon_image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    out += b"".join(images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "quillmere.ico")
    with open(path, "wb") as f:
        f.write(out)


def main():
    parser = argparse.ArgumentParser(description="Draws the Quillmere application icon.")
    parser.add_argument("--hicolor", metavar="FOLDER",
                        help="write PNG files of an icon theme tree below FOLDER instead of the .ico")
    arguments = parser.parse_args()
    if arguments.hicolor:
        write_theme(arguments.hicolor)
    else:
        write_ico()


if __name__ == "__main__":
    main()
