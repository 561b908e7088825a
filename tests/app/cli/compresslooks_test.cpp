// `pelorant --compress` writes a file that looks like its source wherever the source looked
// right: grey stays grey with all its levels, CMYK is turned into sRGB through its profile (as
// LittleCMS's jpgicc turns it), the profile written fits the file's components, the orientation
// and the profile of a PNG, TIFF or WebP come along, the resolution is kept, and --strip keeps
// the look while --strip-all keeps nothing, and a wide-gamut source keeps its profile and pixels
// and is measured through its profile. The oracles are the usual tools: cjpeg and djpeg, jpgicc,
// butteraugli_main (which reads a picture's profile with libjxl's colour management), exiftool
// (to put metadata into the sources), and Debian's ICC profiles.
#include "colour/colour.h"
#include "jpeg/exif.h"
#include "jpeg/markers.h"
#include "tests/support/jpegsegments.h"
#include "tests/support/pictures.h"
#include "tests/support/testdata.h"

#include <QColorSpace>
#include <QImage>
#include <QImageWriter>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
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

// Columns: quality, the subsampling option ("" for the default 4:2:0), cjpeg's, and the CSV's
// settings (subsampling, optimized, progressive, grayscale).
using GreyInColourCase = std::tuple<int, const char*, const char*, const char*>;
class GreyInColour : public CompressLooks,
                     public ::testing::WithParamInterface<GreyInColourCase> {};

TEST_P(GreyInColour, WithNoGrayscaleIsCjpegsColourFileOfItsPlainDecode)
{
    const auto [quality, subsampling, sample, settings] = GetParam();
    ASSERT_TRUE(GreyRamp().save((dir / "ramp.pgm").c_str(), "pgm"));
    WriteFileBytes(dir / "ramp.jpg", Cjpeg("-quality 95", dir / "ramp.pgm"));
    Bytes plain;
    ASSERT_TRUE(RunTool("djpeg", "-pnm", ReadFileBytes(dir / "ramp.jpg"), plain));
    QImage grey;
    ASSERT_TRUE(grey.loadFromData(plain.data(), int(plain.size())));
    // The same levels as red = green = blue, which cjpeg compresses as a colour picture.
    ASSERT_TRUE(grey.convertToFormat(QImage::Format_RGB888).save((dir / "plain.ppm").c_str()));
    const std::string q = std::to_string(quality);
    ASSERT_EQ(Run("--quality " + q + " --no-grayscale " + subsampling +
                  " --format csv -o out.jpg ramp.jpg"),
              0)
        << err;
    TJPEGHeaderFacts facts;
    Markers("out.jpg", &facts);
    EXPECT_EQ(facts.Colour, TJPEGColour::Colour);
    EXPECT_EQ(ReadFileBytes(dir / "out.jpg"),
              Cjpeg("-quality " + q + " -baseline -optimize " + sample, dir / "plain.ppm"));
    EXPECT_NE(out.find(settings), std::string::npos) << out;
    // The analysis measures what that writes.
    const std::string command = "cd '" + dir.Path().string() +
                                "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                                PELORANT_PROGRAM "' --analyse --fast --format csv --no-grayscale " +
                                subsampling + " ramp.jpg > rows.csv 2> err.txt";
    ASSERT_EQ(RunCommand(command), 0) << ReadText(dir / "err.txt");
    EXPECT_NE(ReadText(dir / "rows.csv")
                  .find("ramp.jpg," + q + "," +
                        std::to_string(ReadFileBytes(dir / "out.jpg").size()) + ","),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Settings, GreyInColour,
                         ::testing::Values(GreyInColourCase{80, "", "", "4:2:0,yes,no,no"},
                                           GreyInColourCase{95, "--subsampling 444", "-sample 1x1",
                                                            "4:4:4,yes,no,no"}));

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

// Small saturated patches (pure and mixed primaries, which lie outside sRGB in a wide-gamut
// profile) on a smooth ground, with edges for the codec to damage.
QImage SaturatedPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB888);
    const QRgb patches[] = {qRgb(0, 255, 0),   qRgb(255, 0, 0),   qRgb(0, 0, 255),
                            qRgb(0, 255, 255), qRgb(255, 0, 255), qRgb(40, 200, 30)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            QRgb c = qRgb((x * 255) / width, (y * 255) / height, 128);
            if ((x / 8 + y / 8) % 3 == 0)
                c = patches[(x / 8 + 3 * (y / 8)) % 6];
            picture.setPixel(x, y, c);
        }
    return picture;
}

