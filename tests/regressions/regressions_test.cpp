// Every input the fuzz targets found, replayed through the same steps as its target: the table
// in tests/data/regressions/expectations.txt says which step must refuse each file, the size of
// what loads, and whether the whole target runs or the load alone. A new finding is a file in
// the target's folder and a line in the table.
#include "fuzz/feeds.h"
#include "tests/support/testdata.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path Folder() { return fs::path(PELORANT_SOURCE_DIR) / "tests" / "data" / "regressions"; }

// {file under the folder, step that must refuse it, size "WxH" or "-", "full" or "load-only"}
struct Finding {
    std::string file;
    std::string refusedBy;
    std::string size;
    std::string work;
};

void PrintTo(const Finding& f, std::ostream* out) { *out << f.file; }

std::vector<Finding> Table()
{
    std::vector<Finding> table;
    std::ifstream in(Folder() / "expectations.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        Finding f;
        if (fields >> f.file >> f.refusedBy >> f.size >> f.work)
            table.push_back(f);
        else
            table.push_back({line, "malformed line", "", ""});
    }
    return table;
}

const std::map<std::string, TFeedStep>& Steps()
{
    static const std::map<std::string, TFeedStep> steps = {{"none", TFeedStep::None},
                                                           {"load", TFeedStep::Load},
                                                           {"decode", TFeedStep::Decode},
                                                           {"convert", TFeedStep::Convert},
                                                           {"compress", TFeedStep::Compress}};
    return steps;
}

std::string NameOf(const ::testing::TestParamInfo<Finding>& info)
{
    std::string name;
    for (char c : info.param.file)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

class FuzzFinding : public ::testing::TestWithParam<Finding> {};

TEST_P(FuzzFinding, IsRefusedByItsStepOrLoadsWithItsSize)
{
    const Finding& f = GetParam();
    ASSERT_TRUE(Steps().count(f.refusedBy)) << "unknown step in the table: " << f.refusedBy;
    ASSERT_TRUE(f.work == "full" || f.work == "load-only")
        << "unknown work in the table: " << f.work;
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(Folder() / f.file);
    const std::string target = fs::path(f.file).begin()->string();
    TFeedResult result;
    if (target == "bmp") {
        result = FeedBitmap(bytes.data(), bytes.size(), f.work == "load-only");
    } else if (target == "jpeg") {
        result = FeedJpeg(bytes.data(), bytes.size());
    } else if (target == "bmp-preview") {
        result = FeedBitmapPreview(bytes.data(), bytes.size());
    } else if (target == "stored") {
        result = FeedStoredData(bytes.data(), bytes.size());
    } else {
        FAIL() << "no target for the folder " << target;
    }
    EXPECT_EQ(int(result.refusedAt), int(Steps().at(f.refusedBy)))
        << "the step that refused it (0 none, 1 load, 2 decode, 3 convert, 4 compress)";
    if (f.size != "-") {
        EXPECT_EQ(std::to_string(result.width) + "x" + std::to_string(result.height), f.size);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FuzzFinding, ::testing::ValuesIn(Table()), NameOf);

TEST(FuzzFindings, EveryFileHasALineAndEveryLineAFile)
{
    std::set<std::string> listed, present;
    for (const Finding& f : Table())
        listed.insert(f.file);
    for (const auto& entry : fs::recursive_directory_iterator(Folder()))
        if (entry.is_regular_file() && entry.path().filename() != "expectations.txt")
            present.insert(fs::relative(entry.path(), Folder()).generic_string());
    EXPECT_EQ(listed, present);
}

}  // namespace
