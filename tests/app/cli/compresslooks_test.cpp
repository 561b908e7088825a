// `pelorant --compress` writes a file that looks like its source wherever the source looked
// right: grey stays grey with all its levels, CMYK is turned into sRGB through its profile (as
// LittleCMS's jpgicc turns it), the profile written fits the file's components, the orientation
// and the profile of a PNG, TIFF or WebP come along, the resolution is kept, and --strip keeps
// the look while --strip-all keeps nothing. The oracles are the usual tools: cjpeg and djpeg,
// jpgicc, exiftool (to put metadata into the sources), and Debian's ICC profiles.
#include "colour/colour.h"
#include "jpeg/exif.h"
#include "jpeg/markers.h"
#include "tests/support/jpegsegments.h"
#include "tests/support/pictures.h"
#include "tests/support/testdata.h"

#include <QImage>
#include <QImageWriter>
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const fs::path Profiles = "/usr/share/color/icc/ghostscript";

class CompressLooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_CODEC_TOOLS();
        if (!HaveProgram("exiftool"))
            GTEST_SKIP() << "exiftool is not installed (scripts/setup installs it)";
        if (!fs::exists(Profiles / "a98.icc"))
            GTEST_SKIP() << Profiles << " is absent (scripts/setup installs libgs-common)";
    }
    int Run(const std::string& arguments)
    {
        const std::string command = "cd '" + dir.Path().string() +
                                    "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                                    PELORANT_PROGRAM "' --compress " + arguments +
                                    " > out.txt 2> err.txt";
        const int status = RunCommand(command);
        out = ReadText(dir / "out.txt");
        err = ReadText(dir / "err.txt");
        return status;
    }
    // exiftool's arguments applied to a file of the folder, in place.
    void Tag(const std::string& name, const std::string& arguments)
    {
        ASSERT_EQ(RunCommand("cd '" + dir.Path().string() +
                             "' && exiftool -q -q -overwrite_original " + arguments + " " + name),
                  0);
    }
    TJPEGMarkers Markers(const std::string& name, TJPEGHeaderFacts* facts = nullptr)
    {
        const Bytes bytes = ReadFileBytes(dir / name);
        return ReadJPEGMarkers(bytes.data(), bytes.size(), facts);
    }
    QImage Decoded(const std::string& name)
    {
        Bytes ppm;
        EXPECT_TRUE(RunTool("djpeg", "-pnm", ReadFileBytes(dir / name), ppm));
        QImage picture;
        picture.loadFromData(ppm.data(), int(ppm.size()));
        return picture.convertToFormat(QImage::Format_RGB888);
    }

    TempDir dir;
    std::string out, err;
};

TICCProfile ProfileFile(const std::string& name)
{
    const Bytes bytes = ReadFileBytes(Profiles / name);
    return TICCProfile(bytes.begin(), bytes.end());
}

// A ramp through all 256 levels, twice over, as a grey JPEG of cjpeg's.
QImage GreyRamp()
{
    QImage ramp(256, 24, QImage::Format_Grayscale8);
    for (int y = 0; y < ramp.height(); ++y)
        for (int x = 0; x < 256; ++x)
            ramp.scanLine(y)[x] = uint8_t((x + y * 37) % 256);
    return ramp;
}

// Columns: quality, progressive.
using GreyCase = std::tuple<int, bool>;
class GreySources : public CompressLooks, public ::testing::WithParamInterface<GreyCase> {};

