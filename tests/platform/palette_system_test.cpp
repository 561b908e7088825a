// Palette handles and the two replaceable system services.
#include "platform/palette.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace {

// Tests below rely on this order: entry 1 is green and entry 2 is blue.
LOGPALETTE ThreeColours()
{
    LOGPALETTE lp{0x300, 3, {}};
    lp.palPalEntry[0] = {255, 0, 0, 0};
    lp.palPalEntry[1] = {0, 255, 0, 0};
    lp.palPalEntry[2] = {0, 0, 255, 0};
    return lp;
}

TEST(Palette, EntriesAreReadBackFromAnyStartAndCountsSayHowManyCameBack)
{
    HPALETTE p = CreatePalette(ThreeColours());
    PALETTEENTRY out[4] = {};
    // With no output array the call only reports how many entries there are.
    EXPECT_EQ(GetPaletteEntries(p, 0, 256, nullptr), 3u);
    // {start, count, copied}
    const std::tuple<unsigned, unsigned, unsigned> cases[] = {
        {0, 256, 3}, {1, 5, 2}, {2, 1, 1}, {3, 1, 0}, {9, 4, 0}};
    // The result is the smaller of count and what is left after start: from 1, a request for 5
    // yields 3 - 1 = 2. The array of four suffices for a count of 256 only because no more than
    // the palette's three entries are copied.
    for (const auto& [start, count, copied] : cases)
        EXPECT_EQ(GetPaletteEntries(p, start, count, out), copied) << start << "," << count;
    // Copying fills the output from its first element whatever the start, so entry 1 lands in
    // out[0].
    GetPaletteEntries(p, 1, 1, out);
    EXPECT_EQ(out[0].peGreen, 255);
    EXPECT_EQ(GetPaletteEntries(nullptr, 0, 256, out), 0u);
    EXPECT_TRUE(DeleteObject(p));
}

TEST(Palette, CopiesAreIndependentHandlesAndEachIsDeletedOnce)
{
    // Counts are compared with this baseline, not with 0, so handles alive before the test do not
    // matter.
    const int before = LivePaletteCount();
    HPALETTE p = CreatePalette(ThreeColours());
    HPALETTE copy = CopyPalette(p);
    ASSERT_NE(copy, p);
    EXPECT_TRUE(DeleteObject(p));
    EXPECT_FALSE(DeleteObject(p));  // a second delete of the same handle does nothing
    PALETTEENTRY e{};
    // The original is already deleted here, so the blue entry can only come from the copy's own
    // storage.
    EXPECT_EQ(GetPaletteEntries(copy, 2, 1, &e), 1u);
    EXPECT_EQ(e.peBlue, 255);
    EXPECT_TRUE(DeleteObject(copy));
    EXPECT_EQ(LivePaletteCount(), before);

    LOGPALETTE none{0x300, 0, {}};
    HPALETTE empty = CreatePalette(none);
    EXPECT_EQ(CopyPalette(empty), nullptr);  // a palette without entries copies to none
    EXPECT_EQ(CopyPalette(nullptr), nullptr);
    DeleteObject(empty);
    EXPECT_FALSE(DeleteObject(nullptr));
}

// Two owners of one handle would each delete it. Ownership passes by moving, and Copy() makes a
// second palette with its own handle.
static_assert(!std::is_copy_constructible_v<TPaletteHandle> &&
                  !std::is_copy_assignable_v<TPaletteHandle>,
              "a palette handle has one owner");

