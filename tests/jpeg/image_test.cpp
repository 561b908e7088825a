// The image object: options and setters, sharing of compressed data, loading and saving,
// persistence, size, palette, assignment and the start-up steps.
#include "jpeg/codec.h"
#include "platform/system.h"
#include "tests/jpeg/helpers.h"

#include <gtest/gtest.h>

#include <functional>

using namespace jpegtest;

namespace {

// Counts the notifications of one graphic by taking over its OnChange. The handler keeps the
// counter's own address, so a counter must stay where it was built while the graphic can still
// notify. Tests create it after their set-up, so that only the step under test is counted.
struct ChangeCounter {
    int count = 0;
    explicit ChangeCounter(TGraphic& g)
    {
        g.OnChange = [this, &g](TObject* sender) {
            EXPECT_EQ(sender, &g);
            ++count;
        };
    }
};

// The stream is gone when this returns, so whatever a test later saves must come from bytes the
// image holds itself.
void Load(TJPEGImage& image, const std::vector<uint8_t>& bytes)
{
    TMemoryStream s;
    Fill(s, bytes);
    image.LoadFromStream(s);
}

TEST(JPEGImage, NewImageIsEmptyWithTheDefaults)
{
    TJPEGImage image, other;
    EXPECT_TRUE(image.GetEmpty());
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(image.GetHeight(), 0);
    // Even an empty image has a record of its own, with neither bytes nor a bitmap. That is why
    // two new images are unequal below: equality means the same record.
    EXPECT_EQ(image.Shared()->RefCount(), 1);
    EXPECT_EQ(image.Shared()->Data, nullptr);
    EXPECT_EQ(image.Bitmap(), nullptr);
    EXPECT_EQ(image.Quality, 90);
    EXPECT_FALSE(image.Progressive);
    EXPECT_FALSE(image.Grayscale());
    EXPECT_TRUE(image.Smoothing());
    EXPECT_EQ(image.DecodeSpeed(), dsAccurate);
    EXPECT_EQ(image.OutputDepth(), JPEGDefaults.OutputDepth);
    EXPECT_FALSE(image.IncrementalDisplay());
    EXPECT_EQ(image.ScaleStep(), 0);
    EXPECT_FALSE(image.NeedRecalc());
    EXPECT_EQ(image.TempPalette(), nullptr);
    EXPECT_TRUE(image.Equals(&image));
    EXPECT_FALSE(image.Equals(&other));
    EXPECT_FALSE(image.Equals(nullptr));
    TMemoryStream persisted;
    image.WriteData(persisted);
    // The persisted form starts with a four-byte length; with no compressed data it is a zero
    // length and nothing after it.
    EXPECT_EQ(BytesOf(persisted), std::vector<uint8_t>(4, 0));
}

// Columns: cjpeg switches, width, height, grayscale in the header, several scans.
struct HeaderCase {
    const char* switches;
    int width, height;
    bool grayscale, multiScan;
};
class JPEGImageHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(JPEGImageHeader, LoadReadsTheHeaderAndSavesTheSameBytes)
{
    const HeaderCase& c = GetParam();
    const auto bytes = SampleJpeg(c.width, c.height, c.switches);
    TJPEGImage image;
    // Progressive and Grayscale start opposite to the header's values, so a flag that was not
    // read, or an option mixed up with the header's flag, cannot pass by chance.
    image.Progressive = !c.multiScan;  // a load overwrites it
    image.Quality = 10;
    image.SetGrayscale(!c.grayscale);
    ChangeCounter changes(image);
    // Cleared after SetGrayscale, which can raise the flag itself; the flag checked below must
    // come from the load.
    image.SetPaletteModified(false);
    Load(image, bytes);
    EXPECT_EQ(image.GetWidth(), c.width);
    EXPECT_EQ(image.GetHeight(), c.height);
    EXPECT_EQ(image.Shared()->Grayscale, c.grayscale);
    EXPECT_EQ(image.Grayscale(), !c.grayscale) << "the option is not the header's flag";
    EXPECT_EQ(image.Progressive, c.multiScan);
    EXPECT_TRUE(image.PaletteModified());
    EXPECT_EQ(changes.count, 1);
    EXPECT_FALSE(image.GetEmpty());
    // Whatever the options say, saving writes the loaded bytes.
    image.Progressive = c.multiScan;
    EXPECT_EQ(SavedBytes(image), bytes);
}

INSTANTIATE_TEST_SUITE_P(Files, JPEGImageHeader,
                         ::testing::Values(HeaderCase{"", 35, 39, false, false},
                                           HeaderCase{"-progressive", 101, 75, false, true},
                                           HeaderCase{"-grayscale", 17, 1, true, false},
                                           HeaderCase{"-grayscale -progressive", 1, 1, true,
                                                      true}));

// Zero bytes are a valid load, not an error: the image gets an empty byte store and notifies, but
// with no header to read, Progressive keeps the value set before.
TEST(JPEGImage, LoadingNoBytesReadsNoHeader)
{
    TJPEGImage image;
    image.Progressive = true;
    ChangeCounter changes(image);
    Load(image, {});
    EXPECT_FALSE(image.GetEmpty()) << "it holds a byte store of 0 bytes";
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(image.GetHeight(), 0);
    EXPECT_TRUE(image.Progressive);
    EXPECT_EQ(changes.count, 1);
    EXPECT_TRUE(SavedBytes(image).empty());
    TMemoryStream persisted;
    image.WriteData(persisted);
    EXPECT_EQ(BytesOf(persisted), std::vector<uint8_t>(4, 0));
}

TEST(JPEGImage, LoadFromStreamTakesTheBytesFromThePositionToTheEnd)
{
    const auto jpeg = SampleJpeg(20, 10);
    // Four filler bytes stand before the JPEG. A load that went back to the start of the stream
    // would meet them instead of the start marker, and would store four bytes too many.
    std::vector<uint8_t> bytes(4 + jpeg.size(), 'j');
    std::copy(jpeg.begin(), jpeg.end(), bytes.begin() + 4);
    TMemoryStream s;
    Fill(s, bytes);
    s.SetPosition(4);
    TJPEGImage image;
    image.LoadFromStream(s);
    EXPECT_EQ(s.Position(), s.Size());
    EXPECT_EQ(image.GetWidth(), 20);
    EXPECT_EQ(SavedBytes(image), jpeg);
}

TEST(JPEGImage, AssignmentSharesOneRecordAndALoadNeverChangesAnother)
{
    const auto first = SampleJpeg(30, 20), second = SampleJpeg(8, 9, "-progressive");
    // Held by pointer so that it can be destroyed in mid-test while b still shares its record.
    auto a = std::make_unique<TJPEGImage>();
    Load(*a, first);
    TJPEGImage b;
    b.Quality = 5;
    b.SetScaleStep(2);
    b.Assign(a.get());
    EXPECT_TRUE(b.Equals(a.get()));
    EXPECT_TRUE(a->Equals(&b));
    EXPECT_EQ(a->Shared(), b.Shared());
    EXPECT_EQ(a->Shared()->RefCount(), 2);
    EXPECT_EQ(b.Quality, 5) << "options are not copied";
    EXPECT_EQ(b.ScaleStep(), 2);

    b.Assign(&b);  // changes nothing
    EXPECT_EQ(a->Shared()->RefCount(), 2);

    TJPEGImage c;
    c.Assign(a.get());
    // The load gives c a record of its own instead of writing into the shared one. The count on
    // the first record goes from 3 back to 2, and a and b keep their bytes.
    Load(c, second);
    EXPECT_FALSE(c.Equals(a.get()));
    EXPECT_EQ(SavedBytes(*a), first);
    EXPECT_EQ(a->GetWidth(), 30);
    EXPECT_EQ(a->Shared()->RefCount(), 2);

    a.reset();
    // The record outlives the image that loaded it: b is now the sole holder and still saves the
    // first file.
    EXPECT_EQ(b.Shared()->RefCount(), 1);
    EXPECT_EQ(SavedBytes(b), first);

    // Two images loaded from the same bytes are not equal: records are compared, not bytes.
    TJPEGImage d, e;
    Load(d, first);
    Load(e, first);
    EXPECT_FALSE(d.Equals(&e));
    TBitmap bitmap;
    EXPECT_FALSE(d.Equals(&bitmap));
}

TEST(JPEGImage, AssignmentFromABitmapSharesPixelsAndKeepsOptions)
{
    PictureBitmap source(TestPicture(12, 7));
    TJPEGImage image;
    Load(image, SampleJpeg(3, 3));
    TJPEGImage holder;  // keeps the old record alive, so its address cannot come back
    holder.Assign(&image);
    TJPEGData* old = image.Shared();
    image.Quality = 33;
    ChangeCounter changes(image);
    image.SetPaletteModified(false);
    // Assigning a bitmap replaces the record, so the JPEG bytes loaded before are no longer this
    // image's content. Unlike a load, it neither notifies nor raises the palette flag.
    image.Assign(&source);
    EXPECT_NE(image.Shared(), old);
    EXPECT_EQ(image.Shared()->Data, nullptr);
    ASSERT_NE(image.Bitmap(), nullptr);
    // constBits does not detach a QImage, so equal addresses prove that the pixels are shared and
    // not merely equal.
    EXPECT_EQ(image.Bitmap()->Image().constBits(), source.Image().constBits());
    EXPECT_EQ(image.GetWidth(), 12);
    EXPECT_EQ(image.GetHeight(), 7);
    EXPECT_FALSE(image.GetEmpty());
    EXPECT_EQ(image.Quality, 33);
    EXPECT_EQ(changes.count, 0);
    EXPECT_FALSE(image.PaletteModified());
    TMemoryStream persisted;
    // The image now has a bitmap but no compressed bytes, and WriteData stores a zero length
    // instead of encoding the bitmap.
    image.WriteData(persisted);  // never compresses
    EXPECT_EQ(BytesOf(persisted), std::vector<uint8_t>(4, 0));

    // Image to image: the decoded bitmap comes along, still sharing pixels.
    TJPEGImage copy;
    copy.Assign(&image);
    ASSERT_NE(copy.Bitmap(), nullptr);
    // The copy has its own bitmap object over the same pixels, although both images share one
    // record.
    EXPECT_NE(copy.Bitmap(), image.Bitmap());
    EXPECT_EQ(copy.Bitmap()->Image().constBits(), source.Image().constBits());
    EXPECT_TRUE(copy.Equals(&image));
}

TEST(JPEGImage, AssignmentFromItsOwnBitmapIsSafe)
{
    TJPEGImage image;
    PictureBitmap source(TestPicture(5, 4));
    image.Assign(&source);
    // The source belongs to the image that is being assigned. Its pixels must be taken over before
    // the old bitmap is released, or the assignment would read what it has just destroyed.
    image.Assign(image.Bitmap());
    ASSERT_NE(image.Bitmap(), nullptr);
    EXPECT_EQ(image.GetWidth(), 5);
    EXPECT_EQ(image.Bitmap()->Image().constBits(), source.Image().constBits());
}

TEST(JPEGImage, UnsupportedAssignmentsRaiseConvertError)
{
    TJPEGImage image;
    TPicture picture;
    // Columns: what to do, the message.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { image.Assign(nullptr); }, "Cannot assign a nil to a TJPEGImage"},
        {[&] { image.Assign(&picture); }, "Cannot assign a TPicture to a TJPEGImage"},
        {[&] { TPersistentAccess::AssignTo(&image, &picture); },
         "Cannot assign a TJPEGImage to a TPicture"},
    };
    for (const auto& [action, message] : cases) {
        try {
            action();
            ADD_FAILURE() << "no exception for " << message;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
    // A refused assignment leaves the image as it was, here still empty.
    EXPECT_TRUE(image.GetEmpty());
}

TEST(JPEGImage, SizeCannotBeChanged)
{
    TJPEGImage image;
    Load(image, SampleJpeg(6, 5));
    // The values 6 and 5 are the present width and height: even a call that would change nothing
    // raises, as do zero and negative sizes.
    for (int value : {6, 5, 0, -1, 100}) {
        for (bool width : {true, false}) {
            try {
                width ? image.SetWidth(value) : image.SetHeight(value);
                ADD_FAILURE() << "no exception";
            } catch (const EInvalidGraphicOperation& e) {
                EXPECT_EQ(e.Message(), "Cannot change the size of a JPEG image");
            }
        }
    }
    EXPECT_EQ(image.GetWidth(), 6);
    EXPECT_EQ(image.GetHeight(), 5);
}

// Columns: name, the setter with a changed value, the setter with the current value, sets the
// palette-modified flag, sets NeedRecalc.
struct SetterCase {
    // The "same" setter relies on a new image's defaults, so a changed default needs a change
    // here. OutputDepth is the exception: its default follows JPEGDefaults, so that case reads the
    // current value and flips it.
    const char* name;
    std::function<void(TJPEGImage&)> change, same;
    bool paletteModified, needRecalc;
};

TEST(JPEGImage, SettersDropTheBitmapSetTheirFlagAndNotifyOnlyOnAChange)
{
    const std::vector<SetterCase> cases = {
        {"Grayscale", [](TJPEGImage& i) { i.SetGrayscale(true); },
         [](TJPEGImage& i) { i.SetGrayscale(false); }, true, false},
        {"DecodeSpeed", [](TJPEGImage& i) { i.SetDecodeSpeed(dsFast); },
         [](TJPEGImage& i) { i.SetDecodeSpeed(dsAccurate); }, true, false},
        {"ScaleStep", [](TJPEGImage& i) { i.SetScaleStep(3); },
         [](TJPEGImage& i) { i.SetScaleStep(0); }, false, true},
        {"Smoothing", [](TJPEGImage& i) { i.SetSmoothing(false); },
         [](TJPEGImage& i) { i.SetSmoothing(true); }, false, false},
        {"OutputDepth",
         [](TJPEGImage& i) { i.SetOutputDepth(i.OutputDepth() == od8Bit ? od24Bit : od8Bit); },
         [](TJPEGImage& i) { i.SetOutputDepth(i.OutputDepth()); }, true, false},
        {"IncrementalDisplay", [](TJPEGImage& i) { i.SetIncrementalDisplay(true); },
         [](TJPEGImage& i) { i.SetIncrementalDisplay(false); }, true, false},
        {"EncodingGrey",
         [](TJPEGImage& i) {
             // The quality equals the default of 90, so the change comes from the flag alone.
             i.SetEncoding({{false, true}, 90});
         },
         [](TJPEGImage& i) { i.SetEncoding(i.Encoding()); }, true, false},
    };
    PictureBitmap source(TestPicture(4, 4));
    for (const SetterCase& c : cases) {
        SCOPED_TRACE(c.name);
        TJPEGImage image;
        // Gives the setters a bitmap to drop. The source lives outside the loop, so each case
        // starts from the same pixels.
        image.Assign(&source);
        ChangeCounter changes(image);
        // Runs before the change, while the defaults still hold: setting the current value must
        // keep the bitmap, stay silent and leave the palette flag down.
        c.same(image);
        EXPECT_NE(image.Bitmap(), nullptr);
        EXPECT_EQ(changes.count, 0);
        EXPECT_FALSE(image.PaletteModified());

        c.change(image);
        EXPECT_EQ(image.Bitmap(), nullptr);
        EXPECT_EQ(changes.count, 1);
        EXPECT_EQ(image.PaletteModified(), c.paletteModified);
        // Of these setters only ScaleStep asks for a recalculation, and it leaves the palette flag
        // alone; Smoothing raises neither.
        EXPECT_EQ(image.NeedRecalc(), c.needRecalc);
        // The bitmap was the image's only content: it is empty now and saves nothing.
        EXPECT_TRUE(image.GetEmpty());
        EXPECT_TRUE(SavedBytes(image).empty());
    }
}

// {quality asked for, quality kept}: any int comes to the nearer end of 1 to 100, never wrapped
// into the byte (300 would otherwise be 44).
TEST(JPEGImage, SetEncodingKeepsEveryFieldAndTheQualityWithinOneToAHundred)
{
    const std::pair<int, int> qualities[] = {{-5, 1},    {0, 1},     {1, 1},    {75, 75},
                                             {100, 100}, {101, 100}, {300, 100}};
    for (const auto& [asked, kept] : qualities) {
        SCOPED_TRACE(asked);
        TJPEGImage image;
        // The flags and the subsampling differ from what a new image reports or are checked one by
        // one, so a field that SetEncoding dropped would show.
        const TJPEGEncoding e{{true, true, true, cs444}, asked};
        image.SetEncoding(e);
        EXPECT_EQ(image.Quality, kept);
        EXPECT_TRUE(image.Progressive);
        EXPECT_TRUE(image.Grayscale());
        EXPECT_TRUE(image.OptimizeCoding);
        EXPECT_EQ(image.ChromaSubsampling, cs444);
        // Encoding() must return the kept quality, not the one asked for: after 300 the expected
        // value holds 100 and is otherwise equal to what was set.
        TJPEGEncoding back = e;
        back.Quality = kept;
        EXPECT_EQ(image.Encoding(), back);
    }
}

// Options steer decoding and later encoding, but while compressed bytes are present, saving writes
// those and does not encode again.
TEST(JPEGImage, OptionChangesNeverTouchTheCompressedData)
{
    const auto bytes = SampleJpeg(9, 9);
    TJPEGImage image;
    Load(image, bytes);
    image.SetGrayscale(true);
    image.Quality = 3;
    image.Progressive = true;
    image.SetScaleStep(0);
    EXPECT_EQ(SavedBytes(image), bytes);
    EXPECT_EQ(image.GetWidth(), 9);
}

// Columns: what the stream holds, the count asked for.
struct ShortReadCase {
    std::vector<uint8_t> bytes;
    int32_t count;
};

// A count the stream cannot satisfy, or a negative one, raises after the image has moved to a new,
// empty record. The old record is left whole for the images that share it, while the options, the
// palette flag and the listener see no change.
TEST(JPEGImage, ShortReadRaisesReadErrorAndLeavesAFreshRecord)
{
    const std::vector<ShortReadCase> cases = {
        {{1, 2, 3}, 4},
        {{1, 2, 3}, -1},
        {{}, 1},
        {{1, 2, 3}, INT32_MAX},  // a damaged count: must fail without taking 2 GiB
    };
    for (const ShortReadCase& c : cases) {
        SCOPED_TRACE(c.count);
        TJPEGImage image, holder;
        Load(image, SampleJpeg(10, 11));
        // Keeps the old record alive, so the new one cannot be given the same address, and shows
        // that a failed read does not reach the image it was shared with.
        holder.Assign(&image);
        TJPEGData* old = image.Shared();
        image.Progressive = true;
        image.SetPaletteModified(false);
        ChangeCounter changes(image);
        TMemoryStream s;
        Fill(s, c.bytes);
        try {
            image.ReadCompressed(c.count, s);
            ADD_FAILURE() << "no exception";
        } catch (const EReadError& e) {
            EXPECT_EQ(e.Message(), "Stream read error");
        }
        EXPECT_NE(image.Shared(), old);
        EXPECT_EQ(holder.Shared(), old);
        EXPECT_EQ(holder.GetWidth(), 10);
        ASSERT_NE(image.Shared()->Data, nullptr);
        // The bound is 1 MiB. A count of INT32_MAX, 2147483647, must not be reserved up front on
        // the word of the stream; memory may grow only with the bytes that really arrive.
        EXPECT_LE(image.Shared()->Data->Capacity(), 1 << 20);
        // The earlier size of 10 by 11 belongs to the old record and must not linger here.
        EXPECT_EQ(image.GetWidth(), 0);
        EXPECT_EQ(image.GetHeight(), 0);
        EXPECT_TRUE(image.Progressive);
        EXPECT_FALSE(image.PaletteModified());
        EXPECT_EQ(changes.count, 0);
    }
}

TEST(JPEGImage, LoadFromAStreamPositionedBeyondItsEndFails)
{
    // Positions past the end of three bytes; the second is short by 2^32, which cut to 32 bits is
    // 0.
    for (int64_t position : {int64_t(4), int64_t(3) + (int64_t(1) << 32)}) {
        SCOPED_TRACE(position);
        TMemoryStream s;
        Fill(s, {1, 2, 3});
        s.SetPosition(position);
        TJPEGImage image;
        ChangeCounter changes(image);
        // At position 4 the remainder is -1. In the second case it is -2^32; cut to 32 bits that
        // becomes 0, which would pass as a successful load of no bytes instead of raising.
        EXPECT_THROW(image.LoadFromStream(s), EReadError);
        EXPECT_EQ(changes.count, 0);
    }
}

TEST(JPEGImage, AStreamThatRaisesPassesItsExceptionOn)
{
    const auto bytes = SampleJpeg(10, 11);
    FailingReadStream s(10);
    // Only reads are limited, so the whole file can be written first. The position must then go
    // back to 0, because the limit of 10 is measured from it.
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    TJPEGImage image;
    EXPECT_THROW(image.LoadFromStream(s), EReadError);
}

TEST(JPEGImage, ByteStoreThatCannotGrowRaisesStreamError)
{
    const auto bytes = SampleJpeg(40, 40);
    TMemoryStream s;
    Fill(s, bytes);
    // The limit is static and so covers the source stream too, which is why it is set only after
    // the source was filled. It is one byte less than the image's store needs.
    TMemoryStream::SetMaxCapacityForTesting(int64_t(bytes.size()) - 1);
    TJPEGImage image;
    try {
        image.LoadFromStream(s);
        ADD_FAILURE() << "no exception";
    } catch (const EStreamError& e) {
        EXPECT_EQ(e.Message(), "Out of memory while expanding memory stream");
    }
    // Lifted before the assertions below, because a failing ASSERT leaves the test at once and
    // later tests would inherit the small limit.
    TMemoryStream::SetMaxCapacityForTesting(int64_t(1) << 40);
    ASSERT_NE(image.Shared()->Data, nullptr);
    EXPECT_EQ(image.Shared()->Data->Size(), 0);
}

// Returns the JPEG with another width in its baseline frame header. The vector is taken by value,
// so the caller's good bytes stay as they are for the other cases.
std::vector<uint8_t> WithWidth(std::vector<uint8_t> jpeg, uint16_t width)
{
    // The search starts behind the two-byte start marker, and the bound keeps i + 8 inside the
    // vector.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            // After the two marker bytes come the length (2), the precision (1) and the height
            // (2), so the width is at offsets 7 and 8, high byte first: 65535 is stored as FF FF.
            jpeg[i + 7] = uint8_t(width >> 8);
            jpeg[i + 8] = uint8_t(width);
            return jpeg;
        }
    throw std::runtime_error("no SOF0");
}

// Columns: name, the bytes, the codec's message code.
struct BadHeaderCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int code;
};

