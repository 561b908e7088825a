// What a decode does besides its pixels: sizes, the cache, palettes and their flags, the
// notifications, incremental passes, cancelling, failures and the bounds on hostile files.
#include "jpeg/decompress.h"
#include "platform/system.h"
#include "tests/decode/decode_support.h"

#include <gtest/gtest.h>

using namespace decodetest;

namespace {

// The first call passes no buffer and returns just the number of entries, which sizes the vector;
// the second call fills it. An empty palette gives an empty vector.
std::vector<PALETTEENTRY> EntriesOf(HPALETTE palette)
{
    std::vector<PALETTEENTRY> e(GetPaletteEntries(palette, 0, 0, nullptr));
    GetPaletteEntries(palette, 0, unsigned(e.size()), e.data());
    return e;
}

// The sizes are compared first because this form of std::equal reads y for as many entries as x
// has and would run past the end of a shorter y. The flags are left out, so two palettes with the
// same colours but different peFlags count as the same.
bool SameEntries(HPALETTE a, HPALETTE b)
{
    const auto x = EntriesOf(a), y = EntriesOf(b);
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](auto& p, auto& q) {
               return p.peRed == q.peRed && p.peGreen == q.peGreen && p.peBlue == q.peBlue;
           });
}

// A nonzero flag fails the check as well as a coloured entry. An empty palette passes, so a caller
// that needs a real grey map must also check the number of entries.
bool AllGrey(HPALETTE palette)
{
    for (const PALETTEENTRY& e : EntriesOf(palette))
        if (e.peRed != e.peGreen || e.peGreen != e.peBlue || e.peFlags != 0)
            return false;
    return true;
}

// Decoding passes seen through the running notifications: a pass that starts again at the top
// reports the rest of the previous pass, down to the output height.
int PassesSeen(const Recorder& rec, int outputHeight)
{
    // The count starts at 1 because the end of the last pass is not reported by a running
    // notification. Three passes over 400 rows give two running events whose bottom is 400, and 1
    // + 2 = 3. With no running events at all the result is still 1.
    int passes = 1;
    for (const Event& e : rec.events)
        passes += e.kind == Event::Progress && e.stage == TProgressStage::psRunning &&
                  e.r.Bottom == outputHeight;
    return passes;
}

// --- sizes and the cache --------------------------------------------------------------------

TEST(DecodedSize, FollowsScaleStepByDecodingAndFromTheHeaderAlone)
{
    REQUIRE_CODEC_TOOLS();
    const Bytes jpeg = Cjpeg("-quality 80", TestPicture(101, 75));
    // {scale step, width, height}
    const struct {
        uint8_t step;
        // Each step halves the size and rounds up: at step 3, 101 / 8 = 12.6 gives 13 and 75 / 8 =
        // 9.4 gives 10.
        int w, h;
    } cases[] = {{0, 101, 75}, {1, 51, 38}, {2, 26, 19}, {3, 13, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.step));
        // Two separate images are loaded for each step, so the size from the header is found
        // without a decoded bitmap to take it from, and the decode runs without an earlier size
        // computation.
        auto measured = LoadImage(jpeg, {.scaleStep = c.step});
        Recorder rec(*measured);
        measured->ComputeScaledSize();
        EXPECT_EQ(measured->ScaledWidth(),
                  c.step ? c.w : 0);  // step 0 never asks for a recalculation
        EXPECT_EQ(measured->ScaledHeight(), c.step ? c.h : 0);
        EXPECT_TRUE(rec.events.empty()) << "the size computation sends nothing";
        EXPECT_EQ(measured->Bitmap(), nullptr) << "and decodes nothing";

        auto decoded = LoadImage(jpeg, {.scaleStep = c.step});
        TBitmap* bitmap = decoded->DecodedBitmap();
        EXPECT_EQ(bitmap->GetWidth(), c.w);
        EXPECT_EQ(bitmap->GetHeight(), c.h);
    }
}

TEST(DecodedSize, SizeComputationSetsTheMultiScanFlag)
{
    REQUIRE_CODEC_TOOLS();
    auto image = LoadImage(Cjpeg("-progressive", TestPicture(40, 30)), {.scaleStep = 1});
    // The flag is cleared by hand after loading, so a true value afterwards can come only from the
    // size computation. The scale step has to be nonzero, as step 0 computes nothing.
    image->Progressive = false;
    image->ComputeScaledSize();
    EXPECT_TRUE(image->Progressive);
    EXPECT_EQ(image->ScaledWidth(), 20);
}

