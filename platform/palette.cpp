#include "platform/palette.h"

#include <algorithm>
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
}  // namespace

HPALETTE CreatePaletteFromEntries(std::span<const PALETTEENTRY> entries)
{
    auto* p = new PaletteObject{{entries.begin(), entries.begin() + std::min<size_t>(entries.size(), 65535)}};
    Live().insert(p);
    return p;
}

HPALETTE CreatePalette(const LOGPALETTE& logPalette)
{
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
    if (!palette || Live().erase(palette) == 0)
        return false;
    delete palette;
    return true;
}

void TPaletteHandle::Reset(HPALETTE palette) noexcept
{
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
    for (int i = 0; i < 40; ++i) {
        const auto v = uint8_t((i + 1) * 255 / 41);
        e.push_back({v, v, v, 0});
    }
    return CreatePaletteFromEntries(e);
}

int LivePaletteCount() { return static_cast<int>(Live().size()); }

bool IsLivePalette(HPALETTE palette) { return palette && Live().count(palette) != 0; }
