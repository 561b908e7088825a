/*
 * Supplies the analysis tests with repeatable pictures, compressed copies of them and counts of
 * the process's threads and children. The picture makers draw pixel by pixel, adding noise from a
 * generator with a fixed seed, so the order of the draws is part of each picture. The two round
 * trips share the compression step and differ in the decoder that reads the result. The process
 * helpers read /proc and call waitpid, so they work on Linux and describe the moment of the call.
 */
#include "tests/analysis/support.h"

#include "analysis/compression.h"
#include "jpeg/jpeg.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

namespace analysistest {

std::unique_ptr<TBitmap> BitmapOf(const QImage& picture)
{
    auto b = std::make_unique<TBitmap>();
    b->SetImage(picture);
    return b;
}

std::string CjpegSwitches(int quality, const TAnalysisOptions& options)
{
    // -baseline keeps the quantization values within 8 bits, which matters at low qualities, where
    // scaling would push them past 255.
    std::string s = "-quality " + std::to_string(quality) + " -baseline";
    if (options.Progressive)
        s += " -progressive";
    // A grey file has no colour channels to subsample, so -sample is left out. In colour, a chroma
    // setting other than the two named adds no switch and leaves cjpeg's default sampling in
    // force.
    if (options.Grayscale)
        s += " -grayscale";
    else
        s += options.Chroma == cs444   ? " -sample 1x1"
             : options.Chroma == cs422 ? " -sample 2x1"
                                       : "";
    if (options.OptimizeCoding)
        s += " -optimize";
    return s;
}

std::unique_ptr<TBitmap> RoundTrip(const TBitmap& source, const TAnalysisOptions& options,
                                   int quality)
{
    // Nothing sets this flag, so the compression and the decoding run to their end.
    TCancelFlag never;
    auto image = CompressedAt(*Source24(source), options, quality, never);
    return DecodedOf(*image, never);
}

namespace {

// A fixed pseudo-random sequence (xorshift), so the pictures are the same in every run.
struct TGrain {
    uint32_t state;
    // The product wraps modulo 2^32, which spreads small seeds over the whole word. The state must
    // not be zero, because xorshift would then return zero for ever; the seeds used here don't
    // lead to it.
    explicit TGrain(uint32_t seed) : state(seed * 2654435761u + 1) {}
    uint32_t Next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Uniform in [-amplitude, amplitude].
    double Noise(double amplitude) { return amplitude * (double(Next() % 2001) / 1000.0 - 1.0); }
};

// Adding a half before the cast cuts off the fraction rounds to the nearest level: 12.6 becomes
// 13.1 and then 13. The clamp has to come before the cast, as converting a double outside the
// range of uint8_t is undefined.
uint8_t Clamp(double v) { return uint8_t(std::clamp(v + 0.5, 0.0, 255.0)); }

void Put(QImage& image, int x, int y, double r, double g, double b)
{
    // scanLine accounts for the padding at the end of each row, which a plain width * 3 stride
    // would miss. The caller keeps x and y inside the image.
    uint8_t* p = image.scanLine(y) + size_t(x) * 3;  // blue, green, red
    p[0] = Clamp(b);
    p[1] = Clamp(g);
    p[2] = Clamp(r);
}

}  // namespace

QImage MiddleDetailPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_BGR888);
    TGrain grain(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool middle =
                x >= width / 3 && x < 2 * width / 3 && y >= height / 3 && y < 2 * height / 3;
            if (!middle) {
                const double t = double(x + y) / double(width + height);
                Put(image, x, y, 150 + 30 * t, 160 + 20 * t, 170 - 10 * t);
                continue;
            }
            // Fine saturated colour: patches of a few pixels over fine grain.
            const int hue = int(((x / 5) * 7 + (y / 4) * 3 + int(grain.Next() % 2)) % 6);
            static const double colours[6][3] = {{200, 70, 60},  {70, 170, 80},  {70, 90, 200},
                                                 {200, 190, 70}, {180, 70, 180}, {70, 180, 190}};
            // One value is added to all three channels, so the grain changes the brightness far
            // more than the hue.
            const double shade = grain.Noise(25);
            Put(image, x, y, colours[hue][0] + shade, colours[hue][1] + shade,
                colours[hue][2] + shade);
        }
    return image;
}

