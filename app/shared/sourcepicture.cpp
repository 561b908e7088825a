/*
 * Turns a named file or standard input into a decoded bitmap, plus the facts needed to write a
 * JPEG from it. Reading and decoding are two steps over one in-memory stream: ReadSourceFile fills
 * it and settles the kind and size, then DecodeSourceFile picks the decoder from that kind,
 * gathers orientation, profile and markers, and tags the bitmap's colour space. OutputMarkers
 * later fits the gathered segments to a new file. LoadOtherFormat and LoadSourcePicture are
 * separate paths that fill a caller's bitmap or picture straight from a file name.
 */
#include "app/shared/sourcepicture.h"

#include "jpeg/tablequality.h"

#include "app/shared/commandrules.h"
#include "jpeg/exif.h"
#include "jpeg/jpeg.h"
#include "platform/exceptions.h"
#include "platform/graphics.h"
#include "platform/imagereader.h"
#include "platform/streams.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Standard input may be a pipe of unknown length: read in blocks, never past the limit.
void ReadAll(int fd, TMemoryStream& into, const std::string& name)
{
    // One 1 MiB block serves for all reads; a short read from a pipe just adds fewer bytes, and
    // the loop goes on until read gives 0.
    std::vector<uint8_t> block(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        // A signal can interrupt a read before any data arrives; that is no failure, so the read
        // is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EReadError("Cannot read " + name + ": " + std::strerror(errno));
        if (n == 0)
            return;
        // Checked before the block is stored, so the stream never grows beyond the limit: a file
        // of exactly 2147483647 bytes passes, one byte more raises the error.
        if (into.Size() + n > MaxSourceFileBytes)
            throw EReadError(name + " is larger than " + std::to_string(MaxSourceFileBytes) +
                             " bytes");
        into.WriteBuffer(block.data(), n);
    }
}

// A device over the stream's bytes, with no copy.
QByteArray View(TMemoryStream& bytes)
{
    // The array only points at the stream's memory, so the stream must outlive it and must not
    // grow while a device reads through it.
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.Memory()),
                                   qsizetype(bytes.Size()));
}

// The size is tested first, so that an empty or one-byte input is not read past its end.
bool LooksLikeBitmap(TMemoryStream& bytes)
{
    return bytes.Size() >= 2 && bytes.Memory()[0] == 'B' && bytes.Memory()[1] == 'M';
}

// None becomes Jpeg, so input that is recognised as no other format goes to the JPEG decoder,
// which is left to accept or reject it.
TSourceKind KindOf(TOtherFormat format)
{
    switch (format) {
    case TOtherFormat::Png:
        return TSourceKind::Png;
    case TOtherFormat::Tiff:
        return TSourceKind::Tiff;
    case TOtherFormat::Webp:
        return TSourceKind::Webp;
    case TOtherFormat::None:
        break;
    }
    return TSourceKind::Jpeg;
}

TOtherFormat OtherFormatOf(TSourceKind kind)
{
    switch (kind) {
    case TSourceKind::Png:
        return TOtherFormat::Png;
    case TSourceKind::Tiff:
        return TOtherFormat::Tiff;
    case TSourceKind::Webp:
        return TOtherFormat::Webp;
    default:
        return TOtherFormat::None;
    }
}

