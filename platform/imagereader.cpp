#include "platform/imagereader.h"

#include "platform/conversion.h"
#include "platform/exceptions.h"
#include "platform/graphics.h"

#include <QColorSpace>
#include <QImageIOHandler>
#include <QImageReader>
#include <QIODevice>

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <dlfcn.h>

namespace {

thread_local TReaderMessages* keeping = nullptr;
QtMessageHandler previousHandler = nullptr;

// libtiff prints its warnings and errors itself unless given handlers, which Qt's plug-in does
// not give it; ours keep them like Qt's messages, and pass them on to libtiff's own otherwise.
TIFFErrorHandler previousTiffWarning = nullptr, previousTiffError = nullptr;

void KeepTiffMessage(TIFFErrorHandler previous, const char* module, const char* format,
                     va_list arguments)
{
    if (!keeping) {
        if (previous)
            previous(module, format, arguments);
        return;
    }
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    keeping->Keep(module && *module ? std::string(module) + ": " + text : std::string(text));
}

void KeepTiffWarning(const char* module, const char* format, va_list arguments)
{
    KeepTiffMessage(previousTiffWarning, module, format, arguments);
}

void KeepTiffError(const char* module, const char* format, va_list arguments)
{
    KeepTiffMessage(previousTiffError, module, format, arguments);
}

// libpng's error function where its caller gave none: the message kept like Qt's own (or printed
// as libpng prints it, when no read keeps messages), and the read ended as libpng's default
// ends it, so that the caller's error path runs as before.
[[noreturn]] void KeepPngError(png_structp png, png_const_charp message)
{
    if (keeping)
        keeping->Keep(message ? message : "libpng error");
    else
        std::fprintf(stderr, "libpng error: %s\n", message ? message : "");
    png_longjmp(png, 1);
}

void KeepOrPass(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (keeping && type != QtFatalMsg) {
        keeping->Keep(message.toStdString());
        return;
    }
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

[[noreturn]] void Invalid(TOtherFormat format, const std::string& why)
{
    throw EInvalidGraphic(std::string(OtherFormatName(format)) + " image is not valid: " + why);
}

bool IsDeep(const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_Grayscale16:
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
        return true;
    default:
        return image.depth() > 32;
    }
}

// Qt reads neither a PNG's eXIf chunk nor a WebP's EXIF chunk (its transformation() is the
// identity for both), so these two walk the file's chunks for it. Each chunk's length is checked
// against what the device holds before anything is skipped or read, the EXIF taken only up to
// what one JPEG segment can carry, and the walk ends at the picture's end marker or the file's
// end: a damaged or hostile file gives no EXIF, never a long read.
constexpr qint64 MaxExifBytes = 65533 - 6;

uint32_t BigEndian32(const char* p)
{
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | u[3];
}

uint32_t LittleEndian32(const char* p)
{
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(u[3]) << 24 | uint32_t(u[2]) << 16 | uint32_t(u[1]) << 8 | u[0];
}

QByteArray PngExif(QIODevice& device)
{
    const qint64 size = device.size();
    qint64 at = 8;  // the signature
    char head[8];
    while (at <= size - 12) {
        if (!device.seek(at) || device.read(head, 8) != 8)
            return {};
        const qint64 length = BigEndian32(head);
        if (length > size - at - 12)
            return {};
        if (std::memcmp(head + 4, "eXIf", 4) == 0)
            return length <= MaxExifBytes ? device.read(length) : QByteArray();
        if (std::memcmp(head + 4, "IEND", 4) == 0)
            return {};
        at += 12 + length;
    }
    return {};
}

QByteArray WebpExif(QIODevice& device)
{
    const qint64 size = device.size();
    qint64 at = 12;  // "RIFF", the size, "WEBP"
    char head[8];
    while (at <= size - 8) {
        if (!device.seek(at) || device.read(head, 8) != 8)
            return {};
        const qint64 length = LittleEndian32(head + 4);
        if (length > size - at - 8)
            return {};
        if (std::memcmp(head, "EXIF", 4) == 0)
            return length <= MaxExifBytes ? device.read(length) : QByteArray();
        at += 8 + length + (length & 1);  // chunks are padded to an even length
    }
    return {};
}

// Qt's transformation as the EXIF orientation that gives it.
int OrientationOf(QImageIOHandler::Transformations t)
{
    switch (int(t)) {
    case QImageIOHandler::TransformationNone:
        return 1;
    case QImageIOHandler::TransformationMirror:
        return 2;
    case QImageIOHandler::TransformationRotate180:
        return 3;
    case QImageIOHandler::TransformationFlip:
        return 4;
    case QImageIOHandler::TransformationFlipAndRotate90:
        return 5;
    case QImageIOHandler::TransformationRotate90:
        return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90:
        return 7;
    case QImageIOHandler::TransformationRotate270:
        return 8;
    }
    return 0;
}

// Rows converted a band at a time, so that the 16-bit copy never holds the whole picture; a
// band small enough that the conversion runs on this thread (platform/conversion.h).
constexpr int64_t BandPixels = 65536;

}  // namespace

