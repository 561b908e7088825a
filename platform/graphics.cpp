/*
 * Implements assignable objects, graphics that report their changes, a bitmap over QImage, and the
 * picture, canvas and clipboard that use them. Assignment starts at the receiver; when it does not
 * know the source's class, the source is asked to write itself into the receiver, and the default
 * there raises the error. TBitmap holds a QImage, a size, a format and an owned palette that must
 * agree, so its setters update them together and then report through Changed. TPicture listens to
 * the graphic it holds and passes its changes on, and it creates graphics by class or file
 * extension from one shared registry.
 */
#include "platform/graphics.h"

#include "platform/bmp.h"
#include "platform/conversion.h"
#include "platform/exceptions.h"
#include "platform/pixelstore.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>
#include <QPainter>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

// --- TPersistent ----------------------------------------------------------------------------

void TPersistent::Assign(TPersistent* Source)
{
    // The source gets the first chance to convert itself. If its class does not override AssignTo,
    // the default calls back AssignError on this object, so the message can name both classes.
    if (Source)
        TPersistentAccess::AssignTo(Source, this);
    else
        AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* Dest)
{
    if (!Dest)
        Errors::RaiseAssignError(ClassName(), nullptr);
    Dest->AssignError(this);
}

void TPersistent::AssignError(TPersistent* Source)
{
    Errors::RaiseAssignError(Source ? Source->ClassName() : nullptr, ClassName());
}

void TPersistent::DefineProperties(TFiler&) {}

// --- TGraphic -------------------------------------------------------------------------------

void TGraphic::SetTransparent(bool Value)
{
    if (Value != transparent_) {
        transparent_ = Value;
        Changed(this);
    }
}

// Compares by content: both graphics are saved to memory and the bytes compared. The classes must
// match exactly, so a derived class never equals its base even with the same pixels.
bool TGraphic::Equals(TGraphic* Graphic)
{
    if (!Graphic || typeid(*Graphic) != typeid(*this))
        return false;
    // Two empty graphics are equal and an empty one never equals a filled one, settled here
    // without saving either.
    if (GetEmpty() || Graphic->GetEmpty())
        return GetEmpty() && Graphic->GetEmpty();
    TMemoryStream a, b;
    SaveToStream(a);
    Graphic->SaveToStream(b);
    return a.Size() == b.Size() && std::memcmp(a.Memory(), b.Memory(), size_t(a.Size())) == 0;
}

void TGraphic::LoadFromFile(const std::string& FileName)
{
    TFileStream stream(FileName, fmOpenRead);
    LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& FileName)
{
    TFileStream stream(FileName, fmCreate);
    SaveToStream(stream);
}

void TGraphic::DefineProperties(TFiler& Filer)
{
    // An inherited value that is no graphic at all is never equal, so the data is stored.
    const bool hasData =
        Filer.Ancestor ? !Equals(dynamic_cast<TGraphic*>(Filer.Ancestor)) : !GetEmpty();
    // The lambdas go through the virtual ReadData and WriteData, so a derived class changes the
    // stored form by overriding those. They capture this, so the filer must not call them after
    // the graphic is gone.
    Filer.DefineBinaryProperty(
        "Data", [this](TStream& s) { ReadData(s); }, [this](TStream& s) { WriteData(s); }, hasData);
}

void TGraphic::ReadData(TStream& Stream) { LoadFromStream(Stream); }

void TGraphic::WriteData(TStream& Stream) { SaveToStream(Stream); }

// Setting the flag counts as a change and notifies the listener; clearing it is silent.
void TGraphic::SetModified(bool Value)
{
    if (Value)
        Changed(this);
    else
        modified_ = false;
}

// The listener receives this graphic whatever sender was passed in. The flag is set first, so a
// listener that asks Modified() sees true, and one that clears it has the last word.
void TGraphic::Changed(TObject*)
{
    modified_ = true;
    if (OnChange)
        OnChange(this);
}