// The inks of a CMYK or YCCK source turned into sRGB through its own profile, else the standard
// one; the profile is then taken out of the markers, since the picture is no longer CMYK. None
// when no profile can be used: the codec's plain formula then makes the colours, as it did before
// colour management, and the note says so.
std::optional<TCmykRowConverter> CmykConverter(TSourcePicture& source, TJPEGMarkers& markers,
                                               bool inverted)
{
    // Only a profile that is itself CMYK counts as the source's own; an RGB one embedded in a CMYK
    // file is passed over for the standard profile.
    const bool own = ProfileSpace(source.Profile) == TProfileSpace::Cmyk;
    const TICCProfile& profile = own ? source.Profile : StandardCmykProfile();
    std::shared_ptr<const TCmykToSrgb> transform = TCmykToSrgb::Make(profile, inverted);
    SetICCProfile(markers, {});
    // Taken before source.Profile is cleared, since profile may refer to that very object.
    const std::string description = ProfileDescription(profile);
    source.Profile.clear();
    if (!transform) {
        source.Notes.push_back("CMYK converted to RGB by the plain ink formula: no CMYK profile "
                               "could be used");
        return std::nullopt;
    }
    source.Notes.push_back(
        own ? "CMYK converted to sRGB through its own profile" +
                  (description.empty() ? std::string() : " \"" + description + "\"")
            : std::string(
                  "CMYK without a profile converted to sRGB through the standard profile ") +
                  StandardCmykProfileName());
    // The lambda holds its own share of the transform, so the converter stays usable after this
    // function returns.
    return TCmykRowConverter([transform](const uint8_t* cmyk, uint8_t* bgr, int width) {
        transform->Convert(cmyk, bgr, width);
    });
}

// A PNG's, TIFF's or WebP's orientation, EXIF and profile as the JPEG segments that say them.
void TakeOtherMetadata(TSourcePicture& source, const TOtherPicture& read)
{
    TJPEGMarkers markers;
    // The orientation in the EXIF is taken first, as the fallback for the reader's own answer
    // below.
    if (auto exif = ExifMarkerFromTiff(reinterpret_cast<const uint8_t*>(read.Exif.constData()),
                                       size_t(read.Exif.size()))) {
        markers.push_back(std::move(*exif));
        source.Orientation = ExifOrientation(markers);
    }
    // The reader's orientation wins when it gives one: with 6 in the EXIF and 0 here, 6 stays;
    // with 8 here, 8 replaces it.
    if (read.Orientation > 0)
        source.Orientation = read.Orientation;
    // Without an EXIF marker a rotation would be lost on saving, so a minimal one is made; 1 is
    // upright and needs none. This has to come before the profile goes in, whose segments would
    // make the list non-empty.
    if (markers.empty() && source.Orientation > 1)
        markers.push_back(MinimalExifMarker(source.Orientation));
    source.Profile.assign(read.Profile.begin(), read.Profile.end());
    SetICCProfile(markers, source.Profile);
    source.Grey = read.Grey;
    if (!markers.empty())
        source.Markers = std::make_shared<const TJPEGMarkers>(std::move(markers));
}

}  // namespace

void TagColours(TBitmap& Picture, const TICCProfile& Profile)
{
    // A profile that is not RGB, or that shows as sRGB, leads to the default, invalid QColorSpace,
    // and setting that clears a tag the image already had.
    const QColorSpace space =
        ProfileSpace(Profile) == TProfileSpace::Rgb && !ShowsAsSrgb(Profile)
            ? QColorSpace::fromIccProfile(QByteArray(reinterpret_cast<const char*>(Profile.data()),
                                                     qsizetype(Profile.size())))
            : QColorSpace();
    QImage image = Picture.Image();
    const QColorSpace had = image.colorSpace();
    // Equal colour spaces are not enough to stop here: the ICC data must match too, or the image
    // would keep a profile other than the one given.
    if (had == space && had.iccProfile() == space.iccProfile())
        return;
    // The bitmap lets go of the image first, so that the colour space is set on pixels nobody
    // else holds and no copy of them is made.
    Picture.ReleaseImage();
    image.setColorSpace(space);
    Picture.SetImage(image);
}