TEST(JPEGImage, UnreadableHeaderRaisesEJPEGAndKeepsTheBytes)
{
    const auto good = SampleJpeg(16, 16);
    // A width of 65535 fits the 16-bit field but exceeds libjpeg's limit of 65500, so the codec
    // rejects it, not the file format. The file cut after 30 bytes reports the same code as a lone
    // start marker: in both the input ends before an image begins.
    const std::vector<BadHeaderCase> cases = {
        {"not a JPEG", {'B', 'M', 0, 0, 0, 0}, JERR_NO_SOI},
        {"only the start marker", {0xFF, 0xD8}, JERR_NO_IMAGE},
        {"cut inside the header", {good.begin(), good.begin() + 30}, JERR_NO_IMAGE},
        {"too wide", WithWidth(good, 65535), JERR_IMAGE_TOO_BIG},
        {"zero width", WithWidth(good, 0), JERR_EMPTY_IMAGE},
    };
    for (const BadHeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        TJPEGImage image;
        image.Progressive = true;
        ChangeCounter changes(image);
        try {
            Load(image, c.bytes);
            ADD_FAILURE() << "no exception";
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.MessageCode, c.code);
            EXPECT_EQ(e.Message(), "JPEG error #" + std::to_string(c.code));
            // Callers that handle the general EInvalidGraphic must catch codec errors too.
            EXPECT_NE(dynamic_cast<const EInvalidGraphic*>(&e), nullptr);
        }
        EXPECT_EQ(image.GetWidth(), 0);
        EXPECT_EQ(image.GetHeight(), 0);
        EXPECT_TRUE(image.Progressive);
        EXPECT_EQ(changes.count, 0);
        // The bytes are stored before the header is parsed, and the failure does not take them
        // away: a file that cannot be read can still be saved unchanged. The listener hears
        // nothing, because the load did not complete.
        EXPECT_EQ(SavedBytes(image), c.bytes);
    }
}

