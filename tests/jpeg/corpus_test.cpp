// Every JPEG file of the shared corpus: loading reads the header facts that djpeg reports, and
// saving gives back the very bytes loaded, whatever the options.
#include "jpeg/codec.h"
#include "tests/jpeg/helpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <cstdio>
#include <sstream>

using namespace jpegtest;
namespace fs = std::filesystem;

namespace {

struct Facts {
    bool decoded = false;  // djpeg did not fail outright
    int width = 0, height = 0;
    bool grayscale = false, multiScan = false;
};

// What djpeg's trace says about the frame and the first scan.
Facts DjpegFacts(const fs::path& file, const fs::path& work)
{
    const fs::path trace = work / "trace.txt";
    Facts f;
    // Only status 1 counts as a failure, so a file that djpeg decodes with warnings, which it ends
    // with status 2, still counts as decoded.
    f.decoded = testsupport::RunCommand("djpeg -verbose -outfile /dev/null '" + file.string() +
                                        "' 2>'" + trace.string() + "'") != 1;
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    int components = 0;
    unsigned marker = 0;
    // Without a frame line the size stays 0 by 0 and both flags stay false.
    const size_t frame = s.find("Start Of Frame 0x");
    if (frame != std::string::npos &&
        std::sscanf(s.c_str() + frame, "Start Of Frame 0x%x: width=%d, height=%d, components=%d",
                    &marker, &f.width, &f.height, &components) == 4) {
        f.grayscale = components == 1;
        // These four markers are the progressive frame types of the JPEG standard; the other frame
        // types can still have several scans, which the first scan shows below.
        f.multiScan = marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce;
    }
    int scanComponents = 0;
    const size_t scan = s.find("Start Of Scan: ");
    // A first scan that carries 1 of 3 components means more scans must follow, so a sequential
    // file counts as multi-scan too. With no frame found, components is 0 and the comparison
    // cannot hold.
    if (scan != std::string::npos &&
        std::sscanf(s.c_str() + scan, "Start Of Scan: %d", &scanComponents) == 1)
        f.multiScan = f.multiScan || scanComponents < components;
    return f;
}

std::vector<fs::path> CorpusFiles()
{
    std::vector<fs::path> files;
    for (const auto& entry :
         fs::recursive_directory_iterator(testsupport::SharedTestData() / "jpeg"))
        if (entry.is_regular_file() && entry.path().extension() != ".ppm")
            files.push_back(entry.path());
    // Directory iteration has no fixed order; sorting makes runs visit the files in the same
    // sequence.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(SharedCorpus, LoadReadsTheHeaderAndSaveGivesBackTheBytes)
{
    REQUIRE_SHARED_TESTDATA();
    if (!testsupport::HaveProgram("djpeg"))
        GTEST_SKIP() << "djpeg is not installed";
    testsupport::TempDir work;
    const auto files = CorpusFiles();
    ASSERT_FALSE(files.empty());
    int loaded = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const auto bytes = testsupport::ReadFileBytes(file);
        const Facts expected = DjpegFacts(file, work.Path());
        // Columns of the option sets tried: Quality, Progressive, Grayscale.
        const struct {
            uint8_t quality;
            bool progressive, grayscale;
        } options[] = {{90, false, false}, {1, true, true}, {255, false, true}};
        // A fresh image for each option set keeps one load from influencing the next. Quality is
        // set directly, so 255 goes in although SetEncoding would bring it down to 100.
        for (const auto& o : options) {
            TJPEGImage image;
            image.Quality = o.quality;
            image.Progressive = o.progressive;
            image.SetGrayscale(o.grayscale);
            bool headerRead = true;
            try {
                image.LoadFromFile(file.string());
            } catch (const EJPEG&) {
                headerRead = false;
            }
            // Compared before any branch, so the bytes must survive a rejected header as well as a
            // good one.
            EXPECT_EQ(SavedBytes(image), bytes);
            if (bytes.empty()) {  // no header is read at all: the option keeps its value
                EXPECT_EQ(image.Progressive, o.progressive);
                EXPECT_EQ(image.GetWidth(), 0);
                continue;
            }
            if (!headerRead) {
                // The check runs one way: a header rejected here must also have failed in djpeg.
                // If the header loads, its facts are compared with the trace instead.
                EXPECT_FALSE(expected.decoded) << "djpeg read what the header reader rejected";
                EXPECT_EQ(image.GetWidth(), 0);
                continue;
            }
            // Counts loads, not files: a good file adds 3, one for each option set.
            ++loaded;
            EXPECT_EQ(image.GetWidth(), expected.width);
            EXPECT_EQ(image.GetHeight(), expected.height);
            EXPECT_EQ(image.Shared()->Grayscale, expected.grayscale);
            EXPECT_EQ(image.Progressive, expected.multiScan);
        }
    }
    // Guards against a run in which each header was rejected and the comparisons above were not
    // reached.
    EXPECT_GT(loaded, 0);
}

}  // namespace