std::shared_ptr<const TJPEGMarkers> OutputMarkers(const TSourcePicture& Source, bool GreyOutput,
                                                  TKeepMetadata Keep,
                                                  std::vector<std::string>* Notes)
{
    // Notes may be null, so every change is reported through this wrapper.
    auto note = [Notes](const std::string& text) {
        if (Notes)
            Notes->push_back(text);
    };
    // With TKeepMetadata::None this stays empty, and the function ends by returning null.
    TJPEGMarkers markers;
    if (Keep == TKeepMetadata::All && Source.Markers) {
        markers = *Source.Markers;
    } else if (Keep == TKeepMetadata::Look) {
        // The orientation is written as a fresh minimal EXIF, so the rest of the source's EXIF is
        // dropped while a rotated picture still shows the right way up.
        if (Source.Orientation > 1)
            markers.push_back(MinimalExifMarker(Source.Orientation));
        // The profile's segments as they were, byte for byte.
        if (Source.Markers)
            for (const TJPEGMarker& m : *Source.Markers)
                if (IsICCMarker(m))
                    markers.push_back(m);
    }
    // Read back from the segments just chosen, not from Source.Profile, so that the cases below
    // judge what would really be written.
    const TICCProfile profile = ICCProfileOf(markers);
    switch (ProfileSpace(profile)) {
    case TProfileSpace::Rgb:
        if (GreyOutput) {
            // When no grey profile can be made the result is empty, and setting it takes the RGB
            // one out as well.
            const TICCProfile grey = GrayProfileFromRgb(profile);
            SetICCProfile(markers, grey);
            note(grey.empty() ? "the RGB colour profile left out: it does not fit a grey file"
                              : "the RGB colour profile made a grey one with its tone curve");
        }
        break;
    case TProfileSpace::Gray:
        if (!GreyOutput) {
            SetICCProfile(markers, {});
            note("the grey colour profile left out: it does not fit a colour file");
        }
        break;
    // CmykConverter has already removed the profile of a source it converted, so what arrives here
    // is a CMYK profile attached to a picture that was not CMYK.
    case TProfileSpace::Cmyk:
        SetICCProfile(markers, {});
        note("the CMYK colour profile left out: the file is not CMYK");
        break;
    default:
        break;
    }
    if (markers.empty())
        return nullptr;
    return std::make_shared<const TJPEGMarkers>(std::move(markers));
}

