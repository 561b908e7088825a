// Decoding a TJPEGImage's compressed bytes into its bitmap: the decoder set-up from the image's
// options, the scaled size from the header alone, the decode itself (straight into the bitmap's
// rows, one row per codec call, with no picture buffer of our own), and the conversions between
// the codec's colour map and logical palettes.
//
// Every codec call sits in a small CodecCall body (see codec.h); the bitmap, palette and
// notification work happens between those bodies, in ordinary C++ frames.
#include "jpeg/decompress.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Four-channel output is the only output the codec cannot deliver as blue, green, red.
bool IsFourChannel(j_decompress_ptr d) { return d->out_color_space == JCS_CMYK; }

// The progress hook of every decode: the image's throttled notifications, and the scan bound,
// which has to be checked here because the codec reads a multi-scan file inside
// jpeg_start_decompress without returning to us between scans.
void DecodeProgress(j_common_ptr cinfo)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > DecoderMaxScans) {
        ProtectCallback(cinfo, [] {
            throw EInvalidGraphic("JPEG image has more than " + std::to_string(DecoderMaxScans) +
                                  " scans");
        });
    }
    CodecProgress(cinfo);
}

void SetFastSettings(j_decompress_ptr d)
{
    d->dct_method = JDCT_IFAST;
    d->two_pass_quantize = FALSE;
    d->dither_mode = JDITHER_ORDERED;
}

// Refuses pictures too large to hold before the codec or the bitmap allocates anything. The full
// size counts, not the scaled one: the codec decodes every block of the full picture at any
// scale, so a huge header over a few bytes would otherwise cost minutes of junk decoding.
void RefuseHugePicture(CodecContext& ctx)
{
    j_decompress_ptr d = ctx.Decompressor();
    CodecCall(ctx, [&] { jpeg_calc_output_dimensions(d); });
    const int64_t fullPixels = int64_t(d->image_width) * int64_t(d->image_height);
    const int64_t outputPixels = int64_t(d->output_width) * int64_t(d->output_height);
    const int64_t bytesPerPixel = d->quantize_colors ? 1 : 3;
    const int64_t rowBytes = (int64_t(d->output_width) * bytesPerPixel + 3) / 4 * 4;
    // The decoded bitmap goes on through the whole chain of a picture (graphics.h's budget).
    // The codec's own text for this code names a dimension parameter that only the codec fills
    // ("Maximum supported image dimension is 0 pixels" from here): the refusal says which of
    // the program's bounds the picture passes.
    const std::string size =
        std::to_string(d->image_width) + " x " + std::to_string(d->image_height) + " pixels";
    if (const std::string over = SetLimitExcess(d->output_width, d->output_height); !over.empty())
        throw EJPEG(JERR_IMAGE_TOO_BIG, "The picture has " + over);
    if (fullPixels > MaxBitmapPixels)
        throw EJPEG(JERR_IMAGE_TOO_BIG, "The picture has " + size + ", more than the " +
                                            std::to_string(MaxBitmapPixels) +
                                            " pixels that the program decodes");
    if (outputPixels > MaxPicturePixels())
        throw EJPEG(JERR_IMAGE_TOO_BIG,
                    "The picture has " + size + ", more than the " +
                        std::to_string(MaxPicturePixels()) +
                        " pixels that the program opens with this machine's memory");
    if (rowBytes * int64_t(d->output_height) > MaxBitmapBytes)
        throw EJPEG(JERR_IMAGE_TOO_BIG, "The picture of " + size + " needs more than the " +
                                            std::to_string(MaxBitmapBytes) +
                                            " bytes that one bitmap may hold");
    // Output the bitmap cannot hold: neither grey, nor blue, green, red, nor CMYK to convert.
    const int n = d->out_color_components;
    const bool known = (n == 1 && d->out_color_space == JCS_GRAYSCALE) ||
                       (n == 3 && d->out_color_space == JCS_EXT_BGR) ||
                       (n == 4 && IsFourChannel(d));
    if (!known)
        throw EJPEG(JERR_CONVERSION_NOTIMPL);
}

// Inverted CMYK, as Adobe applications write it and as the codec delivers it, to blue, green,
// red: each colour is (its ink) x (black) / 255, rounded.
void CmykRowToBgr(const JSAMPLE* cmyk, uint8_t* bgr, JDIMENSION width)
{
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const unsigned k = cmyk[3];
        bgr[0] = uint8_t((cmyk[2] * k + 127) / 255);
        bgr[1] = uint8_t((cmyk[1] * k + 127) / 255);
        bgr[2] = uint8_t((cmyk[0] * k + 127) / 255);
    }
}