void TGraphic::Progress(TObject* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow,
                        const TRect& R, const std::string& Msg)
{
    if (OnProgress)
        OnProgress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
}

// --- TBitmap --------------------------------------------------------------------------------

namespace {

// The mapping loses detail: three 32-bit layouts all become pf32bit. That is why QtFormat asks the
// image itself before it translates a TPixelFormat back.
TPixelFormat FormatOf(const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return TPixelFormat::pf1bit;
    case QImage::Format_Indexed8:
        return TPixelFormat::pf8bit;
    case QImage::Format_RGB555:
        return TPixelFormat::pf15bit;
    case QImage::Format_RGB16:
        return TPixelFormat::pf16bit;
    case QImage::Format_BGR888:
        return TPixelFormat::pf24bit;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return TPixelFormat::pf32bit;
    default:
        return TPixelFormat::pfCustom;
    }
}

QList<QRgb> ColorTableOf(HPALETTE palette)
{
    PALETTEENTRY entries[256];
    const unsigned n = GetPaletteEntries(palette, 0, 256, entries);
    QList<QRgb> table;
    table.reserve(n);
    for (unsigned i = 0; i < n; ++i)
        table.push_back(qRgb(entries[i].peRed, entries[i].peGreen, entries[i].peBlue));
    return table;
}

// The new handle belongs to the caller. Alpha is dropped, since a palette entry carries only red,
// green and blue plus a flags byte, set to 0 here.
HPALETTE PaletteOf(const QList<QRgb>& table)
{
    std::vector<PALETTEENTRY> entries;
    entries.reserve(size_t(table.size()));
    for (QRgb c : table)
        entries.push_back({uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c)), 0});
    return CreatePaletteFromEntries(entries);
}

void CheckBitmapSize(int64_t width, int64_t height, int bitsPerPixel)
{
    // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 gives 4 words,
    // so 16 bytes. The arithmetic is 64-bit, and the pixel count is tested before the byte product
    // so that a huge size is refused before that product is formed.
    const int64_t bytesPerLine = ((width * bitsPerPixel + 31) / 32) * 4;
    if (width < 0 || height < 0 || width * height > MaxBitmapPixels ||
        bytesPerLine * height > MaxBitmapBytes)
        Errors::RaiseOutOfMemory();
}

}  // namespace

TBitmap::~TBitmap() = default;

QImage::Format TBitmap::QtFormat() const
{
    // A loaded picture keeps its exact layout (a 32-bit file with alpha is ARGB32, not RGB32).
    if (!image_.isNull() && FormatOf(image_) == format_)
        return image_.format();
    // Reached when there is no image or its layout does not match format_. pf4bit shares the 8-bit
    // layout, and pfDevice falls to the default, RGB32.
    switch (format_) {
    case TPixelFormat::pf1bit:
        return QImage::Format_Mono;
    case TPixelFormat::pf4bit:
    case TPixelFormat::pf8bit:
        return QImage::Format_Indexed8;
    case TPixelFormat::pf15bit:
        return QImage::Format_RGB555;
    case TPixelFormat::pf16bit:
        return QImage::Format_RGB16;
    case TPixelFormat::pf24bit:
        return QImage::Format_BGR888;
    case TPixelFormat::pfCustom:
        // After a custom picture is released, the next resize makes an RGB32 image while format_
        // still says pfCustom; this line then keeps that image's layout.
        if (!image_.isNull())
            return image_.format();
        return QImage::Format_RGB32;
    default:
        return QImage::Format_RGB32;
    }
}

// Pixels are shared until one side writes, but the palette is copied because each bitmap owns its
// handle. The listeners and the transparent flag stay those of the receiver.
void TBitmap::Assign(const TBitmap& Source)
{
    if (&Source == this)
        return;
    palette_ = Source.palette_.Copy();
    image_ = Source.image_;
    width_ = Source.width_;
    height_ = Source.height_;
    format_ = Source.format_;
    Changed(this);
}

