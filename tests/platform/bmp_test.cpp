// The bitmap reader and writer on the BMP suite and on hostile files made here.
#include "platform/bmp.h"
#include "platform/exceptions.h"
#include "platform/graphics.h"
#include "tests/platform/bmp_fixtures.h"
#include "tests/support/testdata.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace bmpfixtures;

namespace {

QImage ReadBytes(const std::vector<uint8_t>& bytes)
{
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    // Writing has moved the position to the end of the data, so the stream is rewound for the
    // reader to start at the file header.
    stream.SetPosition(0);
    return ReadBmp(stream);
}

QImage ReadFile(const fs::path& path)
{
    TFileStream stream(path.string(), fmOpenRead);
    return ReadBmp(stream);
}

// True when the file loads, false when it is refused with the one message a bad bitmap gets;
// any other outcome fails the test.
bool LoadsOrIsRefused(const fs::path& path)
{
    // Just the one exception type is caught. Anything else leaves the function and is reported by
    // the test framework as a failure of the running test.
    try {
        ReadFile(path);
        return true;
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "Bitmap image is not valid") << path;
        return false;
    }
}

uint64_t PixelHash(const QImage& image)
{
    // The hash works in the FNV-1a manner, an exclusive or with each byte and then a
    // multiplication that wraps in 64 bits, so both the values and their order count.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    };
    // Counts the pixels' bytes and leaves out the padding QImage may add to reach a multiple of
    // four: a 3-pixel row of 24 bits gives 9 bytes, not 12. Padding is not part of the picture and
    // may hold anything, which would make equal pictures hash differently.
    const size_t rowBytes = size_t(image.width()) * size_t(image.depth()) / 8;
    for (int y = 0; y < image.height(); ++y)
        mix(image.constScanLine(y), rowBytes);
    // For an indexed image the rows hold just indices, so the colours are mixed in too; a wrong
    // palette over correct indices then changes the hash.
    for (QRgb c : image.colorTable())
        mix(reinterpret_cast<const uint8_t*>(&c), sizeof c);
    return h;
}

// --- the BMP suite -----------------------------------------------------------------------------

// Each good file and the reference rendering of the suite that shows it.
const std::map<std::string, std::string> kReference = {
    {"pal1", "pal1"},           {"pal1bg", "pal1bg"},
    {"pal1wb", "pal1"},         {"pal4", "pal4"},
    {"pal4gs", "pal4gs"},       {"pal4rle", "pal4"},
    {"pal8-0", "pal8"},         {"pal8", "pal8"},
    {"pal8gs", "pal8gs"},       {"pal8nonsquare", "pal8nonsquare-e"},
    {"pal8os2", "pal8"},        {"pal8rle", "pal8"},
    {"pal8topdown", "pal8"},    {"pal8v4", "pal8"},
    {"pal8v5", "pal8"},         {"pal8w124", "pal8w124"},
    {"pal8w125", "pal8w125"},   {"pal8w126", "pal8w126"},
    {"rgb16-565", "rgb16-565"}, {"rgb16-565pal", "rgb16-565"},
    {"rgb16", "rgb16"},         {"rgb16bfdef", "rgb16"},
    {"rgb24", "rgb24"},         {"rgb24pal", "rgb24"},
    {"rgb32", "rgb24"},         {"rgb32bf", "rgb24"},
    {"rgb32bfdef", "rgb24"},
};

TEST(BmpSuite, EveryGoodFileLoadsWithItsSizeAndColours)
{
    REQUIRE_SHARED_TESTDATA();
    const fs::path bmp = testsupport::SharedTestData() / "bmp";
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(bmp / "g")) {
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        // Checked before the lookup below, so a file without an entry in the map stops the test
        // with a clear message instead of an exception from `at`.
        ASSERT_TRUE(kReference.count(name)) << "no reference named for a new file of g/";
        const QImage ref =
            QImage(QString::fromStdString((bmp / "html" / (kReference.at(name) + ".png")).string()),
                   "PNG")
                .convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(ref.isNull());
        const QImage image = ReadFile(entry.path());
        ASSERT_EQ(image.size(), ref.size());
        // Both pictures are compared as RGB32 because the loaded one may be indexed or 24-bit. The
        // differing pixels are counted rather than reported one by one, so a bad file gives one
        // failure.
        const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
        int wrong = 0;
        for (int y = 0; y < ref.height(); ++y)
            for (int x = 0; x < ref.width(); ++x)
                wrong += rgb.pixel(x, y) != ref.pixel(x, y);
        EXPECT_EQ(wrong, 0);
        ++checked;
    }
    // The loop can only check files it finds; this catches a file that the map names but the
    // folder lacks.
    EXPECT_EQ(checked, int(kReference.size()));
}

