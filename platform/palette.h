// Logical palettes with the semantics of the Windows calls the picture code is written against:
// handles made from a LOGPALETTE, entries read back, copies, deletion, and a halftone palette.
// A handle is owned by exactly one holder, a TPaletteHandle, which deletes it once.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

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
// Only TPaletteHandle calls it in the program: every handle the program keeps has such an owner.
bool DeleteObject(HPALETTE palette);
// The system's halftone palette: 256 entries, a 6x6x6 colour cube followed by 40 greys.
HPALETTE CreateHalftonePalette();

// Number of palette handles alive now (for leak checks in tests).
int LivePaletteCount();
bool IsLivePalette(HPALETTE palette);

// The one owner of a palette handle: deletes it when replaced or destroyed. Move-only, so a
// handle never has two owners; Copy makes a new handle with the same entries.
class TPaletteHandle {
public:
    TPaletteHandle() = default;
    explicit TPaletteHandle(HPALETTE palette) : palette_(palette) {}  // takes ownership
    ~TPaletteHandle() { Reset(); }
    TPaletteHandle(TPaletteHandle&& other) noexcept : palette_(other.Release()) {}
    TPaletteHandle& operator=(TPaletteHandle&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    TPaletteHandle(const TPaletteHandle&) = delete;
    TPaletteHandle& operator=(const TPaletteHandle&) = delete;

    HPALETTE Get() const { return palette_; }
    explicit operator bool() const { return palette_ != nullptr; }
    // Deletes the held handle (unless it is palette itself) and takes ownership of palette.
    void Reset(HPALETTE palette = nullptr) noexcept;
    // Gives the handle up without deleting it; the caller owns it from then on.
    HPALETTE Release() noexcept { return std::exchange(palette_, nullptr); }
    TPaletteHandle Copy() const { return TPaletteHandle(CopyPalette(palette_)); }

private:
    HPALETTE palette_ = nullptr;
};