void TBitmap::Assign(TPersistent* Source)
{
    if (auto* other = dynamic_cast<TBitmap*>(Source)) {
        Assign(*other);
        return;
    }
    // Assigning nothing empties the bitmap and drops its palette but keeps the pixel format for
    // the next picture.
    if (!Source) {
        ReleaseImage();
        palette_.Reset();
        Changed(this);
        return;
    }
    TGraphic::Assign(Source);
}

void TBitmap::SetWidth(int32_t Value) { SetSize(Value, height_); }

void TBitmap::SetHeight(int32_t Value) { SetSize(width_, Value); }

void TBitmap::SetSize(int32_t Width, int32_t Height)
{
    if (Width == width_ && Height == height_)
        return;
    Resize(Width, Height, TPixelFill::Zeroed);
}

// Unlike SetSize, this does not return early for an unchanged size: the old pixels are given up
// and a change is reported even then.
void TBitmap::SetSizeForOverwrite(int32_t Width, int32_t Height)
{
    Resize(Width, Height, TPixelFill::Overwritten);
}

void TBitmap::Resize(int32_t Width, int32_t Height, TPixelFill fill)
{
    // The layout must be read before image_ is replaced, because QtFormat prefers the layout of
    // the current image.
    const QImage::Format fmt = QtFormat();
    CheckBitmapSize(Width, Height, QImage::toPixelFormat(fmt).bitsPerPixel());
    QImage grown;
    if (Width > 0 && Height > 0) {
        // The storage of an earlier picture of this size when nobody holds it any more, else
        // fresh pages (pixelstore.h): either way no page is faulted in and cleared per picture.
        grown = NewPixelImage(Width, Height, fmt, fill);
        if (grown.isNull())
            Errors::RaiseOutOfMemory();
        // An indexed image needs a colour table. The bitmap's palette comes first, then the old
        // image's table; a 1-bit image with neither gets black for 0 and white for 1.
        if (fmt == QImage::Format_Indexed8 || fmt == QImage::Format_Mono) {
            QList<QRgb> table = palette_ ? ColorTableOf(palette_.Get()) : image_.colorTable();
            if (table.isEmpty() && fmt == QImage::Format_Mono)
                table = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
            grown.setColorTable(table);
        }
        // Rows can be copied as raw bytes only because both images have the same layout. The
        // shorter stride limits the copy: going from 5 to 3 pixels at 24 bits copies 12 of 16
        // bytes, so neither row is overrun.
        if (fill == TPixelFill::Zeroed && !image_.isNull() && image_.format() == fmt) {
            const int rows = std::min(Height, height_);
            const qsizetype bytes = std::min(grown.bytesPerLine(), image_.bytesPerLine());
            for (int y = 0; y < rows; ++y)
                std::memcpy(grown.scanLine(y), image_.constScanLine(y), size_t(bytes));
        }
    }
    image_ = grown;
    // The size is kept even when no image was made. On a new bitmap SetWidth(10) leaves 10 by 0
    // without pixels, and SetHeight(5) then builds 10 by 5 from the remembered width.
    width_ = std::max(Width, 0);
    height_ = std::max(Height, 0);
    Changed(this);
}

TPixelFormat TBitmap::PixelFormat() const { return format_; }