TEST(PaletteHandle, EveryHandleItTookIsDeletedOnceWhetherReplacedMovedOrDestroyed)
{
    const int before = LivePaletteCount();
    HPALETTE first = CreatePalette(ThreeColours());
    HPALETTE second = CreatePalette(ThreeColours());
    {
        TPaletteHandle owner(first);
        owner.Reset(first);  // the held handle again: kept
        EXPECT_TRUE(IsLivePalette(first));
        // Replacing the handle deletes the one held before. Resetting to the same handle, as
        // above, must not, or the owner would keep a dead one.
        owner.Reset(second);
        EXPECT_FALSE(IsLivePalette(first));
        TPaletteHandle moved(std::move(owner));
        EXPECT_FALSE(owner);
        EXPECT_EQ(moved.Get(), second);
        TPaletteHandle copy = moved.Copy();
        EXPECT_NE(copy.Get(), second);
        EXPECT_EQ(GetPaletteEntries(copy.Get(), 0, 256, nullptr), 3u);
        copy = std::move(moved);  // the copy goes, the moved handle stays
        EXPECT_EQ(copy.Get(), second);
        // Only second is left of the three palettes made so far: first went in Reset, and the
        // duplicate when moved was assigned over it.
        EXPECT_EQ(LivePaletteCount(), before + 1);
    }
    EXPECT_FALSE(IsLivePalette(second));
    EXPECT_EQ(LivePaletteCount(), before);

    TPaletteHandle giver(CreatePalette(ThreeColours()));
    HPALETTE released = giver.Release();
    EXPECT_FALSE(giver);
    EXPECT_TRUE(IsLivePalette(released)) << "a released handle is the caller's";
    // Takes the released handle back into an owner, whose destructor deletes it at the end of the
    // test.
    TPaletteHandle taker(released);
    EXPECT_FALSE(TPaletteHandle().Copy()) << "no palette copies to none";
}

// A handle deleted by hand anywhere in the program is a second owner in waiting.
TEST(PaletteHandle, NoProgramCodeButTheOwnerDeletesAHandle)
{
    namespace fs = std::filesystem;
    const fs::path root(PELORANT_SOURCE_DIR);
    std::string found;
    // The tests folder is not searched, since tests delete handles by hand. A folder that does not
    // exist is passed over.
    for (const char* folder : {"platform", "jpeg", "app", "analysis"}) {
        if (!fs::is_directory(root / folder))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const fs::path& path = entry.path();
            // Only C++ sources count, and the two palette files are exempt because the owner's own
            // deletion lives there.
            if ((path.extension() != ".cpp" && path.extension() != ".h") ||
                path == root / "platform" / "palette.cpp" ||
                path == root / "platform" / "palette.h")
                continue;
            std::ifstream in(path);
            int number = 0;
            for (std::string line; std::getline(in, line);) {
                ++number;
                // The line is cut at its first "//", so a mention in a comment is no hit. Without
                // one, find returns npos and substr keeps the whole line.
                if (line.substr(0, line.find("//")).find("DeleteObject(") != std::string::npos)
                    found += "\n  " + fs::relative(path, root).string() + ":" +
                             std::to_string(number) + ": " + line;
            }
        }
    }
    EXPECT_TRUE(found.empty()) << "palette handles deleted outside TPaletteHandle:" << found;
}

TEST(Palette, TheHalftonePaletteHas256DistinctColoursFromBlackToWhite)
{
    HPALETTE p = CreateHalftonePalette();
    PALETTEENTRY e[256];
    // Must stop the test on failure, because the array is uninitialised and is read below.
    ASSERT_EQ(GetPaletteEntries(p, 0, 256, e), 256u);
    std::set<uint32_t> colours;
    for (const auto& c : e)
        colours.insert(uint32_t(c.peRed) << 16 | uint32_t(c.peGreen) << 8 | c.peBlue);
    EXPECT_EQ(colours.size(), 256u);
    EXPECT_TRUE(colours.count(0));
    EXPECT_TRUE(colours.count(0xFFFFFF));
    DeleteObject(p);
}

TEST(System, DisplayDepthAndTickCountAreReplaceable)
{
    SetDisplayDepthSource([] { return 8; });
    EXPECT_EQ(DisplayBitsPerPixel(), 8);
    // The sources are shared by the whole program, so a replacement has to be taken out again or
    // later tests would see it.
    SetDisplayDepthSource({});
    EXPECT_GE(DisplayBitsPerPixel(), 8);

    // "600 ms later" across the 32-bit wrap, without sleeping.
    uint32_t now = 0xFFFFFF00u;
    SetTickCountSource([&] { return now; });
    const uint32_t start = GetTickCount();
    // The source reads now by reference, so this moves the clock: 2^32 - 256 + 600 wraps to 344,
    // and the unsigned difference from the start is still 600.
    now += 600;
    EXPECT_EQ(GetTickCount() - start, 600u);
    // The installed source refers to a local variable and so must be gone before the test returns.
    SetTickCountSource({});
    const uint32_t a = GetTickCount(), b = GetTickCount();
    // If the clock ran backwards, the unsigned difference would be huge and fail here too.
    EXPECT_LT(b - a, 1000u);
}

}  // namespace