TEST(JPEGImage, PersistenceDataRoundTrips)
{
    const auto bytes = SampleJpeg(21, 13, "-progressive");
    TJPEGImage image;
    Load(image, bytes);
    TMemoryStream persisted;
    persisted.WriteBuffer("xy", 2);  // written at the position, not at the start
    image.WriteData(persisted);
    const auto stored = BytesOf(persisted);
    // The 6 extra bytes are the two written first and the four of the length.
    ASSERT_EQ(stored.size(), bytes.size() + 6);
    // The length is stored low byte first: 300 would be 44, 1, 0, 0, and 44 + 1 * 256 gives 300.
    // The top byte is widened to unsigned before the shift, since 24 places could overflow an int.
    const uint32_t n = stored[2] | stored[3] << 8 | stored[4] << 16 | uint32_t(stored[5]) << 24;
    EXPECT_EQ(n, bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), stored.begin() + 6));

    // Reading has to start at the length, behind the two foreign bytes.
    persisted.SetPosition(2);
    TJPEGImage back;
    back.ReadData(persisted);
    EXPECT_EQ(SavedBytes(back), bytes);
    EXPECT_EQ(back.GetWidth(), 21);
    EXPECT_EQ(back.GetHeight(), 13);
    EXPECT_TRUE(back.Progressive);

    TMemoryStream cut;
    // Three bytes do not even complete the length field, so the read fails before any data is
    // asked for.
    Fill(cut, {5, 0, 0});
    EXPECT_THROW(back.ReadData(cut), EReadError);
}