void TBitmap::SetPixelFormat(TPixelFormat Value)
{
    if (Value == format_)
        return;
    if (Value == TPixelFormat::pf4bit || Value == TPixelFormat::pfCustom)
        throw EInvalidGraphicOperation("Unsupported pixel format");
    if (!image_.isNull()) {
        // Convert into a new picture first: a conversion that fails for want of memory leaves
        // the bitmap as it was, pixels, format and palette alike.
        const TPixelFormat old = format_;
        // QtFormat reads format_, so the new value is put in just for this call and restored
        // before anything can fail.
        format_ = Value;
        const QImage::Format fmt = QtFormat();
        format_ = old;
        QImage converted;
        TPaletteHandle halftone;  // made for a bitmap without a palette, kept only on success
        if (fmt == QImage::Format_Indexed8) {
            if (!palette_)
                halftone.Reset(CreateHalftonePalette());
            converted = image_.convertToFormat(
                fmt, ColorTableOf(palette_ ? palette_.Get() : halftone.Get()), Qt::ThresholdDither);
        } else {
            converted = ConvertedOnThisThread(image_, fmt);
        }
        if (converted.isNull())
            Errors::RaiseOutOfMemory();
        // The commit starts here. Until now only locals were changed, apart from format_, which is
        // already restored.
        image_ = converted;
        if (halftone)
            palette_ = std::move(halftone);
        // Qt picks the two colours of a 1-bit picture itself; an 8-bit palette would not fit it.
        if (fmt == QImage::Format_Mono)
            SyncPaletteFromImage();
    }
    format_ = Value;
    // Only 8-bit and 1-bit pictures use a palette; for other formats the handle is released.
    // Without an image, the call merely records the format and does this.
    if (Value != TPixelFormat::pf8bit && Value != TPixelFormat::pf1bit)
        palette_.Reset();
    Changed(this);
}

// Passing the bitmap's own handle back does nothing and reports nothing. Otherwise the new colours
// go to the image too, and setting the table detaches shared pixels, so bitmaps sharing them keep
// their colours.
void TBitmap::SetPalette(HPALETTE Value)
{
    if (Value == palette_.Get())
        return;
    palette_.Reset(Value);
    if (!image_.isNull() &&
        (image_.format() == QImage::Format_Indexed8 || image_.format() == QImage::Format_Mono))
        image_.setColorTable(ColorTableOf(Value));
    Changed(this);
}

// Reports no change itself; a caller whose listeners should hear of it calls Changed afterwards,
// as Assign does for a null source.
void TBitmap::ReleaseImage()
{
    image_ = QImage();
    width_ = height_ = 0;
}

// Writing through the pointer notifies nobody, so the writer reports the change. Fetch the address
// again after the bitmap has been assigned elsewhere: an old pointer would write into pixels that
// are now shared.
uint8_t* TBitmap::ScanLine(int32_t Row)
{
    if (Row < 0 || Row >= height_ || image_.isNull())
        throw EInvalidGraphicOperation("Scan line index out of range");
    return image_.scanLine(Row);
}

const uint8_t* TBitmap::ConstScanLine(int32_t Row) const
{
    if (Row < 0 || Row >= height_ || image_.isNull())
        throw EInvalidGraphicOperation("Scan line index out of range");
    return image_.constScanLine(Row);
}

// Right and Bottom are exclusive, so the differences are the width and height, and Qt scales the
// image to fit them.
void TBitmap::Draw(TCanvas& Canvas, const TRect& Rect)
{
    if (image_.isNull())
        return;
    Canvas.Painter().drawImage(
        QRect(Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top), image_);
}

void TBitmap::LoadFromStream(TStream& Stream)
{
    SetImage(ReadBmp(Stream));
    Changed(this);
}

void TBitmap::SaveToStream(TStream& Stream)
{
    if (!image_.isNull())
        WriteBmp(Stream, image_);
}

// The palette is copied because SetPalette takes ownership and the caller keeps its own handle. It
// matters only to an 8-bit image, where it replaces the colours that came with the pixels.
void TBitmap::LoadFromClipboardFormat(TClipboardFormat Format, THandle Data, HPALETTE Palette)
{
    if (Format != CF_BITMAP || !Data)
        throw EInvalidGraphic("Unsupported clipboard format");
    SetImage(*Data);
    if (Palette && image_.format() == QImage::Format_Indexed8)
        SetPalette(CopyPalette(Palette));
    Changed(this);
}