TEST(DecodedBitmapCache, SecondRequestReturnsTheSameBitmapWithoutWork)
{
    REQUIRE_CODEC_TOOLS();
    auto image = LoadImage(Cjpeg("", TestPicture(33, 17)), {});
    TBitmap* first = image->DecodedBitmap();
    // The recorder is attached after the first decode, so an event in it could come only from the
    // second request.
    Recorder rec(*image);
    EXPECT_EQ(image->DecodedBitmap(), first);
    EXPECT_TRUE(rec.events.empty());
}

TEST(DecodedBitmapCache, ImageWithoutDataGivesAnEmptyBitmapAndNoNotification)
{
    TJPEGImage image;
    // A nonzero step is needed here: at step 0 the size stays 0 even for a good file, and the
    // check below would prove nothing about missing data.
    image.SetScaleStep(2);
    Recorder rec(image);
    image.ComputeScaledSize();
    EXPECT_EQ(image.ScaledWidth(), 0);
    TBitmap* bitmap = image.DecodedBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_TRUE(bitmap->GetEmpty());
    EXPECT_TRUE(rec.events.empty());
}

// --- pixel format, palette, flag and notifications ------------------------------------------

// {cjpeg arguments, depth, grayscale option, 8-bit expected, palette built from the codec's map}
struct PaletteCase {
    const char* cjpegArgs;
    TJPEGPixelFormat depth;
    bool grayscale;
    bool eightBit;
    // This one value decides four expectations: the image's palette-modified flag, redrawNow in
    // the ending notification, the number of change events, and whether a change is the last
    // event.
    bool codecPalette;
};

class PaletteAndNotifications : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(PaletteAndNotifications, FollowTheOutput)
{
    REQUIRE_CODEC_TOOLS();
    const PaletteCase& c = GetParam();
    auto image = LoadImage(Cjpeg(c.cjpegArgs, TestPicture(45, 31)),
                           {.depth = c.depth, .grayscale = c.grayscale});
    // Starting from a cleared flag makes the value after the decode show what the decode itself
    // did.
    image->SetPaletteModified(false);
    Recorder rec(*image);
    TBitmap* bitmap = image->DecodedBitmap();

    EXPECT_EQ(bitmap->PixelFormat(), c.eightBit ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
    EXPECT_EQ(image->PaletteModified(), c.codecPalette);
    if (c.eightBit) {
        const unsigned n = GetPaletteEntries(bitmap->GetPalette(), 0, 0, nullptr);
        EXPECT_GT(n, 1u);
        EXPECT_LE(n, 236u);
        // A grey palette is due when the option asks for it or the file itself is grey. The
        // arguments are compared as a whole string, so a new row such as "-grayscale -progressive"
        // would not match and would need this condition widened.
        EXPECT_EQ(AllGrey(bitmap->GetPalette()),
                  c.grayscale || std::string(c.cjpegArgs) == "-grayscale");
    } else {
        EXPECT_EQ(bitmap->GetPalette(), nullptr);
    }
    ASSERT_GE(rec.events.size(), 2u);
    const Event& first = rec.events.front();
    EXPECT_EQ(first.stage, TProgressStage::psStarting);
    EXPECT_EQ(first.percent, 0);
    EXPECT_EQ(first.r, TRect{});
    // The ending is looked up by its stage and not taken as the last event, because a change event
    // may follow it.
    const Event* ending = rec.Last(TProgressStage::psEnding);
    ASSERT_NE(ending, nullptr);
    EXPECT_EQ(ending->percent, 100);
    EXPECT_EQ(ending->redrawNow, c.codecPalette);
    EXPECT_EQ(rec.Changes(), c.codecPalette ? 1 : 0);
    if (c.codecPalette) {
        EXPECT_EQ(rec.events.back().kind, Event::Change)
            << "the change follows the ending notification";
    }
}

// No row hands in a palette, so 8-bit output and a palette from the codec go together here. The
// rows of TempPaletteAt8Bits cover the case where they part. Grey output is 8-bit even when 24
// bits are asked for.
INSTANTIATE_TEST_SUITE_P(Table, PaletteAndNotifications,
                         ::testing::Values(PaletteCase{"", od24Bit, false, false, false},
                                           PaletteCase{"-grayscale", od24Bit, false, true, true},
                                           PaletteCase{"", od24Bit, true, true, true},
                                           PaletteCase{"", od8Bit, false, true, true},
                                           PaletteCase{"-progressive", od8Bit, false, true, true}));

// --- a palette handed in --------------------------------------------------------------------

HPALETTE MakeTestPalette(unsigned n)
{
    // The casts wrap modulo 256: entry 8 has red 8 * 37 = 296, stored as 40. As 37 is odd, the red
    // values of the first 256 entries all differ, and entry 0 is (0, 255, 0), so AllGrey rejects a
    // non-empty test palette. The caller has to pass the returned handle to an owner.
    std::vector<PALETTEENTRY> e;
    for (unsigned i = 0; i < n; ++i)
        e.push_back({uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 90), 0});
    return CreatePaletteFromEntries(e);
}