QImage SkyPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_BGR888);
    TGrain grain(11);
    const int horizon = height * 3 / 5;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (y < horizon) {
                // The division is reached only with y below the horizon, so a picture one pixel
                // high, whose horizon is 0, doesn't divide by zero.
                const double t = double(y) / horizon;
                const double g = grain.Noise(1.5);
                Put(image, x, y, 70 + 110 * t + g, 120 + 90 * t + g, 220 + 25 * t + g);
                continue;
            }
            // Ground: texture at two scales, saturated patches here and there.
            const double coarse = 30 * std::sin(x * 0.05) * std::cos(y * 0.07);
            // Drawn before the patch is decided, so a ground pixel uses one number either way and
            // changing the patches leaves the grain elsewhere as it was.
            const double fine = grain.Noise(35);
            // The ground is cut into cells of 97 by 61 pixels, and the cells on every seventh
            // diagonal are coloured.
            const bool patch = ((x / 97) + (y / 61)) % 7 == 0;
            if (patch)
                Put(image, x, y, 180 + fine / 2, 80 + fine / 3, 60 + fine / 3);
            else
                Put(image, x, y, 90 + coarse + fine, 110 + coarse + fine, 50 + coarse / 2 + fine);
        }
    return image;
}

QImage DiscsPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_BGR888);
    TGrain grain(5);
    // Discs of flat saturated colour, placed and sized by the picture's sides.
    struct TDisc {
        double x, y, r;
        int red, green, blue;
    };
    // Radii follow the shorter side, so the discs stay round and keep their proportion in wide and
    // tall pictures.
    const double side = std::min(width, height);
    const TDisc discs[] = {{0.62 * width, 0.30 * height, 0.09 * side, 255, 20, 30},
                           {0.18 * width, 0.55 * height, 0.07 * side, 20, 220, 40},
                           {0.80 * width, 0.72 * height, 0.06 * side, 200, 0, 220}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double t = double(y) / height;
            const double g = grain.Noise(2);
            double r = 90 + 60 * t + g, gr = 140 + 50 * t + g, b = 230 - 40 * t + g;
            if (t > 0.4 && t < 0.6) {  // a band of fine texture
                const double tex = 40 * std::sin(x / 7.0) * std::cos(y / 11.0) + grain.Noise(30);
                r = 0.8 * (110 + tex);
                gr = 110 + tex;
                b = 0.6 * (110 + tex);
            }
            // The discs come after the band so that they cover it: the second one is centred at
            // 0.55 of the height, inside the band. Comparing squared distances saves the square
            // root.
            for (const TDisc& d : discs)
                if ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) < d.r * d.r) {
                    r = d.red + g;
                    gr = d.green + g;
                    b = d.blue + g;
                }
            Put(image, x, y, r, gr, b);
        }
    return image;
}

QImage GreyRampPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_BGR888);
    TGrain grain(3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The max keeps a picture one pixel wide from dividing by zero. At width 256 each
            // column is one grey level brighter than the last, before the grain.
            const double v = 255.0 * x / std::max(1, width - 1) + grain.Noise(2);
            Put(image, x, y, v, v, v);
        }
    return image;
}

std::unique_ptr<TBitmap> RoundTripForMeasuring(const TBitmap& source,
                                               const TAnalysisOptions& options, int quality)
{
    TCancelFlag never;
    return DecodeForMeasuring(*CompressedAt(*Source24(source), options, quality, never));
}

int ThreadCount()
{
    // Linux lists one directory per thread here, the calling thread included, so the result is at
    // least 1.
    int n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

std::vector<int> ChildProcesses()
{
    std::vector<int> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Entries of /proc that aren't whole numbers, such as "self" or "meminfo", are not
        // processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // /proc/PID/stat: "PID (name) STATE PPID ...", and the name may hold spaces and
        // parentheses.
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // Searching from the end finds the bracket that closes the name even if the name holds
        // one: in "12 (a) b) S 7" the parent is still read as 7. A process that ended since the
        // listing gives an empty line and is skipped.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == getpid())
            children.push_back(std::stoi(name));
    }
    return children;
}

bool NoChildLeft()
{
    int status;
    // waitpid returns 0 while children are still running, and a child's id if one has ended, in
    // which case this call reaps it and its exit status is gone. Both count as a child left. errno
    // is read only after a failure, when it is meaningful.
    return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

}  // namespace analysistest
