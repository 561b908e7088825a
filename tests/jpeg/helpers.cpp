/*
 * Moves bytes between vectors, memory streams and images for the JPEG tests, and gives two streams
 * their failures: a write allowance that shrinks with use and a read limit measured from the
 * position.
 */
#include "tests/jpeg/helpers.h"

#include "platform/system.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace jpegtest {

std::vector<uint8_t> BytesOf(TMemoryStream& stream)
{
    return {stream.Memory(), stream.Memory() + stream.Size()};
}

void Fill(TMemoryStream& stream, const std::vector<uint8_t>& bytes)
{
    stream.Clear();
    if (!bytes.empty())
        stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(0);
}

std::vector<uint8_t> SavedBytes(TJPEGImage& image)
{
    TMemoryStream out;
    image.SaveToStream(out);
    return BytesOf(out);
}

int64_t LimitedStream::Write(const void* buffer, int64_t count)
{
    const int64_t n = std::max<int64_t>(0, std::min(count, limit_));
    // With a limit of 5, writes of 3 and 4 bytes take 3 and 2, and later ones 0.
    limit_ -= n;
    return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
}

int64_t FailingReadStream::Read(void* buffer, int64_t count)
{
    // Raises before copying anything, so a read that crosses the limit delivers no part of its
    // bytes.
    if (Position() + count > after_)
        throw EReadError("test stream failure");
    return TMemoryStream::Read(buffer, count);
}

}  // namespace jpegtest