TEST(BmpSuite, FilesKeepTheirDepth)
{
    REQUIRE_SHARED_TESTDATA();
    const fs::path g = testsupport::SharedTestData() / "bmp" / "g";
    // {file, format it loads as}
    const std::pair<const char*, QImage::Format> cases[] = {
        {"pal1.bmp", QImage::Format_Indexed8}, {"pal4rle.bmp", QImage::Format_Indexed8},
        {"pal8.bmp", QImage::Format_Indexed8}, {"rgb16-565.bmp", QImage::Format_RGB32},
        {"rgb24.bmp", QImage::Format_BGR888},  {"rgb32bf.bmp", QImage::Format_RGB32},
    };
    // One and four bits per pixel widen to eight with a palette, 16-bit pixels widen to 32, and
    // 24-bit ones keep their three bytes in the file's blue, green, red order.
    for (const auto& [file, format] : cases)
        EXPECT_EQ(ReadFile(g / file).format(), format) << file;

    const QImage pal8 = ReadFile(g / "pal8.bmp");
    EXPECT_EQ(pal8.colorCount(), 252);  // the file's own palette, not padded
}

TEST(BmpSuite, BadAndQuestionableFilesLoadOrAreRefusedCleanly)
{
    REQUIRE_SHARED_TESTDATA();
    const fs::path bmp = testsupport::SharedTestData() / "bmp";
    // The outcomes are gathered first so that each file of both folders is read, named below or
    // not. The lookups below use `at`, which throws if a named file is absent from the suite, so a
    // missing file can't pass as a refused one.
    std::map<std::string, bool> loaded;
    for (const char* folder : {"b", "q"})
        for (const auto& entry : fs::directory_iterator(bmp / folder))
            loaded[std::string(folder) + "/" + entry.path().filename().string()] =
                LoadsOrIsRefused(entry.path());
    // The files that no reader can make sense of are refused rather than shown as noise.
    for (const char* refused :
         {"b/badbitcount.bmp", "b/badheadersize.bmp", "b/badplanes.bmp", "b/badwidth.bmp",
          "b/reallybig.bmp", "b/rletopdown.bmp", "b/shortfile.bmp", "q/rgba64.bmp"})
        EXPECT_FALSE(loaded.at(refused)) << refused;
}

TEST(BmpSuite, TopDownAndBottomUpFilesGiveTheSameRows)
{
    REQUIRE_SHARED_TESTDATA();
    const fs::path g = testsupport::SharedTestData() / "bmp" / "g";
    const QImage bottomUp = ReadFile(g / "pal8.bmp");
    const QImage topDown = ReadFile(g / "pal8topdown.bmp");
    ASSERT_EQ(bottomUp.size(), topDown.size());
    EXPECT_EQ(bottomUp.colorTable(), topDown.colorTable());
    // The two images are indexed, one byte per pixel, so the width is also the number of bytes to
    // compare; row padding stays out of it. Equal indices mean equal colours because the palettes
    // were compared first.
    for (int y = 0; y < bottomUp.height(); ++y)
        EXPECT_EQ(std::memcmp(bottomUp.constScanLine(y), topDown.constScanLine(y),
                              size_t(bottomUp.width())),
                  0)
            << "row " << y;
}

// --- files made here ---------------------------------------------------------------------------

TEST(BmpRead, RowZeroIsTheTopRowAndPaddingIsSkipped)
{
    // 3 x 2, 24 bits: bottom row first in the file, each row padded to 12 bytes.
    BmpLayout layout{.width = 3, .height = 2, .bitCount = 24};
    // The first stored row, 1 to 9, has to become image row 1, and the second, 10 to 18, image row
    // 0. If the three zeros were read as pixels, the second stored row would start with them
    // instead of 10.
    layout.pixels = {1,  2,  3,  4,  5,  6,  7,  8,  9,  0, 0, 0,
                     10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0};
    const QImage image = ReadBytes(MakeBmp(layout));
    ASSERT_EQ(image.format(), QImage::Format_BGR888);
    const uint8_t top[] = {10, 11, 12, 13, 14, 15, 16, 17, 18};
    EXPECT_EQ(std::memcmp(image.constScanLine(0), top, 9), 0);
    EXPECT_EQ(image.constScanLine(1)[0], 1);
    EXPECT_EQ(image.pixel(0, 0), qRgb(12, 11, 10));  // blue, green, red
}

