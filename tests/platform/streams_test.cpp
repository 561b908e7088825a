// Streams and the exceptions they raise, with the messages the user sees.
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "tests/support/testdata.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <vector>

namespace {

// Runs action and checks that it raises exactly the class named, with the message given.
void ExpectRaises(const std::function<void()>& action, const char* className,
                  const std::string& message)
{
    // Catching the base class by reference keeps the object's real class, and comparing its name
    // means that a derived class does not pass for its parent. ADD_FAILURE does not throw, so it
    // cannot land in the handler below.
    try {
        action();
        ADD_FAILURE() << "no exception; expected " << className;
    } catch (const Exception& e) {
        EXPECT_STREQ(e.ClassName(), className);
        EXPECT_EQ(e.Message(), message);
    }
}

TEST(MemoryStream, WritesReadsAndSeeks)
{
    TMemoryStream s;
    s.WriteBuffer("abcdef", 6);
    EXPECT_EQ(s.Size(), 6);
    EXPECT_EQ(s.Position(), 6);
    s.SetPosition(2);
    char out[4] = {};
    // Four bytes are left after position 2, so a request for 10 returns 4. The output array holds
    // just those four and relies on Read stopping at the end. The next read finds nothing and
    // returns 0 without raising.
    EXPECT_EQ(s.Read(out, 10), 4);
    EXPECT_EQ(std::memcmp(out, "cdef", 4), 0);
    EXPECT_EQ(s.Read(out, 1), 0);

    // A gap left by seeking past the end reads as zeros; before the start nothing is read.
    s.SetPosition(8);
    // Writing at 8 in a stream of 6 bytes leaves bytes 6 and 7 as the gap.
    s.WriteBuffer("z", 1);
    EXPECT_EQ(s.Memory()[6], 0);
    EXPECT_EQ(s.Memory()[7], 0);
    // Seeking before the start is accepted; it is the read that yields 0 bytes.
    s.Seek(-4, TSeekOrigin::soBeginning);
    EXPECT_EQ(s.Read(out, 4), 0);
}

TEST(MemoryStream, GrowsGeometricallySoBlockWritesAreLinear)
{
    // Growth is counted by watching the capacity change. Growing by a fixed 8 KiB would take about
    // 2048 steps to reach 16 MiB and copy the content each time, far over the limit checked below.
    TMemoryStream s;
    std::vector<uint8_t> block(4096, 0x5A);
    int growths = 0;
    int64_t capacity = s.Capacity();
    for (int i = 0; i < 4096; ++i) {  // 16 MiB in 4096-byte blocks
        s.WriteBuffer(block.data(), int64_t(block.size()));
        if (s.Capacity() != capacity) {
            ++growths;
            capacity = s.Capacity();
        }
    }
    EXPECT_EQ(s.Size(), int64_t(4096) * 4096);
    EXPECT_LE(growths, 40);  // 1.5x growth from 8 KiB reaches 16 MiB in about 20 steps
    EXPECT_EQ(s.Memory()[s.Size() - 1], 0x5A);
}

TEST(MemoryStream, FailedGrowthRaisesStreamErrorAndKeepsTheContent)
{
    // The limit is 1 MiB, so both the 2 MiB write and the 3 MiB resize must fail without really
    // exhausting memory.
    TMemoryStream::SetMaxCapacityForTesting(1 << 20);
    TMemoryStream s;
    s.WriteBuffer("keep", 4);
    std::vector<uint8_t> big(size_t(2) << 20);
    ExpectRaises([&] { s.WriteBuffer(big.data(), int64_t(big.size())); }, "EStreamError",
                 "Out of memory while expanding memory stream");
    ExpectRaises([&] { s.SetSize(int64_t(3) << 20); }, "EStreamError",
                 "Out of memory while expanding memory stream");
    // The limit is static and applies to every memory stream, so it is raised again before the
    // other tests run.
    TMemoryStream::SetMaxCapacityForTesting(int64_t(1) << 40);
    EXPECT_EQ(s.Size(), 4);
    EXPECT_EQ(std::memcmp(s.Memory(), "keep", 4), 0);

    // Sizes at the top of the range, and a write whose end would overflow the position, are
    // refused the same way.
    ExpectRaises([&] { s.SetSize(INT64_MAX); }, "EStreamError",
                 "Out of memory while expanding memory stream");
    // The four-byte write would end at INT64_MAX + 2, which int64_t cannot hold.
    s.Seek(INT64_MAX - 2, TSeekOrigin::soBeginning);
    ExpectRaises([&] { s.WriteBuffer("abcd", 4); }, "EStreamError",
                 "Out of memory while expanding memory stream");
}

TEST(Streams, ShortTransfersAndUnopenableFilesRaiseTheirClassWithTheirMessage)
{
    testsupport::TempDir dir;
    const std::string missing = (dir / "missing.bin").string();
    const std::string inNoFolder = (dir / "no-such-folder" / "out.bin").string();
    testsupport::WriteFileBytes(dir / "two.bin", {1, 2});
    char buffer[8];
    TMemoryStream memory;
    memory.WriteBuffer("xy", 2);
    // Writing left the position at the end. From the start, two bytes are available and three are
    // asked for, so this is a short read and not an empty one.
    memory.SetPosition(0);

    ExpectRaises([&] { memory.ReadBuffer(buffer, 3); }, "EReadError", "Stream read error");
    ExpectRaises(
        [&] {
            // The stream is opened inside the action. If opening failed, the class would be
            // EFOpenError and the check would show it.
            TFileStream f((dir / "two.bin").string(), fmOpenRead);
            f.ReadBuffer(buffer, 3);
        },
        "EReadError", "Stream read error");
    ExpectRaises(
        [&] {
            // On Linux this device opens normally and fails each write as if the disk were full,
            // so the error arises in WriteBuffer and not in the constructor.
            TFileStream f("/dev/full", fmOpenWrite);
            f.WriteBuffer("abc", 3);
        },
        "EWriteError", "Stream write error");
    ExpectRaises(
        [&] {
            TFileStream f((dir / "two.bin").string(), fmOpenRead);
            f.WriteBuffer("abc", 3);
        },
        "EWriteError", "Stream write error");
    ExpectRaises([&] { TFileStream f(missing, fmOpenRead); }, "EFOpenError",
                 "Cannot open file " + missing);
    // The system lets a directory be opened for reading, so the refusal has to come from the
    // stream itself.
    ExpectRaises([&] { TFileStream f(dir.Path().string(), fmOpenRead); }, "EFOpenError",
                 "Cannot open file " + dir.Path().string());
    ExpectRaises([&] { TFileStream f(inNoFolder, fmCreate); }, "EFCreateError",
                 "Cannot create file " + inNoFolder);

    // A named pipe is no file: opening it must neither wait for a writer nor write into it.
    const std::string pipe = (dir / "pipe.bmp").string();
    // Nobody holds the other end, so an ordinary blocking open would hang the test. If the pipe
    // were not made, fmCreate would simply create a regular file, hence the hard stop.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ExpectRaises([&] { TFileStream f(pipe, fmOpenRead); }, "EFOpenError",
                 "Cannot open file " + pipe);
    ExpectRaises([&] { TFileStream f(pipe, fmCreate); }, "EFCreateError",
                 "Cannot create file " + pipe);
}