class Decoder {
public:
    Decoder(TJPEGImage& image, TBitmap& bitmap, CodecContext& ctx,
            const TCmykRowConverter* cmyk = nullptr)
        : image_(image), bitmap_(bitmap), ctx_(ctx), d_(ctx.Decompressor()), cmyk_(cmyk)
    {}

    // Hands the image's palette to the codec (or drops it for a 24-bit decode), starts the
    // decode, sizes the bitmap and reads every row into it, once per pass for an incremental
    // display, up to jpeg_finish_decompress.
    void Run()
    {
        TPaletteHandle& tempPalette = CodecAccess::TempPaletteSlot(image_);
        if (tempPalette) {
            // The codec maps to an external colour map only for three-component output; for
            // grey output it makes its own map, which then becomes the bitmap's palette.
            if (image_.OutputDepth() == od8Bit && d_->quantize_colors && !IsGrey()) {
                ColormapFromPalette(d_, tempPalette.Get());
                bitmap_.SetPalette(tempPalette.Copy().Release());
                // A palette without entries gives no map: the codec makes its own, and the
                // bitmap's palette is then built from it.
                externalMap_ = d_->colormap != nullptr;
                ownPalette_ = !externalMap_;
            } else if (image_.OutputDepth() == od24Bit) {
                tempPalette.Reset();
            }
        }

        CodecCall(ctx_, [&] { jpeg_start_decompress(d_); });
        bitmap_.ReleaseImage();
        SizeBitmap();
        if (IsFourChannel(d_)) {
            CodecCall(ctx_, [&] {
                cmykRow_ = (*d_->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(d_), JPOOL_IMAGE,
                                                    d_->output_width * 4, 1)[0];
            });
        }

        const bool incremental = d_->buffered_image;
        if (incremental) {
            bool firstPass = true;
            for (;;) {
                int status = 0;
                CodecCall(ctx_, [&] { status = jpeg_consume_input(d_); });
                if (status == JPEG_REACHED_EOI)
                    break;
                CodecCall(ctx_, [&] { jpeg_start_output(d_, d_->input_scan_number); });
                if (firstPass && d_->colormap && bitmap_.PixelFormat() == TPixelFormat::pf8bit &&
                    ownPalette_)
                    TakeCodecPalette();
                firstPass = false;
                ReadRows();
                CodecCall(ctx_, [&] { jpeg_finish_output(d_); });
            }
            d_->dct_method = ctx_.savedDctMethod;
            d_->dither_mode = ctx_.savedDitherMode;
            // A palette handed in stays the map of the last pass too: quantising anew would give
            // indices that do not match the bitmap's copy of that palette.
            if (ctx_.savedTwoPassQuantize && !externalMap_) {
                d_->two_pass_quantize = TRUE;
                d_->colormap = nullptr;
            }
            CodecCall(ctx_, [&] { jpeg_start_output(d_, d_->input_scan_number); });
        }
        if ((!incremental || ctx_.savedTwoPassQuantize) && d_->colormap && ownPalette_)
            TakeCodecPalette();
        ReadRows();
        if (incremental)
            CodecCall(ctx_, [&] { jpeg_finish_output(d_); });
        CodecCall(ctx_, [&] { jpeg_finish_decompress(d_); });
    }

    // After a failure: rows the decode never reached read as 0, as in a cleared bitmap.
    void ClearUnwrittenRows()
    {
        if (!overwrite_)
            return;
        const QImage& picture = bitmap_.Image();
        for (int32_t y = int32_t(rowsWritten_); y < bitmap_.GetHeight(); ++y)
            std::memset(bitmap_.ScanLine(y), 0, size_t(picture.bytesPerLine()));
    }

private:
    bool IsGrey() const { return d_->out_color_space == JCS_GRAYSCALE; }

    // Without a progress listener nobody sees the bitmap before the decode has written every row
    // (or failed, and ClearUnwrittenRows has run), so its storage is not cleared first: clearing
    // reused storage is a pass over the whole picture that the decode then writes over. A
    // listener may draw the bitmap as it fills, and sees the rows not decoded yet as 0.
    void SizeBitmap()
    {
        overwrite_ = !image_.OnProgress;
        if (overwrite_) {
            bitmap_.SetSizeForOverwrite(int32_t(d_->output_width), int32_t(d_->output_height));
        } else {
            bitmap_.SetWidth(int32_t(d_->output_width));
            bitmap_.SetHeight(int32_t(d_->output_height));
        }
    }

    void TakeCodecPalette()
    {
        bitmap_.SetPalette(PaletteFromColormap(d_));
        image_.SetPaletteModified(true);
    }