// Data is never null here; an empty bitmap yields a handle to a null QImage. The caller owns the
// palette copy and must release it.
void TBitmap::SaveToClipboardFormat(TClipboardFormat& Format, THandle& Data, HPALETTE& Palette)
{
    Format = CF_BITMAP;
    Data = std::make_shared<const QImage>(image_);
    Palette = CopyPalette(palette_.Get());
}

// Leaves the notification to the caller. A null image clears the size but keeps the format. The
// old palette is dropped first, because the sync makes a new one only for indexed images.
void TBitmap::SetImage(const QImage& image)
{
    image_ = image;
    width_ = image.isNull() ? 0 : image.width();
    height_ = image.isNull() ? 0 : image.height();
    format_ = image.isNull() ? format_ : FormatOf(image);
    palette_.Reset();
    SyncPaletteFromImage();
}

void TBitmap::SyncPaletteFromImage()
{
    if (image_.format() == QImage::Format_Indexed8 || image_.format() == QImage::Format_Mono)
        palette_.Reset(PaletteOf(image_.colorTable()));
}

// --- TPicture -------------------------------------------------------------------------------

namespace {

// A function-local static is built on the first call, so formats can be registered while other
// static objects are still being initialised.
std::vector<TPicture::FileFormat>& Registry()
{
    static std::vector<TPicture::FileFormat> formats;
    return formats;
}

std::string Lower(std::string s)
{
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string ExtensionOf(const std::string& fileName)
{
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension, while
    // "x/photo.BMP" gives "BMP".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return fileName.substr(dot + 1);
}

// Matches the exact class, so a class derived from TBitmap must be registered too; otherwise
// copying it raises EInvalidGraphic rather than cutting it down to a plain bitmap.
std::unique_ptr<TGraphic> NewGraphicLike(TGraphic* graphic)
{
    if (dynamic_cast<TBitmap*>(graphic) && typeid(*graphic) == typeid(TBitmap))
        return std::make_unique<TBitmap>();
    for (const auto& f : Registry())
        if (f.graphicClass.type == std::type_index(typeid(*graphic)))
            return f.graphicClass.create();
    throw EInvalidGraphic(std::string("Unknown picture format ") + graphic->ClassName());
}

}  // namespace

TPicture::~TPicture()
{
    // The graphic's listener captures this picture, so it is unhooked before the members are
    // destroyed.
    if (graphic_)
        graphic_->OnChange = nullptr;
}

// Takes ownership and destroys the previous graphic, so pointers from Graphic() or Bitmap() become
// invalid. Any listener already on the new graphic is replaced by the one that forwards to the
// picture.
void TPicture::Adopt(std::unique_ptr<TGraphic> graphic)
{
    graphic_ = std::move(graphic);
    if (graphic_)
        graphic_->OnChange = [this](TObject* sender) { Changed(sender); };
    Changed(this);
}

void TPicture::SetGraphic(TGraphic* Value)
{
    if (!Value) {
        Adopt(nullptr);
        return;
    }
    // The copy is finished before the old graphic is released. This keeps the picture intact if
    // copying throws, and lets Value be the graphic the picture already holds. The listener is
    // attached later, so the picture reports one change.
    auto copy = NewGraphicLike(Value);
    copy->Assign(Value);
    Adopt(std::move(copy));
}

TBitmap* TPicture::Bitmap()
{
    if (!dynamic_cast<TBitmap*>(graphic_.get()))
        Adopt(std::make_unique<TBitmap>());
    return static_cast<TBitmap*>(graphic_.get());
}

void TPicture::LoadFromFile(const std::string& FileName)
{
    const std::string ext = Lower(ExtensionOf(FileName));
    std::unique_ptr<TGraphic> graphic;
    // The bitmap extension is built in and tested before the registry, so an entry registered for
    // it is not consulted here. Among registered formats the first match wins.
    if (ext == "bmp") {
        graphic = std::make_unique<TBitmap>();
    } else {
        for (const auto& f : Registry())
            if (f.extension == ext) {
                graphic = f.graphicClass.create();
                break;
            }
    }
    if (!graphic)
        throw EInvalidGraphic("Unknown picture file extension (." + ext + ")");
    graphic->LoadFromFile(FileName);
    Adopt(std::move(graphic));
}

// Without a graphic nothing happens, and no file is created.
void TPicture::SaveToFile(const std::string& FileName)
{
    if (graphic_)
        graphic_->SaveToFile(FileName);
}

void TPicture::Assign(TPersistent* Source)
{
    if (!Source)
        SetGraphic(nullptr);
    else if (auto* picture = dynamic_cast<TPicture*>(Source))
        SetGraphic(picture->Graphic());
    else if (auto* graphic = dynamic_cast<TGraphic*>(Source))
        SetGraphic(graphic);
    else
        TPersistent::Assign(Source);
}

int32_t TPicture::Width() const { return graphic_ ? graphic_->GetWidth() : 0; }

int32_t TPicture::Height() const { return graphic_ ? graphic_->GetHeight() : 0; }

// Listeners of the picture receive the picture as sender, not the graphic that changed.
void TPicture::Changed(TObject*)
{
    if (OnChange)
        OnChange(this);
}

// Entries are appended without a check for duplicates; a later entry for the same extension takes
// effect once the earlier one is removed.
void TPicture::RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                  const TGraphicClass& GraphicClass)
{
    Registry().push_back({Lower(Extension), Description, GraphicClass});
}