// The palette as a one-row PPM, for djpeg -map.
Bytes PaletteAsPpm(HPALETTE palette)
{
    // The width is the number of entries and the height is 1, so 24 entries give the header "P6",
    // "24 1", "255". A maximum of 255 means one byte per sample, written in the order red, green,
    // blue that the format requires.
    const auto e = EntriesOf(palette);
    std::string header = "P6\n" + std::to_string(e.size()) + " 1\n255\n";
    Bytes out(header.begin(), header.end());
    for (const PALETTEENTRY& p : e)
        out.insert(out.end(), {p.peRed, p.peGreen, p.peBlue});
    return out;
}

TEST(TempPalette, IsDeletedByA24BitDecode)
{
    REQUIRE_CODEC_TOOLS();
    auto image = LoadImage(Cjpeg("", TestPicture(20, 20)), {.depth = od24Bit});
    // The image takes over this handle in SetPalette. A 24-bit decode has no use for a palette and
    // deletes it, so the test must not delete it again.
    HPALETTE handed = MakeTestPalette(16);
    image->SetPalette(handed);
    TBitmap* bitmap = image->DecodedBitmap();
    EXPECT_EQ(bitmap->PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(image->TempPalette(), nullptr);
    EXPECT_FALSE(IsLivePalette(handed));
}

// {cjpeg arguments, grayscale option, incremental, the pixels index the handed-in palette}
struct HandedCase {
    const char* cjpegArgs;
    bool grayscale;
    bool incremental;
    // False in both grey rows, whether the grey comes from the option or from the file. The pixels
    // then index a grey map, and attaching the handed-in palette to the bitmap would show them in
    // wrong colours.
    bool indexesHanded;
};

class TempPaletteAt8Bits : public ::testing::TestWithParam<HandedCase> {};

TEST_P(TempPaletteAt8Bits, BitmapPaletteIsTheMapThatMadeItsPixels)
{
    REQUIRE_CODEC_TOOLS();
    const HandedCase& c = GetParam();
    const Bytes jpeg = Cjpeg(c.cjpegArgs, TestPicture(50, 40));
    auto image =
        LoadImage(jpeg, {.depth = od8Bit, .grayscale = c.grayscale, .incremental = c.incremental});
    HPALETTE handed = MakeTestPalette(24);
    image->SetPalette(handed);
    image->SetPaletteModified(false);
    TBitmap* bitmap = image->DecodedBitmap();

    EXPECT_EQ(image->TempPalette(), handed) << "the image keeps its palette";
    EXPECT_TRUE(IsLivePalette(handed));
    EXPECT_NE(bitmap->GetPalette(), handed) << "the bitmap holds its own copy or map";
    // The entries are compared here and the handles above: a bitmap that indexes the handed-in
    // colours has equal entries under a handle of its own. The palette-modified flag is the
    // opposite case, set when the bitmap's palette came from the codec.
    EXPECT_EQ(SameEntries(bitmap->GetPalette(), handed), c.indexesHanded);
    EXPECT_EQ(image->PaletteModified(), !c.indexesHanded);
    if (c.indexesHanded) {
        // djpeg quantising to the same colours gives the same picture.
        testsupport::TempDir dir;
        // The colours are compared after the palette lookup and not as indexes, so the two
        // programs may number their colours differently. In the incremental row this also proves
        // that the intermediate passes leave no trace in the final pixels.
        testsupport::WriteFileBytes(dir / "map.ppm", PaletteAsPpm(handed));
        Bytes reference;
        ASSERT_TRUE(RunTool("djpeg", "-pnm -dct int -map '" + (dir / "map.ppm").string() + "'",
                            jpeg, reference));
        EXPECT_EQ(ParsePnm(reference).rgb, PixelsOf(*bitmap).rgb);
    } else {
        EXPECT_TRUE(AllGrey(bitmap->GetPalette()));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TempPaletteAt8Bits,
                         ::testing::Values(HandedCase{"", false, false, true},
                                           HandedCase{"-progressive", false, true, true},
                                           HandedCase{"", true, false, false},
                                           HandedCase{"-grayscale -progressive", false, true,
                                                      false}));

// --- incremental display --------------------------------------------------------------------

// {cjpeg arguments, depth, speed, times the bitmap gets a palette from the codec}
struct IncrementalCase {
    const char* cjpegArgs;
    TJPEGPixelFormat depth;
    TJPEGPerformance speed;
    // Counted as the times the bitmap reports a change while holding a non-null palette handle
    // other than the one seen last.
    int paletteBuilds;
};

class IncrementalDisplay : public ::testing::TestWithParam<IncrementalCase> {};

TEST_P(IncrementalDisplay, RewritesTheBitmapOncePerScanAndOnceMore)
{
    REQUIRE_CODEC_TOOLS();
    const IncrementalCase& c = GetParam();
    const Bytes jpeg = Cjpeg(c.cjpegArgs, TestPicture(24, 400));
    const bool progressive = std::string(c.cjpegArgs).find("-progressive") != std::string::npos;
    const int scans = CountScans(jpeg);
    auto image = LoadImage(jpeg, {.speed = c.speed, .depth = c.depth, .incremental = true});
    Recorder rec(*image);
    int builds = 0;
    HPALETTE seen = nullptr;
    // The recorder's handler is saved and called from the new one, so events are still recorded.
    // The lambda refers to the saved handler and the counters by reference, so they have to
    // outlive the decode.
    auto record = image->OnProgress;
    image->OnProgress = [&](TObject* s, TProgressStage stage, uint8_t p, bool redraw,
                            const TRect& r, const std::string& m) {
        // The starting notification is the first point at which the decode hands control to the
        // test with its bitmap already in place, so the bitmap's change handler is installed here.
        // Any later and the first palette could be missed.
        if (stage == TProgressStage::psStarting) {
            image->Bitmap()->OnChange = [&](TObject*) {
                // Repeated changes under the same handle count once, so rows written to the bitmap
                // do not raise the number.
                if (image->Bitmap()->GetPalette() != seen && image->Bitmap()->GetPalette()) {
                    seen = image->Bitmap()->GetPalette();
                    ++builds;
                }
            };
        }
        record(s, stage, p, redraw, r, m);
    };
    ManualClock clock(1, 1000);
    image->DecodedBitmap();
    if (c.depth == od24Bit) {  // at 8 bits two-pass quantisation adds a pass of its own
        // A progressive file is shown once for each scan and then once more: 10 scans give 11
        // passes. A sequential file takes a single pass even with incremental display on.
        EXPECT_EQ(PassesSeen(rec, 400), progressive ? scans + 1 : 1) << scans << " scans";
    }
    EXPECT_EQ(builds, c.paletteBuilds);
}

// A 24-bit colour bitmap has no palette, hence 0. The grey file becomes an 8-bit bitmap whose one
// palette serves all its passes. At 8 bits the accurate setting changes the palette once during
// the decode, and the fast one keeps the first.
INSTANTIATE_TEST_SUITE_P(Table, IncrementalDisplay,
                         ::testing::Values(IncrementalCase{"-progressive", od24Bit, dsAccurate, 0},
                                           IncrementalCase{"-grayscale -progressive", od24Bit,
                                                           dsFast, 1},
                                           IncrementalCase{"", od24Bit, dsAccurate, 0},
                                           IncrementalCase{"-progressive", od8Bit, dsAccurate, 2},
                                           IncrementalCase{"-progressive", od8Bit, dsFast, 1}));

TEST(IncrementalDisplay, OffReadsAProgressiveFileInOnePass)
{
    REQUIRE_CODEC_TOOLS();
    auto image = LoadImage(Cjpeg("-progressive", TestPicture(24, 400)), {});
    Recorder rec(*image);
    ManualClock clock(1, 1000);
    image->DecodedBitmap();
    // Without this check the next one could pass for the wrong reason, since PassesSeen gives 1
    // when there are no running events.
    EXPECT_GT(rec.Count(TProgressStage::psRunning), 0);
    EXPECT_EQ(PassesSeen(rec, 400), 1);
}

// --- smoothing ------------------------------------------------------------------------------

TEST(Smoothing, ChangesOnlyMissingCoefficientsOfACutProgressiveFile)
{
    REQUIRE_CODEC_TOOLS();
    Bytes cut = Cjpeg("-progressive -quality 90", TestPicture(64, 48));
    cut.resize(cut.size() / 3);  // a few scans in: the rest of the coefficients are missing
    Bytes sequential, withSmoothing, without;
    // jpegtran rewrites the cut file as a sequential one with the missing coefficients stored as
    // zeros. djpeg smooths only progressive files with unfinished coefficients, so decoding this
    // copy gives the unsmoothed reference.
    ASSERT_TRUE(RunTool("jpegtran", "-copy none", cut, sequential));
    ASSERT_TRUE(RunTool("djpeg", "-pnm", cut, withSmoothing));
    ASSERT_TRUE(RunTool("djpeg", "-pnm", sequential, without));
    ASSERT_NE(withSmoothing, without) << "the cut must leave coefficients for smoothing to fill";
    // {Smoothing, reference}
    for (const auto& [smoothing, reference] :
         {std::pair{true, &withSmoothing}, std::pair{false, &without}}) {
        SCOPED_TRACE(smoothing);
        auto image = LoadImage(cut, {.smoothing = smoothing});
        EXPECT_EQ(PixelsOf(*image->DecodedBitmap()).rgb, ParsePnm(*reference).rgb);
    }
}

// --- cancelling -----------------------------------------------------------------------------

TEST(Abort, InARunningNotificationKeepsThePartBitmap)
{
    REQUIRE_CODEC_TOOLS();
    auto image = LoadImage(Cjpeg("", TestPicture(16, 600)), {});
    Recorder rec(*image);
    auto record = image->OnProgress;
    image->OnProgress = [&](TObject* s, TProgressStage stage, uint8_t p, bool redraw,
                            const TRect& r, const std::string& m) {
        // The event is recorded before the throw; in the other order the cancelled notification
        // would be missing from the counts below.
        record(s, stage, p, redraw, r, m);
        if (stage == TProgressStage::psRunning)
            throw EAbort();
    };
    ManualClock clock(1, 1000);
    TBitmap* bitmap = nullptr;
    // The exception stays inside DecodedBitmap, so cancelling looks like a normal return to the
    // caller. The bitmap already has its full height of 600, because it is sized before the first
    // rows are reported.
    ASSERT_NO_THROW(bitmap = image->DecodedBitmap());
    EXPECT_EQ(bitmap->GetHeight(), 600);
    EXPECT_EQ(rec.Count(TProgressStage::psRunning), 1);
    ASSERT_NE(rec.Last(TProgressStage::psEnding), nullptr);
    EXPECT_EQ(rec.Last(TProgressStage::psEnding)->percent, 0);
    const size_t seen = rec.events.size();
    // The part bitmap counts as the cached result: asking again neither resumes nor restarts the
    // decode.
    EXPECT_EQ(image->DecodedBitmap(), bitmap);
    EXPECT_EQ(rec.events.size(), seen);
}

TEST(Abort, InTheStartingNotificationLeavesAFormatAndNoSize)
{
    REQUIRE_CODEC_TOOLS();
    auto image = LoadImage(Cjpeg("", TestPicture(16, 16)), {});
    Recorder rec(*image);
    auto record = image->OnProgress;
    image->OnProgress = [&](TObject* s, TProgressStage stage, uint8_t p, bool redraw,
                            const TRect& r, const std::string& m) {
        // This handler throws at whatever notification comes first, which is the starting one. The
        // checks below pin down the order around it: the pixel format is set before, the size
        // after, and no ending follows a start that did not complete.
        record(s, stage, p, redraw, r, m);
        throw EAbort();
    };
    TBitmap* bitmap = nullptr;
    ASSERT_NO_THROW(bitmap = image->DecodedBitmap());
    EXPECT_EQ(bitmap->PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_TRUE(bitmap->GetEmpty());
    EXPECT_EQ(rec.Count(TProgressStage::psEnding), 0);
}

// --- failures -------------------------------------------------------------------------------

TEST(DecodeFailure, DataTheCodecRejectsRaisesBeforeAnyNotification)
{
    // {bytes, the codec's message code}
    const struct {
        Bytes bytes;
        int code;
    } cases[] = {
        {{}, JERR_INPUT_EMPTY},
        {{'G', 'I', 'F', '8', '9', 'a', 0, 0}, JERR_NO_SOI},
        {{0xFF, 0xD8, 0xFF, 0xD9}, JERR_NO_IMAGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The scale step is nonzero so that ComputeScaledSize, called further down, really reads
        // the header; at step 0 it would return without touching the bad data.
        auto image = LoadImage(c.bytes, {.scaleStep = 1});
        Recorder rec(*image);
        try {
            image->DecodedBitmap();
            ADD_FAILURE() << "no exception";
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.MessageCode, c.code);
            EXPECT_EQ(e.Message(), "JPEG error #" + std::to_string(c.code));
        }
        EXPECT_TRUE(rec.events.empty());
        TBitmap* empty = image->Bitmap();
        ASSERT_NE(empty, nullptr);
        EXPECT_TRUE(empty->GetEmpty());
        // The failed decode leaves an empty bitmap that serves as the cached result, so a second
        // request returns it without throwing. ComputeScaledSize has no such memory and fails
        // again on the same bytes.
        EXPECT_EQ(image->DecodedBitmap(), empty) << "the empty bitmap stays, without a new decode";
        EXPECT_THROW(image->ComputeScaledSize(), EJPEG);
        EXPECT_EQ(image->ScaledWidth(), 0);
    }
}

// --- hostile files --------------------------------------------------------------------------

void Put16(Bytes& b, unsigned v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }

// A header of the given size with minimal tables, one scan and a few bytes of data: all that a
// hostile file needs to declare a huge picture.
Bytes DeclaredPicture(bool progressive, unsigned width, unsigned height, int components)
{
    Bytes b = {0xFF, 0xD8, 0xFF, 0xDB};
    // Segment lengths include their own two bytes: 2 + 1 table number + 64 values = 67. In the
    // same way the frame header of three components is 8 + 3 * 3 = 17 bytes long and the scan
    // header 6 + 2 * 3 = 12.
    Put16(b, 67);
    b.push_back(0);
    b.insert(b.end(), 64, 1);
    b.insert(b.end(), {0xFF, uint8_t(progressive ? 0xC2 : 0xC0)});
    Put16(b, unsigned(8 + 3 * components));
    b.push_back(8);
    Put16(b, height);
    Put16(b, width);
    b.push_back(uint8_t(components));
    for (int c = 1; c <= components; ++c)
        b.insert(b.end(), {uint8_t(c), 0x11, 0});
    b.insert(b.end(), {0xFF, 0xC4});
    Put16(b, 2 + 2 * 18);
    // Each Huffman table takes 18 bytes: its class, 16 code counts and one symbol. The counts give
    // a single code, one bit long, for symbol 0, so a run of zero bits is valid data for both the
    // DC and the AC table.
    for (uint8_t tableClass : {0x00, 0x10}) {
        b.push_back(tableClass);
        b.push_back(1);
        b.insert(b.end(), 15, 0);
        b.push_back(0);
    }
    b.insert(b.end(), {0xFF, 0xDA});
    Put16(b, unsigned(6 + 2 * components));
    b.push_back(uint8_t(components));
    for (int c = 1; c <= components; ++c)
        b.insert(b.end(), {uint8_t(c), 0x00});
    // The spectral range ends at 63 for a sequential file, but at 0 for a progressive one, whose
    // DC coefficients may not share a scan with AC ones.
    b.insert(b.end(), {0, uint8_t(progressive ? 0 : 63), 0});
    b.insert(b.end(), 200, 0);
    return b;
}

// A valid progressive scan script for one component with exactly `scans` scans (64 to 100, the
// most cjpeg writes): the DC scan, then every AC coefficient alone, the first ones refined.
std::string ScanScript(int scans)
{
    std::string script = "0: 0 0 0 0;\n";
    // One DC scan and 63 AC scans make 64, and the rest become refinements, at most 10 to a
    // coefficient. For 100 scans there are 36 extra: coefficients 1 to 3 get 10 each, coefficient
    // 4 gets 6, and the others none.
    int extra = scans - 64;
    for (int k = 1; k <= 63; ++k) {
        const int al = std::min(extra, 10);
        extra -= al;
        script += "0: " + std::to_string(k) + " " + std::to_string(k) + " 0 " + std::to_string(al) +
                  ";\n";
        // Each refinement adds one bit, from the lowest bit sent so far down to bit 0. With al = 2
        // the first pass is "0 2", followed by "2 1" and "1 0", which makes al + 1 scans for the
        // coefficient.
        for (int a = al; a > 0; --a)
            script += "0: " + std::to_string(k) + " " + std::to_string(k) + " " +
                      std::to_string(a) + " " + std::to_string(a - 1) + ";\n";
    }
    return script;
}

// A progressive grey file of `scans` scans. Beyond 100 the last scan (the 63rd coefficient,
// first pass) is repeated before the end marker: the codec accepts each repeat as a valid scan.
Bytes ManyScans(int scans)
{
    testsupport::TempDir dir;
    const auto script = dir / "scans.txt";
    const std::string text = ScanScript(scans > 100 ? 64 : scans);
    testsupport::WriteFileBytes(script, Bytes(text.begin(), text.end()));
    Bytes jpeg = Cjpeg("-grayscale -scans '" + script.string() + "'", TestPicture(32, 32));
    if (scans > 100) {
        size_t lastScan = 0;
        // The loop runs to the end to keep the last start-of-scan marker. Compressed data cannot
        // imitate it, since an FF byte there is followed by 00 or a restart marker.
        for (size_t i = 0; i + 1 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
                lastScan = i;
        const Bytes scan(jpeg.begin() + std::ptrdiff_t(lastScan),
                         jpeg.end() - 2);  // up to the end marker
        Bytes grown(jpeg.begin(), jpeg.end() - 2);
        // The base file already has 64 scans, so 101 scans take 37 copies. Tables defined before
        // the last scan stay in force, which is why copying from its marker onwards is enough.
        for (int i = 64; i < scans; ++i)
            grown.insert(grown.end(), scan.begin(), scan.end());
        grown.insert(grown.end(), {0xFF, 0xD9});
        jpeg = grown;
    }
    EXPECT_EQ(CountScans(jpeg), scans);
    return jpeg;
}

TEST(HostileFile, HugeDeclaredSizeIsRefusedBeforeAnythingIsAllocated)
{
    // {progressive, width, height, components, scale step}
    const struct {
        bool progressive;
        unsigned w, h;
        int comps;
        uint8_t step;
    } cases[] = {
        {false, 65500, 65500, 3, 0},
        {true, 65500, 65500, 3, 0},
        {true, 65500, 65500, 1, 3},  // the scaled bitmap would fit; the full picture does not
        {false, 65500, 4200, 1, 0},
    };
    // The last case is 65500 * 4200 = 275.1 million pixels, while the 256 million of a 16000 x
    // 16000 picture get past this check and fail later, on memory. A change to the bound has to
    // keep both on their present sides.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.w << "x" << c.h << (c.progressive ? " progressive" : ""));
        auto image =
            LoadImage(DeclaredPicture(c.progressive, c.w, c.h, c.comps), {.scaleStep = c.step});
        // Shows that the header was read correctly, so the refusal below is about the size and not
        // about a malformed file.
        ASSERT_EQ(image->Shared()->Width, int(c.w));
        Recorder rec(*image);
        try {
            image->DecodedBitmap();
            ADD_FAILURE() << "no exception";
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.MessageCode, JERR_IMAGE_TOO_BIG);
        }
        EXPECT_TRUE(rec.events.empty());
    }
}

TEST(HostileFile, CoefficientsBeyondTheCodecMemoryCapFailAtOnce)
{
    // 16000 x 16000 at full colour resolution: the bitmap at 1/8 is small, but the progressive
    // coefficient buffer would take 1.5 GB.
    auto image = LoadImage(DeclaredPicture(true, 16000, 16000, 3), {.scaleStep = 3});
    Recorder rec(*image);
    try {
        image->DecodedBitmap();
        ADD_FAILURE() << "no exception";
    } catch (const EJPEG& e) {
        // The buffer needs 16000 * 16000 * 3 coefficients of 2 bytes, or 1,536,000,000 bytes. The
        // codec reports this code when it would have to move data out of memory and has nowhere to
        // put it.
        EXPECT_EQ(e.MessageCode, JERR_NO_BACKING_STORE);
    }
    // Unlike the refusal of a huge declared size, this failure comes after the starting
    // notification, so an ending at 0 percent has to close the sequence.
    ASSERT_NE(rec.Last(TProgressStage::psEnding), nullptr);
    EXPECT_EQ(rec.Last(TProgressStage::psEnding)->percent, 0);
}

TEST(DecodeFailure, AfterTheStartingNotificationEndsAtZeroAndKeepsThePartBitmap)
{
    // The codec fails inside jpeg_start_decompress (coefficients beyond the memory cap).
    // {palette-modified flag before the decode}
    for (bool paletteModified : {false, true}) {
        SCOPED_TRACE(paletteModified);
        auto image = LoadImage(DeclaredPicture(true, 16000, 16000, 3), {.scaleStep = 3});
        image->SetPaletteModified(paletteModified);
        Recorder rec(*image);
        EXPECT_THROW(image->DecodedBitmap(), EJPEG);
        ASSERT_EQ(rec.Count(TProgressStage::psStarting), 1);
        const Event* ending = rec.Last(TProgressStage::psEnding);
        ASSERT_NE(ending, nullptr);
        EXPECT_EQ(ending->percent, 0);
        // A flag left over from before the decode still takes effect when the decode fails: the
        // ending asks for a redraw and one change event follows it. Without the flag the ending is
        // the last event.
        EXPECT_EQ(ending->redrawNow, paletteModified);
        EXPECT_EQ(rec.Changes(), paletteModified ? 1 : 0);
        EXPECT_EQ(rec.events.back().kind, paletteModified ? Event::Change : Event::Progress);

        TBitmap* kept = image->Bitmap();
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->PixelFormat(), TPixelFormat::pf24bit);
        EXPECT_TRUE(kept->GetEmpty());
        const size_t seen = rec.events.size();
        EXPECT_EQ(image->DecodedBitmap(), kept) << "no second decode";
        EXPECT_EQ(rec.events.size(), seen);
    }
}

TEST(HostileFile, ProgressiveDeclarationOfAHundredMegapixelsStillDecodes)
{
    // The bounds must leave room for real large photos: 10000 x 10000, three channels at
    // full resolution, progressive (600 MB of coefficients), shown at 1/8.
    auto image = LoadImage(DeclaredPicture(true, 10000, 10000, 3), {.scaleStep = 3});
    TBitmap* bitmap = nullptr;
    // The picture has 1250 * 1250 * 3 blocks, about 4.7 million, and the 200 data bytes hold only
    // 1600 bits. Running out of data is therefore not an error here; the decode still ends
    // normally.
    ASSERT_NO_THROW(bitmap = image->DecodedBitmap());
    EXPECT_EQ(bitmap->GetWidth(), 1250);
}

TEST(HostileFile, TooManyScansStopWithAClearError)
{
    REQUIRE_CODEC_TOOLS();
    // {scans, decodes}
    const struct {
        int scans;
        bool decodes;
    } cases[] = {{DecoderMaxScans, true}, {DecoderMaxScans + 1, false}, {5000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scans);
        // The bound has to hold both when scans are shown as they arrive and when they are all
        // read before the single output pass.
        for (bool incremental : {false, true}) {
            auto image = LoadImage(ManyScans(c.scans), {.incremental = incremental});
            Recorder rec(*image);
            if (c.decodes) {
                EXPECT_EQ(image->DecodedBitmap()->GetWidth(), 32);
                continue;
            }
            try {
                image->DecodedBitmap();
                ADD_FAILURE() << "no exception";
            } catch (const EJPEG&) {
                ADD_FAILURE() << "the codec did not reject the file; the scan bound did";
            } catch (const EInvalidGraphic& e) {
                EXPECT_EQ(e.Message(), "JPEG image has more than 100 scans");
            }
            ASSERT_NE(rec.Last(TProgressStage::psEnding), nullptr);
            EXPECT_EQ(rec.Last(TProgressStage::psEnding)->percent, 0);
        }
    }
}

// --- colour maps and palettes ---------------------------------------------------------------

TEST(ColourMap, FromPaletteTakesAtMostTheFirst256Entries)
{
    // {palette entries, colours in the map}
    const struct {
        // Entries beyond the 256 that an 8-bit index can address are dropped. An empty palette
        // leaves the colour map null and the count at 0.
        unsigned entries, colours;
    } cases[] = {{300, 256}, {16, 16}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        CodecContext ctx;
        SetUpDecompressor(ctx, nullptr, false);
        // Declared after ctx, so it is destroyed before it; the same holds for the palette handle
        // below. Keep this order when adding locals.
        CodecReleaser releaser{ctx};
        TPaletteHandle owned(MakeTestPalette(c.entries));
        HPALETTE palette = owned.Get();
        j_decompress_ptr d = ctx.Decompressor();
        ColormapFromPalette(d, palette);
        EXPECT_EQ(d->actual_number_of_colors, int(c.colours));
        EXPECT_EQ(d->colormap == nullptr, c.colours == 0);
        const auto e = EntriesOf(palette);
        for (unsigned i = 0; i < c.colours; ++i) {
            // The rows of the map follow the blue, green, red order of the output pixels, so red
            // is in row 2 and blue in row 0.
            EXPECT_EQ(d->colormap[2][i], e[i].peRed);
            EXPECT_EQ(d->colormap[1][i], e[i].peGreen);
            EXPECT_EQ(d->colormap[0][i], e[i].peBlue);
        }
    }
}

TEST(ColourMap, ToPaletteReadsGreyAndBlueGreenRedMaps)
{
    for (bool grey : {true, false}) {
        SCOPED_TRACE(grey);
        CodecContext ctx;
        SetUpDecompressor(ctx, nullptr, false);
        CodecReleaser releaser{ctx};
        j_decompress_ptr d = ctx.Decompressor();
        const int n = grey ? 236 : 5;
        d->out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
        // The map is allocated from the codec's image pool, which frees it together with the codec
        // object, so the test must not free it. A grey map has a single row.
        d->colormap = (*d->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(d), JPOOL_IMAGE,
                                              JDIMENSION(n), grey ? 1 : 3);
        for (int i = 0; i < n; ++i) {
            d->colormap[0][i] = JSAMPLE(i);
            if (!grey) {
                // The offsets keep the three channels in separate ranges, 0 to 4, 100 to 104 and
                // 200 to 204, so a swapped channel cannot go unnoticed.
                d->colormap[1][i] = JSAMPLE(100 + i);
                d->colormap[2][i] = JSAMPLE(200 + i);
            }
        }
        d->actual_number_of_colors = n;
        TPaletteHandle palette(PaletteFromColormap(d));
        const auto e = EntriesOf(palette.Get());
        ASSERT_EQ(e.size(), size_t(n));
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(e[i].peBlue, i);
            EXPECT_EQ(e[i].peGreen, grey ? i : 100 + i);
            EXPECT_EQ(e[i].peRed, grey ? i : 200 + i);
            EXPECT_EQ(e[i].peFlags, 0);
        }
    }
}

}  // namespace
