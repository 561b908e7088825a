// The three surfaces that suggest a quality (the analysis window through its controller,
// `--analyse` and `--compress` through their entry points) give the same answer for the same
// request: the same quality, the same settings and the same bytes, for every kind of target, with
// the settings given and with the settings search, on a generated picture and on the corpus.
#include "analysis/analysis.h"
#include "app/analysiswindow/analysiscontroller.h"
#include "app/cli/analysecommand.h"
#include "app/cli/compresscommand.h"
#include "app/shared/sourcepicture.h"
#include "platform/graphics.h"
#include "tests/support/pictures.h"
#include "tests/support/testdata.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

struct TAnswerSeen {
    int Quality = 0;
    int64_t Bytes = 0;
    TAnalysisOptions Settings;
};

std::ostream& operator<<(std::ostream& os, const TAnswerSeen& a)
{
    return os << "quality " << a.Quality << ", " << a.Bytes << " bytes, "
              << EncoderSettingsText(a.Settings);
}

// {name, analyse's target options, compress's target options, the window's goal}
struct TTargetCase {
    const char* name;
    std::vector<std::string> analyse, compress;
    TTarget goal;
};

// {name, picture: generated or a corpus file}
struct TPictureCase {
    const char* name;
    const char* corpusFile;  // under the shared corpus; null: a generated picture
};

using TCase = std::tuple<TPictureCase, TTargetCase, bool /*search*/>;

TAnswerSeen ByAnalyse(const std::string& file, const TTargetCase& t, bool search)
{
    // The window's tables: the command line's own default is the optimised ones.
    std::vector<std::string> arguments = {"--analyse", "--no-optimize"};
    arguments.insert(arguments.end(), t.analyse.begin(), t.analyse.end());
    if (search)
        arguments.push_back("--subsampling=auto");
    arguments.push_back(file);
    const TCommandLine line = ParseCommandLine(arguments);
    EXPECT_EQ(line.Action, TCommandLine::Run) << line.Problem;
    const auto read = ReadAnalyseRequest(line);
    EXPECT_TRUE(std::holds_alternative<TAnalyseRequest>(read));
    const TFileReport r = AnalyseFile(file, std::get<TAnalyseRequest>(read));
    return {r.Suggestion.Quality, r.Suggestion.Bytes, r.Settings};
}

TAnswerSeen ByCompress(const std::string& file, const fs::path& output, const TTargetCase& t,
                       bool search)
{
    std::vector<std::string> arguments = {"--compress", "--no-optimize", "--strip", "--format=json",
                                          "-o",         output.string()};
    arguments.insert(arguments.end(), t.compress.begin(), t.compress.end());
    if (search)
        arguments.push_back("--subsampling=auto");
    arguments.push_back(file);
    const TCommandLine line = ParseCommandLine(arguments);
    EXPECT_EQ(line.Action, TCommandLine::Run) << line.Problem;
    const auto read = ReadCompressSettings(line);
    if (!std::holds_alternative<TCompressSettings>(read)) {
        ADD_FAILURE() << std::get<std::string>(read);
        return {};
    }
    std::FILE* summary = std::tmpfile();
    std::FILE* errors = std::tmpfile();
    RunCompress(std::get<TCompressSettings>(read), summary, errors);
    std::rewind(summary);
    QByteArray text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, summary)) > 0;)
        text.append(buffer, qsizetype(n));
    std::fclose(summary);
    std::fclose(errors);
    const QJsonObject row = QJsonDocument::fromJson(text)["files"].toArray()[0].toObject();
    TAnswerSeen a;
    a.Quality = row["quality"].toInt();
    a.Bytes = row["output_bytes"].toInteger();
    const QString chroma = row["subsampling"].toString();
    a.Settings.Chroma = chroma == "4:4:4" ? cs444 : chroma == "4:2:2" ? cs422 : cs420;
    a.Settings.OptimizeCoding = row["optimized"].toBool();
    return a;
}

// The window's controller given the source as the main window gives it: the picture, and the
// quality its JPEG tables were scaled for.
TAnswerSeen ByWindow(const std::string& file, const TTarget& goal, bool search)
{
    TSourcePicture loaded = LoadSourceWithMetadata(file);
    const std::shared_ptr<const TBitmap> source = std::move(loaded.Picture);
    TAnalysisController controller;
    controller.SetGoal(goal);
    controller.SetSearch(search);
    controller.SetSource(source, {}, loaded.TableQuality);
    while (controller.Busy()) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller.Failure().isEmpty()) << controller.Failure().toStdString();
    if (search) {
        EXPECT_TRUE(controller.SearchDone());
        if (!controller.Search())
            return {};
        const TSettingSearch& s = *controller.Search();
        return {s.Suggestion.Quality, s.Suggestion.Bytes, s.Settings};
    }
    EXPECT_TRUE(controller.Suggestion() && !controller.Suggestion()->Estimate);
    if (!controller.Suggestion())
        return {};
    return {controller.Suggestion()->Quality, controller.Suggestion()->Bytes, {}};
}

class OneAnswer : public ::testing::TestWithParam<TCase> {};

TEST_P(OneAnswer, TheWindowAnalyseAndCompressGiveTheSameAnswerForTheSameRequest)
{
    const auto& [picture, target, search] = GetParam();
    TempDir dir;
    std::string file;
    if (picture.corpusFile) {
        REQUIRE_SHARED_TESTDATA();
        file = (SharedTestData() / picture.corpusFile).string();
    } else {
        file = (dir / "picture.bmp").string();
        ASSERT_TRUE(TestPicture(256, 192, 7).save(QString::fromStdString(file), "BMP"));
    }
    const TAnswerSeen analysed = ByAnalyse(file, target, search);
    const TAnswerSeen compressed = ByCompress(file, dir / "out.jpg", target, search);
    const TAnswerSeen shown = ByWindow(file, target.goal, search);
    ASSERT_GE(analysed.Quality, 1);
    for (const TAnswerSeen& other : {compressed, shown}) {
        EXPECT_EQ(other.Quality, analysed.Quality) << other << " against " << analysed;
        EXPECT_EQ(other.Bytes, analysed.Bytes) << other << " against " << analysed;
        EXPECT_EQ(other.Settings, analysed.Settings) << other << " against " << analysed;
    }
}

const TPictureCase pictures[] = {
    {"Generated", nullptr},
    {"CorpusPhoto", "jpeg/libjpeg-turbo/testorig.jpg"},
};

// A budget the generated picture and the corpus photo both reach at a middle quality.
const TTargetCase targets[] = {
    {"ThreeNorm", {"--target=1.5"}, {"--target=1.5"}, {TTargetKind::Butteraugli3Norm, 1.5}},
    {"MaxNorm",
     {"--max-norm=4"},
     {"--target=4", "--target-kind=max"},
     {TTargetKind::ButteraugliMax, 4}},
    {"Ssim", {"--ssim=0.97"}, {"--target=0.97", "--target-kind=ssim"}, {TTargetKind::Ssim, 0.97}},
    {"Bytes", {"--max-bytes=5000"}, {"--max-bytes=5000"}, {TTargetKind::Bytes, 5000}},
};

INSTANTIATE_TEST_SUITE_P(Surfaces, OneAnswer,
                         ::testing::Combine(::testing::ValuesIn(pictures),
                                            ::testing::ValuesIn(targets), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<TCase>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    std::get<1>(info.param).name +
                                    (std::get<2>(info.param) ? "Searched" : "Given");
                         });

}  // namespace
