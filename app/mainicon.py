#!/usr/bin/env python3
"""Writes mainicon.xpm, the program's 32 x 32, 16-colour icon: a landscape picture whose left
half is smooth and whose right half is broken into coarse blocks, as a low quality shows it."""
import os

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


def main():
    rows = ["".join(pixel(x, y) for x in range(32)) for y in range(32)]
    used = sorted({c for row in rows for c in row})
    lines = ["/* XPM */", "static const char* const MAINICON[] = {",
             f'"32 32 {len(used)} 1",']
    lines += [f'"{c} c {PALETTE[c]}",' for c in used]
    lines += [f'"{row}",' for row in rows]
    lines[-1] = lines[-1].rstrip(",")
    lines.append("};")
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mainicon.xpm")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