TEST(BmpRead, LastRowMayLackItsPadding)
{
    BmpLayout layout{
        .width = 3, .height = 2, .bitCount = 8, .palette = Palette(256), .pixels = Rows8(3, 2)};
    // Three pixels are stored in four bytes, so the two rows take 8. With 7 left the last row
    // still has its three pixels and lacks just the padding; with 6, after the next cut, the third
    // pixel is gone and the file is refused.
    layout.pixels.resize(layout.pixels.size() - 1);
    EXPECT_NO_THROW(ReadBytes(MakeBmp(layout)));
    layout.pixels.resize(layout.pixels.size() - 1);  // now a pixel is missing
    EXPECT_THROW(ReadBytes(MakeBmp(layout)), EInvalidGraphic);
}

TEST(BmpRead, IndicesBeyondThePaletteShowBlack)
{
    // Index 7 lies outside the palette of two, yet the file loads and the pixel reads as black.
    // The width of 4 needs no row padding.
    BmpLayout layout{.width = 4,
                     .height = 1,
                     .bitCount = 8,
                     .palette = {0xFF0000, 0x00FF00},
                     .pixels = {0, 1, 7, 1}};
    const QImage image = ReadBytes(MakeBmp(layout));
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(2, 0), qRgb(0, 0, 0));
}

TEST(BmpRead, HugeDeclaredSizesInTinyFilesAreRefusedBeforeAllocating)
{
    // {width, height, bits, compression}: each declares far more than the few bytes that follow.
    const std::tuple<int32_t, int32_t, uint16_t, uint32_t> cases[] = {
        {30000, 30000, 24, 0},   // 2.7 GB of pixels in a 100-byte file
        {60000, -60000, 32, 0},  // over the pixel limit, top-down
        {2000000000, 1, 8, 0},   // one absurdly long row
        {1, 2000000000, 1, 0},
        {65536, 65536, 8, 1},  // RLE can't be measured against the file, so the limit decides
        {INT32_MAX, INT32_MAX, 32, 0},
    };
    // The products also go past 32 bits, so a size check done in 32-bit arithmetic could pass
    // them: 30000 rows of 90000 bytes exceed a signed 32-bit value, and 65536 times 65536 is
    // exactly 2 to the 32nd, which would wrap to 0.
    for (const auto& [w, h, bits, compression] : cases) {
        BmpLayout layout{.width = w, .height = h, .bitCount = bits, .compression = compression};
        // Depths up to 8 bits get a small palette so that the declared size is what the file is
        // refused for.
        if (bits <= 8)
            layout.palette = Palette(2);
        layout.pixels.assign(64, 0);
        EXPECT_THROW(ReadBytes(MakeBmp(layout)), EInvalidGraphic) << w << "x" << h << "x" << bits;
    }
}

TEST(BmpRead, AHundredMegapixelPictureLoads)
{
    // 10000 x 10000 at 8 bits: 100 MB of pixels, over Qt's default reader limit of 128 MB at
    // 32 bits but well within ours.
    const int w = 10000, h = 10000;
    BmpLayout layout{.width = w, .height = h, .bitCount = 8, .palette = Palette(256)};
    // A row of 10000 bytes is already a multiple of four, so width times height is the exact size
    // of the pixel data.
    layout.pixels.assign(size_t(w) * h, 7);
    const QImage image = ReadBytes(MakeBmp(layout));
    EXPECT_EQ(image.size(), QSize(w, h));
    // Looks at the last pixel of the last image row, at the far corner of the picture, to see that
    // full-length rows were filled.
    EXPECT_EQ(image.constScanLine(h - 1)[w - 1], 7);
}

