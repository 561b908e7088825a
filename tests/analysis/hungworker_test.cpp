// A butteraugli worker that hangs, floods or lies ends the command line's analysis with one clear
// line and status 1, and leaves no process behind; a worker whose program is killed while it is
// stopped dies with it.
#include "tests/analysis/support.h"

#include "analysis/workerprotocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace analysistest;
using namespace testsupport;

namespace {

namespace fs = std::filesystem;

// The processes whose command line mentions text, this one aside.
std::vector<int> ProcessesMentioning(const std::string& text)
{
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(name) == getpid())
            continue;
        // A process may end while it is read: the read then fails, and it is no longer there.
        std::string line;
        try {
            std::ifstream in(entry.path() / "cmdline", std::ios::binary);
            line.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            continue;
        }
        if (line.find(text) != std::string::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

// The processes whose parent is pid and that run program: a child caught between its start and
// its exec is still a copy of its parent.
std::vector<int> ChildrenOf(int pid, const fs::path& program)
{
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat;
        try {
            std::ifstream in(entry.path() / "stat");
            std::getline(in, stat);
        } catch (const std::exception&) {
            continue;  // ended while it was read
        }
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        int parent = 0;
        char state = 0;
        std::error_code ec;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == pid && state != 'Z' && fs::read_symlink(entry.path() / "exe", ec) == program)
            found.push_back(std::stoi(name));
    }
    return found;
}

