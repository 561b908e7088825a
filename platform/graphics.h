// The graphics side of the platform layer: persistent objects with assignment, the graphic base
// class with its change and progress notifications, reference-counted shared images, a bitmap
// over QImage, a picture container with a registry of formats by file extension, and a canvas.
#pragma once

#include "platform/exceptions.h"  // what its operations raise
#include "platform/palette.h"
#include "platform/picturelimits.h"  // what a bitmap may allocate
#include "platform/streams.h"

#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

class QPainter;
class TCanvas;
enum class TPixelFill;  // platform/pixelstore.h
class TFiler;

class TObject {
public:
    virtual ~TObject() = default;
    virtual const char* ClassName() const { return "TObject"; }
};

class TPersistent : public TObject {
public:
    const char* ClassName() const override { return "TPersistent"; }
    // Takes Source's content. The default asks Source to assign itself to this object and
    // fails with EConvertError "Cannot assign a %s to a %s" (Source's class or "nil", ours).
    virtual void Assign(TPersistent* Source);
    // Declares the properties stored in form or picture data.
    virtual void DefineProperties(TFiler& Filer);

protected:
    friend class TPersistentAccess;
    // Puts this object's content into Dest; the default fails with "Cannot assign a <this> to a
    // <Dest>".
    virtual void AssignTo(TPersistent* Dest);
    [[noreturn]] void AssignError(TPersistent* Source);
};

// Reaches AssignTo from outside a class hierarchy (Assign implementations call it on the source).
class TPersistentAccess {
public:
    static void AssignTo(TPersistent* source, TPersistent* dest) { source->AssignTo(dest); }
};

// Declares a binary property for storing in form or picture data. Writing calls WriteData when
// the property has data; reading calls ReadData. A filer may carry the inherited value.
class TFiler {
public:
    using StreamProc = std::function<void(TStream&)>;
    virtual ~TFiler() = default;
    virtual void DefineBinaryProperty(const std::string& Name, StreamProc ReadData,
                                      StreamProc WriteData, bool HasData) = 0;
    TPersistent* Ancestor = nullptr;
};

struct TRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    friend bool operator==(const TRect&, const TRect&) = default;
};

enum class TProgressStage : uint8_t { psStarting = 0, psRunning = 1, psEnding = 2 };

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TProgressEvent =
    std::function<void(TObject* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow,
                       const TRect& R, const std::string& Msg)>;

// Clipboard data exchanged through the clipboard format pair.
using TClipboardFormat = uint16_t;
inline constexpr TClipboardFormat CF_BITMAP = 2;
using THandle = std::shared_ptr<const QImage>;

class TGraphic : public TPersistent {
public:
    const char* ClassName() const override { return "TGraphic"; }

    virtual bool GetEmpty() = 0;
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    virtual void SetWidth(int32_t Value) = 0;
    virtual void SetHeight(int32_t Value) = 0;
    virtual HPALETTE GetPalette() { return nullptr; }
    virtual void SetPalette(HPALETTE) {}
    virtual bool GetTransparent() { return transparent_; }
    virtual void SetTransparent(bool Value);
    virtual bool Equals(TGraphic* Graphic);

    virtual void Draw(TCanvas& Canvas, const TRect& Rect) = 0;

    virtual void LoadFromFile(const std::string& FileName);
    virtual void SaveToFile(const std::string& FileName);
    virtual void LoadFromStream(TStream& Stream) = 0;
    virtual void SaveToStream(TStream& Stream) = 0;
    virtual void LoadFromClipboardFormat(TClipboardFormat Format, THandle Data,
                                         HPALETTE Palette) = 0;
    virtual void SaveToClipboardFormat(TClipboardFormat& Format, THandle& Data,
                                       HPALETTE& Palette) = 0;

    // The stored property "Data", on ReadData and WriteData.
    void DefineProperties(TFiler& Filer) override;
    virtual void ReadData(TStream& Stream);
    virtual void WriteData(TStream& Stream);

    bool Modified() const { return modified_; }
    void SetModified(bool Value);
    bool PaletteModified() const { return paletteModified_; }
    void SetPaletteModified(bool Value) { paletteModified_ = Value; }

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

    // Sets the modified flag and calls the change listener with Sender.
    virtual void Changed(TObject* Sender);
    // Passes the six values to OnProgress when it is set; nothing else.
    virtual void Progress(TObject* Sender, TProgressStage Stage, uint8_t PercentDone,
                          bool RedrawNow, const TRect& R, const std::string& Msg);

private:
    bool modified_ = false;
    bool paletteModified_ = false;
    bool transparent_ = false;
};

// A record shared between graphics by a plain reference count; frees itself at zero.
class TSharedImage {
public:
    virtual ~TSharedImage() = default;
    void Reference() { ++refCount_; }
    void Release()
    {
        if (--refCount_ == 0) {
            FreeHandle();
            delete this;
        }
    }
    int32_t RefCount() const { return refCount_; }

protected:
    virtual void FreeHandle() = 0;

private:
    int32_t refCount_ = 0;
};

enum class TPixelFormat {
    pfDevice,
    pf1bit,
    pf4bit,
    pf8bit,
    pf15bit,
    pf16bit,
    pf24bit,
    pf32bit,
    pfCustom
};

// A bitmap over QImage. 24 bits is QImage::Format_BGR888 (blue, green, red bytes, rows 4-byte
// aligned); 8 bits is Format_Indexed8 plus the bitmap's own palette handle, kept in step with the
// colour table. Assignment shares pixels (QImage's implicit sharing); writing through ScanLine
// detaches. Row 0 is the top row.
class TBitmap : public TGraphic {
public:
    TBitmap() = default;
    ~TBitmap() override;
    // A copy would need a palette of its own and a listener of its own; Assign is the copy.
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;
    const char* ClassName() const override { return "TBitmap"; }