// The files on which Qt's reader shows heap contents. Each must either be refused or load the
// same pixels whatever the heap held before; the proof runs the reader in child processes with
// different MALLOC_PERTURB_ values (glibc fills fresh allocations with that pattern).
std::map<std::string, std::pair<std::vector<uint8_t>, bool>> HostileFiles()
{
    const int w = 32, h = 16;
    const auto pal = Palette(256);
    const BmpLayout plain{
        .width = w, .height = h, .bitCount = 8, .palette = pal, .pixels = Rows8(w, h)};
    const BmpLayout rle8{.width = w,
                         .height = h,
                         .bitCount = 8,
                         .compression = 1,
                         .palette = pal,
                         .pixels = Rle8(w, h)};
    BmpLayout rle4{
        .width = w, .height = h, .bitCount = 4, .compression = 2, .palette = Palette(16)};
    // Each row is one run of 32 pixels that alternate between index 1 and 2, the two halves of
    // 0x12, followed by the end-of-row pair 0, 0. The pair 0, 1 after the loop ends the picture.
    for (int y = 0; y < h; ++y)
        rle4.pixels.insert(rle4.pixels.end(), {uint8_t(w), 0x12, 0, 0});
    rle4.pixels.insert(rle4.pixels.end(), {0, 1});

    std::map<std::string, std::pair<std::vector<uint8_t>, bool>> files;  // name -> {bytes, loads}
    // The name is both the key of the map and later the file's name, so it must be unique, or the
    // later case replaces the earlier one unnoticed. It must also have no spaces, since the
    // child's output is split at them.
    auto add = [&files](const std::string& name, BmpLayout layout, bool loads) {
        files[name] = {MakeBmp(layout), loads};
    };
    // The layout is taken by value, so shortening it leaves the shared one whole for the cases
    // that follow. The header keeps declaring the full picture.
    auto cut = [](BmpLayout layout, size_t keep) {
        layout.pixels.resize(keep);
        return layout;
    };
    auto with = [](BmpLayout layout, std::vector<uint8_t> pixels) {
        layout.pixels = std::move(pixels);
        return layout;
    };
    add("plain", plain, true);
    // Uncompressed data has a size that follows from the header, so a file with too little of it
    // is refused. Run-length data has no such size: the streams below that break off are expected
    // to load, with what was drawn up to there.
    add("cut-inside-pixels", cut(plain, plain.pixels.size() / 2), false);
    // A full picture takes 32 times 3 times 16, or 1536 bytes; this has 512, a third of it.
    BmpLayout cut24{.width = w,
                    .height = h,
                    .bitCount = 24,
                    .pixels = std::vector<uint8_t>(size_t(w * 3 * h / 3), 9)};
    add("cut-inside-24-bit-pixels", cut24, false);
    BmpLayout offsetAtEnd = plain;
    // The offset equals the length of the file, so not one byte of pixel data can be read; the
    // next case points 1000 bytes further still.
    offsetAtEnd.pixelOffset = int64_t(MakeBmp(plain).size());
    add("offset-at-end", offsetAtEnd, false);
    BmpLayout offsetPastEnd = plain;
    offsetPastEnd.pixelOffset = int64_t(MakeBmp(plain).size()) + 1000;
    add("offset-past-end", offsetPastEnd, false);
    // A row takes 36 bytes in this stream, so the 578 bytes cut to 192 hold five whole rows, the
    // sixth row's run and 8 of its 30 literal pixels. The next case keeps 7 bytes, which end after
    // three literals of the very first row.
    add("rle8-truncated", cut(rle8, rle8.pixels.size() / 3), true);
    add("rle8-truncated-in-literal", cut(rle8, 7), true);
    add("rle4-truncated", cut(rle4, rle4.pixels.size() / 3), true);
    add(
        "rle8-offset-at-end",
        [&] {
            // Here not even one code of the run-length stream is there, and the file is refused,
            // unlike the streams that merely end early.
            BmpLayout s = rle8;
            s.pixelOffset = int64_t(MakeBmp(rle8).size());
            return s;
        }(),
        false);
    add("rle8-run-past-row", with(rle8, {255, 5, 0, 0, 255, 6, 0, 1}), true);
    // After a run of 20 there is room for 12 more pixels in the row, but the literal has 30. The
    // 18 that don't fit still have to be skipped in the data, or they would be taken for codes.
    add("rle8-literal-past-row",
        with(rle8, {20, 1,  0,  30, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 0,  1}),
        true);
    // The pair 0, 2 is a move by the two bytes after it, right and then up the picture. Moving 250
    // to the right puts the next run wholly outside the 32 columns, and the case below moves 200
    // rows up in a picture of 16.
    add("rle8-delta-past-row", with(rle8, {0, 2, 250, 0, 4, 9, 0, 2, 0, 3, 4, 9, 0, 1}), true);
    add("rle8-delta-past-picture", with(rle8, {4, 9, 0, 2, 0, 200, 4, 9, 0, 1}), true);
    add("rle8-no-end-marker", with(rle8, {4, 9, 0, 0, 4, 9}), true);
    add("rle4-run-past-row", with(rle4, {255, 0x34, 0, 1}), true);
    // A literal of 40 pixels packs two to a byte, so 20 bytes follow the count, and the last 8
    // pixels lie beyond the row of 32.
    add("rle4-literal-past-row",
        with(rle4, {0,    40,   0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF1, 0x23, 0x45,
                    0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0,    1}),
        true);
    add("rle4-delta-past-picture", with(rle4, {0, 2, 3, 100, 8, 0x11}), true);
    return files;
}

