// The preview is the product's hot path: on every change it compresses the whole picture,
// writes the bytes, reads them back and decodes them. This benchmark runs that path through the
// picture classes and, beside each case, the codec's limit: libjpeg-turbo's own API doing the
// same work with every buffer allocated once and reused (the input handed over whole, the output
// written into memory that is already touched). The ratio of the two is what the picture classes
// add. Machines here are shared and noisy: read ratios from one run, never absolute times.
//
// Each case runs the product and its limit by turns, in pairs (see RunPaired), and reports the
// ratio of the two. Cases, each at 12 and 24 megapixels (mp), quality 50 and 90 (q), baseline,
// progressive or grayscale (mode 0, 1, 2), accurate or fast decoding (fast 0, 1):
//   Preview   compress, write the scratch file, read it, decode
//   Decode    decode the compressed bytes alone
//   Open      open a JPEG file at full size (accurate; colour only)
//   Window    the end of a scroll to the right pane repainted, against the same preview without
//             the window (accurate; colour only), in window_bench, so that this program needs no
//             widgets
// For grayscale the limit does the product's work too: grey output quantised to 236 levels with
// the same dither.
//
//   bench/ratios build/bin/preview_bench     (one interleaved, repeated run; medians of the ratios)
#include "bench/cases.h"
#include "jpeg/jpeg.h"
#include "platform/graphics.h"
#include "platform/streams.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <jpeglib.h>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace benchcases;

namespace {

// --- the codec's limit --------------------------------------------------------------------------

// Every buffer of the limit, allocated and touched once per case.
struct LimitBuffers {
    std::vector<uint8_t> compressed;  // room for any result
    std::vector<uint8_t> fileBytes;   // what the file read gives back
    std::vector<uint8_t> pixels;      // the decoded picture
    explicit LimitBuffers(const Case& c)
        : compressed(size_t(c.Width()) * size_t(c.Height()) * 3 + 65536, 1),
          fileBytes(compressed.size(), 1), pixels(size_t(c.Width()) * size_t(c.Height()) * 3, 1)
    {}
};

size_t LimitEncode(const QImage& img, const Case& c, std::vector<uint8_t>& out)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = out.data();
    unsigned long size = static_cast<unsigned long>(out.size());
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(img.width());
    cinfo.image_height = JDIMENSION(img.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, c.quality, TRUE);
    if (c.mode == Grayscale)
        jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    if (c.mode == Progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(img.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    if (buffer != out.data())
        std::abort();  // the buffer was too small: the limit would pay for a copy
    return size;
}

// The decode with the settings the picture classes choose for these options.
void LimitDecode(const uint8_t* bytes, size_t size, const Case& c, bool fast,
                 std::vector<uint8_t>& pixels)
{
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&d, TRUE);
    int components = 3;
    if (c.mode == Grayscale) {
        d.out_color_space = JCS_GRAYSCALE;
        d.quantize_colors = TRUE;
        d.desired_number_of_colors = 236;
        components = 1;
    } else {
        d.out_color_space = JCS_EXT_BGR;
    }
    if (fast) {
        d.dct_method = JDCT_IFAST;
        d.two_pass_quantize = FALSE;
        d.dither_mode = JDITHER_ORDERED;
    }
    jpeg_start_decompress(&d);
    const size_t stride = (size_t(d.output_width) * size_t(components) + 3) / 4 * 4;
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = pixels.data() + stride * d.output_scanline;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
}

void WriteWhole(const std::string& file, const uint8_t* bytes, size_t size)
{
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, bytes, size) != ssize_t(size) || close(fd) != 0)
        std::abort();
}

size_t ReadWhole(const std::string& file, std::vector<uint8_t>& into)
{
    const int fd = open(file.c_str(), O_RDONLY);
    if (fd < 0)
        std::abort();
    size_t done = 0;
    for (ssize_t n; (n = read(fd, into.data() + done, into.size() - done)) > 0;)
        done += size_t(n);
    close(fd);
    return done;
}

// --- the cases: the picture classes, each against its limit ------------------------------------

