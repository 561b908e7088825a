// The threads a picture's analysis ran on, in every CSV and JSON output of both command modes:
// all of those the run may use, or fewer where a memory limit holds the picture to fewer. Run as
// the program itself, with no display.
#include "analysis/analysis.h"
#include "platform/graphics.h"
#include "platform/picturelimits.h"
#include "tests/support/pictures.h"
#include "tests/support/testdata.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr int Width = 64, Height = 48;
constexpr unsigned Threads = 4;

// A --max-memory under which this process's own rule runs the test picture on 2 of the 4
// threads; 0 when no such budget is found.
int64_t BudgetForTwoThreads()
{
    int64_t found = 0;
    SetAnalysisThreads(Threads);
    for (int64_t budget = int64_t(1) << 20; budget <= int64_t(64) << 30 && found == 0;
         budget += budget / 8) {
        SetMemoryLimit(budget, "--max-memory");
        if (AnalysisThreadsFor(int64_t(Width) * Height) == 2)
            found = budget;
    }
    SetMemoryLimit(0, "--max-memory");
    SetAnalysisThreads(0);
    return found;
}

// {name, the command's mode and form, whether a memory limit holds the picture to 2 threads}
struct ThreadsCase {
    const char* name;
    std::string arguments;
    bool limited;
};

void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.name; }

class ThreadCount : public ::testing::TestWithParam<ThreadsCase> {
protected:
    void SetUp() override
    {
        TBitmap bitmap;
        bitmap.SetImage(TestPicture(Width, Height, 3));
        bitmap.SaveToFile((dir / "in.bmp").string());
    }
    int Run(const std::string& arguments)
    {
        return RunCommand("cd '" + dir.Path().string() +
                          "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                          PELORANT_PROGRAM "' " + arguments + " > out.txt 2> err.txt");
    }
    TempDir dir;
};

TEST_P(ThreadCount, IsInEveryRowOfBothCommands)
{
    const ThreadsCase& c = GetParam();
    std::string arguments = c.arguments + " --threads " + std::to_string(Threads);
    unsigned expected = Threads;
    if (c.limited) {
        const int64_t budget = BudgetForTwoThreads();
        ASSERT_GT(budget, 0) << "no memory limit runs the picture on 2 of 4 threads";
        arguments += " --max-memory " + std::to_string(budget);
        expected = 2;
    }
    ASSERT_EQ(Run(arguments + " in.bmp"), 0) << ReadText(dir / "err.txt");
    const std::string out = ReadText(dir / "out.txt");
    std::vector<std::pair<unsigned, unsigned>> counts;  // {threads, threads_available} read
    if (c.arguments.find("csv") != std::string::npos) {
        // The two columns come after every other, so a row's last two fields are theirs.
        std::istringstream lines(out);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line.substr(line.size() - 26), ",threads,threads_available") << line;
        while (std::getline(lines, line)) {
            const size_t last = line.rfind(','), before = line.rfind(',', last - 1);
            ASSERT_NE(before, std::string::npos) << line;
            counts.emplace_back(std::stoul(line.substr(before + 1)),
                                std::stoul(line.substr(last + 1)));
        }
    } else {
        QJsonParseError error;
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(out), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << out;
        const QJsonArray files =
            document.isArray() ? document.array() : document.object()["files"].toArray();
        for (const QJsonValue& file : files)
            counts.emplace_back(file["threads"].toInt(), file["threads_available"].toInt());
    }
    ASSERT_FALSE(counts.empty()) << out;
    for (const auto& [threads, available] : counts) {
        EXPECT_EQ(threads, expected) << out;
        EXPECT_EQ(available, Threads) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ThreadCount,
    ::testing::Values(
        ThreadsCase{"AnalyseCsv", "--analyse --fast --format csv", false},
        ThreadsCase{"AnalyseJson", "--analyse --fast --format json", false},
        ThreadsCase{"CompressCsv", "--compress --quality 70 --format csv -o out.jpg", false},
        ThreadsCase{"CompressJson", "--compress --quality 70 --format json -o out.jpg", false},
        ThreadsCase{"AnalyseCsvLimited", "--analyse --fast --format csv", true},
        ThreadsCase{"AnalyseJsonLimited", "--analyse --fast --format json", true},
        ThreadsCase{"CompressCsvLimited", "--compress --quality 70 --format csv -o out.jpg", true},
        ThreadsCase{"CompressJsonLimited", "--compress --quality 70 --format json -o out.jpg",
                    true}),
    [](const ::testing::TestParamInfo<ThreadsCase>& info) { return std::string(info.param.name); });

// The budget counts the perceptual encoder where it is chosen: under a --max-memory that holds
// its analysis of a picture to 2 of 4 threads, the codec's runs on more, and each run says what it
// ran on. The picture is large enough that the encoder's bytes a pixel outweigh a worker's share.
TEST(ThreadCountPerceptual, TheMemoryLimitHoldsThePerceptualEncoderToFewerThreads)
{
    constexpr int32_t W = 2400, H = 1600;
    const int64_t pixels = int64_t(W) * H;
    SetAnalysisThreads(Threads);
    const int64_t budget = AnalysisBytesNeeded(pixels, 2, ecPerceptual);
    SetMemoryLimit(budget, "--max-memory");
    const unsigned codec = AnalysisThreadsFor(pixels, ecCodec);
    EXPECT_EQ(AnalysisThreadsFor(pixels, ecPerceptual), 2u);
    SetMemoryLimit(0, "--max-memory");
    SetAnalysisThreads(0);
    ASSERT_GT(codec, 2u) << "the codec's figures under the perceptual encoder's limit";
    TempDir dir;
    TBitmap bitmap;
    bitmap.SetImage(TestPicture(W, H, 3));
    bitmap.SaveToFile((dir / "in.bmp").string());
    for (const auto& [encoder, expected] :
         {std::pair{"perceptual", 2u}, std::pair{"codec", codec}}) {
        SCOPED_TRACE(encoder);
        ASSERT_EQ(RunCommand("cd '" + dir.Path().string() +
                             "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                             PELORANT_PROGRAM "' --compress --quality 70 --format csv --encoder " +
                             encoder + " --threads " + std::to_string(Threads) + " --max-memory " +
                             std::to_string(budget) + " -o out.jpg in.bmp > out.txt 2> err.txt"),
                  0)
            << ReadText(dir / "err.txt");
        const std::string out = ReadText(dir / "out.txt");
        const std::string row = out.substr(out.find('\n') + 1);
        EXPECT_NE(row.find("," + std::to_string(expected) + "," + std::to_string(Threads) + "\n"),
                  std::string::npos)
            << out;
    }
}

}  // namespace