TEST_P(GreySources, AreCjpegsOfTheirPlainDecodeAsAGreyFile)
{
    const auto [quality, progressive] = GetParam();
    ASSERT_TRUE(GreyRamp().save((dir / "ramp.pgm").c_str(), "pgm"));
    WriteFileBytes(dir / "ramp.jpg", Cjpeg("-quality 95", dir / "ramp.pgm"));
    Bytes plain;
    ASSERT_TRUE(RunTool("djpeg", "-pnm", ReadFileBytes(dir / "ramp.jpg"), plain));
    WriteFileBytes(dir / "plain.pgm", plain);
    const std::string q = std::to_string(quality);
    ASSERT_EQ(
        Run("--quality " + q + (progressive ? " --progressive" : "") + " -o out.jpg ramp.jpg"), 0)
        << err;
    const Bytes expected =
        Cjpeg("-quality " + q + " -baseline -optimize" + (progressive ? " -progressive" : ""),
              dir / "plain.pgm");
    EXPECT_EQ(ReadFileBytes(dir / "out.jpg"), expected);
    // The analysis's size at that quality is the same grey file's.
    const std::string command = "cd '" + dir.Path().string() +
                                "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                                PELORANT_PROGRAM "' --analyse --fast --format csv " +
                                (progressive ? "--progressive " : "") +
                                "ramp.jpg > rows.csv 2> err.txt";
    ASSERT_EQ(RunCommand(command), 0) << ReadText(dir / "err.txt");
    const std::string rows = ReadText(dir / "rows.csv");
    EXPECT_NE(rows.find("ramp.jpg," + q + "," + std::to_string(expected.size()) + ","),
              std::string::npos)
        << rows;
}

INSTANTIATE_TEST_SUITE_P(Qualities, GreySources,
                         ::testing::Values(GreyCase{100, false}, GreyCase{75, false},
                                           GreyCase{90, true}));

// Columns: how the CMYK source is made (shell words run in the folder on src.jpg), its profile
// kept in it, and the words of the note.
using CmykCase = std::tuple<const char*, bool, const char*>;
class CmykSources : public CompressLooks, public ::testing::WithParamInterface<CmykCase> {};

TEST_P(CmykSources, AreTurnedIntoSrgbAsJpgiccTurnsThemAndCarryNoCmykProfile)
{
    const auto [make, embedded, note] = GetParam();
    if (!HaveProgram("jpgicc") || !HaveProgram("convert"))
        GTEST_SKIP() << "jpgicc (liblcms2-utils) or convert (imagemagick) is not installed";
    WriteFileBytes(dir / "src.jpg", Cjpeg("-quality 95", TestPicture(96, 64, 3)));
    ASSERT_EQ(RunCommand("cd '" + dir.Path().string() + "' && " + make), 0);
    TJPEGHeaderFacts facts;
    Markers("cmyk.jpg", &facts);
    ASSERT_TRUE(facts.Colour == TJPEGColour::Cmyk || facts.Colour == TJPEGColour::Ycck);
    // jpgicc takes the embedded profile, or the one it is given, to its built-in sRGB.
    ASSERT_EQ(RunCommand("cd '" + dir.Path().string() + "' && jpgicc -q100 " +
                         (embedded ? "" : "-i" + (Profiles / "default_cmyk.icc").string()) +
                         " cmyk.jpg reference.jpg > /dev/null 2>&1"),
              0);
    ASSERT_EQ(Run("--quality 100 --subsampling 444 -o out.jpg cmyk.jpg"), 0) << err;
    EXPECT_NE(out.find(note), std::string::npos) << out;
    const QImage written = Decoded("out.jpg"), reference = Decoded("reference.jpg");
    ASSERT_EQ(written.size(), reference.size());
    double total = 0;
    int largest = 0;
    for (int y = 0; y < written.height(); ++y)
        for (int x = 0; x < written.width() * 3; ++x) {
            const int d = std::abs(written.constScanLine(y)[x] - reference.constScanLine(y)[x]);
            total += d;
            largest = std::max(largest, d);
        }
    // Both are quality 100 files of the same colours: their rounding apart, nothing.
    EXPECT_LT(total / (written.width() * written.height() * 3), 1.0);
    EXPECT_LE(largest, 8);
    EXPECT_EQ(ProfileSpace(ICCProfileOf(Markers("out.jpg"))), TProfileSpace::None);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CmykSources,
    ::testing::Values(
        // jpgicc's separation: plain CMYK with the profile embedded.
        CmykCase{"jpgicc -q100 -e -o/usr/share/color/icc/ghostscript/ps_cmyk.icc src.jpg cmyk.jpg",
                 true, "CMYK converted to sRGB through its own profile"},
        // ImageMagick's: Adobe's inverted YCCK with the profile embedded.
        CmykCase{"convert src.jpg -profile /usr/share/color/icc/ghostscript/srgb.icc -profile "
                 "/usr/share/color/icc/ghostscript/ps_cmyk.icc -quality 100 cmyk.jpg",
                 true, "CMYK converted to sRGB through its own profile"},
        // The same without its profile: the standard one stands in, and the note says so.
        CmykCase{"convert src.jpg -profile /usr/share/color/icc/ghostscript/srgb.icc -profile "
                 "/usr/share/color/icc/ghostscript/default_cmyk.icc -quality 100 cmyk.jpg && "
                 "exiftool -q -q -overwrite_original -ICC_Profile= cmyk.jpg",
                 false, "CMYK without a profile converted to sRGB through the standard profile"}));

