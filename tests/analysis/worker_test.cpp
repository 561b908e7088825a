// The butteraugli worker: a cancel during the butteraugli stage kills the workers and stops the
// call at once, leaving no thread and no process; a worker that dies or answers wrongly gives a
// clear one-line error and never takes the caller down; the worker itself refuses any request
// whose sizes or lengths are wrong.
#include "tests/analysis/support.h"

#include "analysis/butteraugli.h"
#include "analysis/jobs.h"
#include "analysis/workerprotocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <csignal>
#include <sys/stat.h>

using namespace analysistest;
using namespace testsupport;

namespace {

class Worker : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef PELORANT_BUTTERAUGLI_WORKER
        GTEST_SKIP() << "this build has no butteraugli worker (libjxl without its butteraugli API)";
#endif
        ASSERT_TRUE(NoChildLeft()) << "a child of an earlier test is still there";
        threadsBefore = ThreadCount();
    }
    void TearDown() override
    {
        SetButteraugliWorker("");  // the build's own again, beside this program
    }
    // Waits until at least count workers run; false after 60 s without them.
    static bool WorkersRun(size_t count = 1)
    {
        for (int i = 0; i < 6000; ++i) {
            if (ChildProcesses().size() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    static bool AWorkerRuns() { return WorkersRun(1); }
    void ExpectNothingLeft() const
    {
        EXPECT_TRUE(ChildProcesses().empty()) << "a worker process is left";
        EXPECT_TRUE(NoChildLeft()) << "a child is left unreaped";
        EXPECT_EQ(ThreadCount(), threadsBefore) << "a thread is left";
    }
    int threadsBefore = 0;
    TCancelFlag cancel;
};

// An environment variable set for the life of the object, and put back as it was.
class TEnvironmentSetting {
public:
    TEnvironmentSetting(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value, 1);
    }
    ~TEnvironmentSetting()
    {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    TEnvironmentSetting(const TEnvironmentSetting&) = delete;
    TEnvironmentSetting& operator=(const TEnvironmentSetting&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// {stage: 0 the read-outs with their map, 1 the distance curve; worker: false the build's, true
// one that takes its request and never answers}
using CancelCase = std::tuple<int, bool>;
class CancelInButteraugli : public Worker, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelInButteraugli, StopsTheTilesUnderWayAndLeavesNoThreadAndNoProcess)
{
    const auto [stage, neverAnswers] = GetParam();
    const TempDir folder;
    std::optional<TEnvironmentSetting> deadline;
    if (neverAnswers) {
        // It reads every request and writes nothing; exec, so that the kill meets the reading
        // process itself and leaves no orphan.
        const std::filesystem::path script = folder / "pelorant-butteraugli";
        std::ofstream(script) << "#!/bin/sh\nexec cat >/dev/null\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        SetButteraugliWorker(script.string());
        // No exchange ends by its deadline within the test: its kill, followed by the cancel,
        // would also end the call with EAbort.
        deadline.emplace("PELORANT_WORKER_DEADLINE_MS", "86400000");
    }
    // 7 megapixels: either stage has far more tiles than there are threads.
    const auto source = BitmapOf(TestPicture(3000, 2400, 9));
    const auto decoded = RoundTrip(*source, {}, 50);
    // Where the stage's own progress begins: the read-outs measure PSNR and SSIM first.
    const double butteraugliFrom = stage == 0 ? 0.1 : 0.0;
    // Tiles are counted as they end, by the job pool's progress calls.
    std::atomic<int> tilesAfterCancel{0};
    const TAnalysisProgress progress = [&](double fraction) {
        if (cancel.Cancelled())
            ++tilesAfterCancel;
        else if (!neverAnswers && fraction > butteraugliFrom)
            cancel.Cancel();  // a tile is done, and the other threads are in the middle of theirs
    };
    auto running = std::async(std::launch::async, [&] {
        if (stage == 0)
            MeasureReadouts(*source, *decoded, {}, 50, 1, true, cancel, progress);
        else
            ComputeDistanceCurve(*source, {}, 1.5, cancel, progress);
    });
    if (neverAnswers) {
        // Every thread ends up waiting for a worker of its own that never answers.
        ASSERT_TRUE(WorkersRun(AnalysisThreads()));
        cancel.Cancel();
    }
    // With the worker that never answers, only killing the workers on the cancel ends the call (a
    // call that waited for its tiles would never end), and no tile is ever measured. With the
    // build's worker, a thread whose tile had come back before the cancel may still report it, at
    // most one per thread besides the one that cancelled; a call that went on taking tiles reports
    // more. How soon the call ends is a time: the benchmark's BM_CancelDuringButteraugli measures
    // it.
    EXPECT_THROW(running.get(), EAbort);
    if (neverAnswers)
        EXPECT_EQ(tilesAfterCancel.load(), 0);
    else
        EXPECT_LT(tilesAfterCancel.load(), int(AnalysisThreads()));
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Stages, CancelInButteraugli,
                         ::testing::Values(CancelCase{0, false}, CancelCase{1, false},
                                           CancelCase{0, true}, CancelCase{1, true}));

TEST_F(Worker, KilledFromOutsideMidCallGivesAClearErrorAndNoZombie)
{
    // A call on 1 megapixel takes seconds in one worker.
    const auto source = BitmapOf(TestPicture(1000, 1000, 3));
    const TPlane a = RgbPlaneOf(*source, cancel),
                 b = RgbPlaneOf(*RoundTrip(*source, {}, 30), cancel);
    auto running = std::async(std::launch::async, [&] { return ButteraugliMapOf(a, b, cancel); });
    ASSERT_TRUE(AWorkerRuns());
    const std::vector<int> workers = ChildProcesses();
    ASSERT_EQ(workers.size(), 1u);
    kill(workers[0], SIGKILL);
    try {
        running.get();
        ADD_FAILURE() << "a killed worker gave a map";
    } catch (const EInvalidGraphicOperation& e) {
        EXPECT_STREQ(e.what(), "The butteraugli worker was ended by signal 9 (Killed)");
    }
    ExpectNothingLeft();
    // The next call starts a worker of its own and is measured as ever.
    EXPECT_EQ(ButteraugliMapOf(a, a, cancel).size(), size_t(1000) * 1000);
    ExpectNothingLeft();
}

// The program itself finds its worker beside it (as the build lays them out) or in
// ../libexec/pelorant from its folder (as cmake --install and the package do), and names both
// places when neither holds it. {where the worker is put, relative to the root of a copy of the
// program in ROOT/bin: "" nowhere}
class WorkerPlace : public Worker, public ::testing::WithParamInterface<std::string> {};

// Where the installed worker lies from ROOT, the installed program being in ROOT/bin.
std::string InstalledPlace()
{
    return (std::filesystem::path("bin") / PELORANT_WORKER_FROM_PROGRAM)
        .lexically_normal()
        .string();
}

TEST_P(WorkerPlace, TheProgramLooksBesideItselfAndInLibexecOnly)
{
#if defined(PELORANT_BUTTERAUGLI_WORKER) && defined(PELORANT_PROGRAM)
    const std::string place = GetParam();
    const TempDir folder;
    const std::filesystem::path root = std::filesystem::canonical(folder.Path());
    std::filesystem::create_directories(root / "bin");
    std::filesystem::copy_file(PELORANT_PROGRAM, root / "bin" / "pelorant");
    if (!place.empty()) {
        std::filesystem::create_directories(root / place);
        std::filesystem::copy_file(PELORANT_BUTTERAUGLI_WORKER,
                                   root / place / "pelorant-butteraugli");
    }
    const std::filesystem::path picture = root / "picture.bmp";
    BitmapOf(TestPicture(64, 48, 3))->SaveToFile(picture.string());
    const int status =
        RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                   (root / "bin" / "pelorant").string() + "' --analyse '" + picture.string() +
                   "' >'" + (root / "out").string() + "' 2>'" + (root / "err").string() + "'");
    const auto bytes = ReadFileBytes(root / "err");
    const std::string errors(bytes.begin(), bytes.end());
    if (place.empty()) {
        EXPECT_EQ(status, 1);
        EXPECT_EQ(errors, "pelorant: " + picture.string() +
                              ": The butteraugli worker is missing: neither " +
                              (root / "bin" / "pelorant-butteraugli").string() + " nor " +
                              (root / InstalledPlace() / "pelorant-butteraugli").string() +
                              " is installed\n");
    } else {
        EXPECT_EQ(status, 0) << errors;
        EXPECT_EQ(errors, "");
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Places, WorkerPlace, ::testing::Values("", "bin", InstalledPlace()));

// A stand-in for the worker: a shell script that does something else with its request.
// {what it does (a shell body; $REQUEST is the request's length in bytes, "" for no file at all),
//  the message the call must fail with}
using FakeWorkerCase = std::tuple<std::string, std::string>;
class FakeWorker : public Worker, public ::testing::WithParamInterface<FakeWorkerCase> {};

TEST_P(FakeWorker, GivesAClearOneLineErrorAndLeavesNoProcess)
{
    const auto [body, message] = GetParam();
    constexpr int side = 16;
    const TempDir folder;
    const std::filesystem::path script = folder / "pelorant-butteraugli";
    if (!body.empty()) {
        const size_t request = sizeof(TWorkerRequest) + 2 * side * side * 3;
        std::ofstream(script) << "#!/bin/sh\nREQUEST=" << request << "\n" << body << "\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    SetButteraugliWorker(script.string());
    const auto picture = BitmapOf(TestPicture(side, side, 5));
    const TPlane a = RgbPlaneOf(*picture, cancel);
    std::string error = "no error";
    try {
        ButteraugliMapOf(a, a, cancel);
    } catch (const EInvalidGraphicOperation& e) {
        error = e.what();
    }
    std::string expected = message;
    if (const size_t at = expected.find("SCRIPT"); at != std::string::npos)
        expected.replace(at, 6, script.string());
    EXPECT_EQ(error, expected);
    EXPECT_EQ(error.find('\n'), std::string::npos);
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FakeWorker,
    ::testing::Values(
        FakeWorkerCase{"", "The butteraugli worker SCRIPT is missing"},
        FakeWorkerCase{"exit 3", "The butteraugli worker ended with status 3"},
        FakeWorkerCase{"head -c $REQUEST >/dev/null; kill -ABRT $$",
                       "The butteraugli worker was ended by signal 6 (Aborted)"},
        FakeWorkerCase{"head -c $REQUEST >/dev/null; printf 'no answer but a line of garbage'",
                       "The butteraugli worker sent a malformed answer"},
        FakeWorkerCase{"head -c $REQUEST >/dev/null; printf 'short'",
                       "The butteraugli worker ended in the middle of an exchange"},
        // An answer's header for a 99 x 99 picture, not the 16 x 16 one asked for.
        FakeWorkerCase{"head -c $REQUEST >/dev/null; printf "
                       "'PBA1\\0\\0\\0\\0\\143\\0\\0\\0\\143\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0'",
                       "The butteraugli worker sent a malformed answer"},
        // The right header and then 10 bytes of the map's 1024.
        FakeWorkerCase{"head -c $REQUEST >/dev/null; printf "
                       "'PBA1\\0\\0\\0\\0\\20\\0\\0\\0\\20\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0'; "
                       "head -c 10 /dev/zero",
                       "The butteraugli worker ended in the middle of an exchange"}));

// The worker run by hand on a request. {what the request is, width, height, flags, bytes added
// to (or, below 0, taken from) the two planes' exact length, exit status, answer bytes}
using RequestCase = std::tuple<std::string, uint32_t, uint32_t, uint32_t, int64_t, int, int64_t>;
class WorkerInput : public Worker, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(WorkerInput, IsCheckedBeforeAnythingIsComputed)
{
    const auto [what, width, height, flags, extra, status, answer] = GetParam();
    TWorkerRequest request;
    request.Width = width;
    request.Height = height;
    request.Flags = flags;
    if (what == "a foreign header")
        request.Magic = 0x46464952;
    // Planes of the length the sides give, when that is small; a refused header needs none.
    // Floats in linear light take four bytes a sample; 90s make a finite float, 255s none.
    const int64_t sample = flags & WorkerLinearLight ? 4 : 1;
    const int64_t planes =
        WorkerTakes(width, height) ? int64_t(width) * height * 3 * 2 * sample : 0;
    std::vector<uint8_t> bytes(sizeof request + size_t(std::max<int64_t>(0, planes + extra)),
                               what == "a sample that is no number" ? 255 : 90);
    std::memcpy(bytes.data(), &request, sizeof request);
    const TempDir folder;
    WriteFileBytes(folder / "request", bytes);
#ifdef PELORANT_BUTTERAUGLI_WORKER
    const std::string command = std::string(PELORANT_BUTTERAUGLI_WORKER) + " <" +
                                (folder / "request").string() + " >" +
                                (folder / "answer").string() + " 2>" + (folder / "errors").string();
    EXPECT_EQ(RunCommand(command), status) << what;
#endif
    EXPECT_EQ(int64_t(std::filesystem::file_size(folder / "answer")), answer) << what;
    const auto errors = ReadFileBytes(folder / "errors");
    if (status == 0)
        EXPECT_TRUE(errors.empty()) << what;
    else
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1)
            << what << ": one line on stderr";
}

constexpr int64_t Answer16 = sizeof(TWorkerAnswer) + 16 * 16 * 4;
INSTANTIATE_TEST_SUITE_P(
    Requests, WorkerInput,
    ::testing::Values(RequestCase{"a sound request", 16, 16, WorkerWantsNorm3, 0, 0, Answer16},
                      RequestCase{"a sound 1 x 1 request", 1, 1, 0, 0, 0,
                                  sizeof(TWorkerAnswer) + 4},
                      RequestCase{"a foreign header", 16, 16, 0, 0, 2, 0},
                      RequestCase{"flags it does not know", 16, 16, 4, 0, 2, 0},
                      RequestCase{"a sound request in linear light", 16, 16,
                                  WorkerWantsNorm3 | WorkerLinearLight, 0, 0, Answer16},
                      RequestCase{"a sample that is no number", 16, 16, WorkerLinearLight, 0, 2, 0},
                      RequestCase{"floats a byte short", 16, 16, WorkerLinearLight, -1, 2, 0},
                      RequestCase{"no width", 0, 16, 0, 0, 2, 0},
                      RequestCase{"no height", 16, 0, 0, 0, 2, 0},
                      RequestCase{"a side over 16384", 16385, 1, 0, 0, 2, 0},
                      RequestCase{"a side near 2^32", 0xFFFFFFFF, 1, 0, 0, 2, 0},
                      RequestCase{"over 4 megapixels", 4096, 1025, 0, 0, 2, 0},
                      RequestCase{"planes a byte short", 16, 16, 0, -1, 2, 0},
                      RequestCase{"no planes at all", 16, 16, 0, -16 * 16 * 6, 2, 0},
                      // The request is answered; the stray byte after it is no request.
                      RequestCase{"a byte after the request", 16, 16, 0, 1, 2, Answer16}));

}  // namespace
