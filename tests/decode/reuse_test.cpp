// Decoded bitmaps take storage that earlier pictures let go of. A picture that a pane, an image
// or any copy still holds must never be that storage: a later decode or preview writing into it
// would change what the pane shows.
#include "jpeg/jpeg.h"
#include "platform/pixelstore.h"

#include <gtest/gtest.h>

namespace {

// 800 x 600 at 24 bits: large enough for its storage to be pooled.
constexpr int Width = 800, Height = 600;

QImage Pattern(int seed)
{
    QImage image(Width, Height, QImage::Format_BGR888);
    for (int y = 0; y < Height; ++y) {
        uint8_t* row = image.scanLine(y);
        for (int x = 0; x < Width; ++x) {
            row[3 * x] = uint8_t(x * seed);
            row[3 * x + 1] = uint8_t(y + seed * 40);
            row[3 * x + 2] = uint8_t((x ^ y) + seed);
        }
    }
    return image;
}

// One preview as the window runs it, into pane: compress the source, read the bytes back into a
// new image, and let the pane's bitmap take the decoded picture.
void Preview(const QImage& picture, TBitmap& pane, int quality)
{
    TBitmap source;
    source.SetImage(picture);
    TMemoryStream bytes;
    {
        TJPEGImage writer;
        writer.Quality = uint8_t(quality);
        writer.Assign(&source);
        writer.SaveToStream(bytes);
    }
    bytes.SetPosition(0);
    TJPEGImage reader;
    reader.LoadFromStream(bytes);
    pane.Assign(&reader);
}

TEST(ReusedStorage, APanesPictureIsNeverChangedByALaterDecodeOrPreview)
{
    PixelStore::ReleasePooled();
    TBitmap pane;
    Preview(Pattern(1), pane, 90);
    const QImage shown = pane.Image().copy();
    const uchar* paneStorage = pane.Image().constBits();

    // Another pane previews other pictures again and again, letting each go before the next:
    // from the second round on its decode runs in the storage the previous round let go of.
    TBitmap other;
    const uchar* letGo = nullptr;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        Preview(Pattern(2 + round), other, 30 + 20 * round);
        if (letGo)
            EXPECT_EQ(other.Image().constBits(), letGo)
                << "the pool was not used: this test shows nothing";
        EXPECT_NE(other.Image().constBits(), paneStorage);
        letGo = other.Image().constBits();
        other.ReleaseImage();
        ASSERT_EQ(pane.Image().constBits(), paneStorage);
        ASSERT_TRUE(pane.Image() == shown) << "the pane's picture changed";
    }
    // The same through the pane itself: its old picture stays whole until the new one replaces
    // it, and an image that still holds the decoded bitmap keeps its pixels as well.
    TJPEGImage holder;
    {
        TMemoryStream bytes;
        TBitmap source;
        source.SetImage(Pattern(9));
        TJPEGImage writer;
        writer.Assign(&source);
        writer.SaveToStream(bytes);
        bytes.SetPosition(0);
        holder.LoadFromStream(bytes);
    }
    TBitmap fromHolder;
    fromHolder.Assign(&holder);  // holder keeps its decoded bitmap, sharing the pixels
    const QImage held = fromHolder.Image().copy();
    fromHolder.ReleaseImage();
    for (int round = 0; round < 3; ++round) {
        Preview(Pattern(20 + round), pane, 50);
        EXPECT_NE(pane.Image().constBits(), holder.Bitmap()->Image().constBits());
        ASSERT_TRUE(holder.Bitmap()->Image() == held) << "an image's decoded bitmap changed";
    }
}

}  // namespace
