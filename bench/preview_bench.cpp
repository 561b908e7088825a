// The preview is the product's hot path: on every change it compresses the whole picture,
// writes the bytes, reads them back and decodes them. This benchmark runs that path through
// TJPEGImage and, on the same pixels and settings, the bare libjpeg-turbo calls that it cannot
// avoid, so that the ratio of the two shows what the picture classes add. Machines here are
// shared and noisy: read ratios from one run, never absolute times.
//
//   build/bench/preview_bench                       (all)
//   bench/ratios build/bench/preview_bench          (prints the ratios)
#include "jpeg/jpeg.h"
#include "platform/graphics.h"
#include "platform/streams.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <jpeglib.h>
#include <random>
#include <vector>

namespace {

constexpr int Width = 4000;   // 12 megapixels
constexpr int Height = 3000;
constexpr int Quality = 30;

// Smooth gradients with fine noise: compresses like a photo, not like a flat test card.
const QImage& Photo()
{
    static const QImage image = [] {
        QImage img(Width, Height, QImage::Format_BGR888);
        std::mt19937 rng(7);
        for (int y = 0; y < Height; ++y) {
            uint8_t* row = img.scanLine(y);
            for (int x = 0; x < Width; ++x) {
                const int n = int(rng() & 15);
                row[3 * x + 0] = uint8_t((x * 255 / Width + n) & 255);
                row[3 * x + 1] = uint8_t((y * 255 / Height + n) & 255);
                row[3 * x + 2] = uint8_t(((x + y) * 127 / Height + n) & 255);
            }
        }
        return img;
    }();
    return image;
}

// --- bare libjpeg-turbo, the floor ----------------------------------------------------------

std::vector<uint8_t> RawEncode(const QImage& img, bool progressive)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(img.width());
    c.image_height = JDIMENSION(img.height());
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, Quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(img.constScanLine(int(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

void RawDecode(const std::vector<uint8_t>& bytes, QImage& into, bool fast)
{
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGR;
    if (fast)
        d.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&d);
    // A new picture each time, as the pane keeps the one it shows.
    into = QImage(int(d.output_width), int(d.output_height), QImage::Format_BGR888);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = into.scanLine(int(d.output_scanline));
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
}

void BM_RawEncodeDecode(benchmark::State& state)
{
    const bool progressive = state.range(0) != 0;
    QImage out;
    for (auto _ : state) {
        std::vector<uint8_t> bytes = RawEncode(Photo(), progressive);
        RawDecode(bytes, out, true);
        benchmark::DoNotOptimize(out.constBits());
    }
}

// --- the preview through the picture classes --------------------------------------------------

// One preview as the window runs it: a writing image takes the bitmap and saves, a reading
// image with the same options loads the bytes back, and a pane's bitmap takes the decoded picture.
template <class Save, class Load>
void PreviewOnce(TBitmap& source, bool progressive, Save&& save, Load&& load)
{
    {
        TJPEGImage writer;
        writer.Progressive = progressive;
        writer.SetDecodeSpeed(dsFast);
        writer.Quality = Quality;
        writer.Assign(&source);
        save(writer);
    }
    TJPEGImage reader;
    reader.Progressive = progressive;
    reader.SetDecodeSpeed(dsFast);
    load(reader);
    TBitmap pane;
    pane.Assign(&reader);
    benchmark::DoNotOptimize(pane.Image().constBits());
}

void BM_PreviewPipeline(benchmark::State& state)
{
    TBitmap source;
    source.SetImage(Photo());
    for (auto _ : state) {
        TMemoryStream bytes;
        PreviewOnce(
            source, state.range(0) != 0, [&](TJPEGImage& image) { image.SaveToStream(bytes); },
            [&](TJPEGImage& image) {
                bytes.SetPosition(0);
                image.LoadFromStream(bytes);
            });
    }
}

// The same through a real file, as the preview writes its scratch file and reads it back.
void BM_PreviewPipelineFile(benchmark::State& state)
{
    char folder[] = "/tmp/pelorant-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string file = std::string(folder) + "/temp.jpg";
    TBitmap source;
    source.SetImage(Photo());
    for (auto _ : state)
        PreviewOnce(
            source, state.range(0) != 0, [&](TJPEGImage& image) { image.SaveToFile(file); },
            [&](TJPEGImage& image) { image.LoadFromFile(file); });
    std::remove(file.c_str());
    rmdir(folder);
}

BENCHMARK(BM_RawEncodeDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PreviewPipeline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PreviewPipelineFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
