// The engine's threads: as many as the processors the process may use (its affinity mask, set
// here on a child process before it starts, and its control group's CPU quota, read from files
// made here), one butteraugli worker for each; and the memory budget, which runs a picture too
// large for every thread on fewer and gives the same figures.
#include "tests/analysis/support.h"

#include "analysis/budget.h"
#include "analysis/butteraugli.h"
#include "analysis/jobs.h"
#include "analysis/processors.h"
#include "platform/picturelimits.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace analysistest;
using namespace testsupport;

namespace {

// {cpu.max text, or v1's quota and period, processors it allows (0: no quota)}
using QuotaCase = std::tuple<const char*, unsigned>;
class Quota : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(Quota, IsRoundedUpAndUnlimitedOrStrangeTextMeansNone)
{
    const auto [text, processors] = GetParam();
    const std::optional<unsigned> q = QuotaProcessors(text);
    if (processors == 0)
        EXPECT_FALSE(q.has_value()) << *q;
    else
        EXPECT_EQ(q.value_or(0), processors);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Quota,
    ::testing::Values(QuotaCase{"max 100000\n", 0}, QuotaCase{"200000 100000\n", 2},
                      QuotaCase{"150000 100000", 2}, QuotaCase{"50000 100000", 1},
                      QuotaCase{"1 100000", 1}, QuotaCase{"-1 100000", 0}, QuotaCase{"", 0},
                      QuotaCase{"200000", 0}, QuotaCase{"200000 0", 0}, QuotaCase{"two 100000", 0},
                      QuotaCase{"200000 100000 7", 0}));

// A control-group tree made of files: the mounts, this process's groups, and the quota files.
struct TreeCase {
    const char* legend;
    const char* mountInfo;
    const char* cgroups;
    std::vector<std::pair<const char*, const char*>> files;  // {path, text}
    unsigned processors;                                     // 0: no quota
};

void PrintTo(const TreeCase& c, std::ostream* out) { *out << c.legend; }

class CgroupTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(CgroupTree, GivesTheSmallestQuotaFromTheGroupUpToTheMountsRoot)
{
    const TreeCase& c = GetParam();
    testsupport::TempDir root;
    for (const auto& [path, text] : c.files) {
        const std::filesystem::path file = root.Path().string() + path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    const std::optional<unsigned> q =
        CgroupQuotaProcessors(c.mountInfo, c.cgroups, root.Path().string());
    EXPECT_EQ(q.value_or(0), c.processors) << c.legend;
}

const char* const V2Mount =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
const char* const V1Mounts =
    "31 25 0:27 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "32 25 0:28 / /sys/fs/cgroup/memory rw,nosuid shared:10 - cgroup cgroup rw,memory\n";

INSTANTIATE_TEST_SUITE_P(
    Trees, CgroupTree,
    ::testing::Values(TreeCase{"v2, a quota on the parent and none on the group",
                               V2Mount,
                               "0::/batch/job7\n",
                               {{"/sys/fs/cgroup/batch/cpu.max", "300000 100000\n"},
                                {"/sys/fs/cgroup/batch/job7/cpu.max", "max 100000\n"},
                                {"/sys/fs/cgroup/cpu.max", "max 100000\n"}},
                               3},
                      TreeCase{"v2, the group's own quota smaller than its parent's",
                               V2Mount,
                               "0::/batch/job7\n",
                               {{"/sys/fs/cgroup/batch/cpu.max", "800000 100000\n"},
                                {"/sys/fs/cgroup/batch/job7/cpu.max", "150000 100000\n"}},
                               2},
                      TreeCase{"v2, no quota anywhere",
                               V2Mount,
                               "0::/user.slice\n",
                               {{"/sys/fs/cgroup/user.slice/cpu.max", "max 100000\n"}},
                               0},
                      TreeCase{"v2 in a container: the mount's root is the container's group",
                               "40 35 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
                               "0::/docker/abc\n",
                               {{"/sys/fs/cgroup/cpu.max", "200000 100000\n"}},
                               2},
                      TreeCase{"v1, the cpu hierarchy among others",
                               V1Mounts,
                               "5:memory:/job\n4:cpu,cpuacct:/job\n0::/\n",
                               {{"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n"},
                                {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"},
                                {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
                                {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
                               3},
                      TreeCase{"v1 unlimited, as on this kind of machine",
                               V1Mounts,
                               "4:cpu,cpuacct:/\n",
                               {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
                                {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
                               0},
                      TreeCase{"a path with a space, escaped in mountinfo",
                               "30 23 0:26 / /sys/fs/my\\040groups rw - cgroup2 cgroup2 rw\n",
                               "0::/a\n",
                               {{"/sys/fs/my groups/a/cpu.max", "100000 100000\n"}},
                               1},
                      TreeCase{
                          "files missing or unreadable: no quota", V2Mount, "0::/gone\n", {}, 0}));

// The processors this test process may use, in order.
std::vector<int> AllowedProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> out;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &set))
                out.push_back(i);
    return out;
}

// Runs the peer with its affinity set to the first `processors` of ours (between fork and exec,
// as taskset does) and returns what it printed.
std::string PeerOn(size_t processors)
{
    const std::vector<int> allowed = AllowedProcessors();
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (size_t i = 0; i < processors; ++i)
            CPU_SET(allowed[i], &set);
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (sched_setaffinity(0, sizeof set, &set) != 0)
            _exit(3);
        execl(PELORANT_THREADS_PEER, PELORANT_THREADS_PEER, PELORANT_BUTTERAUGLI_WORKER, nullptr);
        _exit(4);
    }
    close(pipeFds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the peer ended with status " + std::to_string(status) + ": " + out;
    return out;
}

class AffinityMask : public ::testing::TestWithParam<size_t> {};

TEST_P(AffinityMask, TheAnalysisStartsOneThreadAndOneWorkerPerProcessorAllowed)
{
#ifndef PELORANT_BUTTERAUGLI_WORKER
    GTEST_SKIP() << "this build has no butteraugli worker (libjxl without its butteraugli API)";
#else
    const size_t processors = GetParam();
    if (AllowedProcessors().size() < processors + 1)
        GTEST_SKIP() << "this process may use only " << AllowedProcessors().size() << " processors";
    // The distance curve's 72 tiles of its first round keep every thread on a worker.
    EXPECT_EQ(PeerOn(processors), "threads " + std::to_string(processors) + " workers " +
                                      std::to_string(processors) + "\n");
#endif
}

INSTANTIATE_TEST_SUITE_P(Processors, AffinityMask, ::testing::Values(1, 2, 3));

// The figures of every engine call on one picture.
struct TFigures {
    TSizeCurve sizes;
    std::vector<TDistancePoint> distances;
    std::vector<TQualitySimilarity> similarity;
};

TFigures FiguresOf(const TBitmap& source, const TAnalysisOptions& options)
{
    TCancelFlag never;
    TFigures f;
    f.sizes = ComputeSizeCurve(source, options, never);
    f.distances = ComputeDistanceCurve(source, options, DefaultButteraugliTarget, never);
    std::vector<int> qualities;
    for (const TDistancePoint& p : f.distances)
        qualities.push_back(p.Quality);
    f.similarity = MeasureSimilarityAt(source, options, qualities, never);
    return f;
}

void ExpectSameFigures(const TFigures& a, const TFigures& b)
{
    EXPECT_EQ(a.sizes.Bytes, b.sizes.Bytes);
    ASSERT_EQ(a.distances.size(), b.distances.size());
    for (size_t i = 0; i < a.distances.size(); ++i) {
        EXPECT_EQ(a.distances[i].Quality, b.distances[i].Quality);
        EXPECT_EQ(a.distances[i].MetricValue, b.distances[i].MetricValue)
            << "quality " << a.distances[i].Quality;
    }
    ASSERT_EQ(a.similarity.size(), b.similarity.size());
    for (size_t i = 0; i < a.similarity.size(); ++i) {
        EXPECT_EQ(a.similarity[i].Similarity.PsnrLuma, b.similarity[i].Similarity.PsnrLuma);
        EXPECT_EQ(a.similarity[i].Similarity.PsnrRgb, b.similarity[i].Similarity.PsnrRgb);
        EXPECT_EQ(a.similarity[i].Similarity.Ssim, b.similarity[i].Similarity.Ssim);
    }
}

// Puts the budget and the threads back as the test found them.
class Budget : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetAnalysisMemoryBudget(0);
        SetAnalysisThreads(0);
        SetMemoryLimit(0, "");
    }
};

TEST_F(Budget, APictureTooLargeForEveryThreadRunsOnFewerWithTheSameFigures)
{
    if (AnalysisThreads() < 3)
        GTEST_SKIP() << "the engine has " << AnalysisThreads()
                     << " threads here: none to leave out";
    // {progressive, grayscale}: the decodes of PSNR and SSIM differ (coefficients held, grey
    // dithered) in each.
    for (const TAnalysisOptions options :
         {TAnalysisOptions{false, false}, TAnalysisOptions{true, true}}) {
        const auto source = BitmapOf(TestPicture(600, 410, 3));
        const int64_t pixels = 600 * 410;
        SetAnalysisMemoryBudget(0);
        TakeButteraugliWorkersPeak();
        const TFigures all = FiguresOf(*source, options);
        const size_t allWorkers = TakeButteraugliWorkersPeak();

        SetAnalysisMemoryBudget(AnalysisBytesNeeded(pixels, 2));
        ASSERT_EQ(AnalysisThreadsFor(pixels), 2u);
        const TFigures two = FiguresOf(*source, options);
        ExpectSameFigures(two, all);
        if (ButteraugliAvailable()) {
            EXPECT_EQ(TakeButteraugliWorkersPeak(), 2u);
            EXPECT_GT(allWorkers, 2u);
        }
    }
}

TEST_F(Budget, IsRefusedOnlyWhenOneThreadDoesNotFitAndTheMessageGivesTheLimit)
{
    const auto source = BitmapOf(TestPicture(300, 200, 3));
    const int64_t pixels = 300 * 200;
    TCancelFlag never;
    SetAnalysisMemoryBudget(AnalysisBytesNeeded(pixels, 1));
    EXPECT_EQ(AnalysisThreadsFor(pixels), 1u);
    EXPECT_EQ(AnalysisPixelLimit(), pixels);
    EXPECT_NO_THROW(ComputeSizeCurve(*source, {}, never));

    SetAnalysisMemoryBudget(AnalysisBytesNeeded(pixels, 1) - 1);
    EXPECT_EQ(AnalysisThreadsFor(pixels), 0u);
    try {
        ComputeSizeCurve(*source, {}, never);
        ADD_FAILURE() << "a picture that fits on no thread was analysed";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The picture has 60000 pixels; this machine's memory allows the analysis "
                  "at most " +
                      std::to_string(pixels - 1));
    }
}

// The perceptual encoder's analysis holds more a thread than the codec's, and its engine calls
// count it: a budget that fits the codec's call on one thread refuses the perceptual one, saying
// so, and one that fits every codec thread gives the perceptual encoder fewer.
TEST_F(Budget, ThePerceptualEncodersCallsCountWhatItHolds)
{
    const auto source = BitmapOf(TestPicture(300, 200, 3));
    const int64_t pixels = 300 * 200;
    TCancelFlag never;
    TAnalysisOptions perceptual;
    perceptual.Encoder = ecPerceptual;
    ASSERT_GT(AnalysisBytesNeeded(pixels, 1, ecPerceptual), AnalysisBytesNeeded(pixels, 1));
    SetAnalysisMemoryBudget(AnalysisBytesNeeded(pixels, 1));
    EXPECT_EQ(AnalysisThreadsFor(pixels), 1u);
    EXPECT_EQ(AnalysisThreadsFor(pixels, ecPerceptual), 0u);
    EXPECT_LT(AnalysisPixelLimit(ecPerceptual), pixels);
    EXPECT_NO_THROW(ComputeSizeCurve(*source, {}, never));
    try {
        ComputeSizeCurve(*source, perceptual, never);
        ADD_FAILURE() << "the perceptual encoder's analysis ran over its budget";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The picture has 60000 pixels; this machine's memory allows the analysis "
                  "at most " +
                      std::to_string(AnalysisPixelLimit(ecPerceptual)) +
                      " with the perceptual encoder");
    }
    SetAnalysisThreads(8);
    SetAnalysisMemoryBudget(AnalysisBytesNeeded(pixels, 8));
    EXPECT_EQ(AnalysisThreadsFor(pixels), 8u);
    const unsigned fewer = AnalysisThreadsFor(pixels, ecPerceptual);
    EXPECT_GE(fewer, 1u);
    EXPECT_LT(fewer, 8u);
    EXPECT_LE(AnalysisBytesNeeded(pixels, fewer, ecPerceptual), AnalysisMemoryBudget());
    EXPECT_GT(AnalysisBytesNeeded(pixels, fewer + 1, ecPerceptual), AnalysisMemoryBudget());
}

// A service's memory limit (--max-memory) is the budget where it is below the machine's, and the
// refusal names it; one above the machine's changes nothing.
TEST_F(Budget, AMemoryLimitSetBelowTheMachinesIsTheBudget)
{
    SetAnalysisThreads(40);
    const int64_t pixels = 1000;
    SetAnalysisMemoryBudget(AnalysisBytesNeeded(pixels, 30));
    SetMemoryLimit(AnalysisBytesNeeded(pixels, 5), "--max-memory");
    EXPECT_EQ(AnalysisMemoryBudget(), AnalysisBytesNeeded(pixels, 5));
    EXPECT_EQ(AnalysisThreadsFor(pixels), 5u);
    SetMemoryLimit(AnalysisBytesNeeded(pixels, 1) - 1, "--max-memory");
    EXPECT_EQ(AnalysisThreadsFor(pixels), 0u);
    EXPECT_EQ(PixelLimitMessage(pixels), "The picture has 1000 pixels; --max-memory " +
                                             std::to_string(AnalysisBytesNeeded(pixels, 1) - 1) +
                                             " allows the analysis at most 999");
    SetMemoryLimit(AnalysisBytesNeeded(pixels, 31), "--max-memory");
    EXPECT_EQ(AnalysisThreadsFor(pixels), 30u);
}

TEST_F(Budget, ThreadsSetByHandOverrideTheProcessorsAndTheBudgetStillHoldsThem)
{
    SetAnalysisThreads(40);
    EXPECT_EQ(AnalysisThreads(), 40u);
    EXPECT_EQ(AnalysisThreadsFor(1000), 40u);
    SetAnalysisMemoryBudget(AnalysisBytesNeeded(1000, 5));
    EXPECT_EQ(AnalysisThreadsFor(1000), 5u);
    SetAnalysisThreads(0);
    SetAnalysisMemoryBudget(0);
    EXPECT_EQ(AnalysisThreads(), ProcessorsAllowed());
}

// How many threads one RunJobs call ran its jobs on, from this thread. The jobs wait for each
// other until as many have started as the call may use, so every thread it started is seen.
size_t ThreadsOneCallUses()
{
    const size_t expected = JobThreads();
    std::mutex lock;
    std::condition_variable changed;
    std::set<std::thread::id> seen;
    TCancelFlag cancel;
    RunJobs(
        expected * 4,
        [&](size_t) {
            std::unique_lock<std::mutex> guard(lock);
            seen.insert(std::this_thread::get_id());
            changed.notify_all();
            changed.wait(guard, [&] { return seen.size() >= expected; });
        },
        cancel);
    return seen.size();
}

// Files side by side share the threads: each gets the threads over the files still running,
// rounded up, anew at each call, so the last file gets them all back; a cap still holds.
TEST(SharedThreads, EachMemberGetsItsShareAndTheLastOneAllOfThem)
{
    SetAnalysisThreads(12);
    TSharedThreads shared(12);
    EXPECT_EQ(shared.Share(), 12u) << "no member yet";
    // {members, threads each}: 12 / 5 rounds up to 3.
    for (const auto& [members, share] :
         std::vector<std::pair<unsigned, size_t>>{{1, 12}, {2, 6}, {5, 3}, {12, 1}, {20, 1}}) {
        // The other members stand for files still running on other threads.
        std::vector<std::unique_ptr<TSharedThreads::TMember>> others;
        while (others.size() + 1 < members)
            others.push_back(std::make_unique<TSharedThreads::TMember>(shared));
        size_t used = 0;
        std::thread file([&] {
            const TSharedThreads::TMember me(shared);
            used = ThreadsOneCallUses();
        });
        file.join();
        EXPECT_EQ(used, share) << members << " members";
        while (!others.empty())
            others.pop_back();  // the last made leaves first
    }
    EXPECT_EQ(shared.Share(), 12u) << "every member gone";
    {
        const TSharedThreads::TMember alone(shared);
        const TThreadCap cap(4);
        EXPECT_EQ(ThreadsOneCallUses(), 4u) << "a cap still holds within the share";
    }
    EXPECT_EQ(JobThreads(), 12u) << "no longer a member: all threads";
    SetAnalysisThreads(0);
}

// An encode inside a job gets the threads its RunJobs started no job on, shared evenly, so the
// encodes of one call together never run on more threads than the call had; outside a job, every
// thread the call would start (a cap and a batch's share included).
TEST(EncodeThreads, GetTheThreadsACallLeavesWithoutAJobAndNeverMore)
{
    SetAnalysisThreads(12);
    EXPECT_EQ(EncodeThreads(), 12u) << "outside a job";
    // {jobs, threads each job's encode gets}
    for (const auto& [jobs, each] : std::vector<std::pair<size_t, unsigned>>{
             {1, 12}, {2, 6}, {3, 4}, {5, 2}, {7, 1}, {12, 1}, {40, 1}}) {
        std::mutex lock;
        std::set<unsigned> seen, nested;
        TCancelFlag cancel;
        RunJobs(
            jobs,
            [&](size_t) {
                const unsigned mine = EncodeThreads();
                unsigned inner = 0;
                RunJobs(
                    1, [&](size_t) { inner = EncodeThreads(); }, cancel);
                std::lock_guard<std::mutex> guard(lock);
                seen.insert(mine);
                nested.insert(inner);
            },
            cancel);
        EXPECT_EQ(seen, std::set<unsigned>{each}) << jobs << " jobs";
        EXPECT_EQ(nested, std::set<unsigned>{each}) << jobs << " jobs: a job's own RunJobs";
        EXPECT_LE(std::min<size_t>(jobs, 12) * each, 12u) << jobs << " jobs";
    }
    EXPECT_EQ(EncodeThreads(), 12u) << "after the calls";
    {
        const TThreadCap cap(4);
        EXPECT_EQ(EncodeThreads(), 4u) << "a cap holds";
    }
    TSharedThreads shared(12);
    std::thread a([&] {
        const TSharedThreads::TMember first(shared);
        std::thread b([&] {
            const TSharedThreads::TMember second(shared);
            EXPECT_EQ(EncodeThreads(), 6u) << "a file's share in a batch";
        });
        b.join();
    });
    a.join();
    SetAnalysisThreads(0);
}

}  // namespace
