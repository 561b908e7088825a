#!/usr/bin/env python3
"""Writes mainicon.xpm, the program's 32 x 32, 16-colour icon: a landscape picture whose left
half is smooth and whose right half is broken into coarse blocks, as a low quality shows it.

It also writes the icons the desktop shows, into ../desktop/icons/: the same 32 x 32 pixels as a
PNG, and a 256 x 256 PNG of the same scene drawn smooth, where the left half keeps its curves at
that size and the right half keeps its blocks."""
import os
import struct
import zlib

# The 16 colours of the classic 4-bit palette.
PALETTE = {
    ".": "None", "k": "#000000", "r": "#800000", "g": "#008000", "y": "#808000",
    "b": "#000080", "m": "#800080", "c": "#008080", "s": "#C0C0C0", "d": "#808080",
    "R": "#FF0000", "G": "#00FF00", "Y": "#FFFF00", "B": "#0000FF", "M": "#FF00FF",
    "C": "#00FFFF", "w": "#FFFFFF",
}


def scene(x, y):
    """The picture inside the frame, in the palette's letters."""
    if (x - 15) ** 2 + (y - 9) ** 2 <= 12:
        return "Y"                      # sun
    hill = 19 + int(3 * ((x - 14) / 14.0) ** 2)
    if y >= hill:
        return "g" if y > hill + 3 else "G"
    return "C" if y < 11 else "w"       # sky, haze at the horizon


def pixel(x, y):
    if not (1 <= x <= 30 and 3 <= y <= 28):
        return "."
    if x in (1, 30) or y in (3, 28):
        return "k"                      # outer frame
    if x == 16:
        return "d"                      # the split between source and preview
    if x > 16:
        # Coarse blocks: every 4 x 4 block takes the colour of its top-left pixel.
        bx = 17 + (x - 17) // 4 * 4
        by = 4 + (y - 4) // 4 * 4
        return scene(bx, by)
    return scene(x, y)


def smooth_pixel(u, v):
    """The picture at a point (u, v) in units of the small icon's pixels (pixel x spans x to
    x + 1): the frame, the split and the blocks as in pixel(), the left half without steps."""
    if not (1 <= u < 31 and 3 <= v < 29):
        return "."
    if u < 2 or u >= 30 or v < 4 or v >= 28:
        return "k"
    if 16 <= u < 17:
        return "d"
    if u >= 17:
        return pixel(int(u), int(v))
    x, y = u - 0.5, v - 0.5               # pixel() looks at pixel centres
    if (x - 15) ** 2 + (y - 9) ** 2 <= 12:
        return "Y"
    hill = 19 + 3 * ((x - 14) / 14.0) ** 2
    if y >= hill - 0.5:
        return "g" if y >= hill + 3.5 else "G"
    return "C" if y < 10.5 else "w"


def write_xpm(rows, out):
    used = sorted({c for row in rows for c in row})
    lines = ["/* XPM */", "static const char* const MAINICON[] = {",
             f'"32 32 {len(used)} 1",']
    lines += [f'"{c} c {PALETTE[c]}",' for c in used]
    lines += [f'"{row}",' for row in rows]
    lines[-1] = lines[-1].rstrip(",")
    lines.append("};")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


def rgba(letter):
    colour = PALETTE[letter]
    if colour == "None":
        return (0, 0, 0, 0)
    return tuple(bytes.fromhex(colour[1:])) + (255,)


def write_png(size, colour_at, out):
    """An 8-bit RGBA PNG; colour_at(x, y) gives each pixel (no library needed for so small a
    file)."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + b"".join(bytes(colour_at(x, y)) for x in range(size))
                   for y in range(size))
    with open(out, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def smooth_colour(size, samples=4):
    """colour_at for a smooth picture of the given size: samples x samples points per pixel,
    averaged with their alpha, so edges are soft."""
    def colour_at(x, y):
        total = [0, 0, 0, 0]
        for j in range(samples):
            for i in range(samples):
                u = (x + (i + 0.5) / samples) * 32 / size
                v = (y + (j + 0.5) / samples) * 32 / size
                r, g, b, a = rgba(smooth_pixel(u, v))
                total = [total[0] + r * a, total[1] + g * a, total[2] + b * a, total[3] + a]
        alpha = total[3]
        if alpha == 0:
            return (0, 0, 0, 0)
        return (round(total[0] / alpha), round(total[1] / alpha), round(total[2] / alpha),
                round(alpha / samples ** 2))
    return colour_at


def main():
    rows = ["".join(pixel(x, y) for x in range(32)) for y in range(32)]
    here = os.path.dirname(os.path.abspath(__file__))
    write_xpm(rows, os.path.join(here, "mainicon.xpm"))
    icons = os.path.join(here, "..", "..", "desktop", "icons")
    os.makedirs(icons, exist_ok=True)
    write_png(32, lambda x, y: rgba(rows[y][x]), os.path.join(icons, "32x32.png"))
    write_png(256, smooth_colour(256), os.path.join(icons, "256x256.png"))


if __name__ == "__main__":
    main()