TEST(FileStream, CreateTruncatesAndCopyFromCopiesTheWholeSource)
{
    testsupport::TempDir dir;
    const std::string name = (dir / "f.bin").string();
    // The old content is longer than the new: without truncation, 95 old bytes would follow
    // "hello".
    testsupport::WriteFileBytes(dir / "f.bin", std::vector<uint8_t>(100, 1));
    TMemoryStream source;
    source.WriteBuffer("hello", 5);
    {
        TFileStream f(name, fmCreate);
        // A count of 0 means the whole source. The source stands at its end after the write above,
        // yet all 5 bytes arrive, so the copy starts from its beginning.
        EXPECT_EQ(f.CopyFrom(source, 0), 5);
    }
    // Read back only after the scope above has closed the file.
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "f.bin"),
              (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    TFileStream f(name, fmOpenRead);
    EXPECT_EQ(f.Size(), 5);
    TMemoryStream copy;
    copy.LoadFromStream(f);
    EXPECT_EQ(std::memcmp(copy.Memory(), "hello", 5), 0);
    // A negative count is refused with a read error and is not taken as "everything".
    EXPECT_THROW(copy.CopyFrom(f, -1), EReadError);
}

TEST(Exceptions, SystemErrorsMapToTheFileRoutinesTexts)
{
    // {system error number, code carried, message}
    const std::tuple<int, int, const char*> cases[] = {
        {ENOENT, 2, "File not found"},      {ENAMETOOLONG, 3, "Invalid filename"},
        {EMFILE, 4, "Too many open files"}, {EACCES, 5, "File access denied"},
        {ENOSPC, 101, "Disk full"},         {EIO, EIO, "I/O error 5"},
    };
    // EIO has no text of its own and keeps its system number, 5, which is also the code that
    // EACCES is mapped to. The code alone therefore does not tell them apart, but the message
    // does.
    for (const auto& [error, code, text] : cases) {
        const EInOutError e = Errors::InOutErrorFromErrno(error);
        EXPECT_EQ(e.ErrorCode, code) << text;
        EXPECT_EQ(e.Message(), text);
    }
    // These numbers are already the routines' own codes and do not go through the errno mapping.
    // One without a text gets the generic message.
    EXPECT_EQ(Errors::InOutError(100).Message(), "Read beyond end of file");
    EXPECT_EQ(Errors::InOutError(106).Message(), "Invalid numeric input");
    EXPECT_EQ(Errors::InOutError(998).Message(), "I/O error 998");
    // A null source has no class to name, so the message says "nil".
    ExpectRaises([] { Errors::RaiseAssignError(nullptr, "TBitmap"); }, "EConvertError",
                 "Cannot assign a nil to a TBitmap");
    ExpectRaises([] { Errors::RaiseOutOfMemory(); }, "EOutOfMemory", "Out of memory");
}

}  // namespace
