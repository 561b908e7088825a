// TJPEGImage and TJPEGData: the options and their setters, sharing of compressed data between
// images, assignment to and from bitmaps, the stream, file and persistence operations, size,
// palette, drawing, and the subsystem's start-up and shut-down steps.
//
// Two rules hold everywhere here: a record that holds data never changes its bytes (every load
// takes a fresh record, so images sharing the old one keep their picture), and this file never
// decodes or compresses by itself: it calls DecodedBitmap, ComputeScaledSize and
// EnsureCompressed, which live beside it.
#include "jpeg/codec.h"
#include "jpeg/decompress.h"

#include "platform/system.h"

#include <algorithm>
#include <climits>
#include <typeinfo>

TJPEGDefaults JPEGDefaults;

TJPEGData::~TJPEGData() = default;

TJPEGImage::TJPEGImage()
    : Quality(JPEGDefaults.Quality), Progressive(JPEGDefaults.Progressive),
      OptimizeCoding(JPEGDefaults.OptimizeCoding),
      ChromaSubsampling(JPEGDefaults.ChromaSubsampling), ChromaQuality(JPEGDefaults.ChromaQuality),
      smoothing_(JPEGDefaults.Smoothing), grayscale_(JPEGDefaults.Grayscale),
      outputDepth_(JPEGDefaults.OutputDepth), decodeSpeed_(JPEGDefaults.DecodeSpeed),
      incrementalDisplay_(JPEGDefaults.IncrementalDisplay), scaleStep_(JPEGDefaults.ScaleStep)
{
    ResetData();
}

TJPEGImage::~TJPEGImage()
{
    bitmap_.reset();
    if (shared_)
        shared_->Release();
}

// --- the two sides of an image: shared record and decoded bitmap -----------------------------

void TJPEGImage::ResetData()
{
    // The new record first: should it fail, the image still holds its old one, never a freed one.
    auto* fresh = new TJPEGData;
    fresh->Reference();
    if (shared_)
        shared_->Release();
    shared_ = fresh;
}

void TJPEGImage::ResetBitmap() { bitmap_ = std::make_unique<TBitmap>(); }

void TJPEGImage::DropBitmap() { bitmap_.reset(); }

// --- assignment ------------------------------------------------------------------------------

void TJPEGImage::Assign(TPersistent* Source)
{
    if (Source == this)
        return;
    if (auto* jpeg = dynamic_cast<TJPEGImage*>(Source)) {
        jpeg->shared_->Reference();
        shared_->Release();
        shared_ = jpeg->shared_;
        if (jpeg->bitmap_) {
            ResetBitmap();
            bitmap_->Assign(jpeg->bitmap_.get());
        }
        return;
    }
    if (auto* bitmap = dynamic_cast<TBitmap*>(Source)) {
        ResetData();
        // The source may be this image's own bitmap: assign into the new one before letting the
        // old one go.
        auto fresh = std::make_unique<TBitmap>();
        fresh->Assign(bitmap);
        bitmap_ = std::move(fresh);
        return;
    }
    TGraphic::Assign(Source);
}

void TJPEGImage::AssignTo(TPersistent* Dest)
{
    if (auto* bitmap = dynamic_cast<TBitmap*>(Dest)) {
        bitmap->Assign(DecodedBitmap());
        return;
    }
    TGraphic::AssignTo(Dest);
}

// --- size, emptiness, equality ---------------------------------------------------------------

int32_t TJPEGImage::GetWidth()
{
    if (bitmap_)
        return bitmap_->GetWidth();
    if (scaleStep_ == 0)
        return shared_->Width;
    // Without any bytes there is no header to scale; such an image has no size at any step.
    if (!shared_->Data || shared_->Data->Size() == 0)
        return 0;
    ComputeScaledSize();
    return scaledWidth_;
}

int32_t TJPEGImage::GetHeight()
{
    if (bitmap_)
        return bitmap_->GetHeight();
    if (scaleStep_ == 0)
        return shared_->Height;
    if (!shared_->Data || shared_->Data->Size() == 0)
        return 0;
    ComputeScaledSize();
    return scaledHeight_;
}

namespace {
[[noreturn]] void RaiseCannotResize()
{
    throw EInvalidGraphicOperation("Cannot change the size of a JPEG image");
}
}  // namespace

void TJPEGImage::SetWidth(int32_t) { RaiseCannotResize(); }

void TJPEGImage::SetHeight(int32_t) { RaiseCannotResize(); }

bool TJPEGImage::GetEmpty()
{
    if (shared_->Data)
        return false;
    return !bitmap_ || bitmap_->GetEmpty();
}

bool TJPEGImage::Equals(TGraphic* Graphic)
{
    auto* other = dynamic_cast<TJPEGImage*>(Graphic);
    return other && other->shared_ == shared_;
}

// --- palette ---------------------------------------------------------------------------------