TEST(JPEGImage, ShortWritesRaiseWriteError)
{
    const auto bytes = SampleJpeg(30, 30);
    TJPEGImage image;
    Load(image, bytes);
    for (int64_t limit : {int64_t(0), int64_t(3), int64_t(bytes.size() - 1)}) {
        // The persisted form needs four bytes more for its length. With limit + 4 the length
        // always fits and the write breaks off at the same data byte as in the plain save; the
        // last limit leaves both one byte short.
        LimitedStream save(limit), persist(limit + 4);
        EXPECT_THROW(image.SaveToStream(save), EWriteError);
        EXPECT_THROW(image.WriteData(persist), EWriteError);
    }
}

TEST(JPEGImage, FilesLoadAndSaveThroughFileStreams)
{
    testsupport::TempDir dir;
    const auto bytes = SampleJpeg(7, 3);
    testsupport::WriteFileBytes(dir / "a.jpg", bytes);
    TJPEGImage image;
    image.LoadFromFile((dir / "a.jpg").string());
    image.SaveToFile((dir / "b.jpg").string());
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "b.jpg"), bytes);
    EXPECT_THROW(image.LoadFromFile((dir / "missing.jpg").string()), EFOpenError);
    // Saving does not create missing folders, and its failure has another exception class than
    // opening a missing file.
    EXPECT_THROW(image.SaveToFile((dir / "no" / "such" / "folder.jpg").string()), EFCreateError);
}