template <typename Condition>
bool WaitUntil(Condition done, int seconds)
{
    for (int i = 0; i < seconds * 100; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The answer a worker gives for a width x height request: the header, then values as the map,
// then extra bytes after it.
std::vector<uint8_t> AnswerBytes(uint32_t width, uint32_t height, float value, size_t extra = 0)
{
    TWorkerAnswer header;
    header.Width = width;
    header.Height = height;
    std::vector<uint8_t> bytes(sizeof header + size_t(width) * height * sizeof(float) + extra, 7);
    std::memcpy(bytes.data(), &header, sizeof header);
    for (size_t i = 0; i < size_t(width) * height; ++i)
        std::memcpy(bytes.data() + sizeof header + i * sizeof(float), &value, sizeof value);
    return bytes;
}

constexpr uint32_t Width = 64, Height = 48;  // one tile: the whole picture is one request

// {name, what the worker does, as a shell body ($REQUEST: the request's length; answer: a file with
//  the answer below, if any), the answer's bytes, the message after "pelorant: FILE: ", the
//  exchange's deadline in ms (0: the program's own, for the workers that do answer)}
using HungCase = std::tuple<std::string, std::string, std::vector<uint8_t>, std::string, int>;
class MisbehavingWorker : public ::testing::TestWithParam<HungCase> {};

TEST_P(MisbehavingWorker, EndsTheAnalysisWithOneLineAndStatus1AndLeavesNoProcess)
{
#if defined(PELORANT_BUTTERAUGLI_WORKER) && defined(PELORANT_PROGRAM)
    const auto [name, body, answer, message, deadline] = GetParam();
    const TempDir folder;
    const fs::path root = fs::canonical(folder.Path());
    fs::create_directories(root / "bin");
    fs::copy_file(PELORANT_PROGRAM, root / "bin" / "pelorant");
    const fs::path script = root / "bin" / "pelorant-butteraugli";
    const size_t request = sizeof(TWorkerRequest) + 2 * size_t(Width) * Height * 3;
    std::ofstream(script) << "#!/bin/sh\nREQUEST=" << request << "\nanswer='"
                          << (root / "answer").string() << "'\n"
                          << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    WriteFileBytes(root / "answer", answer);
    const fs::path picture = root / "picture.bmp";
    BitmapOf(TestPicture(Width, Height, 3))->SaveToFile(picture.string());
    // timeout(1) only turns a hang into a failure of this test.
    const std::string bound =
        deadline ? "PELORANT_WORKER_DEADLINE_MS=" + std::to_string(deadline) + " " : "";
    const int status = RunCommand(
        "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + bound + "timeout -s KILL 300 '" +
        (root / "bin" / "pelorant").string() + "' --analyse '" + picture.string() + "' >'" +
        (root / "out").string() + "' 2>'" + (root / "err").string() + "'");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(ReadText(root / "err"), "pelorant: " + picture.string() + ": " + message + "\n");
    EXPECT_TRUE(WaitUntil([&] { return ProcessesMentioning(script.string()).empty(); }, 10))
        << "a worker is left";
#else
    GTEST_SKIP() << "this build has no butteraugli worker (libjxl without its butteraugli API)";
#endif
}

const std::string Read = "head -c $REQUEST >/dev/null; ";
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Workers, MisbehavingWorker,
    ::testing::Values(
        HungCase{"StopsAnswering",
                 Read + "kill -STOP $$",
                 {},
                 "The butteraugli worker did not answer within 2 s and was ended",
                 2000},
        // With the program's own deadline of minutes: the stop is seen from the worker's state,
        // on three looks a second apart.
        HungCase{"IsStoppedLongBeforeItsDeadline",
                 Read + "kill -STOP $$",
                 {},
                 "The butteraugli worker was stopped and was ended",
                 0},
        // A worker that has sent a heartbeat and then sends none for 12 beats (6 s), long
        // before its deadline.
        HungCase{"FallsSilentAfterAHeartbeat",
                 "printf x >&3; exec cat >/dev/null",
                 {},
                 "The butteraugli worker gave no sign of life for 6 s and was ended",
                 0},
        HungCase{"ReadsAndNeverAnswers",
                 "exec cat >/dev/null",
                 {},
                 "The butteraugli worker did not answer within 2 s and was ended",
                 2000},
        // Writes and never reads: what it wrote is no answer.
        HungCase{"WritesWithoutReading",
                 "exec cat /dev/zero",
                 {},
                 "The butteraugli worker sent a malformed answer",
                 0},
        // One write of the whole answer with more after it (cat writes the file at once).
        HungCase{"WritesTooMuch", Read + "cat \"$answer\"; exec cat >/dev/null",
                 AnswerBytes(Width, Height, 0.5f, 16),
                 "The butteraugli worker wrote more than it was asked for", 0},
        HungCase{"AnswersNaN", Read + "cat \"$answer\"; exec cat >/dev/null",
                 AnswerBytes(Width, Height, NaN),
                 "The butteraugli worker sent an impossible distance (nan)", 0},
        HungCase{"AnswersInfinity", Read + "cat \"$answer\"; exec cat >/dev/null",
                 AnswerBytes(Width, Height, Inf),
                 "The butteraugli worker sent an impossible distance (inf)", 0},
        // Finite, but so large that the totals of their powers overflow.
        HungCase{"AnswersHugeFiniteDistances", Read + "cat \"$answer\"; exec cat >/dev/null",
                 AnswerBytes(Width, Height, 3e38f),
                 "The butteraugli worker sent an impossible distance (3e+38)", 0},
        HungCase{"AnswersANegativeDistance", Read + "cat \"$answer\"; exec cat >/dev/null",
                 AnswerBytes(Width, Height, -0.5f),
                 "The butteraugli worker sent an impossible distance (-0.5)", 0},
        HungCase{"AnswersAMapOfTheWrongSize", Read + "cat \"$answer\"; exec cat >/dev/null",
                 AnswerBytes(Width + 1, Height, 0.5f),
                 "The butteraugli worker sent a malformed answer", 0}),
    [](const ::testing::TestParamInfo<HungCase>& info) { return std::get<0>(info.param); });

// The program killed while its worker is stopped: the kernel ends the worker with it.
TEST(WorkerLifetime, AStoppedWorkerDiesWithItsKilledProgram)
{
#if defined(PELORANT_BUTTERAUGLI_WORKER) && defined(PELORANT_PROGRAM)
    const TempDir folder;
    const fs::path picture = folder / "picture.bmp";
    // Large enough that the distance curve runs for many seconds.
    BitmapOf(TestPicture(2000, 1500, 4))->SaveToFile(picture.string());
    fs::copy_file(PELORANT_PROGRAM, folder / "pelorant");
    fs::copy_file(PELORANT_BUTTERAUGLI_WORKER, folder / "pelorant-butteraugli");
    const std::string program = (folder / "pelorant").string(), file = picture.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--analyse"),
                    const_cast<char*>(file.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::vector<int> workers;
    const fs::path worker = fs::canonical(folder / "pelorant-butteraugli");
    const bool started =
        WaitUntil([&] { return !(workers = ChildrenOf(pid, worker)).empty(); }, 120);
    for (const int w : workers)
        kill(w, SIGSTOP);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(started) << "the analysis started no worker";
    EXPECT_TRUE(WaitUntil(
        [&] { return ProcessesMentioning((folder / "pelorant-butteraugli").string()).empty(); },
        30))
        << "a stopped worker outlived the program";
    for (const int w : ProcessesMentioning((folder / "pelorant-butteraugli").string()))
        kill(w, SIGKILL);
#else
    GTEST_SKIP() << "this build has no butteraugli worker (libjxl without its butteraugli API)";
#endif
}

}  // namespace