HPALETTE TJPEGImage::GetPalette()
{
    if (bitmap_)
        return bitmap_->GetPalette();
    if (tempPalette_)
        return tempPalette_.Get();
    if (outputDepth_ == od8Bit)
        return nullptr;
    if (DisplayBitsPerPixel() <= 8) {
        tempPalette_.Reset(CreateHalftonePalette());
        return tempPalette_.Get();
    }
    return nullptr;
}

void TJPEGImage::SetPalette(HPALETTE Value)
{
    if (Value == tempPalette_.Get())
        return;
    bool dropped = false;
    if (bitmap_ && bitmap_->GetPalette() != Value) {
        DropBitmap();
        dropped = true;
    }
    // The image owns the handle it holds and deletes the one it held. The decoded bitmap's own
    // handle is the bitmap's to delete; the image keeps a copy of it instead, so that each
    // handle has exactly one owner.
    if (bitmap_ && Value && Value == bitmap_->GetPalette())
        tempPalette_ = TPaletteHandle(CopyPalette(Value));
    else
        tempPalette_.Reset(Value);
    if (dropped) {
        SetPaletteModified(true);
        Changed(this);
    }
}

// --- option setters --------------------------------------------------------------------------

// Every decoding option changes the same way: the same value changes nothing at all; another
// drops the decoded bitmap, is stored, marks the palette or the scaled size as the option needs,
// and the listeners are told.
template <class T>
void TJPEGImage::ChangeOption(T& field, T Value, OptionMark mark)
{
    if (Value == field)
        return;
    DropBitmap();
    field = Value;
    if (mark == OptionMark::Palette)
        SetPaletteModified(true);
    else if (mark == OptionMark::ScaledSize)
        needRecalc_ = true;
    Changed(this);
}

void TJPEGImage::SetGrayscale(bool Value) { ChangeOption(grayscale_, Value, OptionMark::Palette); }

void TJPEGImage::SetEncoding(const TJPEGEncoding& Value)
{
    Quality = uint8_t(std::clamp(Value.Quality, 1, 100));
    Progressive = Value.Progressive;
    SetGrayscale(Value.Grayscale);
    OptimizeCoding = Value.OptimizeCoding;
    ChromaSubsampling = Value.Chroma;
    Encoder = Value.Encoder;
    ChromaQuality = uint8_t(std::clamp(Value.ChromaQuality, 0, 100));
}

TJPEGEncoding TJPEGImage::Encoding() const
{
    TJPEGEncoding e;
    e.Quality = Quality;
    e.Progressive = Progressive;
    e.Grayscale = grayscale_;
    e.OptimizeCoding = OptimizeCoding;
    e.Chroma = ChromaSubsampling;
    e.Encoder = Encoder;
    e.ChromaQuality = ChromaQuality;
    return e;
}

void TJPEGImage::SetDecodeSpeed(TJPEGPerformance Value)
{
    ChangeOption(decodeSpeed_, Value, OptionMark::Palette);
}

void TJPEGImage::SetScaleStep(uint8_t Value)
{
    ChangeOption(scaleStep_, Value, OptionMark::ScaledSize);
}

void TJPEGImage::SetSmoothing(bool Value) { ChangeOption(smoothing_, Value, OptionMark::None); }

void TJPEGImage::SetOutputDepth(TJPEGPixelFormat Value)
{
    ChangeOption(outputDepth_, Value, OptionMark::Palette);
}

void TJPEGImage::SetIncrementalDisplay(bool Value)
{
    ChangeOption(incrementalDisplay_, Value, OptionMark::Palette);
}

// --- loading ---------------------------------------------------------------------------------

namespace {

// Fills store with exactly size bytes from stream's position, or raises EReadError. The store
// is sized up front only when the stream really holds that many bytes: a damaged count (in
// persistence data, say) must not make us allocate gigabytes for a stream of a few bytes. A
// stream that cannot say what it holds is read in blocks as far as it goes. More than
// MaxCompressedBytes that are really there raise EJPEG(JERR_IMAGE_TOO_BIG), before they are
// read: a huge file of junk would otherwise be read whole before its header is looked at.
// The codec's own text for JERR_IMAGE_TOO_BIG names a dimension that only the codec fills in.
std::string TooMuchDataText()
{
    return "The JPEG data is larger than the " + std::to_string(MaxCompressedBytes) +
           " bytes that the program reads";
}

void ReadExactly(TMemoryStream& store, int64_t size, TStream& stream)
{
    if (size < 0)
        throw EReadError(Errors::StreamReadError);
    if (size == 0)
        return;
    const int64_t position = stream.Position();
    const int64_t end = position >= 0 ? stream.Size() : -1;
    if (position >= 0 && end >= position && end - position >= size) {
        if (size > MaxCompressedBytes)
            throw EJPEG(JERR_IMAGE_TOO_BIG, TooMuchDataText());
        store.SetSize(size);
        stream.ReadBuffer(store.Memory(), size);
        return;
    }
    constexpr int64_t block = 65536;
    int64_t done = 0;
    while (done < size) {
        if (done >= MaxCompressedBytes)
            throw EJPEG(JERR_IMAGE_TOO_BIG, TooMuchDataText());
        const int64_t want = std::min(block, size - done);
        store.SetSize(done + want);
        const int64_t got = stream.Read(store.Memory() + done, want);
        done += std::max<int64_t>(got, 0);
        if (got < want) {
            store.SetSize(done);
            throw EReadError(Errors::StreamReadError);
        }
    }
}

}  // namespace

