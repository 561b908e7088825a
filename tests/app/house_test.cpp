// The house rules of the program's sources, read from the files themselves: each surface folder
// of app/ uses its own headers and shared/ only (main.cpp alone sees them all), the steps that
// turn a target into a suggestion are called from analysis/ only (every surface asks the quality
// choice), and no thread pool lives outside analysis/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path Source = PELORANT_SOURCE_DIR;

// The C++ files under the folders, as paths relative to the source folder.
std::vector<fs::path> SourcesUnder(std::initializer_list<const char*> folders)
{
    std::vector<fs::path> files;
    for (const char* folder : folders)
        for (const auto& entry : fs::recursive_directory_iterator(Source / folder)) {
            const std::string extension = entry.path().extension().string();
            if (entry.is_regular_file() && (extension == ".cpp" || extension == ".h"))
                files.push_back(fs::relative(entry.path(), Source));
        }
    EXPECT_FALSE(files.empty());
    return files;
}

// The file's code: its comments and the insides of its string literals blanked, so that a rule
// is asked of what the compiler reads, not of what the text mentions.
std::string Code(const fs::path& file)
{
    std::ifstream in(Source / file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string code;
    code.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "//") == 0) {
            while (i < text.size() && text[i] != '\n')
                ++i;
            code += '\n';
        } else if (text.compare(i, 2, "/*") == 0) {
            const size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 1;
            code += ' ';
        } else if (text[i] == '"' && !(i > 0 && text[i - 1] == '\'')) {
            code += '"';
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            code += '"';
        } else {
            code += text[i];
        }
    }
    return code;
}

// The lines of the file's code that match the pattern, with their numbers; its includes aside.
std::vector<std::string> Matches(const fs::path& file, const std::regex& pattern)
{
    static const std::regex include(R"(^\s*#\s*include\b)");
    std::vector<std::string> found;
    std::istringstream lines(Code(file));
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number)
        if (!std::regex_search(line, include) && std::regex_search(line, pattern))
            found.push_back(file.string() + ":" + std::to_string(number) + ": " + line);
    return found;
}

TEST(House, EachSurfaceFolderIncludesItsOwnHeadersAndSharedOnly)
{
    // Each folder is a library of its own (app/CMakeLists.txt) that links shared/ and no other
    // surface: the windows reach the main window through shared/mainwindowlink.h.
    const std::regex include(R"(#\s*include\s*"app/([a-z]+)/)");
    for (const fs::path& file : SourcesUnder({"app"})) {
        const std::string folder = file.parent_path().filename().string();
        if (file.parent_path() == "app")
            continue;  // main.cpp picks the surface and joins them
        std::ifstream in(Source / file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch m;
            if (!std::regex_search(line, m, include))
                continue;
            const std::string used = m[1];
            EXPECT_TRUE(used == folder || used == "shared")
                << file.string() << ":" << number << ": " << folder << "/ includes " << used << "/";
        }
    }
}

TEST(House, TheSuggestionsStepsAreCalledFromAnalysisOnly)
{
    // The steps behind the quality choice (analysis/qualitychoice.h), which the window's
    // controller, --analyse and --compress ask instead.
    const std::regex steps(R"(\b(Suggest|SizeCurveKnee|CheckWholePicture|SearchSettings|)"
                           R"(CheckSearchedSettings|EstimateValueOf|SuggestionTarget|)"
                           R"(ComputeSizeCurve|ComputeDistanceCurve|ComputeDistancesAt)\s*\()");
    std::vector<std::string> found;
    for (const fs::path& file : SourcesUnder({"app", "platform", "colour", "jpeg"}))
        for (const std::string& line : Matches(file, steps))
            found.push_back(line);
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

TEST(House, NoThreadPoolLivesOutsideAnalysis)
{
    // Threads started, a pool made or work handed to one. Naming a thread's id, asking the
    // processors' count or waiting for Qt's global pool at the end is none of these.
    const std::regex started(R"(std::j?thread\b(?!::)|std::async\b|QtConcurrent|)"
                             R"(\bQThread\b(?!::currentThread)|QThreadPool\s*[^*:\s]|)"
                             R"(new\s+QThreadPool|globalInstance\(\)\s*->\s*(start|tryStart))");
    // Two fork-joins, each ended before its function returns: the compare view's paint bands,
    // which the window thread waits for (through the job pool they would queue behind the
    // analysis), and the perceptual encoder's, in the codec below analysis/.
    const std::vector<fs::path> allowed = {"app/compare/panelrender.cpp",
                                           "jpeg/perceptual/internal.h"};
    std::vector<std::string> found;
    for (const fs::path& file : SourcesUnder({"app", "platform", "colour", "jpeg"})) {
        const std::vector<std::string> lines = Matches(file, started);
        if (std::find(allowed.begin(), allowed.end(), file) == allowed.end())
            found.insert(found.end(), lines.begin(), lines.end());
        else  // an exception that no longer starts threads leaves this list
            EXPECT_FALSE(lines.empty()) << file << " starts no threads any more";
    }
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

}  // namespace