// Columns: the source's profile file, the source is grey, the options, the profile space written
// (None: no profile at all) and the note that says what changed ("" for none).
using ProfileCase = std::tuple<const char*, bool, const char*, TProfileSpace, const char*>;
class WrittenProfiles : public CompressLooks, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(WrittenProfiles, FitTheFilesComponents)
{
    const auto [profile, grey, options, written, note] = GetParam();
    if (grey) {
        ASSERT_TRUE(GreyRamp().save((dir / "src.pgm").c_str(), "pgm"));
        WriteFileBytes(dir / "src.jpg", Cjpeg("-quality 90", dir / "src.pgm"));
    } else {
        WriteFileBytes(dir / "src.jpg", Cjpeg("-quality 90", TestPicture(64, 48, 5)));
    }
    Tag("src.jpg", "'-ICC_Profile<=" + (Profiles / profile).string() + "'");
    ASSERT_EQ(Run(std::string("--quality 80 ") + options + " -o out.jpg src.jpg"), 0) << err;
    const TICCProfile kept = ICCProfileOf(Markers("out.jpg"));
    EXPECT_EQ(ProfileSpace(kept), written);
    if (written != TProfileSpace::None && std::string(note).empty())
        EXPECT_EQ(kept, ProfileFile(profile));
    if (*note)
        EXPECT_NE(out.find(note), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, WrittenProfiles,
    ::testing::Values(ProfileCase{"a98.icc", false, "", TProfileSpace::Rgb, ""},
                      ProfileCase{"a98.icc", false, "--grayscale", TProfileSpace::Gray,
                                  "the RGB colour profile made a grey one with its tone curve"},
                      ProfileCase{"sgray.icc", true, "", TProfileSpace::Gray, ""},
                      ProfileCase{
                          "sgray.icc", false, "", TProfileSpace::None,
                          "the grey colour profile left out: it does not fit a colour file"}));

// Columns: Qt's writer format, file name.
using FormatCase = std::tuple<const char*, const char*>;
class OtherFormats : public CompressLooks, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(OtherFormats, CarryTheirOrientationAndProfileIntoTheJpeg)
{
    const auto [format, name] = GetParam();
    if (!QImageWriter::supportedImageFormats().contains(format))
        GTEST_SKIP() << format << " is not supported here: qt6-image-formats-plugins is missing";
    ASSERT_TRUE(TestPicture(40, 30, 2).save((dir / name).c_str(), format));
    Tag(name, "-Orientation#=6 '-ICC_Profile<=" + (Profiles / "a98.icc").string() + "'");
    ASSERT_EQ(Run(std::string("--quality 85 -o out.jpg ") + name), 0) << err;
    const TJPEGMarkers kept = Markers("out.jpg");
    EXPECT_EQ(ExifOrientation(kept), 6);
    EXPECT_EQ(ICCProfileOf(kept), ProfileFile("a98.icc"));
}

INSTANTIATE_TEST_SUITE_P(Formats, OtherFormats,
                         ::testing::Values(FormatCase{"png", "photo.png"},
                                           FormatCase{"tiff", "photo.tif"},
                                           FormatCase{"webp", "photo.webp"}));

// Columns: exiftool's arguments on the source, the density expected in the written JFIF header.
using DensityCase = std::tuple<const char*, TJPEGDensity>;
class Densities : public CompressLooks, public ::testing::WithParamInterface<DensityCase> {};

TEST_P(Densities, AreWrittenInTheJfifHeader)
{
    const auto [tags, density] = GetParam();
    WriteFileBytes(dir / "src.jpg", Cjpeg("-quality 90", TestPicture(48, 32, 7)));
    Tag("src.jpg", tags);
    ASSERT_EQ(Run("--quality 80 --strip-all -o out.jpg src.jpg"), 0) << err;
    TJPEGHeaderFacts facts;
    Markers("out.jpg", &facts);
    ASSERT_TRUE(facts.Density);
    EXPECT_EQ(*facts.Density, density);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, Densities,
    ::testing::Values(
        DensityCase{"-JFIF:XResolution=300 -JFIF:YResolution=300 -JFIF:ResolutionUnit=inches",
                    TJPEGDensity{1, 300, 300}},
        DensityCase{"-JFIF:XResolution=118 -JFIF:YResolution=59 -JFIF:ResolutionUnit=cm",
                    TJPEGDensity{2, 118, 59}},
        // No JFIF header: EXIF's resolution stands in.
        DensityCase{"-JFIF:all= -EXIF:XResolution=300 -EXIF:YResolution=300 "
                    "-EXIF:ResolutionUnit=inches",
                    TJPEGDensity{1, 300, 300}}));

// Columns: the option, whether the EXIF, XMP and comment stay, whether the profile and the
// orientation stay.
using StripCase = std::tuple<const char*, bool, bool>;
class Stripping : public CompressLooks, public ::testing::WithParamInterface<StripCase> {};

TEST_P(Stripping, KeepsTheLookOrNothing)
{
    const auto [option, everything, look] = GetParam();
    WriteFileBytes(dir / "src.jpg", Cjpeg("-quality 90", TestPicture(48, 32, 8)));
    Tag("src.jpg",
        "-Orientation#=8 -Artist=Someone -XMP:Title=Title -Comment=words '-ICC_Profile<=" +
            (Profiles / "a98.icc").string() + "'");
    ASSERT_EQ(Run(std::string("--quality 80 ") + option + " -o out.jpg src.jpg"), 0) << err;
    const TJPEGMarkers kept = Markers("out.jpg");
    const std::string tags = ReadText(dir / "out.txt") + [&] {
        RunCommand("cd '" + dir.Path().string() +
                   "' && exiftool -s -s -s -Artist -XMP:Title -Comment out.jpg > tags.txt");
        return ReadText(dir / "tags.txt");
    }();
    EXPECT_EQ(tags.find("Someone") != std::string::npos, everything) << tags;
    EXPECT_EQ(tags.find("Title") != std::string::npos, everything) << tags;
    EXPECT_EQ(tags.find("words") != std::string::npos, everything) << tags;
    EXPECT_EQ(ExifOrientation(kept), look ? 8 : 0);
    EXPECT_EQ(ICCProfileOf(kept).empty(), !look);
    if (!look)
        EXPECT_TRUE(kept.empty());
}

INSTANTIATE_TEST_SUITE_P(Options, Stripping,
                         ::testing::Values(StripCase{"", true, true},
                                           StripCase{"--strip", false, true},
                                           StripCase{"--strip-all", false, false}));

}  // namespace
