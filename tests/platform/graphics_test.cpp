// Bitmaps, pictures and the graphic base class, as the JPEG image and the window use them.
#include "platform/exceptions.h"
#include "platform/graphics.h"
#include "tests/platform/bmp_fixtures.h"
#include "tests/support/testdata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

namespace fs = std::filesystem;

namespace {

// A copy would share the palette handle; Assign is the copy, tested below.
static_assert(!std::is_copy_constructible_v<TBitmap> && !std::is_copy_assignable_v<TBitmap>);

// Palette handles alive when a test starts must be the ones alive when it ends.
class BitmapTest : public ::testing::Test {
protected:
    // Taken before the test body runs, so handles that already exist are part of the baseline and
    // don't count against the test.
    void SetUp() override { livePalettes_ = LivePaletteCount(); }
    void TearDown() override
    {
        // GoogleTest calls TearDown after the test body has returned, so the bitmaps local to the
        // body are already destroyed here. A count above the baseline means a handle was not
        // freed, a count below it means one was freed too often.
        EXPECT_EQ(LivePaletteCount(), livePalettes_) << "a palette handle leaked or was lost";
    }

    // An 8-bit bitmap w x h whose pixel (x, y) is (x + y) % n, with a palette of n colours.
    static void MakeIndexed(TBitmap& bitmap, int w, int h, int n)
    {
        // Entry i has a different value per channel, so swapped channels show up: entry 3 is red
        // 30, green 252, blue 9. Indices are single bytes, so n must stay within 1 to 256.
        LOGPALETTE lp{0x300, uint16_t(n), {}};
        for (int i = 0; i < n; ++i)
            lp.palPalEntry[i] = {uint8_t(i * 10), uint8_t(255 - i), uint8_t(i * 3), 0};
        bitmap.SetPixelFormat(TPixelFormat::pf8bit);
        // The new handle is neither kept nor freed here: the bitmap takes it over, and the count
        // in TearDown relies on that.
        bitmap.SetPalette(CreatePalette(lp));
        bitmap.SetSize(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                bitmap.ScanLine(y)[x] = uint8_t((x + y) % n);
    }

private:
    // Baseline from SetUp that TearDown compares with.
    int livePalettes_ = 0;
};

TEST_F(BitmapTest, ANewBitmapIsEmptyAndSizingGivesZeroPixelsOfItsFormat)
{
    TBitmap bitmap;
    EXPECT_TRUE(bitmap.GetEmpty());
    EXPECT_EQ(bitmap.GetWidth(), 0);
    EXPECT_TRUE(bitmap.Image().isNull());
    EXPECT_EQ(bitmap.GetPalette(), nullptr);
    // With no rows at all, even row 0 is out of range and has to raise rather than return a
    // pointer.
    EXPECT_THROW(bitmap.ConstScanLine(0), EInvalidGraphicOperation);

    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetWidth(5);
    bitmap.SetHeight(3);
    EXPECT_EQ(bitmap.Image().format(), QImage::Format_BGR888);
    // Five pixels of three bytes make 15 bytes a row; padding behind them is not looked at.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 15; ++x)
            ASSERT_EQ(bitmap.ConstScanLine(y)[x], 0);
    // Rows 0 to 2 exist, so 3 is the first index past the end.
    EXPECT_THROW(bitmap.ScanLine(3), EInvalidGraphicOperation);
}

TEST_F(BitmapTest, ResizingKeepsTheOverlapAndZeroesTheRest)
{
    TBitmap bitmap;
    MakeIndexed(bitmap, 4, 4, 16);
    // From 4 x 4 to 6 x 2 the bitmap gets wider and shorter at once, so the overlap is the 4 x 2
    // block at the top left.
    bitmap.SetSize(6, 2);
    // Pixel (3, 1) lies in the overlap and keeps its index (3 + 1) % 16 = 4.
    EXPECT_EQ(bitmap.ConstScanLine(1)[3], 4);
    // Column 5 is new. The fill formula would have given 6 here, so 0 shows that the added area
    // was cleared.
    EXPECT_EQ(bitmap.ConstScanLine(1)[5], 0);
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);
    // Called without a buffer, GetPaletteEntries copies nothing and returns the number of entries,
    // which is how these tests count colours.
    EXPECT_EQ(GetPaletteEntries(bitmap.GetPalette(), 0, 256, nullptr), 16u);
}

TEST_F(BitmapTest, ReleaseImageDropsThePixelsAndKeepsFormatAndPalette)
{
    TBitmap bitmap;
    MakeIndexed(bitmap, 4, 4, 16);
    HPALETTE palette = bitmap.GetPalette();
    bitmap.ReleaseImage();
    EXPECT_TRUE(bitmap.GetEmpty());
    EXPECT_TRUE(bitmap.Image().isNull());
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);
    // The same handle is expected, not merely an equal palette, so releasing the pixels must not
    // recreate it.
    EXPECT_EQ(bitmap.GetPalette(), palette);
}

