#include "platform/exceptions.h"
#include "platform/streams.h"
#include "tests/support/testdata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(MemoryStream, WritesReadsAndSeeks)
{
    TMemoryStream s;
    const char text[] = "abcdef";
    s.WriteBuffer(text, 6);
    EXPECT_EQ(s.Size(), 6);
    EXPECT_EQ(s.Position(), 6);
    s.SetPosition(2);
    char out[4] = {};
    EXPECT_EQ(s.Read(out, 10), 4);
    EXPECT_EQ(std::memcmp(out, "cdef", 4), 0);
    EXPECT_EQ(s.Read(out, 1), 0);
}

TEST(MemoryStream, ShortReadBufferRaisesReadError)
{
    TMemoryStream s;
    s.WriteBuffer("xy", 2);
    s.SetPosition(0);
    char out[3];
    try {
        s.ReadBuffer(out, 3);
        FAIL() << "no exception";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Stream read error");
    }
}

}  // namespace
