// One picture through the perceptual encoder, for the benchmark's scripts: a PPM or PGM in
// (djpeg's decode of a photo), a JPEG out, with the time the encode took.
//   perceptual_encode IN.ppm OUT.jpg QUALITY 420|422|444|grey [progressive] [threads=N]
//                     [tuning=value ...]
#include "jpeg/perceptual/internal.h"
#include "jpeg/perceptualwrite.h"

#include <QImage>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: %s IN OUT QUALITY 420|422|444|grey [progressive] "
                     "[threads=N] [name=value ...]\n",
                     argv[0]);
        return 2;
    }
    QImage image(QString::fromLocal8Bit(argv[1]));
    if (image.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    TPerceptualSettings settings;
    settings.Quality = std::atoi(argv[3]);
    const std::string sampling = argv[4];
    settings.Grayscale = sampling == "grey";
    settings.LumaAcross = sampling == "444" ? 1 : 2;
    settings.LumaDown = sampling == "420" ? 2 : 1;
    bool progressive = false;
    TPerceptualTuning& tuning = PerceptualTuning();
    for (int i = 5; i < argc; ++i) {
        const std::string a = argv[i];
        const size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        const float value = eq == std::string::npos ? 0 : std::strtof(a.c_str() + eq + 1, nullptr);
        if (a == "progressive")
            progressive = true;
        else if (name == "threads")
            settings.Threads = int(value);
        else if (name == "lambda")
            tuning.Lambda = value;
        else if (name == "chromalambda")
            tuning.ChromaLambda = value;
        else if (name == "maskref")
            tuning.MaskReference = value;
        else if (name == "maskpower")
            tuning.MaskPower = value;
        else if (name == "low")
            tuning.LambdaLowest = value;
        else if (name == "high")
            tuning.LambdaHighest = value;
        else if (name == "flat")
            tuning.FlatMasking = value;
        else if (name == "refine")
            tuning.Refinements = int(value);
        else if (name == "tilt")
            tuning.Tilt = value;
        else if (name == "chromascale")
            tuning.ChromaScale = value;
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    const QImage pixels =
        image.convertToFormat(settings.Grayscale && image.isGrayscale() ? QImage::Format_Grayscale8
                                                                        : QImage::Format_BGR888);
    TPerceptualPixels view;
    view.Data = pixels.constBits();
    view.Width = pixels.width();
    view.Height = pixels.height();
    view.Stride = pixels.bytesPerLine();
    view.Channels = pixels.format() == QImage::Format_Grayscale8 ? 1 : 3;

    const auto start = std::chrono::steady_clock::now();
    TQuantisedPicture picture;
    QuantisePerceptually(view, settings, picture);
    TMemoryStream out;
    WritePerceptualJPEG(picture, progressive, nullptr, out);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f || std::fwrite(out.Memory(), 1, size_t(out.Size()), f) != size_t(out.Size()) ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%lld bytes %.3f s\n", static_cast<long long>(out.Size()), seconds);
    return 0;
}