TEST_F(BitmapTest, EightBitsConvertToTwentyFourWithThePalettesColours)
{
    TBitmap bitmap;
    // Seven pixels of three bytes are 21 bytes, not a multiple of four, so rows are padded and an
    // error in the row stride would show from the second row on.
    MakeIndexed(bitmap, 7, 3, 5);
    // The colours are copied out before the conversion because the handle can't be asked for them
    // afterwards.
    PALETTEENTRY entries[5];
    ASSERT_EQ(GetPaletteEntries(bitmap.GetPalette(), 0, 5, entries), 5u);

    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    EXPECT_EQ(bitmap.Image().format(), QImage::Format_BGR888);
    EXPECT_EQ(bitmap.GetPalette(),
              nullptr);  // the handle went with the 8-bit layout (no leak: TearDown)
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) {
            // Format_BGR888 stores three bytes a pixel, blue first. Pixel (6, 2) has index 8 % 5 =
            // 3, so its bytes at offset 18 must be 9, 252, 30.
            const uint8_t* px = bitmap.ConstScanLine(y) + 3 * x;
            const PALETTEENTRY& e = entries[(x + y) % 5];
            ASSERT_EQ(px[0], e.peBlue);
            ASSERT_EQ(px[1], e.peGreen);
            ASSERT_EQ(px[2], e.peRed);
        }
}

TEST_F(BitmapTest, ConversionsKeepThePaletteInStepWithTheColourTable)
{
    // {format converted to, palette entries afterwards}, each from an 8-bit bitmap of 16 colours
    const std::pair<TPixelFormat, unsigned> cases[] = {{TPixelFormat::pf1bit, 2},
                                                       {TPixelFormat::pf32bit, 0}};
    for (const auto& [format, entries] : cases) {
        SCOPED_TRACE(int(format));
        TBitmap bitmap;
        MakeIndexed(bitmap, 6, 2, 16);
        bitmap.SetPixelFormat(format);
        EXPECT_EQ(GetPaletteEntries(bitmap.GetPalette(), 0, 256, nullptr), entries);
        // The palette handle and the image's own colour table are two records of the same colours;
        // both must shrink to 2 entries for one bit and vanish for 32 bits.
        EXPECT_EQ(unsigned(bitmap.Image().colorCount()), entries);
    }
}

TEST_F(BitmapTest, AssignmentSharesPixelsUntilOneSideWrites)
{
    TBitmap source;
    MakeIndexed(source, 8, 4, 16);
    TBitmap copy;
    copy.Assign(&source);
    // Equal addresses, not just equal contents, prove that Assign shares the pixel buffer instead
    // of duplicating it.
    EXPECT_EQ(copy.ConstScanLine(2), source.ConstScanLine(2));
    // Reading every row of both leaves them shared.
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(copy.ConstScanLine(y)[0], source.ConstScanLine(y)[0]);
    EXPECT_EQ(copy.Image().constBits(), source.Image().constBits());
    // Each has its own palette handle with the same colours.
    EXPECT_NE(copy.GetPalette(), source.GetPalette());
    EXPECT_EQ(GetPaletteEntries(copy.GetPalette(), 0, 256, nullptr), 16u);

    // ScanLine hands out a writable row, so it has to detach the shared buffer before returning.
    // ConstScanLine must not, or the reads above would already have separated the two.
    copy.ScanLine(1)[0] = 99;
    EXPECT_NE(copy.Image().constBits(), source.Image().constBits());
    // The source still has its own index (0 + 1) % 16 = 1, so the write did not reach it.
    EXPECT_EQ(source.ConstScanLine(1)[0], 1);
    EXPECT_EQ(copy.ConstScanLine(1)[0], 99);
}

