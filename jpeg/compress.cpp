// Compression of an image's bitmap into its compressed data, made only when bytes are needed.
//
// The pixels go to the codec straight from a 24-bit bitmap's storage, one row per call, top row
// first. When the image's bitmap already is 24-bit the temporary bitmap only shares its pixels
// (no copy at all), and rows are taken with ConstScanLine: ScanLine would detach the shared
// pixels and copy the whole picture for nothing.
#include "jpeg/codec.h"
#include "jpeg/perceptualwrite.h"

#include <algorithm>

void TJPEGImage::EnsureCompressed()
{
    if (!shared_->Data)
        EncodeFromBitmap();
}

void TJPEGImage::EncodeFromBitmap()
{
    CodecContext ctx;
    SetUpCompressor(ctx, this);  // the progress hook, with this image as owner, comes with it
    CodecReleaser releaser{ctx};
    j_compress_ptr c = ctx.Compressor();
    try {
        if (shared_->Data)
            ResetData();
        shared_->Data = std::make_unique<TMemoryStream>();
        TMemoryStream* data = shared_->Data.get();
        data->SetPosition(0);
        CodecCall(ctx, [c, data] { AttachStreamDestination(c, *data); });

        if (!bitmap_ || bitmap_->GetWidth() == 0 || bitmap_->GetHeight() == 0)
            return;

        c->image_width = JDIMENSION(bitmap_->GetWidth());
        shared_->Width = bitmap_->GetWidth();
        c->image_height = JDIMENSION(bitmap_->GetHeight());
        shared_->Height = bitmap_->GetHeight();
        c->input_components = 3;
        // Rows are blue, green, red like the bitmap's; the codec reads them in that order.
        c->in_color_space = JCS_EXT_BGR;

        TBitmap temp;
        temp.Assign(bitmap_.get());
        temp.SetPixelFormat(TPixelFormat::pf24bit);

        const TJPEGEncoding encoding = Encoding();
        if (encoding.Encoder == ecPerceptual) {
            shared_->Grayscale = encoding.Grayscale;
            EncodePerceptually(ctx, temp, encoding);
            return;
        }
        const int quality = encoding.Quality;
        const int chromaQuality = encoding.Grayscale ? 0 : encoding.ChromaQuality;
        const bool optimize = encoding.OptimizeCoding;
        CodecCall(ctx, [c, quality, chromaQuality, optimize] {
            jpeg_set_defaults(c);
            if (chromaQuality != 0) {
                // The colour table scaled for its own quality: the codec's own scaling of its
                // standard colour table, taken from a first call at that quality, so the table is
                // exactly the one the codec would make for it (baseline values, 1 to 255).
                jpeg_set_quality(c, chromaQuality, TRUE);
                UINT16 colour[DCTSIZE2];
                std::copy_n(c->quant_tbl_ptrs[1]->quantval, DCTSIZE2, colour);
                jpeg_set_quality(c, quality, TRUE);
                std::copy_n(colour, DCTSIZE2, c->quant_tbl_ptrs[1]->quantval);
            } else {
                jpeg_set_quality(c, quality, TRUE);
            }
            c->optimize_coding = optimize ? TRUE : FALSE;
        });
        if (Density) {
            c->density_unit = Density->Unit;
            c->X_density = Density->X;
            c->Y_density = Density->Y;
        }
        if (encoding.Grayscale) {
            shared_->Grayscale = true;
            CodecCall(ctx, [c] { jpeg_set_colorspace(c, JCS_GRAYSCALE); });
        } else {
            // The defaults sample the luma 2 x 2 (4:2:0) and both colour components 1 x 1; the
            // colour resolution follows from the luma's factors alone.
            const int across = encoding.Chroma == cs444 ? 1 : 2;
            const int down = encoding.Chroma == cs420 ? 2 : 1;
            c->comp_info[0].h_samp_factor = across;
            c->comp_info[0].v_samp_factor = down;
        }
        // After the colour space: the script depends on the number of components.
        if (encoding.Progressive)
            CodecCall(ctx, [c] { jpeg_simple_progression(c); });

        Progress(this, TProgressStage::psStarting, 0, false, TRect{}, std::string());
        try {
            const TBitmap* rows = &temp;
            const TJPEGMarkers* markers = Markers.get();
            CodecCall(ctx, [c, rows, markers] {
                jpeg_start_compress(c, TRUE);
                // After the codec's own SOI and JFIF header, before the tables and the frame.
                if (markers)
                    for (const TJPEGMarker& m : *markers)
                        jpeg_write_marker(c, m.Code, m.Data.data(), unsigned(m.Data.size()));
                while (c->next_scanline < c->image_height) {
                    // The codec takes non-const rows but only reads them.
                    auto row = const_cast<JSAMPROW>(rows->ConstScanLine(int32_t(c->next_scanline)));
                    jpeg_write_scanlines(c, &row, 1);
                }
                jpeg_finish_compress(c);
            });
        } catch (...) {
            Progress(this, TProgressStage::psEnding, 0, false, TRect{}, std::string());
            throw;
        }
        Progress(this, TProgressStage::psEnding, 100, false, TRect{}, std::string());
    } catch (const EAbort&) {
        // A cancel (the flag, or a listener raising EAbort) ends here, not in the caller: it leaves
        // no compressed data; images sharing the record keep what it holds.
        ResetData();
    } catch (...) {
        // What the codec wrote before failing is a cut-off file. Kept as the data, every later
        // save would write it without a word; without data, the next save compresses again and
        // meets the failure itself. The sizes and grayscale flag set above stay set.
        shared_->Data.reset();
        throw;
    }
}

// The perceptual encoder: the blocks decided from the pixels (jpeg/perceptual/), then written by
// the codec. Progress comes at the start and the end only; a cancel stops the blocks' work at its
// next band and the codec's at its next pass.
void TJPEGImage::EncodePerceptually(CodecContext& ctx, const TBitmap& pixels24,
                                    const TJPEGEncoding& encoding)
{
    TPerceptualPixels pixels;
    pixels.Width = pixels24.GetWidth();
    pixels.Height = pixels24.GetHeight();
    pixels.Data = pixels24.Image().constBits();
    pixels.Stride = pixels24.Image().bytesPerLine();
    pixels.Channels = 3;
    TPerceptualSettings settings;
    settings.Quality = encoding.Quality;
    settings.LumaAcross = encoding.Chroma == cs444 ? 1 : 2;
    settings.LumaDown = encoding.Chroma == cs420 ? 2 : 1;
    settings.Grayscale = encoding.Grayscale;
    settings.Threads = EncoderThreads;
    Progress(this, TProgressStage::psStarting, 0, false, TRect{}, std::string());
    try {
        TQuantisedPicture picture;
        if (!QuantisePerceptually(pixels, settings, picture, cancelFlag_))
            throw EAbort();
        WritePerceptualJPEG(ctx, picture, encoding.Progressive, Markers.get(), Density,
                            settings.Threads);
    } catch (...) {
        Progress(this, TProgressStage::psEnding, 0, false, TRect{}, std::string());
        throw;
    }
    Progress(this, TProgressStage::psEnding, 100, false, TRect{}, std::string());
}
