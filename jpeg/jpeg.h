// The JPEG picture format. A TJPEGImage keeps a picture as its compressed bytes, shared between
// images by reference counting (TJPEGData), and produces a decoded bitmap only when pixels are
// needed. Compression from a bitmap happens only when bytes are needed. The codec is
// libjpeg-turbo; nothing of it shows in this header.
#pragma once

#include "jpeg/markers.h"
#include "platform/exceptions.h"
#include "platform/graphics.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct CodecContext;

// Every fatal codec error: "JPEG error #%d" with the codec's own message number. CodecText
// holds the codec's own words for it ("Empty input file"), for surfaces that show more than the
// number; the message itself stays the number alone.
class EJPEG : public EInvalidGraphic {
public:
    explicit EJPEG(int messageCode);
    EJPEG(int messageCode, std::string codecText);
    const char* ClassName() const noexcept override { return "EJPEG"; }
    int MessageCode;
    std::string CodecText;
    // The line a command prints for it: "Out of memory" where the codec's own allocation failed,
    // as every other allocation failure reads; else the number and the codec's words for it.
    std::string ReportText() const;
};

enum TJPEGPixelFormat : uint8_t { od24Bit = 0, od8Bit = 1 };
enum TJPEGPerformance : uint8_t { dsAccurate = 0, dsFast = 1 };
// How the two colour components are sampled against the luma: half across and down (4:2:0, the
// codec's own default), half across (4:2:2), or not at all (4:4:4). A grey picture has no colour
// components, so the setting does not change its bytes.
enum TJPEGChromaSubsampling : uint8_t { cs420 = 0, cs422 = 1, cs444 = 2 };

// What the encoder is asked for besides the quality: the settings every quality of an analysis
// shares and a settings search varies. A new encoder option (another quality for the colour
// components, another encoder) is a field here, so that it travels wherever settings do.
// Which encoder turns the pixels into the file: the codec's own (its exact bytes, as cjpeg writes
// them), or the program's perceptual encoder (jpeg/perceptual/: quantisation decided per block
// from how much the picture hides error, written by the codec's coefficient interface, so still a
// standard JPEG; its files always carry optimised Huffman tables).
enum TJPEGEncoder : uint8_t { ecCodec = 0, ecPerceptual = 1 };

struct TJPEGSettings {
    bool Progressive = false;
    bool Grayscale = false;
    bool OptimizeCoding = false;
    TJPEGChromaSubsampling Chroma = cs420;
    TJPEGEncoder Encoder = ecCodec;
    // The colour table's own quality (TJPEGImage::ChromaQuality): 0 scales it for each quality
    // as the luma's; else it stays at this quality whatever the luma's.
    int ChromaQuality = 0;
    friend bool operator==(const TJPEGSettings&, const TJPEGSettings&) = default;
};

// Everything the encoder is asked for, as one value: set on an image in one call
// (TJPEGImage::SetEncoding), never field by field. {settings, quality}.
struct TJPEGEncoding : TJPEGSettings {
    int Quality = 90;  // 1 to 100; SetEncoding brings any other value to the nearer end
    friend bool operator==(const TJPEGEncoding&, const TJPEGEncoding&) = default;
};

// The options every new image starts from. Only DetectDisplayDepth writes it (OutputDepth, once).
struct TJPEGDefaults {
    uint8_t Quality = 90;
    bool Grayscale = false;
    TJPEGPerformance DecodeSpeed = dsAccurate;
    TJPEGPixelFormat OutputDepth = od24Bit;
    bool IncrementalDisplay = false;
    bool Progressive = false;
    uint8_t ScaleStep = 0;
    bool Smoothing = true;
    bool OptimizeCoding = false;
    TJPEGChromaSubsampling ChromaSubsampling = cs420;
    uint8_t ChromaQuality = 0;
};
extern TJPEGDefaults JPEGDefaults;

// The shared record of compressed bytes with the header facts.
class TJPEGData : public TSharedImage {
public:
    ~TJPEGData() override;
    std::unique_ptr<TMemoryStream> Data;  // none until bytes are loaded or written
    int32_t Height = 0;
    int32_t Width = 0;
    bool Grayscale = false;

protected:
    void FreeHandle() override {}
};