// Qt's PNG reader (in Qt Gui, not a plug-in) gives libpng a warning function, which reaches Qt's
// message handler, but no error function, so libpng prints "libpng error: ..." on stderr itself
// before Qt's reader fails, and Qt has no setting for it. So the program defines libpng's
// png_set_error_fn: the dynamic linker binds Qt's call to the program's own definition first,
// and this one hands libpng's the same arguments, with KeepPngError where none was given.
// Written by hand because no library offers a way in short of replacing Qt's PNG reader.
extern "C" void png_set_error_fn(png_structrp png, png_voidp errorData, png_error_ptr errorFn,
                                 png_error_ptr warningFn)
{
    using TSetErrorFn = void (*)(png_structrp, png_voidp, png_error_ptr, png_error_ptr);
    static const TSetErrorFn libpngs = [] {
        void* found = dlvsym(RTLD_NEXT, "png_set_error_fn", "PNG16_0");
        return reinterpret_cast<TSetErrorFn>(found ? found : dlsym(RTLD_NEXT, "png_set_error_fn"));
    }();
    libpngs(png, errorData, errorFn ? errorFn : KeepPngError, warningFn);
}

TReaderMessages::TReaderMessages() : outer_(keeping)
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        previousHandler = qInstallMessageHandler(KeepOrPass);
        previousTiffWarning = TIFFSetWarningHandler(KeepTiffWarning);
        previousTiffError = TIFFSetErrorHandler(KeepTiffError);
    });
    keeping = this;
}

TReaderMessages::~TReaderMessages() { keeping = outer_; }

std::string TReaderMessages::First() const { return kept_.empty() ? std::string() : kept_[0]; }

void TReaderMessages::Keep(std::string Message)
{
    // A damaged file can make a library warn for every row: the first few are enough.
    if (kept_.size() < 8)
        kept_.push_back(std::move(Message));
}

const char* OtherFormatName(TOtherFormat Format)
{
    switch (Format) {
    case TOtherFormat::Png:
        return "PNG";
    case TOtherFormat::Tiff:
        return "TIFF";
    case TOtherFormat::Webp:
        return "WebP";
    case TOtherFormat::None:
        break;
    }
    return "picture";
}

TOtherFormat RecognisedOtherFormat(QIODevice& Device)
{
    const TReaderMessages quiet;
    const QByteArray format = QImageReader::imageFormat(&Device);
    if (format == "png")
        return TOtherFormat::Png;
    if (format == "tiff" || format == "tif")
        return TOtherFormat::Tiff;
    if (format == "webp")
        return TOtherFormat::Webp;
    return TOtherFormat::None;
}

