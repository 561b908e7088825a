// The scratch folder run by root: a cache folder in a folder another user can change is refused,
// and a folder swapped for a link while previews run never sends a byte outside it.
#include "app/explorer/tempfile.h"
#include "platform/exceptions.h"
#include "tests/support/testdata.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct TScratchOverride {
    explicit TScratchOverride(const fs::path& folder)
    {
        SetTemporaryFolderForTesting(folder.string());
    }
    ~TScratchOverride() { SetTemporaryFolderForTesting({}); }
};

// What a folder holds, name and bytes, to see that nothing in it changed.
std::set<std::pair<std::string, std::vector<uint8_t>>> Contents(const fs::path& folder)
{
    std::set<std::pair<std::string, std::vector<uint8_t>>> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        found.emplace(entry.path().lexically_relative(folder).string(),
                      entry.is_regular_file() ? testsupport::ReadFileBytes(entry.path())
                                              : std::vector<uint8_t>{});
    return found;
}

TEST(ScratchFolderAsRoot, InAFolderAnotherUserCanChangeIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder of another user";
    testsupport::TempDir dir;
    const fs::path home = dir / "alice";
    fs::create_directories(home / ".cache");
    ASSERT_EQ(::chown(home.c_str(), 4242, 4242), 0);
    const TScratchOverride scratch(home / ".cache" / "pelorant");
    try {
        PrepareTemporaryFile();
        ADD_FAILURE() << "root took a scratch folder inside another user's folder";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file " + (home / ".cache/pelorant/temp.jpg").string() +
                      ": the folder " + (home / ".cache").string() +
                      " can be changed by another user, so the program running as root does "
                      "not write there");
    }
    EXPECT_FALSE(fs::exists(home / ".cache" / "pelorant"));
}

// {which folder is swapped for a link to another user's folder: the scratch folder, the cache
//  folder above it}
class SwappedForALink : public ::testing::TestWithParam<std::string> {};

TEST_P(SwappedForALink, WhilePreviewsRunNothingOutsideTheFolderIsTouched)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder of another user";
    testsupport::TempDir dir;
    const fs::path cache = dir / "cache", scratch = cache / "pelorant", victim = dir / "victim";
    fs::create_directories(victim);
    testsupport::WriteFileBytes(victim / "temp.jpg", {1, 2, 3});
    testsupport::WriteFileBytes(victim / "notes.txt", {4, 5});
    ASSERT_EQ(::chown((victim / "temp.jpg").c_str(), 4242, 4242), 0);
    ASSERT_EQ(::chown(victim.c_str(), 4242, 4242), 0);
    const auto before = Contents(victim);
    const TScratchOverride override(scratch);
    const fs::path swapped = GetParam() == "scratch" ? scratch : cache;
    PrepareTemporaryFile();

    std::atomic<bool> done{false};
    std::atomic<int> previews{0}, failures{0};
    std::thread previewing([&] {
        const std::vector<uint8_t> bytes(4096, 0xAB);
        while (!done) {
            try {
                TTemporaryFileLock lock(PrepareTemporaryFile());
                lock.Rewrite().WriteBuffer(bytes.data(), int32_t(bytes.size()));
                ++previews;
            } catch (const EFCreateError&) {
                ++failures;  // the folder was a link at that moment: refused, as it should be
            }
        }
    });
    for (int swap = 0; swap < 300; ++swap) {
        const fs::path away = dir / ("away" + std::to_string(swap));
        std::error_code ec;
        fs::rename(swapped, away, ec);
        if (ec)
            continue;
        // A preview may make a new folder under the name meanwhile: the link then can't be put
        // there, and that folder goes again.
        fs::create_directory_symlink(victim, swapped, ec);
        std::this_thread::yield();
        if (fs::is_symlink(fs::symlink_status(swapped, ec)))
            fs::remove(swapped, ec);
        else
            fs::remove_all(swapped, ec);
        fs::rename(away, swapped, ec);
        // Now and then the folder is left in place until a preview has gone through, so that the
        // previews run between the swaps however the threads are scheduled.
        if (swap % 10 == 0) {
            const int before = previews;
            for (int wait = 0; previews == before && wait < 10000; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    done = true;
    previewing.join();
    EXPECT_EQ(Contents(victim), before) << previews << " previews, " << failures << " refused";
    EXPECT_GT(previews.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Folders, SwappedForALink, ::testing::Values("scratch", "cache"));

}  // namespace