class TJPEGImage : public TGraphic {
public:
    TJPEGImage();
    ~TJPEGImage() override;
    TJPEGImage(const TJPEGImage&) = delete;
    TJPEGImage& operator=(const TJPEGImage&) = delete;
    const char* ClassName() const override { return "TJPEGImage"; }

    void Assign(TPersistent* Source) override;

    bool GetEmpty() override;
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    void SetWidth(int32_t Value) override;
    void SetHeight(int32_t Value) override;
    HPALETTE GetPalette() override;
    void SetPalette(HPALETTE Value) override;
    bool Equals(TGraphic* Graphic) override;

    void Draw(TCanvas& Canvas, const TRect& Rect) override;

    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromClipboardFormat(TClipboardFormat Format, THandle Data, HPALETTE Palette) override;
    void SaveToClipboardFormat(TClipboardFormat& Format, THandle& Data, HPALETTE& Palette) override;
    void ReadData(TStream& Stream) override;
    void WriteData(TStream& Stream) override;
    void Changed(TObject* Sender) override;

    // Takes Size bytes from Stream's position as the compressed data and reads the header facts.
    void ReadCompressed(int32_t Size, TStream& Stream);

    // Plain options, read when compressing.
    uint8_t Quality;
    bool Progressive;
    // Metadata segments written as they are right after the encoder's own header (none: the
    // default). The picture's bytes around them are exactly what the codec writes without them.
    std::shared_ptr<const TJPEGMarkers> Markers;
    // The resolution written in the JFIF header; none: the codec's own (aspect 1:1, no unit).
    std::optional<TJPEGDensity> Density;
    // Huffman tables made for this picture's own symbols (a second pass over the coefficients)
    // instead of the standard ones: the same pixels in fewer bytes. A progressive file is always
    // written with optimised tables by the codec, whatever this says.
    bool OptimizeCoding;
    TJPEGChromaSubsampling ChromaSubsampling;
    TJPEGEncoder Encoder = ecCodec;
    // The perceptual encoder decides its blocks on this many threads; its bytes do not depend on
    // it.
    int EncoderThreads = 1;
    // The quality the colour components' table is scaled for, 1 to 100 (clamped as Quality is);
    // 0, the default, scales it for Quality as the luma's. The luma's table is always Quality's.
    // A grey file has no colour table, so it changes no grey byte.
    uint8_t ChromaQuality;

    // The encoder's options in one call: Quality (kept within 1 to 100), Progressive, the
    // grey option through SetGrayscale (so a change drops the decoded bitmap: set the encoding
    // before assigning the pixels), OptimizeCoding, ChromaSubsampling and ChromaQuality (kept
    // within 0 to 100). Encoding reads them
    // back as one value. The fields and SetGrayscale stay usable one by one.
    void SetEncoding(const TJPEGEncoding& Value);
    TJPEGEncoding Encoding() const;

    // Options with setters: an unchanged value does nothing; a change drops the decoded bitmap,
    // stores the value, sets its flag and calls Changed.
    bool Grayscale() const { return grayscale_; }
    bool Smoothing() const { return smoothing_; }
    TJPEGPerformance DecodeSpeed() const { return decodeSpeed_; }
    uint8_t ScaleStep() const { return scaleStep_; }
    TJPEGPixelFormat OutputDepth() const { return outputDepth_; }
    bool IncrementalDisplay() const { return incrementalDisplay_; }
    void SetGrayscale(bool Value);
    void SetSmoothing(bool Value);
    void SetDecodeSpeed(TJPEGPerformance Value);
    void SetScaleStep(uint8_t Value);
    // These two are never changed by the program; their setters behave like SetGrayscale's.
    void SetOutputDepth(TJPEGPixelFormat Value);
    void SetIncrementalDisplay(bool Value);