const char* SourceKindName(TSourceKind Kind)
{
    switch (Kind) {
    case TSourceKind::Jpeg:
        return "JPEG";
    case TSourceKind::Bitmap:
        return "Windows bitmap";
    case TSourceKind::Png:
        return "PNG";
    case TSourceKind::Tiff:
        return "TIFF";
    case TSourceKind::Webp:
        return "WebP";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new kind lacks its name.
    return "picture";
}

TSourceFile ReadSourceFile(const std::string& FileName)
{
    TSourceFile file;
    file.Name = FileName;
    file.Bytes = std::make_shared<TMemoryStream>();
    if (FileName == "-") {
        ReadAll(STDIN_FILENO, *file.Bytes, "standard input");
    } else {
        // The stream opens the file, but the bytes are read through its handle, so a named file
        // meets the same size limit as standard input.
        TFileStream stream(FileName, fmOpenRead);
        ReadAll(stream.Handle(), *file.Bytes, FileName);
    }
    file.Bytes->SetPosition(0);

    // Standard input has no name to go by, so its first two bytes decide. For a named file the
    // name decides, and a bitmap under another name goes on to the content test below.
    const bool bitmap = FileName == "-" ? LooksLikeBitmap(*file.Bytes) : IsBitmapFileName(FileName);
    // A named local, because QBuffer works on the array it is pointed at; it has to live as long
    // as the device and the reader on it.
    QByteArray view = View(*file.Bytes);
    QBuffer device(&view);
    device.open(QIODevice::ReadOnly);
    if (bitmap) {
        file.Kind = TSourceKind::Bitmap;
    } else {
        file.Kind = KindOf(RecognisedOtherFormat(device));
    }
    if (file.Kind == TSourceKind::Jpeg) {
        // The header alone: the JPEG class reads it on loading and decodes only when asked.
        TJPEGImage header;
        header.LoadFromStream(*file.Bytes);
        file.Width = header.GetWidth();
        file.Height = header.GetHeight();
        file.Bytes->SetPosition(0);
    } else {
        const TReaderMessages quiet;  // a header the probe can't read is refused by the decoding
        // A null format lets Qt pick the reader from the content; for a bitmap the format is named
        // outright.
        QImageReader reader(&device, file.Kind == TSourceKind::Bitmap ? "bmp" : nullptr);
        const QSize size = reader.size();
        // An unreadable header leaves both sizes at 0, and Pixels() then gives 0, which means
        // unknown, not small.
        if (size.isValid()) {
            file.Width = size.width();
            file.Height = size.height();
        }
    }
    return file;
}

TSourcePicture DecodeSourceFile(const TSourceFile& File, uint8_t ScaleStep)
{
    TSourcePicture source;
    source.Kind = File.Kind;
    source.FileBytes = File.Bytes->Size();
    source.Picture = std::make_unique<TBitmap>();
    TMemoryStream& bytes = *File.Bytes;
    // File is const but its stream is shared, and decoding moves the stream's position; two
    // threads must not decode the same File at once.
    bytes.SetPosition(0);
    switch (File.Kind) {
    case TSourceKind::Bitmap:
        source.Picture->LoadFromStream(bytes);
        break;
    case TSourceKind::Jpeg: {
        TJPEGHeaderFacts facts;
        // Works on the memory directly and leaves the stream's position alone, so the JPEG class
        // below still loads from the start.
        TJPEGMarkers markers = ReadJPEGMarkers(bytes.Memory(), size_t(bytes.Size()), &facts);
        source.Grey = facts.Colour == TJPEGColour::Grey;
        source.Density = facts.Density ? facts.Density : ExifDensity(markers);
        source.Orientation = ExifOrientation(markers);
        source.Profile = ICCProfileOf(markers);
        std::optional<TCmykRowConverter> cmyk;
        // Has to run before the markers are moved into source, since it edits them, and before the
        // decoding, which takes the converter.
        if (facts.Colour == TJPEGColour::Cmyk || facts.Colour == TJPEGColour::Ycck)
            cmyk = CmykConverter(source, markers, facts.Adobe);
        TJPEGImage jpeg;
        jpeg.LoadFromStream(bytes);
        if (ScaleStep == 0) {
            // All 256 grey levels, never the display's colour map.
            source.Picture =
                DecodeForMeasuring(jpeg, nullptr, &source.Warning, cmyk ? &*cmyk : nullptr);
            source.TableQuality =
                ScaledTableQuality(bytes.Memory(), size_t(bytes.Size())).value_or(0);
        } else {
            // Scale and depth must be set before Assign, which brings the decoded pixels over; the
            // warning is read after it, once the codec has run.
            jpeg.SetScaleStep(ScaleStep);
            jpeg.SetOutputDepth(od24Bit);
            source.Picture->Assign(&jpeg);
            source.Warning = jpeg.CodecWarning();
        }
        // Set even when the list is empty, unlike in TakeOtherMetadata, so a non-null pointer does
        // not promise a segment; OutputMarkers tests the list itself.
        source.Markers = std::make_shared<const TJPEGMarkers>(std::move(markers));
        break;
    }
    default: {
        QByteArray view = View(bytes);
        QBuffer device(&view);
        device.open(QIODevice::ReadOnly);
        TOtherPicture read = ReadOtherPicture(device, OtherFormatOf(File.Kind));
        if (read.ReducedFrom16Bits)
            source.Notes.push_back("16 bits a channel reduced to 8");
        if (read.AlphaFlattened)
            source.Notes.push_back("alpha flattened on white");
        source.Picture->SetImage(read.Picture);
        TakeOtherMetadata(source, read);
        break;
    }
    }
    // Runs last, when Profile is settled: a converted CMYK source has none by now, so its sRGB
    // picture stays untagged.
    TagColours(*source.Picture, source.Profile);
    bytes.SetPosition(0);
    return source;
}

// The bytes are not handed on, so a caller that will decode the same file at several scale steps
// does better to keep the result of ReadSourceFile.
TSourcePicture LoadSourceWithMetadata(const std::string& FileName, uint8_t ScaleStep)
{
    return DecodeSourceFile(ReadSourceFile(FileName), ScaleStep);
}

std::vector<std::string> ReadablePatterns()
{
    std::vector<std::string> patterns = {"*.jpg", "*.jpeg", "*.jpe", "*.bmp"};
    // A pattern is added only once: a registered extension "JPG" becomes "*.jpg", which is already
    // in the list. The cast to unsigned char keeps tolower's argument in its valid range.
    const auto add = [&patterns](std::string extension) {
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        const std::string pattern = "*." + extension;
        if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end())
            patterns.push_back(pattern);
    };
    for (const TPicture::FileFormat& format : TPicture::RegisteredFormats())
        add(format.extension);
    const QList<QByteArray> offered = QImageReader::supportedImageFormats();
    const struct {
        const char* reader;
        std::vector<const char*> extensions;
    } others[] = {{"png", {"png"}}, {"tiff", {"tif", "tiff"}}, {"webp", {"webp"}}};
    // One Qt reader can stand for several extensions: "tiff" gives both "*.tif" and "*.tiff".
    for (const auto& other : others)
        if (offered.contains(other.reader))
            for (const char* extension : other.extensions)
                add(extension);
    return patterns;
}