// Checks palette ownership for the tests below: the number of live handles must end where it
// began, so a handle that nobody deletes shows up as a difference.
class JPEGImagePalette : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The sources set by the tests can refer to their local variables, which are gone by now,
        // so the source is reset here.
        SetDisplayDepthSource({});
        EXPECT_EQ(LivePaletteCount(), baseline) << "a palette handle leaked or was lost";
    }
    // Taken when the fixture is built, before the test body runs. TearDown compares after the
    // body's images and bitmaps were destroyed, so handles they own are already deleted.
    int baseline = LivePaletteCount();
};

TEST_F(JPEGImagePalette, HalftoneOnlyForA24BitImageOnAnEightBitDisplay)
{
    // Columns: output depth, display bits per pixel, a halftone palette is made.
    const struct {
        TJPEGPixelFormat depth;
        int display;
        bool halftone;
    } cases[] = {{od8Bit, 8, false},
                 {od8Bit, 24, false},
                 {od24Bit, 24, false},
                 {od24Bit, 8, true},
                 {od24Bit, 4, true}};
    for (const auto& c : cases) {
        SetDisplayDepthSource([&] { return c.display; });
        TJPEGImage image;
        image.SetOutputDepth(c.depth);
        HPALETTE first = image.GetPalette();
        EXPECT_EQ(first != nullptr, c.halftone);
        // A second call returns the stored handle. Where no palette is due, it must return null
        // again.
        EXPECT_EQ(image.GetPalette(), first) << "made at most once";
        EXPECT_EQ(image.TempPalette(), first);
    }
}