TOtherPicture ToPicture24(const QImage& Image)
{
    TOtherPicture out;
    const bool alpha = Image.hasAlphaChannel();
    out.ReducedFrom16Bits = IsDeep(Image);
    if (!alpha && !out.ReducedFrom16Bits) {
        out.Picture = ConvertedOnThisThread(Image, QImage::Format_BGR888);
        if (out.Picture.isNull() && !Image.isNull())
            Errors::RaiseOutOfMemory();
        return out;
    }
    const int width = Image.width(), height = Image.height();
    out.Picture = QImage(width, height, QImage::Format_BGR888);
    if (out.Picture.isNull())
        Errors::RaiseOutOfMemory();
    // A premultiplied colour over white is c + (1 - a) * white; a plain one c * a + (1 - a) *
    // white.
    const bool premultiplied = Image.pixelFormat().premultiplied() == QPixelFormat::Premultiplied;
    const QImage::Format wide =
        premultiplied ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA64;
    constexpr uint64_t full = 65535, denominator = full * full;
    const int bandRows = int(std::max<int64_t>(1, BandPixels / std::max(1, width)));
    for (int top = 0; top < height; top += bandRows) {
        const int rows = std::min(bandRows, height - top);
        const QImage band = ConvertedOnThisThread(Image.copy(0, top, width, rows), wide);
        if (band.isNull())
            Errors::RaiseOutOfMemory();
        for (int y = 0; y < rows; ++y) {
            const auto* in = reinterpret_cast<const uint16_t*>(band.constScanLine(y));
            uint8_t* bgr = out.Picture.scanLine(top + y);
            for (int x = 0; x < width; ++x, in += 4, bgr += 3) {
                const uint64_t a = in[3];
                out.AlphaFlattened |= a != full;
                for (int c = 0; c < 3; ++c) {
                    const uint64_t over = premultiplied ? (uint64_t(in[c]) + full - a) * full
                                                        : uint64_t(in[c]) * a + full * (full - a);
                    bgr[2 - c] = uint8_t((over * 255 + denominator / 2) / denominator);
                }
            }
        }
    }
    return out;
}

TOtherPicture ReadOtherPicture(QIODevice& Device, TOtherFormat Format)
{
    // Qt refuses pictures above its own allocation limit (256 MiB); ours is the picture budget,
    // checked below from the header, with room for a 16-bit picture with alpha.
    static std::once_flag limitSet;
    std::call_once(limitSet, [] {
        const int64_t megabytes = MaxPicturePixels() * 8 / (1024 * 1024) + 1;
        QImageReader::setAllocationLimit(
            int(std::max<int64_t>(megabytes, QImageReader::allocationLimit())));
    });
    const char* formatName = Format == TOtherFormat::Png    ? "png"
                             : Format == TOtherFormat::Tiff ? "tiff"
                                                            : "webp";
    const TReaderMessages library;
    const auto why = [&](const std::string& reason) {
        const std::string words = library.First();
        return words.empty() || words == reason ? reason : reason + " (" + words + ")";
    };
    QImageReader reader(&Device, formatName);
    reader.setAutoTransform(false);  // the pixels as stored, as for every other source
    const QSize size = reader.size();
    if (size.isValid())
        if (const std::string over = SetLimitExcess(size.width(), size.height()); !over.empty())
            Invalid(Format, over);
    if (size.isValid() && int64_t(size.width()) * int64_t(size.height()) > MaxPicturePixels())
        Invalid(Format, std::to_string(size.width()) + " x " + std::to_string(size.height()) +
                            " pixels is more than this machine's limit of " +
                            std::to_string(MaxPicturePixels()));
    const int orientation = OrientationOf(reader.transformation());
    QImage image;
    if (!reader.read(&image) || image.isNull())
        Invalid(Format, why(reader.errorString().toStdString()));
    if (const std::string over = SetLimitExcess(image.width(), image.height()); !over.empty())
        Invalid(Format, over);
    if (int64_t(image.width()) * int64_t(image.height()) > MaxPicturePixels())
        Invalid(Format, "more pixels than this machine's limit");
    TOtherPicture out = ToPicture24(image);
    out.Profile = image.colorSpace().iccProfile();
    switch (image.format()) {
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
        out.Grey = true;
        break;
    case QImage::Format_Indexed8:
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        out.Grey = image.isGrayscale();
        break;
    default:
        break;
    }
    if (Format == TOtherFormat::Tiff) {
        out.Orientation = orientation;
    } else {
        const qint64 position = Device.pos();
        out.Exif = Format == TOtherFormat::Png ? PngExif(Device) : WebpExif(Device);
        Device.seek(position);
    }
    return out;
}
