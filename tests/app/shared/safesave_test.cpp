// Save As's file handling below the window: a save killed on the way, names as long as the folder
// takes, leftovers of killed saves, and the owner of a replaced file.
#include "app/shared/safesave.h"
#include "jpeg/jpeg.h"
#include "tests/support/testdata.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;

namespace {

std::vector<uint8_t> Compressed(TJPEGImage& jpeg)
{
    TMemoryStream bytes;
    jpeg.SaveToStream(bytes);
    return {bytes.Memory(), bytes.Memory() + bytes.Size()};
}

std::unique_ptr<TJPEGImage> SmallPicture()
{
    QImage image(64, 48, QImage::Format_BGR888);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor((x * 9) & 255, (y * 5) & 255, ((x ^ y) * 3) & 255));
    TBitmap bitmap;
    bitmap.SetImage(image);
    auto jpeg = std::make_unique<TJPEGImage>();
    jpeg->Assign(&bitmap);
    return jpeg;
}

std::set<std::string> NamesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(SafeSave, AKilledSaveLeavesNothingBesideTheTargetAndTheTargetWhole)
{
    testsupport::TempDir dir;
    const fs::path target = dir / "photo.jpg";
    const std::vector<uint8_t> old(4000, 0x33);
    testsupport::WriteFileBytes(target, old);
    // Each delay kills a process saving a 4-megapixel progressive picture at quality 100 over and
    // over, so the kills land in compression, in writing and between saves.
    for (const int delayMs : {0, 30, 90, 200, 350, 600, 900, 1300}) {
        const pid_t saver = ::fork();
        ASSERT_GE(saver, 0);
        if (saver == 0) {
            ::execl(PELORANT_PREVIEW_PEER, PELORANT_PREVIEW_PEER, "--save", target.c_str(),
                    nullptr);
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(saver, SIGKILL);
        int status = 0;
        ::waitpid(saver, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver ended by itself with " << status;
        EXPECT_EQ(NamesIn(dir.Path()), std::set<std::string>{"photo.jpg"})
            << "killed after " << delayMs << " ms";
        const std::vector<uint8_t> now = ReadFileBytes(target);
        const bool whole = now == old || (now.size() > 4 && now[0] == 0xFF && now[1] == 0xD8 &&
                                          now[now.size() - 2] == 0xFF && now.back() == 0xD9);
        EXPECT_TRUE(whole) << "killed after " << delayMs << " ms: " << now.size() << " bytes";
    }
}

TEST(SafeSave, NamesAsLongAsTheFolderTakesAreSaved)
{
    testsupport::TempDir dir;
    auto jpeg = SmallPicture();
    const std::vector<uint8_t> bytes = Compressed(*jpeg);
    // {length of the file name in bytes}: 249 left no room for the old pending name.
    for (const size_t length : {1u, 249u, 255u}) {
        const fs::path target = dir / std::string(length, 'n');
        SaveReplacingFile(*jpeg, target.string());
        EXPECT_EQ(ReadFileBytes(target), bytes) << length;
        SaveReplacingFile(*jpeg, target.string());  // and replaced
        EXPECT_EQ(ReadFileBytes(target), bytes) << length;
    }
}

TEST(SafeSave, RemovesLeftoversOfKilledSavesButNotAnotherSavesFileNorTheUsersFiles)
{
    testsupport::TempDir dir;
    for (const char* name :
         {".pelorant-Ab3dE9", ".pelorant-held00", ".pelorant-notes.txt", ".photo.jpg.backup"})
        testsupport::WriteFileBytes(dir / name, {1, 2, 3});
    // A save still running in another copy holds its pending file locked.
    const int held = ::open((dir / ".pelorant-held00").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto jpeg = SmallPicture();
    SaveReplacingFile(*jpeg, (dir / "photo.jpg").string());
    ::close(held);
    EXPECT_EQ(NamesIn(dir.Path()), (std::set<std::string>{".pelorant-held00", ".pelorant-notes.txt",
                                                          ".photo.jpg.backup", "photo.jpg"}));
}

TEST(SafeSave, RootKeepsTheReplacedFilesOwnerGroupAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can save over a file of another user";
    testsupport::TempDir dir;
    const fs::path target = dir / "theirs.jpg";
    testsupport::WriteFileBytes(target, {1, 2, 3});
    ASSERT_EQ(::chown(target.c_str(), 4242, 4343), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    auto jpeg = SmallPicture();
    SaveReplacingFile(*jpeg, target.string());
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(ReadFileBytes(target), Compressed(*jpeg));
}

// Root follows its own links but never one another user made: that user chose where it points.
// {who owns the link, whether the save goes through}
class RootThroughALink : public ::testing::TestWithParam<std::tuple<uid_t, bool>> {};

TEST_P(RootThroughALink, FollowsItsOwnLinksAndRefusesAnotherUsers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a link of another user";
    const auto [owner, saved] = GetParam();
    testsupport::TempDir dir;
    const fs::path target = dir / "roots.jpg", link = dir / "link.jpg";
    testsupport::WriteFileBytes(target, {1, 2, 3});
    fs::create_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
    auto jpeg = SmallPicture();
    if (saved) {
        SaveReplacingFile(*jpeg, link.string());
        EXPECT_EQ(ReadFileBytes(target), Compressed(*jpeg));
    } else {
        try {
            SaveReplacingFile(*jpeg, link.string());
            ADD_FAILURE() << "root followed another user's link";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot create file " + link.string() +
                          ": it is a link of another user, which the program running as root "
                          "does not follow");
        }
        EXPECT_EQ(ReadFileBytes(target), (std::vector<uint8_t>{1, 2, 3}));
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(NamesIn(dir.Path()), (std::set<std::string>{"link.jpg", "roots.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(Owners, RootThroughALink,
                         ::testing::Values(std::make_tuple(uid_t(0), true),
                                           std::make_tuple(uid_t(4242), false)));

// Another user swaps their folder on the way to root's target for a link to a folder of root's,
// back and forth, while root saves into it: by Save As, `--compress -o` and `--in-place`, a
// bounded number of times each. A save may fail, but root's own files stay as they were and
// nothing is written anywhere but in the other user's real folder.
TEST(SafeSave, RootWritesOnlyIntoTheRealFolderWhileAnotherUserSwapsItForALink)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run a swap as another user";
    constexpr uid_t Other = 4242;
    testsupport::TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const fs::path theirs = dir / "theirs", roots = dir / "roots";
    const fs::path photos = theirs / "photos", moved = theirs / "moved";
    fs::create_directories(photos);
    fs::create_directory(roots);
    ASSERT_EQ(::chmod(roots.c_str(), 0700), 0);
    ASSERT_EQ(::chown(theirs.c_str(), Other, Other), 0);
    ASSERT_EQ(::chown(photos.c_str(), Other, Other), 0);
    auto jpeg = SmallPicture();
    const std::vector<uint8_t> picture = Compressed(*jpeg);
    // Root's files under the names root writes: what a followed link would replace.
    const std::vector<uint8_t> rootsOwn(3000, 0x5A);
    for (const char* name : {"out.jpg", "in.jpg", "saved.jpg"})
        testsupport::WriteFileBytes(roots / name, rootsOwn);
    testsupport::WriteFileBytes(photos / "in.jpg", picture);

    const pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        if (::setgid(Other) != 0 || ::setuid(Other) != 0)
            ::_exit(127);
        for (;;) {
            ::rename(photos.c_str(), moved.c_str());
            ::symlink(roots.c_str(), photos.c_str());
            ::unlink(photos.c_str());
            ::rename(moved.c_str(), photos.c_str());
        }
    }
    const std::string program = "env -u DISPLAY -u WAYLAND_DISPLAY '" PELORANT_PROGRAM "' ";
    for (int round = 0; round < 200; ++round) {
        try {
            SaveReplacingFile(*jpeg, (photos / "saved.jpg").string());
        } catch (const EFCreateError&) {
        }
        if (round % 20 == 0) {
            testsupport::RunCommand(program + "--compress --quality 70 -o '" +
                                    (photos / "out.jpg").string() + "' '" +
                                    (photos / "in.jpg").string() + "' >/dev/null 2>&1");
            testsupport::RunCommand(program + "--compress --quality 70 --in-place '" +
                                    (photos / "in.jpg").string() + "' >/dev/null 2>&1");
        }
    }
    ::kill(swapper, SIGKILL);
    int status = 0;
    ::waitpid(swapper, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the swapper could not become user " << Other;

    EXPECT_EQ(NamesIn(roots), (std::set<std::string>{"in.jpg", "out.jpg", "saved.jpg"}));
    for (const char* name : {"out.jpg", "in.jpg", "saved.jpg"})
        EXPECT_EQ(ReadFileBytes(roots / name), rootsOwn) << name;
    // The real folder is under one of its two names (or both, a link at one); every file of the
    // tree outside it is root's three.
    const fs::path real = fs::is_directory(fs::symlink_status(photos)) ? photos : moved;
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
        if (fs::is_symlink(entry.symlink_status()) || !entry.is_regular_file())
            continue;
        if (entry.path().parent_path() == real || entry.path().parent_path() == roots)
            continue;
        ADD_FAILURE() << "written outside the folder: " << entry.path();
    }
}

}  // namespace