    // Compression (compress.cpp): compresses the decoded bitmap when there is no data yet.
    void EnsureCompressed();
    // Decompression (decompress.cpp): the decoded bitmap, decoding now when there is none; and
    // the output size at the current ScaleStep from the header alone.
    TBitmap* DecodedBitmap();
    void ComputeScaledSize();
    // The codec's first warning in the last decode into the bitmap, in its own words ("Premature
    // end of JPEG file"); empty when it gave none. The decode itself goes on as the codec does.
    const std::string& CodecWarning() const { return codecWarning_; }

    // Cancellation from another thread: while the flag (not owned) is set, a running compression
    // or decompression stops at its next row, as when a progress listener raises EAbort, without
    // waiting for a running notification (those come at most every 500 ms). None (the default):
    // only the listener can cancel.
    //
    // Either way the EAbort ends inside the image and the call returns normally, with the ending
    // notification at 0 % instead of 100 %: a cancelled EnsureCompressed leaves no compressed data
    // (Shared()->Data is null; images that shared the old record keep it), a cancelled
    // DecodedBitmap returns the bitmap as far as it got, the rows not decoded yet 0. A caller that
    // must tell a cancel from a finished call looks at its own flag afterwards, as the analysis
    // does (analysis/compression.cpp).
    void SetCancelFlag(const std::atomic<bool>* Flag) { cancelFlag_ = Flag; }

    // Read access to the state, for the codec code and for tests.
    TJPEGData* Shared() const { return shared_; }
    TBitmap* Bitmap() const { return bitmap_.get(); }
    HPALETTE TempPalette() const { return tempPalette_.Get(); }
    int32_t ScaledWidth() const { return scaledWidth_; }
    int32_t ScaledHeight() const { return scaledHeight_; }
    bool NeedRecalc() const { return needRecalc_; }

protected:
    void AssignTo(TPersistent* Dest) override;

private:
    friend struct CodecAccess;  // the codec binding, compression and decompression
    void ResetData();
    void ResetBitmap();
    void DropBitmap();
    void EncodeFromBitmap();
    void EncodePerceptually(CodecContext& ctx, const TBitmap& pixels24,
                            const TJPEGEncoding& encoding);
    // What a changed decoding option marks besides dropping the bitmap.
    enum class OptionMark { None, Palette, ScaledSize };
    template <class T>
    void ChangeOption(T& field, T Value, OptionMark mark);

    TJPEGData* shared_ = nullptr;
    std::unique_ptr<TBitmap> bitmap_;
    int32_t scaledWidth_ = 0;
    int32_t scaledHeight_ = 0;
    TPaletteHandle tempPalette_;  // handed in through SetPalette, or the halftone palette
    bool smoothing_;
    bool grayscale_;
    TJPEGPixelFormat outputDepth_;
    TJPEGPerformance decodeSpeed_;
    bool incrementalDisplay_;
    uint8_t scaleStep_;
    bool needRecalc_ = false;
    const std::atomic<bool>* cancelFlag_ = nullptr;
    std::string codecWarning_;
};

// The image's bytes decoded for measuring, as a plain viewer shows them (djpeg's defaults): full
// size, the accurate DCT, no colour map and no dither, always 24 bits (a grey picture as
// R = G = B), whatever the image's own decoding options. Warning, when given, receives the
// codec's first warning (empty: none). Cancel (not owned), when given, stops the decode at its
// next row with EAbort. Cmyk, when given, turns each row of a four-channel picture (CMYK or YCCK,
// delivered as the file stores its inks) into blue, green, red; without it the inks are taken as
// Adobe's inverted ones and multiplied out.
using TCmykRowConverter = std::function<void(const uint8_t* Cmyk, uint8_t* Bgr, int Width)>;
std::unique_ptr<TBitmap> DecodeForMeasuring(const TJPEGImage& image,
                                            const std::atomic<bool>* cancel = nullptr,
                                            std::string* warning = nullptr,
                                            const TCmykRowConverter* cmyk = nullptr);

// Start-up, once per process, after the Qt application object exists and before any image:
// the default decoding depth from the display, then registration under "jpg" and "jpeg".
void DetectDisplayDepth();
void RegisterJPEGFormat();
void InitializeJPEGSubsystem();  // both, in that order
// Shut-down: removes both registrations.
void FinalizeJPEGSubsystem();
