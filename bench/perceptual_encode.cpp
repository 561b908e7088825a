// One picture through the perceptual encoder, for the benchmark's scripts: a PPM or PGM in
// (djpeg's decode of a photo), a JPEG out, with the time the encode took.
//   perceptual_encode IN.ppm OUT.jpg QUALITY 420|422|444|grey [progressive] [threads=N]
//                     [tuning=value ...]
#include "jpeg/perceptual/internal.h"
#include "jpeg/jpeg.h"

#include <QImage>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Turns one picture into a JPEG held in memory, writes it to disk and prints its size, the encode
// time and the table shape. Arguments from the fifth on set options, and the tuning ones go
// straight into the object PerceptualTuning() refers to, so they must be parsed before the encode.
// After the save, the masking analysis is run again on the same pixels to report the shape. Bad
// arguments exit with 2, a file that can't be read or written with 1.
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
    // 420 gives 2 across and 2 down, 422 gives 2 and 1, 444 gives 1 and 1.
    settings.LumaAcross = sampling == "444" ? 1 : 2;
    settings.LumaDown = sampling == "420" ? 2 : 1;
    bool progressive = false;
    TPerceptualTuning& tuning = PerceptualTuning();
    for (int i = 5; i < argc; ++i) {
        const std::string a = argv[i];
        const size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        // For "threads=4" the sign is at index 7, so parsing starts at index 8 and gives 4. A name
        // without a sign, or with text that is no number, gets 0.
        const float value = eq == std::string::npos ? 0 : std::strtof(a.c_str() + eq + 1, nullptr);
        // Compares the whole argument, not the name, so "progressive=1" ends in the unknown
        // branch.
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
        else if (name == "refine")
            tuning.Refinements = int(value);
        else if (name == "tilt")
            tuning.Tilt = value;
        else if (name == "chromascale")
            tuning.ChromaScale = value;
        else if (name == "plainlambda")
            tuning.PlainLambda = value;
        else if (name == "grain")
            tuning.GrainLowest = value;
        else if (name == "busy")
            tuning.BusyMedian = value;
        else if (name == "shape")
            tuning.Shape = int(value);
        else if (name == "edgereach")
            tuning.EdgeReach = int(value);
        else if (name == "edgeratio")
            tuning.EdgeRatio = value;
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    TBitmap bitmap;
    bitmap.SetImage(image.convertToFormat(QImage::Format_BGR888));
    TJPEGImage jpeg;
    TJPEGEncoding encoding;
    encoding.Quality = settings.Quality;
    encoding.Progressive = progressive;
    encoding.Grayscale = settings.Grayscale;
    encoding.OptimizeCoding = true;
    // Derived from the two luma factors, so that the encode and the analysis after it use the same
    // sampling.
    encoding.Chroma = settings.LumaAcross == 1 ? cs444 : settings.LumaDown == 1 ? cs422 : cs420;
    encoding.Encoder = ecPerceptual;
    jpeg.SetEncoding(encoding);
    jpeg.EncoderThreads = settings.Threads;
    jpeg.Assign(&bitmap);

    // The clock starts after reading, conversion and Assign, and stops before the file is written,
    // so disk speed stays out of the figure.
    const auto start = std::chrono::steady_clock::now();
    TMemoryStream out;
    jpeg.SaveToStream(out);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::FILE* f = std::fopen(argv[2], "wb");
    // The order matters: a null file never reaches fwrite, and fclose is checked because buffered
    // bytes may fail to reach the disk only then.
    if (!f || std::fwrite(out.Memory(), 1, size_t(out.Size()), f) != size_t(out.Size()) ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    // The shape the encoder chose, found again the way it finds it.
    TPerceptualPixels pixels{bitmap.Image().constBits(), bitmap.GetWidth(), bitmap.GetHeight(),
                             bitmap.Image().bytesPerLine(), 3};
    const std::vector<TFloatPlane> planes =
        ComponentPlanes(pixels, settings.LumaAcross, settings.LumaDown, settings.Grayscale);
    // Adding 7 rounds up to whole blocks of 8: a width of 4001 gives 501, so a partial block at
    // the edge still counts.
    const TMaskingSummary masking =
        SummariseMasking(MaskingField(planes[0], (pixels.Width + 7) / 8, (pixels.Height + 7) / 8));
    const TTableShape shape = ShapeForPicture(masking);
    std::printf("%lld bytes %.3f s shape %s (masking 10th percentile %.3f, median %.3f)\n",
                static_cast<long long>(out.Size()), seconds,
                shape.ChromaLambda > 0 ? "masking" : "codec's", masking.Lowest, masking.Median);
    return 0;
}
