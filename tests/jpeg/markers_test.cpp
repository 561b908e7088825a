// Metadata kept from a source: the segments the codec reads out of a file against a reader of
// the tests' own, and compression with them against cjpeg's bytes with the segments put in.
#include "jpeg/exif.h"
#include "jpeg/markers.h"
#include "tests/jpeg/helpers.h"
#include "tests/support/jpegsegments.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace jpegtest;
using testsupport::InsertAfterHeader;
using testsupport::MetadataSegments;
using testsupport::SampleMetadata;
using testsupport::Segment;

namespace {

// Order and duplicates are kept, so comparing the result with an expected list also checks the
// sequence the codec returned, not just which segments are there.
std::vector<Segment> AsSegments(const TJPEGMarkers& markers)
{
    std::vector<Segment> out;
    for (const TJPEGMarker& m : markers)
        out.push_back({m.Code, m.Data});
    return out;
}

// The list is built mutable and handed out through a pointer to const, which is the form the
// image's `Markers` is given in the tests below.
std::shared_ptr<const TJPEGMarkers> AsMarkers(const std::vector<Segment>& segments)
{
    auto out = std::make_shared<TJPEGMarkers>();
    for (const Segment& s : segments)
        out->push_back({s.Code, s.Data});
    return out;
}

// Takes a std::string rather than a char pointer so that zero bytes inside a tag survive; the
// caller has to build the string with an explicit length or append the zeros, because a bare
// literal ends at its first zero.
std::vector<uint8_t> Tag(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(Markers, ReadAreThePhotosSegmentsInOrderWithoutTheEncodingOnes)
{
    REQUIRE_CODEC_TOOLS();
    const std::vector<Segment> metadata = SampleMetadata();
    // The encoding segments a source may carry besides its metadata, among them.
    std::vector<Segment> withEncoding = metadata;
    // The later position is filled first, so both offsets count in the untouched metadata: the
    // result is metadata 0, MPF, metadata 1, Adobe, metadata 2 and on. The sample needs at least
    // two segments for this. The lengths 12 and 8 are given because both tags contain zeros.
    withEncoding.insert(withEncoding.begin() + 2,
                        {0xEE, Tag(std::string("Adobe\0\x64\0\0\0\0\x01", 12))});
    withEncoding.insert(withEncoding.begin() + 1, {0xE2, Tag(std::string("MPF\0II*\0", 8))});
    const auto file = InsertAfterHeader(SampleJpeg(35, 39), withEncoding);
    const TJPEGMarkers read = ReadJPEGMarkers(file.data(), file.size());
    EXPECT_EQ(AsSegments(read), metadata);
    // A segment costs its data plus four bytes in the file, two for the marker code and two for
    // the length field, hence the 4 times the count.
    EXPECT_EQ(
        MarkerBytes(read), int64_t(4 * metadata.size()) + [&] {
            int64_t n = 0;
            for (const Segment& s : metadata)
                n += int64_t(s.Data.size());
            return n;
        }());
}

TEST(Markers, AFileWithoutMetadataHasNone)
{
    REQUIRE_CODEC_TOOLS();
    const auto file = SampleJpeg(8, 8);
    EXPECT_TRUE(ReadJPEGMarkers(file.data(), file.size()).empty());
}

// Columns: what the bytes are (each fails as loading them would).
class MarkersOfBadData : public ::testing::TestWithParam<std::string> {};

TEST_P(MarkersOfBadData, RaiseTheCodecsError)
{
    // The "empty" case matches no branch and goes on with this vector as it is, so the reader gets
    // a size of 0.
    std::vector<uint8_t> bytes;
    if (GetParam() == "not JPEG")
        bytes = Tag("BM this is a bitmap, not a JPEG file");
    else if (GetParam() == "cut inside a segment") {
        bytes = InsertAfterHeader(SampleJpeg(8, 8), SampleMetadata());
        // The 60 bytes must end inside one of the segments for the case to test what it is called;
        // a change to the sample's first segments can move that point.
        bytes.resize(60);
    } else if (GetParam() == "a segment longer than the file") {
        // The start marker, then an APP1 segment whose length field says 0xFFF0, that is 65520
        // bytes with the field itself counted, while only the four letters follow.
        bytes = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xF0, 'E', 'x', 'i', 'f'};
    }
    EXPECT_THROW(ReadJPEGMarkers(bytes.data(), bytes.size()), EJPEG);
}

// These strings are compared literally in the test body. A misspelt one would match no branch and
// quietly repeat the empty case.
INSTANTIATE_TEST_SUITE_P(Files, MarkersOfBadData,
                         ::testing::Values("empty", "not JPEG", "cut inside a segment",
                                           "a segment longer than the file"));

// Columns: quality, progressive, grayscale.
using KeptCase = std::tuple<int, bool, bool>;
class CompressionWithMarkers : public ::testing::TestWithParam<KeptCase> {};

TEST_P(CompressionWithMarkers, IsCjpegsBytesWithTheSegmentsAfterItsHeader)
{
    REQUIRE_CODEC_TOOLS();
    const auto [quality, progressive, grayscale] = GetParam();
    const QImage picture = TestPicture(101, 75, uint32_t(quality));
    PictureBitmap source(picture);
    TJPEGImage image;
    image.Quality = uint8_t(quality);
    image.Progressive = progressive;
    image.SetGrayscale(grayscale);
    image.Markers = AsMarkers(SampleMetadata());
    image.Assign(&source);
    const auto bytes = SavedBytes(image);
    // The switch holds the quantisation steps to 8 bits, which matters at low quality: at 20 the
    // example tables are scaled by 250 %, so the luma step 121 would become 303 and is held at
    // 255.
    std::string switches = "-quality " + std::to_string(quality) + " -baseline";
    if (progressive)
        switches += " -progressive";
    if (grayscale)
        switches += " -grayscale";
    // The expected file is made without the codec's marker writing: cjpeg compresses the bare
    // picture and the test helper puts the segments in. Any difference in the place, order or
    // length of a segment shows as differing bytes.
    EXPECT_EQ(bytes, InsertAfterHeader(Cjpeg(switches, picture), SampleMetadata()));
    EXPECT_EQ(MetadataSegments(bytes).size(),
              SampleMetadata().size() + 1);  // with the codec's JFIF
}

INSTANTIATE_TEST_SUITE_P(Options, CompressionWithMarkers,
                         ::testing::Values(KeptCase{75, false, false}, KeptCase{20, true, false},
                                           KeptCase{90, false, true}, KeptCase{100, true, true}));

// A plain test can share the name with the parameterised suite because that one is registered with
// its prefix, as Options/CompressionWithMarkers.
TEST(CompressionWithMarkers, NoneOrAnEmptyListWritesCjpegsBytes)
{
    REQUIRE_CODEC_TOOLS();
    const QImage picture = TestPicture(35, 39, 3);
    // The first round leaves `Markers` as a new image has it, the second sets a list that exists
    // but holds nothing; both must add no bytes.
    for (bool empty : {false, true}) {
        PictureBitmap source(picture);
        TJPEGImage image;
        image.Quality = 75;
        if (empty)
            image.Markers = std::make_shared<TJPEGMarkers>();
        image.Assign(&source);
        EXPECT_EQ(SavedBytes(image), Cjpeg("-quality 75 -baseline", picture));
    }
}

// --- the profile's segments and the EXIF facts, from damaged or hostile segments too ---------

TJPEGMarker ICCPart(int number, int count, const std::vector<uint8_t>& bytes)
{
    // The identifier is twelve bytes with its closing zero, which is appended separately because
    // the literal would drop it. The part's number, counted from 1, and the number of parts
    // follow, so 14 bytes stand before the profile's own data.
    TJPEGMarker m{0xE2, Tag(std::string("ICC_PROFILE") + '\0')};
    m.Data.push_back(uint8_t(number));
    m.Data.push_back(uint8_t(count));
    m.Data.insert(m.Data.end(), bytes.begin(), bytes.end());
    return m;
}

// Columns: the segments (number, count, one byte of data each), the profile put together
// (empty: none, for a set that does not make one whole profile).
using ICCCase = std::tuple<std::vector<std::pair<int, int>>, std::vector<uint8_t>>;
class ICCProfiles : public ::testing::TestWithParam<ICCCase> {};

TEST_P(ICCProfiles, ArePutTogetherInTheirNumbersOrderOrNotAtAll)
{
    const auto& [parts, expected] = GetParam();
    // A segment of another kind comes first, so the profile must be picked out by its marker and
    // not by its position.
    TJPEGMarkers markers{{0xE1, Tag("Exif")}};
    // Each part's single data byte is its own number, so the order of the joined bytes tells the
    // order of joining: parts 2, 1, 3 must give 1, 2, 3.
    for (const auto& [number, count] : parts)
        markers.push_back(ICCPart(number, count, {uint8_t(number)}));
    EXPECT_EQ(ICCProfileOf(markers), expected);
}

INSTANTIATE_TEST_SUITE_P(Segments, ICCProfiles,
                         ::testing::Values(ICCCase{{{1, 1}}, {1}},
                                           ICCCase{{{2, 3}, {1, 3}, {3, 3}}, {1, 2, 3}},
                                           ICCCase{{}, {}}, ICCCase{{{1, 2}}, {}},  // one missing
                                           ICCCase{{{1, 2}, {1, 2}}, {}},           // one twice
                                           ICCCase{{{1, 2}, {2, 3}}, {}},  // counts disagree
                                           ICCCase{{{0, 1}}, {}},
                                           ICCCase{{{2, 1}}, {}}));  // numbers outside

TEST(ICCProfiles, ReplacedTakeTheOldOnesPlaceInSegmentsThatHoldAtMost65519Bytes)
{
    TJPEGMarkers markers{
        {0xE1, Tag("Exif")}, ICCPart(1, 2, {1}), ICCPart(2, 2, {2}), {0xFE, Tag("comment")}};
    // A segment's length field reaches 65535 and counts its own two bytes, leaving 65533; less the
    // 14 bytes before the profile data, that is 65519. This size therefore needs three segments,
    // of 65519, 65519 and 10 bytes.
    std::vector<uint8_t> large(65519 * 2 + 10);
    // The pattern repeats every 256 bytes and 65519 is no multiple of that, so the second segment
    // starts with 137 where the first starts with 0, and swapped parts would not compare equal.
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = uint8_t(i * 7);
    SetICCProfile(markers, large);
    ASSERT_EQ(markers.size(), 5u);
    EXPECT_EQ(markers[0].Data, Tag("Exif"));
    for (size_t i = 1; i <= 3; ++i)
        EXPECT_LE(markers[i].Data.size(), 65533u);
    EXPECT_EQ(markers[4].Data, Tag("comment"));
    EXPECT_EQ(ICCProfileOf(markers), large);
    // An empty profile takes the three segments out and puts none in, which leaves the Exif and
    // the comment segments.
    SetICCProfile(markers, {});
    EXPECT_EQ(markers.size(), 2u);
    EXPECT_TRUE(ICCProfileOf(markers).empty());
}

// Offsets inside the TIFF structure count from its byte order mark, after the six bytes put in
// front here, so the cases below can write them as if the structure stood alone.
std::vector<uint8_t> ExifData(const std::vector<uint8_t>& tiff)
{
    std::vector<uint8_t> data = Tag(std::string("Exif") + '\0' + '\0');
    data.insert(data.end(), tiff.begin(), tiff.end());
    return data;
}

// Columns: the TIFF structure after "Exif\0\0", the orientation read (0: none).
using OrientationCase = std::tuple<std::vector<uint8_t>, int>;
class ExifOrientations : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(ExifOrientations, AreReadWithinTheSegmentOnly)
{
    const auto& [tiff, expected] = GetParam();
    EXPECT_EQ(ExifOrientation({{0xE1, ExifData(tiff)}}), expected);
}

// In the first case MM means big-endian, the directory is at offset 8 and has one entry: tag
// 0x0112, type 3, count 1, value 6 in the first two of its four value bytes. The data ends right
// after that entry. The second is the same in little-endian order with value 3. The offset
// 0xFFFFFFF0 is chosen so near the 32-bit limit that adding a few bytes to it would wrap, and the
// 0xFFFF entries are followed by just four bytes.
INSTANTIATE_TEST_SUITE_P(
    Structures, ExifOrientations,
    ::testing::Values(
        OrientationCase{{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0},
                        6},
        OrientationCase{{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 3, 0, 0, 0},
                        3},
        // A value outside 1 to 8, a type other than SHORT.
        OrientationCase{{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0x12, 0, 3, 0, 0, 0, 1, 0, 9, 0, 0},
                        0},
        OrientationCase{{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0x12, 0, 4, 0, 0, 0, 1, 0, 6, 0, 0},
                        0},
        // The directory past the end, more entries than bytes, a cut-off header.
        OrientationCase{{'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xF0, 0, 1}, 0},
        OrientationCase{{'M', 'M', 0, 42, 0, 0, 0, 8, 0xFF, 0xFF, 1, 0x12, 0, 3}, 0},
        OrientationCase{{'M', 'M', 0, 42}, 0}, OrientationCase{{'X', 'X', 0, 42, 0, 0, 0, 8}, 0}));

TEST(ExifOrientations, WrittenAloneReadBack)
{
    // Writer and reader are checked against each other over the whole valid range, 1 to 8.
    for (int orientation = 1; orientation <= 8; ++orientation)
        EXPECT_EQ(ExifOrientation({MinimalExifMarker(orientation)}), orientation);
}

}  // namespace