TEST_F(BitmapTest, AssigningSomethingElseFailsWithBothClassNames)
{
    TBitmap bitmap;
    TPicture picture;
    try {
        bitmap.Assign(&picture);
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        // The message names the source's class first and the target's second.
        EXPECT_EQ(e.Message(), "Cannot assign a TPicture to a TBitmap");
    }
}

TEST_F(BitmapTest, FilesKeepTheirDepthAndPaletteThroughLoadAndSave)
{
    REQUIRE_SHARED_TESTDATA();
    const fs::path g = testsupport::SharedTestData() / "bmp" / "g";
    // {file, pixel format, palette entries}
    const std::tuple<const char*, TPixelFormat, unsigned> cases[] = {
        {"pal8.bmp", TPixelFormat::pf8bit, 252},
        {"pal4.bmp", TPixelFormat::pf8bit, 12},
        {"rgb24.bmp", TPixelFormat::pf24bit, 0},
    };
    testsupport::TempDir dir;
    for (const auto& [file, format, colours] : cases) {
        SCOPED_TRACE(file);
        TBitmap bitmap;
        bitmap.LoadFromFile((g / file).string());
        EXPECT_EQ(bitmap.PixelFormat(), format);
        // 252 and 12 are less than the 256 and 16 colours these depths allow, so a loader that
        // pads the palette to full size would fail here.
        EXPECT_EQ(GetPaletteEntries(bitmap.GetPalette(), 0, 256, nullptr), colours);

        // Every case writes the same file name, so the file of the case before is overwritten.
        bitmap.SaveToFile((dir / "saved.bmp").string());
        TBitmap again;
        again.LoadFromFile((dir / "saved.bmp").string());
        EXPECT_EQ(again.PixelFormat(), format);
        EXPECT_EQ(again.Image(), bitmap.Image());
        EXPECT_TRUE(again.Equals(&bitmap));
    }
}

TEST_F(BitmapTest, AFailedLoadLeavesTheBitmapAsItWas)
{
    TBitmap bitmap;
    MakeIndexed(bitmap, 4, 4, 16);
    const uint8_t* before = bitmap.ConstScanLine(0);
    HPALETTE palette = bitmap.GetPalette();
    TMemoryStream junk;
    // The text is exactly 20 bytes without its terminator. It begins with the BMP signature, so
    // the two first bytes alone don't give it away and the load must fail on what follows them.
    junk.WriteBuffer("BM this is no bitmap", 20);
    // Writing leaves the position at the end, so without this the load would find no data at all.
    junk.SetPosition(0);
    try {
        bitmap.LoadFromStream(junk);
        FAIL() << "no exception";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "Bitmap image is not valid");
    }
    // The row address is unchanged, so the old buffer is still in place and was not rebuilt after
    // the failure.
    EXPECT_EQ(bitmap.ConstScanLine(0), before);
    EXPECT_EQ(bitmap.GetPalette(), palette);
}