// A preview: the picture classes as the window runs them, against encode into a reused buffer,
// write the file, read it into a reused buffer, decode into reused pixels.
void BM_Preview(benchmark::State& state)
{
    const Case c = CaseOf(state);
    TBitmap source, pane;
    source.SetImage(Photo(c.megapixels));
    LimitBuffers buffers(c);
    const std::string& file = ScratchFile();
    RunPaired(
        state, [&] { PreviewOnce(source, pane, c); },
        [&] {
            const size_t size = LimitEncode(Photo(c.megapixels), c, buffers.compressed);
            WriteWhole(file, buffers.compressed.data(), size);
            const size_t got = ReadWhole(file, buffers.fileBytes);
            LimitDecode(buffers.fileBytes.data(), got, c, c.fast, buffers.pixels);
            benchmark::DoNotOptimize(buffers.pixels.data());
        });
}

// The decode alone: an image sharing the loaded bytes decodes them anew into the pane's bitmap,
// against a decode of the very same bytes in memory into reused pixels.
void BM_Decode(benchmark::State& state)
{
    const Case c = CaseOf(state);
    TBitmap source, pane;
    source.SetImage(Photo(c.megapixels));
    TJPEGImage compressed;
    SetOptions(compressed, c);
    compressed.Assign(&source);
    TMemoryStream bytes;
    compressed.SaveToStream(bytes);
    bytes.SetPosition(0);
    TJPEGImage loaded;
    SetOptions(loaded, c);
    loaded.LoadFromStream(bytes);
    LimitBuffers buffers(c);
    RunPaired(
        state,
        [&] {
            TJPEGImage image;
            SetOptions(image, c);
            image.Assign(&loaded);
            pane.Assign(&image);
            benchmark::DoNotOptimize(pane.Image().constBits());
        },
        [&] {
            LimitDecode(bytes.Memory(), size_t(bytes.Size()), c, c.fast, buffers.pixels);
            benchmark::DoNotOptimize(buffers.pixels.data());
        });
}

// Opening a JPEG file as the window does (a new image at full size, its bitmap into the pane),
// against reading the file and decoding it.
void BM_Open(benchmark::State& state)
{
    const Case c = CaseOf(state);
    {
        TBitmap source;
        source.SetImage(Photo(c.megapixels));
        TJPEGImage writer;
        SetOptions(writer, c);
        writer.Assign(&source);
        writer.SaveToFile(ScratchFile());
    }
    TBitmap pane;
    LimitBuffers buffers(c);
    const std::string& file = ScratchFile();
    RunPaired(
        state,
        [&] {
            TJPEGImage jpeg;
            jpeg.SetScaleStep(0);
            jpeg.LoadFromFile(file);
            pane.Assign(&jpeg);
            benchmark::DoNotOptimize(pane.Image().constBits());
        },
        [&] {
            const size_t got = ReadWhole(file, buffers.fileBytes);
            LimitDecode(buffers.fileBytes.data(), got, c, false, buffers.pixels);
            benchmark::DoNotOptimize(buffers.pixels.data());
        });
}

PELORANT_PAIRED_CASE(BM_Preview, AllCases);
PELORANT_PAIRED_CASE(BM_Decode, AllCases);
PELORANT_PAIRED_CASE(BM_Open, ColourAccurateCases);

// --- peak memory
// ----------------------------------------------------------------------------------

long PeakResidentMegabytes()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            break;
    if (status)
        std::fclose(status);
    return kb / 1024;
}

// Prints the process's peak resident memory after each of three 24-megapixel previews at quality
// 90 (a fresh process for each mode, since the peak only ever grows).
int PeakMemory(const std::string& mode)
{
    const Case c{24, 90,
                 mode == "progressive" ? Progressive
                 : mode == "grayscale" ? Grayscale
                                       : Baseline,
                 false};
    TBitmap source, pane;
    source.SetImage(Photo(c.megapixels));
    std::printf("%s, 24 MP, quality 90: peak resident memory before the first preview %ld MB",
                mode.c_str(), PeakResidentMegabytes());
    for (int i = 1; i <= 3; ++i) {
        PreviewOnce(source, pane, c);
        std::printf(", after preview %d %ld MB", i, PeakResidentMegabytes());
    }
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // preview_bench --peak_memory=baseline|progressive|grayscale
    if (argc == 2 && std::strncmp(argv[1], "--peak_memory=", 14) == 0)
        return PeakMemory(argv[1] + 14);
    return RunCases(argc, argv);
}
