// Another running copy of the program for the scratch-file tests: a window that previews its own
// picture count times in the given scratch folder and checks every preview against what this
// copy compressed itself, in memory: the size read-out against the byte count, the right pane's
// pixels against a decode of those bytes.
//   preview_peer FOLDER SEED COUNT
// Prints "COUNT previews, M mismatches, E errors" (and the first few of each on stderr).
//   preview_peer --save TARGET
// saves a large progressive picture at quality 100 over TARGET again and again until it is
// killed, for the test of a save killed on the way.
#include "app/explorer/MainWindow.h"
#include "app/shared/safesave.h"
#include "app/shared/commandrules.h"
#include "app/explorer/tempfile.h"
#include "jpeg/jpeg.h"

#include <QApplication>
#include <QCheckBox>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

std::unique_ptr<TJPEGImage> ImageWithThePreviewsOptions(TForm1& form)
{
    auto image = std::make_unique<TJPEGImage>();
    image->SetGrayscale(form.CheckBox2->isChecked());
    image->Progressive = form.CheckBox1->isChecked();
    image->SetDecodeSpeed(form.CheckBox3->isChecked() ? dsFast : dsAccurate);
    image->Quality = uint8_t(form.ScrollBar1->Position());
    return image;
}

bool SamePixels(TBitmap& a, TBitmap& b)
{
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() ||
        a.PixelFormat() != b.PixelFormat())
        return false;
    const size_t rowBytes = size_t(a.Image().bytesPerLine());
    for (int32_t y = 0; y < a.GetHeight(); ++y)
        if (std::memcmp(a.ConstScanLine(y), b.ConstScanLine(y), rowBytes) != 0)
            return false;
    return true;
}

}  // namespace

int SaveUntilKilled(const std::string& target)
{
    QImage picture(2400, 1600, QImage::Format_BGR888);
    uint32_t noise = 12345;
    for (int y = 0; y < picture.height(); ++y) {
        uint8_t* row = picture.scanLine(y);
        for (int x = 0; x < picture.width() * 3; ++x) {
            noise = noise * 1103515245u + 12345u;
            row[x] = uint8_t(noise >> 24);
        }
    }
    TBitmap bitmap;
    bitmap.SetImage(picture);
    for (;;) {
        TJPEGImage jpeg;
        jpeg.Progressive = true;
        jpeg.Quality = 100;
        jpeg.Assign(&bitmap);
        SaveReplacingFile(jpeg, target);
    }
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--save") == 0)
        return SaveUntilKilled(argv[2]);
    if (argc != 4)
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InitializeJPEGSubsystem();
    SetTemporaryFolderForTesting(argv[1]);
    const int seed = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);

    // Each copy has a picture of its own size and content, so a borrowed byte shows.
    const int width = 48 + 16 * seed, height = 40 + 8 * seed;
    QImage picture(width, height, QImage::Format_BGR888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixelColor(
                x, y,
                QColor((x * 13 + seed * 70) & 255, (y * 7 + x) & 255, ((x ^ y) + seed * 40) & 255));

    TForm1 form;
    form.Image1->Picture()->Bitmap()->SetImage(picture);
    int mismatches = 0, errors = 0;
    for (int i = 0; i < count; ++i) {
        form.ScrollBar1->setValue(20 + (i * 7 + seed * 31) % 80);
        try {
            form.RunPreview();
        } catch (const Exception& e) {
            if (++errors <= 3)
                std::fprintf(stderr, "preview %d: %s\n", i, e.Message().c_str());
            continue;
        }
        auto writing = ImageWithThePreviewsOptions(form);
        writing->Assign(form.Image1->Picture()->Bitmap());
        TMemoryStream bytes;
        writing->SaveToStream(bytes);
        auto reading = ImageWithThePreviewsOptions(form);
        bytes.SetPosition(0);
        reading->LoadFromStream(bytes);
        TBitmap decoded;
        decoded.Assign(reading.get());
        const bool sizeAgrees = form.Label2->Caption() == FilesizeCaption(bytes.Size());
        const bool pixelsAgree = SamePixels(decoded, *form.Image2->Picture()->Bitmap());
        if (!sizeAgrees || !pixelsAgree) {
            if (++mismatches <= 3)
                std::fprintf(stderr,
                             "preview %d: read-out \"%s\" for %lld bytes written, pixels %s\n", i,
                             form.Label2->Caption().c_str(), (long long)bytes.Size(),
                             pixelsAgree ? "agree" : "differ");
        }
    }
    std::printf("%d previews, %d mismatches, %d errors\n", count, mismatches, errors);
    FinalizeJPEGSubsystem();
    return 0;
}