    void Assign(TPersistent* Source) override;
    // The same for a bitmap that is only read: its pixels shared, a copy of its palette.
    void Assign(const TBitmap& Source);

    bool GetEmpty() override { return width_ == 0 || height_ == 0; }
    int32_t GetWidth() override { return width_; }
    int32_t GetHeight() override { return height_; }
    // The same through a const bitmap (a bitmap's size is plain state, unlike a JPEG image's).
    bool GetEmpty() const { return width_ == 0 || height_ == 0; }
    int32_t GetWidth() const { return width_; }
    int32_t GetHeight() const { return height_; }
    // Resizing keeps the pixel format; the picture is kept where it overlaps, new pixels are 0.
    void SetWidth(int32_t Value) override;
    void SetHeight(int32_t Value) override;
    void SetSize(int32_t Width, int32_t Height);
    // As SetSize, for a caller that writes every pixel of every row before anything reads them:
    // nothing of the old picture is kept and the new pixels start undefined, so storage that an
    // earlier picture used need not be cleared first (the bytes after each row's pixels are 0).
    void SetSizeForOverwrite(int32_t Width, int32_t Height);

    TPixelFormat PixelFormat() const;
    // Changes the format; existing pixels are converted (pf8bit uses the bitmap's palette when
    // it has one, else a halftone palette). Only pf1bit, pf8bit, pf24bit and pf32bit are made.
    void SetPixelFormat(TPixelFormat Value);

    // The bitmap's own palette (owned by the bitmap). SetPalette takes ownership of Value,
    // deletes the old handle and, for an 8-bit bitmap, makes Value's entries the colour table.
    HPALETTE GetPalette() override { return palette_.Get(); }
    void SetPalette(HPALETTE Value) override;

    // Drops the image data: no pixels and no size; the pixel format and the palette are kept.
    void ReleaseImage();

    // Row addresses, row 0 the top row. ScanLine detaches shared pixels; ConstScanLine never does.
    uint8_t* ScanLine(int32_t Row);
    const uint8_t* ConstScanLine(int32_t Row) const;

    void Draw(TCanvas& Canvas, const TRect& Rect) override;

    // Windows bitmap files. Loading replaces the picture only when the whole file is valid;
    // otherwise EInvalidGraphic "Bitmap image is not valid" and the bitmap is unchanged.
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromClipboardFormat(TClipboardFormat Format, THandle Data, HPALETTE Palette) override;
    void SaveToClipboardFormat(TClipboardFormat& Format, THandle& Data, HPALETTE& Palette) override;

    const QImage& Image() const { return image_; }
    // Replaces the picture (pixels shared); an 8-bit picture gets a palette from its colour table.
    void SetImage(const QImage& image);

private:
    void SyncPaletteFromImage();
    void Resize(int32_t Width, int32_t Height, TPixelFill fill);
    QImage::Format QtFormat() const;
    QImage image_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    TPixelFormat format_ = TPixelFormat::pfDevice;
    TPaletteHandle palette_;
};

// A registered picture format: a class identity, its factory, and the file extension it serves.
struct TGraphicClass {
    std::type_index type;
    const char* className;
    std::function<std::unique_ptr<TGraphic>()> create;
};

template <class T>
TGraphicClass GraphicClassOf()
{
    return {std::type_index(typeid(T)), T().ClassName(), [] { return std::make_unique<T>(); }};
}

// Holds one graphic of any registered class. Loading a file picks the class by the file's
// extension; a new graphic replaces the old one only when it loads.
class TPicture : public TPersistent {
public:
    TPicture() = default;
    ~TPicture() override;
    const char* ClassName() const override { return "TPicture"; }

    TGraphic* Graphic() const { return graphic_.get(); }
    // Takes a copy of Value (a new graphic of Value's class, assigned from it); none clears.
    void SetGraphic(TGraphic* Value);
    // The picture as a bitmap; any other graphic, or none, is first replaced by an empty bitmap.
    TBitmap* Bitmap();

    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName);
    void Assign(TPersistent* Source) override;

    int32_t Width() const;
    int32_t Height() const;

    TNotifyEvent OnChange;

    // The registry of formats by extension, without the dot, compared without case.
    static void RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                   const TGraphicClass& GraphicClass);
    static void UnregisterGraphicClass(std::type_index GraphicClass);
    struct FileFormat {
        std::string extension;
        std::string description;
        TGraphicClass graphicClass;
    };
    static std::vector<FileFormat> RegisteredFormats();

private:
    void Changed(TObject* Sender);
    void Adopt(std::unique_ptr<TGraphic> graphic);
    std::unique_ptr<TGraphic> graphic_;
};

// Drawing surface over a QPainter (not owned).
class TCanvas {
public:
    explicit TCanvas(QPainter& painter) : painter_(painter) {}
    void Draw(int32_t X, int32_t Y, TGraphic* Graphic);
    void StretchDraw(const TRect& Rect, TGraphic* Graphic);
    QPainter& Painter() { return painter_; }

private:
    QPainter& painter_;
};

// The system clipboard, through Qt.
class TClipboard {
public:
    void Assign(TGraphic* Source);  // SaveToClipboardFormat, then the picture goes to the clipboard
    bool HasFormat(TClipboardFormat Format) const;
    THandle GetAsHandle(TClipboardFormat Format) const;
};
TClipboard& Clipboard();