TEST_F(BitmapTest, TheClipboardPairCarriesThePictureDirectlyAndThroughQt)
{
    TBitmap source;
    MakeIndexed(source, 5, 3, 7);
    TClipboardFormat format = 0;
    THandle data;
    HPALETTE palette = nullptr;
    source.SaveToClipboardFormat(format, data, palette);
    TPaletteHandle callersCopy(palette);  // the palette comes out as a copy the caller owns
    EXPECT_EQ(format, CF_BITMAP);
    TBitmap direct;
    // callersCopy still owns the palette passed in, so the bitmap must end up with a handle of its
    // own; two owners of one handle would free it twice.
    direct.LoadFromClipboardFormat(format, data, palette);
    EXPECT_EQ(direct.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(direct.Image(), source.Image());
    EXPECT_EQ(GetPaletteEntries(direct.GetPalette(), 0, 256, nullptr), 7u);
    EXPECT_THROW(direct.LoadFromClipboardFormat(CF_BITMAP + 1, data, nullptr), EInvalidGraphic);

    Clipboard().Assign(&source);
    ASSERT_TRUE(Clipboard().HasFormat(CF_BITMAP));
    EXPECT_EQ(Clipboard().GetAsHandle(CF_BITMAP + 1), nullptr);
    TBitmap pasted;
    pasted.LoadFromClipboardFormat(CF_BITMAP, Clipboard().GetAsHandle(CF_BITMAP), nullptr);
    // QImage's comparison also looks at the pixel format, and the trip through Qt's clipboard need
    // not keep the 8-bit layout. Converting both sides to RGB32 compares the colours alone.
    EXPECT_EQ(pasted.Image().convertToFormat(QImage::Format_RGB32),
              source.Image().convertToFormat(QImage::Format_RGB32));
}

TEST(Graphic, ChangedSetsModifiedAndTellsTheListenerAndProgressPassesItsArguments)
{
    TBitmap bitmap;
    TObject* sender = nullptr;
    bitmap.OnChange = [&](TObject* s) { sender = s; };
    // Sizing the bitmap is what has to set the modified flag and call OnChange with the bitmap
    // itself as sender.
    bitmap.SetSize(2, 2);
    EXPECT_TRUE(bitmap.Modified());
    EXPECT_EQ(sender, &bitmap);
    bitmap.SetModified(false);
    EXPECT_FALSE(bitmap.Modified());

    TRect got;
    // The start values differ from the ones passed to Progress below, so the checks can't succeed
    // if the handler is not called.
    int stage = -1, percent = -1;
    bool redraw = false;
    bitmap.OnProgress = [&](TObject*, TProgressStage s, uint8_t p, bool r, const TRect& rect,
                            const std::string&) {
        stage = int(s);
        percent = p;
        redraw = r;
        got = rect;
    };
    bitmap.Progress(&bitmap, TProgressStage::psEnding, 100, true, {1, 2, 3, 4}, "");
    EXPECT_EQ(stage, int(TProgressStage::psEnding));
    EXPECT_EQ(percent, 100);
    EXPECT_TRUE(redraw);
    EXPECT_EQ(got, (TRect{1, 2, 3, 4}));
}

// Records what a graphic declares for storing in picture data.
class RecordingFiler : public TFiler {
public:
    // The procedures are stored instead of run, so a test can call them later with a stream of its
    // own. A further call replaces what the one before recorded.
    void DefineBinaryProperty(const std::string& Name, StreamProc Read, StreamProc Write,
                              bool HasData) override
    {
        name = Name;
        read = std::move(Read);
        write = std::move(Write);
        hasData = HasData;
    }
    std::string name;
    StreamProc read, write;
    bool hasData = false;
};

TEST(Graphic, TheDataPropertyIsStoredUnlessEmptyOrEqualToTheInheritedValue)
{
    // The inherited value decides the rule: with none, a picture is stored if it isn't empty; with
    // a graphic, if it differs from it; with something that isn't a graphic, even an empty one is
    // stored.
    enum Ancestor { none, same, other, notAGraphic };
    // {picture has pixels, inherited value, stored}
    const std::tuple<bool, Ancestor, bool> cases[] = {
        {false, none, false}, {true, none, true},         {true, same, false},
        {true, other, true},  {false, notAGraphic, true}, {true, notAGraphic, true},
    };
    for (const auto& [filled, ancestor, stored] : cases) {
        SCOPED_TRACE(::testing::Message() << filled << " " << ancestor);
        TBitmap bitmap;
        if (filled) {
            bitmap.SetPixelFormat(TPixelFormat::pf24bit);
            bitmap.SetSize(2, 2);
        }
        TBitmap equal, different;
        // Copied after the fill above, so it matches the bitmap in both the filled and the empty
        // cases.
        equal.Assign(&bitmap);
        different.SetSize(3, 1);
        TPicture picture;
        RecordingFiler filer;
        // The casts give the branches one common pointer type, which the conditional operator
        // needs.
        filer.Ancestor = ancestor == same          ? static_cast<TPersistent*>(&equal)
                         : ancestor == other       ? static_cast<TPersistent*>(&different)
                         : ancestor == notAGraphic ? static_cast<TPersistent*>(&picture)
                                                   : nullptr;
        bitmap.DefineProperties(filer);
        EXPECT_EQ(filer.name, "Data");
        EXPECT_EQ(filer.hasData, stored);
    }

    // The property's procedures are the graphic's ReadData and WriteData.
    TBitmap source;
    source.SetPixelFormat(TPixelFormat::pf24bit);
    source.SetSize(3, 2);
    // Byte 4 of the row is the green of pixel 1. A value other than zero is needed, since a fresh
    // target of the same size would have zeroes everywhere.
    source.ScanLine(1)[4] = 77;
    RecordingFiler filer;
    source.DefineProperties(filer);
    TMemoryStream data;
    // This must come before the target defines its properties, because that call replaces the
    // recorded procedures with the target's own.
    filer.write(data);
    TBitmap target;
    target.DefineProperties(filer);
    data.SetPosition(0);
    filer.read(data);
    EXPECT_TRUE(target.Equals(&source));
}

// --- TPicture --------------------------------------------------------------------------------

// A format of the test's own, registered under ".tst": its files are one byte, the width.
class TTestGraphic : public TGraphic {
public:
    const char* ClassName() const override { return "TTestGraphic"; }
    // Width 0 stands for an empty graphic; the height is fixed at 1 and plays no part.
    bool GetEmpty() override { return width_ == 0; }
    int32_t GetWidth() override { return width_; }
    int32_t GetHeight() override { return 1; }
    void SetWidth(int32_t v) override { width_ = v; }
    void SetHeight(int32_t) override {}
    void Draw(TCanvas&, const TRect&) override {}
    void LoadFromStream(TStream& s) override
    {
        uint8_t w;
        // On an empty file this raises before width_ is assigned, so a failed load leaves the
        // graphic unchanged.
        s.ReadBuffer(&w, 1);
        width_ = w;
    }
    void SaveToStream(TStream& s) override
    {
        // One byte holds widths up to 255; a larger one wraps, so 300 would be saved as 44.
        const auto w = uint8_t(width_);
        s.WriteBuffer(&w, 1);
    }
    void LoadFromClipboardFormat(TClipboardFormat, THandle, HPALETTE) override {}
    void SaveToClipboardFormat(TClipboardFormat&, THandle&, HPALETTE&) override {}
    void Assign(TPersistent* Source) override
    {
        // The cast gives null for a null source as well as for a foreign class, so both reach the
        // base class, which raises the conversion error.
        if (auto* other = dynamic_cast<TTestGraphic*>(Source))
            width_ = other->width_;
        else
            TGraphic::Assign(Source);
    }

private:
    int32_t width_ = 0;
};

class PictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry is static and outlives the test, so TearDown has to take the class out
        // again. The extension is given in upper case on purpose of the lookup: files ending in
        // .tst must still find it.
        TPicture::RegisterFileFormat("TST", "Test picture", GraphicClassOf<TTestGraphic>());
        testsupport::WriteFileBytes(dir_ / "seven.tst", {7});
        testsupport::WriteFileBytes(dir_ / "empty.tst", {});
        testsupport::WriteFileBytes(dir_ / "good.BMP",
                                    bmpfixtures::MakeBmp({.width = 3,
                                                          .height = 2,
                                                          .bitCount = 8,
                                                          .palette = bmpfixtures::Palette(4),
                                                          .pixels = bmpfixtures::Rows8(3, 2)}));
        // Only the signature and two zero bytes, so the file is found and its extension is known,
        // but the header is cut short.
        testsupport::WriteFileBytes(dir_ / "bad.bmp", {'B', 'M', 0, 0});
    }
    // The registry test has already removed the class by the time this runs, so removing it a
    // second time has to be harmless.
    void TearDown() override { TPicture::UnregisterGraphicClass(typeid(TTestGraphic)); }
    std::string File(const char* name) const { return (dir_ / name).string(); }

    testsupport::TempDir dir_;
};

