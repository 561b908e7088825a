// The pooled pixel storage: what a picture still held can never receive, what reused storage
// reads as, the pool's bounds, and its release when the program is idle.
#include "platform/graphics.h"
#include "platform/pixelstore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// 600 x 600 pixels at 24 bits, 1 MB and more: large enough to be pooled.
constexpr int Side = 600;

class PixelStoreTest : public ::testing::Test {
protected:
    void SetUp() override { PixelStore::ReleasePooled(); }
    void TearDown() override { PixelStore::ReleasePooled(); }

    static void Fill(QImage& image, uint8_t value)
    {
        for (int y = 0; y < image.height(); ++y)
            std::memset(image.scanLine(y), value, size_t(image.bytesPerLine()));
    }
    static bool AllBytesAre(const QImage& image, uint8_t value)
    {
        for (int y = 0; y < image.height(); ++y) {
            const uint8_t* row = image.constScanLine(y);
            for (qsizetype i = 0; i < image.bytesPerLine(); ++i)
                if (row[i] != value)
                    return false;
        }
        return true;
    }
};

TEST_F(PixelStoreTest, StorageNobodyHoldsIsReusedAndStorageStillHeldNever)
{
    QImage first = NewPixelImage(Side, Side, QImage::Format_BGR888, TPixelFill::Zeroed);
    ASSERT_FALSE(first.isNull());
    const uchar* storage = first.constBits();
    Fill(first, 0x5A);
    const QImage held = first;  // a copy shares the storage and keeps it from the pool
    first = QImage();
    EXPECT_EQ(PixelStore::PooledBlocks(), 0);

    QImage second = NewPixelImage(Side, Side, QImage::Format_BGR888, TPixelFill::Overwritten);
    EXPECT_NE(second.constBits(), storage);
    Fill(second, 0xC3);
    EXPECT_TRUE(AllBytesAre(held, 0x5A)) << "a picture still held was written through another";

    second = QImage();  // the last copy of its storage: into the pool
    EXPECT_EQ(PixelStore::PooledBlocks(), 1);
    const QImage third = NewPixelImage(Side, Side, QImage::Format_BGR888, TPixelFill::Zeroed);
    EXPECT_NE(third.constBits(), storage);
    EXPECT_EQ(PixelStore::PooledBlocks(), 0);
    EXPECT_TRUE(AllBytesAre(third, 0)) << "reused storage asked for zeroed must read as 0";
    EXPECT_TRUE(AllBytesAre(held, 0x5A));
}

TEST_F(PixelStoreTest, OverwrittenStorageClearsOnlyTheBytesAfterEachRowsPixels)
{
    // Columns: format, width (odd, so that rows end in padding), height.
    const struct {
        QImage::Format format;
        int width, height;
    } cases[] = {{QImage::Format_BGR888, 601, 600}, {QImage::Format_Indexed8, 1201, 900}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        QImage used = NewPixelImage(c.width, c.height, c.format, TPixelFill::Zeroed);
        Fill(used, 0xEE);
        used = QImage();
        const QImage reused = NewPixelImage(c.width, c.height, c.format, TPixelFill::Overwritten);
        const qsizetype pixelBytes = qsizetype(c.width) * reused.depth() / 8;
        ASSERT_LT(pixelBytes, reused.bytesPerLine());
        for (int y = 0; y < c.height; ++y) {
            const uint8_t* row = reused.constScanLine(y);
            ASSERT_EQ(row[0], 0xEE) << "the pixels are the caller's to write: not cleared";
            for (qsizetype i = pixelBytes; i < reused.bytesPerLine(); ++i)
                ASSERT_EQ(row[i], 0) << "row " << y << " byte " << i;
        }
    }
}

TEST_F(PixelStoreTest, ThePoolIsBoundedAndNeverHoldsWhatAFreshPictureWouldAddTo)
{
    {
        std::vector<QImage> pictures;
        for (int i = 0; i < 3; ++i)
            pictures.push_back(
                NewPixelImage(Side, Side, QImage::Format_BGR888, TPixelFill::Zeroed));
    }
    EXPECT_EQ(PixelStore::PooledBlocks(), PixelStore::MaxPooledBlocks);
    EXPECT_LE(PixelStore::PooledBytes(), PixelStore::MaxPooledBytes);

    // Another size cannot use the pooled blocks: they go before fresh storage is mapped.
    const QImage other = NewPixelImage(Side, Side + 100, QImage::Format_BGR888, TPixelFill::Zeroed);
    EXPECT_EQ(PixelStore::PooledBlocks(), 0);
    EXPECT_TRUE(AllBytesAre(other, 0));

    // Small pictures come from the heap and are never pooled.
    {
        const QImage small = NewPixelImage(40, 30, QImage::Format_BGR888, TPixelFill::Zeroed);
    }
    EXPECT_EQ(PixelStore::PooledBlocks(), 0);
}

TEST_F(PixelStoreTest, APictureLetGoOnAnotherThreadIsPooledAndTheIdlePoolIsEmptied)
{
    QImage picture = NewPixelImage(Side, Side, QImage::Format_BGR888, TPixelFill::Zeroed);
    std::thread([moved = std::move(picture)]() mutable { moved = QImage(); }).join();
    EXPECT_EQ(PixelStore::PooledBlocks(), 1);
    // The application's event loop empties it once nothing has used it for a while.
    const QDeadlineTimer patience(10 * PixelStore::IdleReleaseMs);
    while (PixelStore::PooledBlocks() != 0 && !patience.hasExpired()) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(PixelStore::PooledBlocks(), 0);
}

TEST_F(PixelStoreTest, BitmapsSizedOverReusedStorageKeepTheirMeaning)
{
    TBitmap used;
    used.SetPixelFormat(TPixelFormat::pf24bit);
    used.SetSize(Side, Side);
    for (int y = 0; y < Side; ++y)
        std::memset(used.ScanLine(y), 0x77, size_t(Side) * 3);
    used.ReleaseImage();
    ASSERT_EQ(PixelStore::PooledBlocks(), 1);

    TBitmap grown;  // SetSize: new pixels are 0, whatever the storage held
    grown.SetPixelFormat(TPixelFormat::pf24bit);
    grown.SetSize(Side, Side);
    EXPECT_TRUE(AllBytesAre(grown.Image(), 0));

    // SetSizeForOverwrite keeps nothing of the old picture and gives the size asked for.
    grown.SetSizeForOverwrite(Side, Side - 1);
    EXPECT_EQ(grown.GetWidth(), Side);
    EXPECT_EQ(grown.GetHeight(), Side - 1);
    EXPECT_EQ(grown.Image().format(), QImage::Format_BGR888);
}

}  // namespace