void TJPEGImage::ReadCompressed(int32_t Size, TStream& Stream)
{
    ResetData();
    TJPEGData& record = *shared_;
    record.Data = std::make_unique<TMemoryStream>();
    ReadExactly(*record.Data, Size, Stream);

    if (Size > 0) {
        CodecContext ctx;
        SetUpDecompressor(ctx, nullptr, false);
        CodecReleaser releaser{ctx};
        record.Data->SetPosition(0);
        j_decompress_ptr d = ctx.Decompressor();
        TMemoryStream* data = record.Data.get();
        bool multipleScans = false;
        CodecCall(ctx, [d, data, &multipleScans] {
            AttachStreamSource(d, *data);
            jpeg_read_header(d, TRUE);
            multipleScans = jpeg_has_multiple_scans(d) != FALSE;
        });
        record.Width = int32_t(d->image_width);
        record.Height = int32_t(d->image_height);
        record.Grayscale = d->jpeg_color_space == JCS_GRAYSCALE;
        Progressive = multipleScans;
    }

    SetPaletteModified(true);
    Changed(this);
}

void TJPEGImage::LoadFromStream(TStream& Stream)
{
    const int64_t remaining = Stream.Size() - Stream.Position();
    // The byte count is 32 bits; more than that cannot be taken whole, and taking a part of it
    // would pass a cut-off file for a complete one. A position beyond the end fails the same way.
    ReadCompressed(remaining < 0 || remaining > INT32_MAX ? -1 : int32_t(remaining), Stream);
}

void TJPEGImage::ReadData(TStream& Stream)
{
    uint8_t count[4];
    Stream.ReadBuffer(count, 4);
    const uint32_t n = uint32_t(count[0]) | uint32_t(count[1]) << 8 | uint32_t(count[2]) << 16 |
                       uint32_t(count[3]) << 24;
    ReadCompressed(int32_t(n), Stream);
}

// --- saving ----------------------------------------------------------------------------------

void TJPEGImage::SaveToStream(TStream& Stream)
{
    EnsureCompressed();
    if (TMemoryStream* data = shared_->Data.get())
        Stream.WriteBuffer(data->Memory(), data->Size());
}

void TJPEGImage::WriteData(TStream& Stream)
{
    const int64_t size = shared_->Data ? shared_->Data->Size() : 0;
    if (size > INT32_MAX)  // the count cannot say it; a wrong count would corrupt what follows
        throw EWriteError(Errors::StreamWriteError);
    const auto n = uint32_t(size);
    const uint8_t count[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    Stream.WriteBuffer(count, 4);
    if (n > 0)
        Stream.WriteBuffer(shared_->Data->Memory(), size);
}

// --- drawing and the clipboard ---------------------------------------------------------------

void TJPEGImage::Draw(TCanvas& Canvas, const TRect& Rect)
{
    Canvas.StretchDraw(Rect, DecodedBitmap());
}

void TJPEGImage::LoadFromClipboardFormat(TClipboardFormat Format, THandle Data, HPALETTE Palette)
{
    if (!bitmap_)
        ResetBitmap();
    bitmap_->LoadFromClipboardFormat(Format, std::move(Data), Palette);
}

void TJPEGImage::SaveToClipboardFormat(TClipboardFormat& Format, THandle& Data, HPALETTE& Palette)
{
    DecodedBitmap()->SaveToClipboardFormat(Format, Data, Palette);
}

void TJPEGImage::Changed(TObject* Sender) { TGraphic::Changed(Sender); }

// --- start-up and shut-down ------------------------------------------------------------------

void DetectDisplayDepth()
{
    JPEGDefaults.OutputDepth = DisplayBitsPerPixel() <= 8 ? od8Bit : od24Bit;
}

void RegisterJPEGFormat()
{
    TPicture::RegisterFileFormat("jpg", "JPEG Image File", GraphicClassOf<TJPEGImage>());
    TPicture::RegisterFileFormat("jpeg", "JPEG Image File", GraphicClassOf<TJPEGImage>());
}

void InitializeJPEGSubsystem()
{
    DetectDisplayDepth();
    RegisterJPEGFormat();
}

void FinalizeJPEGSubsystem() { TPicture::UnregisterGraphicClass(typeid(TJPEGImage)); }
