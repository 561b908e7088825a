// Logical palettes with the semantics of the Windows calls the picture code is written against:
// handles made from a LOGPALETTE, entries read back, copies, deletion, and a halftone palette.
// A handle is owned by exactly one holder, which deletes it once.
#pragma once

#include <cstdint>
#include <span>

struct PALETTEENTRY {
    uint8_t peRed;
    uint8_t peGreen;
    uint8_t peBlue;
    uint8_t peFlags;
};

// A logical palette with room for 256 entries, the most a picture palette ever has.
struct LOGPALETTE {
    uint16_t palVersion;
    uint16_t palNumEntries;
    PALETTEENTRY palPalEntry[256];
};

struct PaletteObject;
using HPALETTE = PaletteObject*;  // 0 (nullptr) is no palette

// New palette of palNumEntries entries (at most 256 from a LOGPALETTE).
HPALETTE CreatePalette(const LOGPALETTE& logPalette);
// New palette of any number of entries up to 65535 (used where more than 256 are needed).
HPALETTE CreatePaletteFromEntries(std::span<const PALETTEENTRY> entries);
// Copies entries [start, start + count) into out; returns how many were copied.
// With out == nullptr returns the palette's number of entries.
unsigned GetPaletteEntries(HPALETTE palette, unsigned start, unsigned count, PALETTEENTRY* out);
// New handle with the same entries; none (0) for none or for a palette without entries.
HPALETTE CopyPalette(HPALETTE palette);
// Frees the handle. Returns false for 0 or a handle that is not alive (nothing happens then).
bool DeleteObject(HPALETTE palette);
// The system's halftone palette: 256 entries, a 6x6x6 colour cube followed by 40 greys.
HPALETTE CreateHalftonePalette();

// Number of palette handles alive now (for leak checks in tests).
int LivePaletteCount();
bool IsLivePalette(HPALETTE palette);