TEST_F(PictureTest, LoadsByExtensionWithoutCaseAndKeepsTheOldPictureWhenALoadFails)
{
    TPicture picture;
    int changes = 0;
    picture.OnChange = [&](TObject*) { ++changes; };
    picture.LoadFromFile(File("good.BMP"));
    ASSERT_NE(dynamic_cast<TBitmap*>(picture.Graphic()), nullptr);
    EXPECT_EQ(picture.Width(), 3);
    EXPECT_EQ(changes, 1);
    // Kept for comparing addresses: as long as loads fail, the picture must go on holding this
    // very object.
    TGraphic* loaded = picture.Graphic();

    // {file, exception class, message}
    const std::tuple<const char*, const char*, std::string> failures[] = {
        {"bad.bmp", "EInvalidGraphic", "Bitmap image is not valid"},
        {"missing.bmp", "EFOpenError", "Cannot open file " + File("missing.bmp")},
        {"empty.tst", "EReadError", "Stream read error"},
        {"seven.unknown", "EInvalidGraphic", "Unknown picture file extension (.unknown)"},
    };
    // The loads fail at different points: on bad contents, on opening, on reading too little, and
    // on looking up the extension before any graphic class is known.
    for (const auto& [file, cls, message] : failures) {
        try {
            picture.LoadFromFile(File(file));
            ADD_FAILURE() << file << ": no exception";
        } catch (const Exception& e) {
            // One handler catches the common base by reference, and the virtual ClassName then
            // tells which exception was really raised.
            EXPECT_STREQ(e.ClassName(), cls) << file;
            EXPECT_EQ(e.Message(), message) << file;
        }
        EXPECT_EQ(picture.Graphic(), loaded) << file;
    }
    // Still the one call from the first load, so a failed load must not notify the listener.
    EXPECT_EQ(changes, 1);

    picture.LoadFromFile(File("seven.tst"));
    ASSERT_NE(dynamic_cast<TTestGraphic*>(picture.Graphic()), nullptr);
    // The single byte 7 in the file becomes the width, which the picture passes on from its
    // graphic.
    EXPECT_EQ(picture.Width(), 7);
}

