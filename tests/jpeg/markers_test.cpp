// Metadata kept from a source: the segments the codec reads out of a file against a reader of
// the tests' own, and compression with them against cjpeg's bytes with the segments put in.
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

std::vector<Segment> AsSegments(const TJPEGMarkers& markers)
{
    std::vector<Segment> out;
    for (const TJPEGMarker& m : markers)
        out.push_back({m.Code, m.Data});
    return out;
}

std::shared_ptr<const TJPEGMarkers> AsMarkers(const std::vector<Segment>& segments)
{
    auto out = std::make_shared<TJPEGMarkers>();
    for (const Segment& s : segments)
        out->push_back({s.Code, s.Data});
    return out;
}

std::vector<uint8_t> Tag(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(Markers, ReadAreThePhotosSegmentsInOrderWithoutTheEncodingOnes)
{
    REQUIRE_CODEC_TOOLS();
    const std::vector<Segment> metadata = SampleMetadata();
    // The encoding segments a source may carry besides its metadata, among them.
    std::vector<Segment> withEncoding = metadata;
    withEncoding.insert(withEncoding.begin() + 2,
                        {0xEE, Tag(std::string("Adobe\0\x64\0\0\0\0\x01", 12))});
    withEncoding.insert(withEncoding.begin() + 1, {0xE2, Tag(std::string("MPF\0II*\0", 8))});
    const auto file = InsertAfterHeader(SampleJpeg(35, 39), withEncoding);
    const TJPEGMarkers read = ReadJPEGMarkers(file.data(), file.size());
    EXPECT_EQ(AsSegments(read), metadata);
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
    std::vector<uint8_t> bytes;
    if (GetParam() == "not JPEG")
        bytes = Tag("BM this is a bitmap, not a JPEG file");
    else if (GetParam() == "cut inside a segment") {
        bytes = InsertAfterHeader(SampleJpeg(8, 8), SampleMetadata());
        bytes.resize(60);
    } else if (GetParam() == "a segment longer than the file") {
        bytes = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xF0, 'E', 'x', 'i', 'f'};
    }
    EXPECT_THROW(ReadJPEGMarkers(bytes.data(), bytes.size()), EJPEG);
}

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
    std::string switches = "-quality " + std::to_string(quality) + " -baseline";
    if (progressive)
        switches += " -progressive";
    if (grayscale)
        switches += " -grayscale";
    EXPECT_EQ(bytes, InsertAfterHeader(Cjpeg(switches, picture), SampleMetadata()));
    EXPECT_EQ(MetadataSegments(bytes).size(),
              SampleMetadata().size() + 1);  // with the codec's JFIF
}

INSTANTIATE_TEST_SUITE_P(Options, CompressionWithMarkers,
                         ::testing::Values(KeptCase{75, false, false}, KeptCase{20, true, false},
                                           KeptCase{90, false, true}, KeptCase{100, true, true}));

TEST(CompressionWithMarkers, NoneOrAnEmptyListWritesCjpegsBytes)
{
    REQUIRE_CODEC_TOOLS();
    const QImage picture = TestPicture(35, 39, 3);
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

}  // namespace