// The figures of butteraugli_main (max norm, 3-norm) on two files, or {-1, -1}.
std::pair<double, double> ButteraugliMain(const fs::path& source, const fs::path& distorted)
{
    const fs::path answer = distorted.parent_path() / "tool.txt";
    if (RunCommand("butteraugli_main '" + source.string() + "' '" + distorted.string() + "' > '" +
                   answer.string() + "' 2> /dev/null") != 0)
        return {-1, -1};
    std::ifstream in(answer);
    double max = -1, norm3 = -1;
    std::string label;
    in >> max >> label >> norm3;
    return label == "3-norm:" ? std::pair{max, norm3} : std::pair{-1.0, -1.0};
}

// Columns: the source's file name (its format), where its profile comes from (a file of
// Debian's, or Qt's own description of a standard space).
using WideCase = std::tuple<const char*, const char*>;
class WideGamutSources : public CompressLooks, public ::testing::WithParamInterface<WideCase> {};

TEST_P(WideGamutSources, KeepTheirProfileAndPixelsAndAreMeasuredThroughIt)
{
    if (!HaveProgram("butteraugli_main"))
        GTEST_SKIP() << "butteraugli_main (libjxl-devtools) is not installed";
    const auto [name, profileName] = GetParam();
    const std::string profile = profileName;
    TICCProfile icc;
    if (profile == "Display P3") {
        const QByteArray bytes = QColorSpace(QColorSpace::DisplayP3).iccProfile();
        icc.assign(bytes.begin(), bytes.end());
    } else {
        icc = ProfileFile(profile);
    }
    ASSERT_EQ(ProfileSpace(icc), TProfileSpace::Rgb);
    WriteFileBytes(dir / "profile.icc", Bytes(icc.begin(), icc.end()));
    const QImage picture = SaturatedPicture(200, 150);
    if (fs::path(name).extension() == ".jpg")
        WriteFileBytes(dir / name, Cjpeg("-quality 95 -sample 1x1", picture));
    else
        ASSERT_TRUE(picture.save((dir / name).c_str()));
    Tag(name, "'-ICC_Profile<=profile.icc'");
    // The same pixels with no profile, as every picture was taken before.
    ASSERT_EQ(RunCommand("cd '" + dir.Path().string() + "' && cp " + name + " plain" +
                         fs::path(name).extension().string() +
                         " && exiftool -q -q -overwrite_original -ICC_Profile= plain*"),
              0);

    ASSERT_EQ(Run(std::string("--quality 60 --format csv -o out.jpg ") + name), 0) << err;
    // Its profile and its values, not values converted to sRGB: the picture equals the one
    // written from the same pixels without the profile.
    EXPECT_EQ(ICCProfileOf(Markers("out.jpg")), icc);
    const std::string measured = out;
    ASSERT_EQ(Run(std::string("--quality 60 --format csv -o plain-out.jpg plain") +
                  fs::path(name).extension().string()),
              0)
        << err;
    EXPECT_EQ(Decoded("out.jpg"), Decoded("plain-out.jpg"));

    // The distance is butteraugli_main's on the two files through their profile (the CSV's
    // ninth column, to four decimals), and plainly not the one the values give read as sRGB.
    const auto Distance = [](const std::string& csv) {
        std::stringstream rows(csv);
        std::string header, row, cell;
        std::getline(rows, header);
        std::getline(rows, row);
        std::stringstream cells(row);
        for (int column = 0; column < 9; ++column)
            std::getline(cells, cell, ',');
        return std::stod(cell);
    };
    const double figure = Distance(measured);
    const auto [toolMax, tool] = ButteraugliMain(dir / name, dir / "out.jpg");
    ASSERT_GT(tool, 0);
    EXPECT_NEAR(figure / tool, 1.0, 0.002) << figure << " against " << tool;
    const auto [plainMax, plain] = ButteraugliMain(
        dir / ("plain" + fs::path(name).extension().string()), dir / "plain-out.jpg");
    ASSERT_GT(plain, 0);
    EXPECT_NEAR(Distance(out), plain, 0.0001);
    EXPECT_GT(std::fabs(tool / plain - 1.0), 0.05) << "the fixture does not tell the two apart";
}

INSTANTIATE_TEST_SUITE_P(Profiles, WideGamutSources,
                         ::testing::Values(WideCase{"photo.jpg", "a98.icc"},
                                           WideCase{"photo.png", "a98.icc"},
                                           WideCase{"photo.png", "Display P3"}));

}  // namespace