    // One output pass, from the top row. Row addresses are asked per row: the platform bitmap
    // may have been shared by a listener meanwhile, and writing must then detach it.
    void ReadRows()
    {
        while (d_->output_scanline < d_->output_height) {
            const JDIMENSION y = d_->output_scanline;
            uint8_t* row = bitmap_.ScanLine(int32_t(y));
            JSAMPROW target = cmykRow_ ? cmykRow_ : row;
            JDIMENSION got = 0;
            CodecCall(ctx_, [&] { got = jpeg_read_scanlines(d_, &target, 1); });
            if (got == 1 && cmykRow_ && cmyk_)
                (*cmyk_)(cmykRow_, row, int(d_->output_width));
            else if (got == 1 && cmykRow_)
                CmykRowToBgr(cmykRow_, row, d_->output_width);
            rowsWritten_ = std::max(rowsWritten_, d_->output_scanline);
        }
    }

    TJPEGImage& image_;
    TBitmap& bitmap_;
    CodecContext& ctx_;
    j_decompress_ptr d_;
    const TCmykRowConverter* cmyk_;
    JSAMPROW cmykRow_ = nullptr;  // four-channel rows pass through here, in the codec's pool
    bool ownPalette_ = true;
    bool externalMap_ = false;
    bool overwrite_ = false;      // the bitmap's storage was not cleared
    JDIMENSION rowsWritten_ = 0;  // rows from the top that some pass has written
};

void SendBoundary(TJPEGImage& image, TProgressStage stage, uint8_t percent, bool redrawNow)
{
    CodecAccess::SendProgress(image, stage, percent, redrawNow, TRect{});
}

}  // namespace

void SetUpDecoder(TJPEGImage& image, CodecContext& ctx)
{
    SetUpDecompressor(ctx, &image);
    try {
        j_decompress_ptr d = ctx.Decompressor();
        ctx.progress.pub.progress_monitor = DecodeProgress;
        d->mem->max_memory_to_use = DecoderMemoryLimit;
        TJPEGData* shared = image.Shared();
        if (!shared || !shared->Data)
            throw EJPEG(JERR_INPUT_EMPTY);
        TMemoryStream& data = *shared->Data;
        data.SetPosition(0);
        CodecCall(ctx, [&] {
            AttachMemorySource(d, data);
            jpeg_read_header(d, TRUE);
        });

        // Steps above 3 would ask for a reduction the codec does not have; its smallest is 1/8.
        d->scale_num = 1;
        d->scale_denom = 1u << std::min<unsigned>(image.ScaleStep(), 3);
        d->do_block_smoothing = image.Smoothing() ? TRUE : FALSE;
        if (image.Grayscale())
            d->out_color_space = JCS_GRAYSCALE;
        else if (d->out_color_space == JCS_RGB)
            d->out_color_space = JCS_EXT_BGR;
        // Four-channel output is converted to 24 bits by us; the codec's quantisers would make
        // a CMYK colour map, so such files are never quantised. Grey output of such a file is
        // refused by the codec when the decode starts (EJPEG, JERR_CONVERSION_NOTIMPL): it turns
        // only YCbCr and RGB into grey, and a grey of our own would match no other decoder.
        if ((image.OutputDepth() == od8Bit && d->out_color_space == JCS_EXT_BGR) ||
            d->out_color_space == JCS_GRAYSCALE) {
            d->quantize_colors = TRUE;
            d->desired_number_of_colors = 236;
        }
        if (image.DecodeSpeed() == dsFast)
            SetFastSettings(d);
        ctx.savedDctMethod = d->dct_method;
        ctx.savedTwoPassQuantize = d->two_pass_quantize;
        ctx.savedDitherMode = d->dither_mode;
        bool multipleScans = false;
        CodecCall(ctx, [&] { multipleScans = jpeg_has_multiple_scans(d); });
        if (image.IncrementalDisplay() && multipleScans) {
            d->enable_2pass_quant = d->two_pass_quantize;
            SetFastSettings(d);
            d->buffered_image = TRUE;
        }
    } catch (...) {
        ReleaseCodec(ctx);
        throw;
    }
}

void TJPEGImage::ComputeScaledSize()
{
    // An image without data has nothing to measure: its scaled size stays as it was.
    if (!needRecalc_ || !shared_ || !shared_->Data)
        return;
    CodecContext ctx;
    SetUpDecoder(*this, ctx);
    CodecReleaser releaser{ctx};
    j_decompress_ptr d = ctx.Decompressor();
    d->progress = nullptr;
    bool multipleScans = false;
    CodecCall(ctx, [&] {
        jpeg_calc_output_dimensions(d);
        multipleScans = jpeg_has_multiple_scans(d);
    });
    scaledWidth_ = int32_t(d->output_width);
    scaledHeight_ = int32_t(d->output_height);
    Progressive = multipleScans;
}