// When the test below runs this program as its child, the program only reads the files of the
// folder it is given, prints one line per file and ends before any test runs.
[[maybe_unused]] const bool kHashChild = [] {
    // This initialiser runs while the program's globals are set up, ahead of main, so it may use
    // just what is ready by then. An exception other than the one caught below would end the child
    // abnormally, and the parent checks its exit status.
    const char* dir = std::getenv("PELORANT_BMP_HASH_DIR");
    if (!dir)
        return false;
    // A directory is listed in no particular order, so the lines are gathered in a map and come
    // out sorted by name.
    std::map<std::string, std::string> lines;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string line;
        try {
            line = std::to_string(PixelHash(ReadFile(entry.path())));
        } catch (const EInvalidGraphic&) {
            line = "refused";
        }
        lines[entry.path().filename().string()] = line;
    }
    for (const auto& [name, line] : lines)
        std::printf("%s %s\n", name.c_str(), line.c_str());
    // The exit below ends the process without flushing the C streams or running destructors, so
    // output still buffered would be lost without this.
    std::fflush(stdout);
    std::_Exit(0);
}();

std::map<std::string, std::string> HashesInChild(const fs::path& dir, int perturb,
                                                 const fs::path& out)
{
    // The link is resolved here, in the parent, because inside the command it would name whichever
    // process looks it up and not this test program.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // Options already in the environment are kept and the fill settings are put after them, so
    // running the tests with special sanitizer options still works. The fill size is raised to 1
    // GiB so that large pixel buffers are filled throughout and not just at their start.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Under AddressSanitizer glibc's malloc is replaced; its own fill byte does the same job.
    const std::string command =
        "PELORANT_BMP_HASH_DIR='" + dir.string() + "' MALLOC_PERTURB_=" + std::to_string(perturb) +
        " ASAN_OPTIONS='" + (asan ? std::string(asan) + ":" : "") +
        "malloc_fill_byte=" + std::to_string(perturb) + ":max_malloc_fill_size=1073741824' '" +
        self.string() + "' > '" + out.string() + "'";
    EXPECT_EQ(testsupport::RunCommand(command), 0);
    std::map<std::string, std::string> result;
    std::ifstream in(out);
    std::string name, value;
    // Reads pairs split at white space, the name and then either a hash or the word "refused". A
    // child that printed nothing gives an empty map, which the caller notices by its size.
    while (in >> name >> value)
        result[name] = value;
    return result;
}

TEST(BmpRead, HostileFilesLoadTheSamePixelsWhateverTheHeapHeld)
{
    testsupport::TempDir dir;
    const fs::path files = dir / "files";
    fs::create_directory(files);
    const auto hostile = HostileFiles();
    for (const auto& [name, file] : hostile)
        testsupport::WriteFileBytes(files / (name + ".bmp"), file.first);

    // The two fill bytes are each other's complement, so a heap byte that reached a pixel
    // unwritten would differ in every bit between the two runs.
    const auto first = HashesInChild(files, 0x55, dir / "first.txt");
    const auto second = HashesInChild(files, 0xAA, dir / "second.txt");
    // Stops here if a child skipped a file, before the lookups by name in the loop.
    ASSERT_EQ(first.size(), hostile.size());
    for (const auto& [name, file] : hostile) {
        const std::string key = name + ".bmp";
        SCOPED_TRACE(name);
        EXPECT_EQ(first.at(key), second.at(key));
        // Equal results alone would also hold if both children refused a file that should load, so
        // the outcome is compared with the expected one too.
        EXPECT_EQ(first.at(key) != "refused", file.second);
        // and the same as in this process, whose heap holds something else again
        std::string here;
        // This read goes through a memory stream where the children used a file stream, so it also
        // shows that the two sources give the same result.
        try {
            here = std::to_string(PixelHash(ReadBytes(file.first)));
        } catch (const EInvalidGraphic&) {
            here = "refused";
        }
        EXPECT_EQ(here, first.at(key));
    }
}