TEST_F(PictureTest, TheBitmapAccessorReplacesAnyOtherPictureByAnEmptyBitmap)
{
    TPicture picture;
    TBitmap* fromNothing = picture.Bitmap();
    ASSERT_NE(fromNothing, nullptr);
    EXPECT_TRUE(fromNothing->GetEmpty());
    fromNothing->SetSize(4, 4);
    EXPECT_EQ(picture.Bitmap(), fromNothing);  // a bitmap stays

    // The loaded graphic takes the bitmap's place, so fromNothing must not be used from here on.
    picture.LoadFromFile(File("seven.tst"));
    TBitmap* replaced = picture.Bitmap();
    EXPECT_TRUE(replaced->GetEmpty());
    // The accessor returns the graphic the picture now holds, not a temporary, so changes made
    // through the pointer affect the picture.
    EXPECT_EQ(picture.Graphic(), replaced);
}

TEST_F(PictureTest, RegistryListsAndForgetsFormats)
{
    // Searches by class and returns extension and description joined by a space, or an empty
    // string when the class is not registered.
    auto registered = [] {
        for (const auto& f : TPicture::RegisteredFormats())
            if (f.graphicClass.type == typeid(TTestGraphic))
                return f.extension + " " + f.description;
        return std::string();
    };
    // Registered as "TST" but listed as "tst": the registry keeps extensions in lower case and
    // without a dot.
    EXPECT_EQ(registered(), "tst Test picture");
    TPicture::UnregisterGraphicClass(typeid(TTestGraphic));
    EXPECT_EQ(registered(), "");
    TPicture picture;
    // The file exists and is valid, so the failure comes from the missing registration alone.
    EXPECT_THROW(picture.LoadFromFile(File("seven.tst")), EInvalidGraphic);
}

TEST_F(PictureTest, AssignmentOfAnythingButAPersistentSourceFailsWithNil)
{
    TTestGraphic graphic;
    try {
        // A null source has no class to name, so the base class puts "nil" in its place in the
        // message.
        graphic.Assign(nullptr);
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a nil to a TTestGraphic");
    }
}

}  // namespace