TEST_F(JPEGImagePalette, SetPaletteDropsOnlyForAnotherHandleAndEachHandleIsDeletedOnce)
{
    PictureBitmap source(PalettePicture(4, 4));
    {
        TJPEGImage image;
        image.Assign(&source);
        HPALETTE own = image.Bitmap()->GetPalette();
        ASSERT_NE(own, nullptr);
        ChangeCounter changes(image);
        // This handle belongs to the bitmap, so the image keeps a copy and the bitmap stays. Had
        // the image kept the handle itself, it would be deleted twice.
        image.SetPalette(own);
        EXPECT_NE(image.Bitmap(), nullptr);
        EXPECT_EQ(changes.count, 0);
        EXPECT_FALSE(image.PaletteModified());
        EXPECT_EQ(image.GetPalette(), own);
        ASSERT_NE(image.TempPalette(), nullptr);
        // Repeated calls must not pile up copies; a surplus one would show in the count at
        // tear-down.
        image.SetPalette(own);  // again: still one copy held
        image.SetPalette(own);

        HPALETTE other = CreateHalftonePalette();
        // A different handle makes the decoded bitmap stale, so it is dropped and the listener
        // told. The image owns the new handle from here on, and the test does not delete it.
        image.SetPalette(other);
        EXPECT_EQ(image.Bitmap(), nullptr);
        EXPECT_EQ(changes.count, 1);
        EXPECT_TRUE(image.PaletteModified());
        EXPECT_EQ(image.TempPalette(), other);
        EXPECT_EQ(image.GetPalette(), other);
        image.SetPalette(other);  // unchanged: nothing
        EXPECT_EQ(changes.count, 1);
    }
    {
        // Without a decoded bitmap a handle is only stored; the image deletes it at the end.
        TJPEGImage image;
        ChangeCounter changes(image);
        HPALETTE p = CreateHalftonePalette();
        image.SetPalette(p);
        EXPECT_EQ(image.TempPalette(), p);
        EXPECT_EQ(changes.count, 0);
        EXPECT_FALSE(image.PaletteModified());
    }
    {
        // The image's own halftone palette is not lost when another handle replaces it.
        SetDisplayDepthSource([] { return 8; });
        TJPEGImage image;
        image.SetOutputDepth(od24Bit);
        ASSERT_NE(image.GetPalette(), nullptr);
        image.SetPalette(CreateHalftonePalette());
    }
}