TEST(BmpRead, RunLengthPixelsThatNothingDrawsAreIndexZero)
{
    // Row 0 of the file (the bottom row): a run of 3, then a delta to the next row, x 30; a run
    // of 5 there is cut at the row's end; then the data stops without an end marker.
    const BmpLayout layout{.width = 32,
                           .height = 2,
                           .bitCount = 8,
                           .compression = 1,
                           .palette = Palette(256),
                           .pixels = {3, 9, 0, 2, 27, 1, 5, 8}};
    // The run ends at x 3 and the move adds 27, which gives x 30 one row up. Of the run of 5 just
    // columns 30 and 31 exist, so three pixels are dropped and do not wrap into another row.
    const QImage image = ReadBytes(MakeBmp(layout));
    const uint8_t* bottom = image.constScanLine(1);
    const uint8_t* top = image.constScanLine(0);
    EXPECT_EQ(bottom[0], 9);
    EXPECT_EQ(bottom[3], 0);
    EXPECT_EQ(top[29], 0);
    EXPECT_EQ(top[30], 8);
    EXPECT_EQ(top[31], 8);
}

// --- writing -----------------------------------------------------------------------------------

QImage Pattern(QImage::Format format, int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    // Alpha varies just when the target format has it. For the other formats it stays 255, so that
    // converting away from ARGB32 does not alter the colours the test later expects.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y,
                           qRgba(x * 7 % 256, y * 13 % 256, (x + y) % 256,
                                 format == QImage::Format_ARGB32 ? (x * 40) % 256 : 255));
    // The indexed picture is built directly instead of being converted, which would let Qt choose
    // the palette and the indices. Its 256 colours are all different, so a wrong index shows as a
    // wrong colour.
    if (format == QImage::Format_Indexed8) {
        QList<QRgb> table;
        for (int i = 0; i < 256; ++i)
            table.push_back(qRgb(i, 255 - i, i / 2));
        QImage indexed(w, h, QImage::Format_Indexed8);
        indexed.setColorTable(table);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                indexed.setPixel(x, y, uint((x + 5 * y) % 256));
        return indexed;
    }
    return image.convertToFormat(format);
}

TEST(BmpWrite, ReadsBackTheSamePixelsThroughOurReaderAndQts)
{
    // {format written, format read back}; the odd width makes every row padded.
    const std::pair<QImage::Format, QImage::Format> cases[] = {
        {QImage::Format_Indexed8, QImage::Format_Indexed8},
        {QImage::Format_BGR888, QImage::Format_BGR888},
        {QImage::Format_RGB32, QImage::Format_RGB32},
        {QImage::Format_ARGB32, QImage::Format_ARGB32},
    };
    // The width of 37 makes 8-bit rows grow from 37 to 40 bytes and 24-bit rows from 111 to 112,
    // so a writer that forgot the padding would shift the rows after the first.
    for (const auto& [written, read] : cases) {
        SCOPED_TRACE(int(written));
        const QImage original = Pattern(written, 37, 11);
        TMemoryStream stream;
        WriteBmp(stream, original);

        // The writer leaves the position behind the file it wrote, so reading has to start over
        // from 0.
        stream.SetPosition(0);
        const QImage ours = ReadBmp(stream);
        EXPECT_EQ(ours.format(), read);
        // The reader must have gone through the whole file and stopped exactly at its end, which
        // matters when a bitmap is read out of a longer stream.
        EXPECT_EQ(stream.Position(), stream.Size());
        QImage theirs;
        // Qt reads the same bytes as an independent check: a mistake that our writer and reader
        // share would cancel out between them but not here.
        ASSERT_TRUE(theirs.loadFromData(stream.Memory(), int(stream.Size()), "BMP"));
        // The readers may choose different formats for the same file, so the pictures are brought
        // to ARGB32 first, which also keeps the alpha under test.
        const QImage expected = original.convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(ours.convertToFormat(QImage::Format_ARGB32), expected);
        EXPECT_EQ(theirs.convertToFormat(QImage::Format_ARGB32), expected);
        // The comparison above sees just the resulting colours, and a reordered palette with
        // matching indices would pass it, so the table itself is compared as well.
        if (written == QImage::Format_Indexed8) {
            EXPECT_EQ(ours.colorTable(), original.colorTable());
        }
    }
}

}  // namespace