// Removes each entry of the class, since one class may serve several extensions.
void TPicture::UnregisterGraphicClass(std::type_index GraphicClass)
{
    auto& r = Registry();
    r.erase(
        std::remove_if(r.begin(), r.end(),
                       [&](const FileFormat& f) { return f.graphicClass.type == GraphicClass; }),
        r.end());
}

std::vector<TPicture::FileFormat> TPicture::RegisteredFormats() { return Registry(); }

// --- TCanvas, TClipboard --------------------------------------------------------------------

void TCanvas::Draw(int32_t X, int32_t Y, TGraphic* Graphic)
{
    // The graphic is drawn at its own size: a 5 by 3 graphic at (10, 20) fills {10, 20, 15, 23}.
    if (Graphic && !Graphic->GetEmpty())
        Graphic->Draw(*this, {X, Y, X + Graphic->GetWidth(), Y + Graphic->GetHeight()});
}

void TCanvas::StretchDraw(const TRect& Rect, TGraphic* Graphic)
{
    if (Graphic)
        Graphic->Draw(*this, Rect);
}

// Source must not be null. Without a running Qt application the graphic is still rendered to a
// handle, but nothing reaches the clipboard.
void TClipboard::Assign(TGraphic* Source)
{
    TClipboardFormat format = 0;
    THandle data;
    HPALETTE palette = nullptr;
    Source->SaveToClipboardFormat(format, data, palette);
    TPaletteHandle owned(palette);  // the clipboard takes the pixels only
    if (data && qGuiApp)
        QGuiApplication::clipboard()->setImage(*data);
}

bool TClipboard::HasFormat(TClipboardFormat Format) const
{
    if (Format != CF_BITMAP || !qGuiApp)
        return false;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasImage();
}

// HasFormat also establishes that the application exists, which the clipboard access below relies
// on. Qt takes the limit in megabytes, hence the shift by 20, and applies it to image readers in
// the whole process.
THandle TClipboard::GetAsHandle(TClipboardFormat Format) const
{
    if (!HasFormat(Format))
        return nullptr;
    // Pasted pictures come through Qt's readers, whose default limit (128 MB) is below ours.
    QImageReader::setAllocationLimit(int(MaxBitmapBytes >> 20));
    QImage image = QGuiApplication::clipboard()->image();
    if (image.isNull())
        return nullptr;
    return std::make_shared<const QImage>(std::move(image));
}

TClipboard& Clipboard()
{
    static TClipboard clipboard;
    return clipboard;
}