// The image owns a handle handed to SetPalette; replacing it used to leave it to nobody.
TEST_F(JPEGImagePalette, AHandedPaletteIsDeletedWhenAnotherReplacesIt)
{
    TJPEGImage image;
    HPALETTE first = CreateHalftonePalette();
    image.SetPalette(first);
    // The new palette is created before SetPalette runs, while the first is still live. The two
    // handles therefore differ, and the check below cannot mistake the new one for the old.
    image.SetPalette(CreateHalftonePalette());
    EXPECT_FALSE(IsLivePalette(first));
    EXPECT_TRUE(IsLivePalette(image.TempPalette()));
}

TEST(JPEGImage, ClipboardLoadFillsTheBitmapOnly)
{
    const auto bytes = SampleJpeg(5, 5);
    TJPEGImage image;
    Load(image, bytes);
    ChangeCounter changes(image);
    auto picture = std::make_shared<const QImage>(TestPicture(3, 2));
    // Only the bitmap is replaced, and no notification is sent. The width now follows the 3 by 2
    // picture, while saving still writes the 5 by 5 JPEG loaded before.
    image.LoadFromClipboardFormat(CF_BITMAP, picture, nullptr);
    ASSERT_NE(image.Bitmap(), nullptr);
    EXPECT_EQ(image.GetWidth(), 3);
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(SavedBytes(image), bytes);
}

