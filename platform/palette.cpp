/*
 * Keeps each palette as a heap object whose pointer is its handle, and records the live handles in
 * one mutex-guarded set. Creation of every kind ends in CreatePaletteFromEntries, which registers
 * the pointer. Reading and copying look the handle up there first, so a null or unregistered one
 * yields zero or null without being dereferenced.
 */
#include "platform/palette.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <vector>

struct PaletteObject {
    std::vector<PALETTEENTRY> entries;
};

namespace {
std::unordered_set<HPALETTE>& Live()
{
    static std::unordered_set<HPALETTE> live;
    return live;
}
// Pictures are made and dropped on several threads at once (the quality analysis), each with
// palettes of its own: the registry of live handles is guarded. A handle's entries need no
// guard, as only its one owner uses it.
std::mutex& LiveLock()
{
    static std::mutex lock;
    return lock;
}
}  // namespace

HPALETTE CreatePaletteFromEntries(std::span<const PALETTEENTRY> entries)
{
    auto* p = new PaletteObject{
        {entries.begin(), entries.begin() + std::min<size_t>(entries.size(), 65535)}};
    std::lock_guard<std::mutex> guard(LiveLock());
    Live().insert(p);
    return p;
}

HPALETTE CreatePalette(const LOGPALETTE& logPalette)
{
    // Clamped to the array's size: a palNumEntries of 300 takes 256 entries and never reads past
    // palPalEntry.
    const size_t n = std::min<size_t>(logPalette.palNumEntries, 256);
    return CreatePaletteFromEntries({logPalette.palPalEntry, n});
}

unsigned GetPaletteEntries(HPALETTE palette, unsigned start, unsigned count, PALETTEENTRY* out)
{
    if (!IsLivePalette(palette))
        return 0;
    const auto size = static_cast<unsigned>(palette->entries.size());
    if (!out)
        return size;
    if (start >= size)
        return 0;
    // The subtraction cannot wrap, as start is below size here. With 256 entries, start 250 and
    // count 10 give 6.
    const unsigned n = std::min(count, size - start);
    std::copy_n(palette->entries.begin() + start, n, out);
    return n;
}

HPALETTE CopyPalette(HPALETTE palette)
{
    if (!IsLivePalette(palette) || palette->entries.empty())
        return nullptr;
    return CreatePaletteFromEntries(palette->entries);
}

bool DeleteObject(HPALETTE palette)
{
    if (!palette)
        return false;
    {
        std::lock_guard<std::mutex> guard(LiveLock());
        // The erase is both check and claim: of two calls with one handle, only one sees it
        // removed and goes on to delete.
        if (Live().erase(palette) == 0)
            return false;
    }
    delete palette;
    return true;
}

void TPaletteHandle::Reset(HPALETTE palette) noexcept
{
    // Without this, resetting to the handle already held would free it and keep the dangling
    // pointer.
    if (palette == palette_)
        return;
    DeleteObject(std::exchange(palette_, palette));
}

HPALETTE CreateHalftonePalette()
{
    std::vector<PALETTEENTRY> e;
    e.reserve(256);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                e.push_back({uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51), 0});
    // These greys fall between the cube's black and white: i = 0 gives 6, i = 39 gives 248.
    for (int i = 0; i < 40; ++i) {
        const auto v = uint8_t((i + 1) * 255 / 41);
        e.push_back({v, v, v, 0});
    }
    return CreatePaletteFromEntries(e);
}

int LivePaletteCount()
{
    std::lock_guard<std::mutex> guard(LiveLock());
    return static_cast<int>(Live().size());
}

bool IsLivePalette(HPALETTE palette)
{
    if (!palette)
        return false;
    std::lock_guard<std::mutex> guard(LiveLock());
    return Live().count(palette) != 0;
}