bool LoadOtherFormat(const std::string& FileName, TBitmap& Into, std::vector<std::string>* Notes,
                     TSourcePicture* Facts)
{
    QFile file(QString::fromLocal8Bit(FileName.c_str()));
    if (!file.open(QIODevice::ReadOnly))
        return false;  // the JPEG reader says why, as it always did
    const TOtherFormat format = RecognisedOtherFormat(file);
    if (format == TOtherFormat::None)
        return false;
    // Read into a local first, so that an exception from here leaves Into, Facts and Notes as they
    // were.
    const TOtherPicture read = ReadOtherPicture(file, format);
    Into.SetImage(read.Picture);
    TagColours(Into, TICCProfile(read.Profile.begin(), read.Profile.end()));
    // Facts should come in freshly made: Markers and Orientation are written only when the file
    // gives them, so older values would stay.
    if (Facts) {
        Facts->Kind = KindOf(format);
        TakeOtherMetadata(*Facts, read);
    }
    if (Notes) {
        // The list is replaced here, whereas OutputMarkers adds to the one it is given.
        Notes->clear();
        if (read.ReducedFrom16Bits)
            Notes->push_back("16 bits a channel reduced to 8");
        if (read.AlphaFlattened)
            Notes->push_back("alpha flattened on white");
    }
    return true;
}

std::shared_ptr<const TJPEGMarkers> LoadSourcePicture(TPicture& Picture,
                                                      const std::string& FileName,
                                                      uint8_t ScaleStep,
                                                      std::optional<TJPEGPixelFormat> Depth)
{
    if (IsBitmapFileName(FileName)) {
        Picture.LoadFromFile(FileName);
        return nullptr;
    }
    auto jpeg = std::make_unique<TJPEGImage>();
    jpeg->SetScaleStep(ScaleStep);
    if (Depth)
        jpeg->SetOutputDepth(*Depth);
    jpeg->LoadFromFile(FileName);
    // These are the compressed bytes the JPEG object has already loaded, so the file is not read a
    // second time for its markers.
    TMemoryStream& bytes = *jpeg->Shared()->Data;
    // Parsed before the picture is assigned, so that an error here leaves Picture unchanged.
    auto markers =
        std::make_shared<const TJPEGMarkers>(ReadJPEGMarkers(bytes.Memory(), size_t(bytes.Size())));
    Picture.Bitmap()->Assign(jpeg.get());
    return markers;
}

std::unique_ptr<TBitmap> LoadSourceBitmap(const std::string& FileName)
{
    TPicture picture;
    LoadSourcePicture(picture, FileName, 0, od24Bit);
    auto source = std::make_unique<TBitmap>();
    // Shares the pixels with the picture's bitmap, which goes with the picture.
    source->Assign(picture.Bitmap());
    return source;
}