TEST(JPEGSubsystem, StartUpFixesTheDepthAndRegistersBothExtensions)
{
    // The defaults are global and change in the loop, so they are put back for the tests that
    // follow.
    const TJPEGDefaults saved = JPEGDefaults;
    for (int depth : {1, 8, 16, 32}) {
        SetDisplayDepthSource([depth] { return depth; });
        DetectDisplayDepth();
        // A new image takes its depth from the defaults when it is built. The border lies at 8
        // bits: 8 still gives od8Bit, 16 already od24Bit.
        EXPECT_EQ(TJPEGImage().OutputDepth(), depth <= 8 ? od8Bit : od24Bit) << depth;
    }
    SetDisplayDepthSource({});
    JPEGDefaults = saved;

    auto count = [] {
        int n = 0;
        for (const auto& f : TPicture::RegisteredFormats())
            if (f.graphicClass.type == std::type_index(typeid(TJPEGImage))) {
                EXPECT_EQ(f.description, "JPEG Image File");
                EXPECT_TRUE(f.extension == "jpg" || f.extension == "jpeg") << f.extension;
                ++n;
            }
        return n;
    };
    // Unregisters first, so the count starts from 0 whether or not the formats were registered
    // before this test.
    FinalizeJPEGSubsystem();
    ASSERT_EQ(count(), 0);
    InitializeJPEGSubsystem();
    EXPECT_EQ(count(), 2);

    testsupport::TempDir dir;
    const auto bytes = SampleJpeg(6, 4);
    // The upper-case extension checks that the lookup ignores case, since the formats are
    // registered in lower case.
    testsupport::WriteFileBytes(dir / "p.JPEG", bytes);
    TPicture picture;
    picture.LoadFromFile((dir / "p.JPEG").string());
    auto* loaded = dynamic_cast<TJPEGImage*>(picture.Graphic());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(SavedBytes(*loaded), bytes);

    FinalizeJPEGSubsystem();
    // Both entries must go, not just one, and the test leaves the formats unregistered.
    EXPECT_EQ(count(), 0);
    JPEGDefaults = saved;
}

}  // namespace