TBitmap* TJPEGImage::DecodedBitmap()
{
    if (bitmap_)
        return bitmap_.get();
    bitmap_ = std::make_unique<TBitmap>();
    TBitmap& bitmap = *bitmap_;
    codecWarning_.clear();
    // Neither data nor bitmap: the picture is empty, and so is its bitmap; nothing is sent.
    if (!shared_ || !shared_->Data)
        return &bitmap;

    CodecContext ctx;
    SetUpDecoder(*this, ctx);
    CodecReleaser releaser{ctx};
    RefuseHugePicture(ctx);
    try {
        bitmap.ReleaseImage();
        bitmap.SetPixelFormat(ctx.Decompressor()->quantize_colors ? TPixelFormat::pf8bit
                                                                  : TPixelFormat::pf24bit);
        SendBoundary(*this, TProgressStage::psStarting, 0, false);
        Decoder decoder(*this, bitmap, ctx);
        try {
            decoder.Run();
            codecWarning_ = ctx.firstWarning;
        } catch (...) {
            codecWarning_ = ctx.firstWarning;
            decoder.ClearUnwrittenRows();
            SendBoundary(*this, TProgressStage::psEnding, 0, PaletteModified());
            if (PaletteModified())
                Changed(this);
            throw;
        }
        SendBoundary(*this, TProgressStage::psEnding, 100, PaletteModified());
        if (PaletteModified())
            Changed(this);
    } catch (const EAbort&) {
        // Cancelled (the flag, or a listener raising EAbort): the cancel ends here, and the
        // bitmap stays as far as it got.
    }
    return &bitmap;
}

std::unique_ptr<TBitmap> DecodeForMeasuring(const TJPEGImage& image,
                                            const std::atomic<bool>* cancel, std::string* warning,
                                            const TCmykRowConverter* cmyk)
{
    // A reading image of its own on the same bytes, with every decoding option at the plain
    // value whatever the defaults say (the display's depth may have made them 8 bits).
    TJPEGImage reading;
    reading.Assign(const_cast<TJPEGImage*>(&image));  // shares the bytes; only reads the image
    reading.SetOutputDepth(od24Bit);
    reading.SetDecodeSpeed(dsAccurate);
    reading.SetScaleStep(0);
    reading.SetIncrementalDisplay(false);
    reading.SetSmoothing(true);
    reading.SetGrayscale(false);
    reading.SetCancelFlag(cancel);
    auto bitmap = std::make_unique<TBitmap>();
    CodecContext ctx;
    SetUpDecoder(reading, ctx);
    CodecReleaser releaser{ctx};
    j_decompress_ptr d = ctx.Decompressor();
    // Grey data comes out as R = G = B, converted by the codec itself, never through a colour map.
    if (d->out_color_space == JCS_GRAYSCALE || d->out_color_space == JCS_RGB)
        d->out_color_space = JCS_EXT_BGR;
    d->quantize_colors = FALSE;
    d->dct_method = JDCT_ISLOW;
    ctx.savedDctMethod = JDCT_ISLOW;
    ctx.savedTwoPassQuantize = FALSE;
    ctx.savedDitherMode = JDITHER_NONE;
    RefuseHugePicture(ctx);
    bitmap->SetPixelFormat(TPixelFormat::pf24bit);
    Decoder decoder(reading, *bitmap, ctx, cmyk);
    decoder.Run();
    if (warning)
        *warning = ctx.firstWarning;
    return bitmap;
}

HPALETTE PaletteFromColormap(j_decompress_ptr cinfo)
{
    LOGPALETTE pal{};
    pal.palVersion = 0x300;
    const int n = std::clamp(cinfo->actual_number_of_colors, 0, 256);
    pal.palNumEntries = uint16_t(n);
    const bool grey = cinfo->out_color_space == JCS_GRAYSCALE;
    for (int i = 0; i < n; ++i) {
        PALETTEENTRY& e = pal.palPalEntry[i];
        if (grey) {
            e.peRed = e.peGreen = e.peBlue = cinfo->colormap[0][i];
        } else {
            e.peRed = cinfo->colormap[2][i];
            e.peGreen = cinfo->colormap[1][i];
            e.peBlue = cinfo->colormap[0][i];
        }
        e.peFlags = 0;
    }
    return CreatePalette(pal);
}

void ColormapFromPalette(j_decompress_ptr cinfo, HPALETTE palette)
{
    PALETTEENTRY entries[256];
    const unsigned n = GetPaletteEntries(palette, 0, 256, entries);
    if (n == 0)
        return;
    JSAMPARRAY map = nullptr;
    CodecCall(ContextOf(cinfo), [&] {
        map = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, n, 3);
    });
    for (unsigned i = 0; i < n; ++i) {
        map[2][i] = entries[i].peRed;
        map[1][i] = entries[i].peGreen;
        map[0][i] = entries[i].peBlue;
    }
    cinfo->colormap = map;
    cinfo->actual_number_of_colors = int(n);
}
