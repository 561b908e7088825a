// A source picture as every surface reads it (the window's Open, --analyse, --compress): a name
// ending in ".bmp" (any case) is a Windows bitmap; other files are recognised by their content as
// PNG, TIFF or WebP (Qt's readers), and anything else is JPEG data, as it always was. Standard
// input ("-") is recognised by content alone. A JPEG source keeps its metadata segments, which a
// picture saved from it carries on; a source of another format has the same said for it in JPEG
// segments (its EXIF or orientation, its ICC profile).
//
// A source is decoded as it looks: a grey JPEG with all its 256 levels, a CMYK or YCCK one turned
// into sRGB through its ICC profile (or the standard CMYK profile) with LittleCMS. An RGB source
// in another profile keeps its values, and its picture carries the profile (TagColours).
#pragma once

#include "colour/colour.h"
#include "jpeg/jpeg.h"
#include "jpeg/markers.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TBitmap;
class TMemoryStream;
class TPicture;

enum class TSourceKind { Jpeg, Bitmap, Png, Tiff, Webp };

// A source file's bytes and what its header says, before anything is decoded.
struct TSourceFile {
    std::string Name;  // as given; "-" for standard input
    TSourceKind Kind = TSourceKind::Jpeg;
    std::shared_ptr<TMemoryStream> Bytes;
    int32_t Width = 0;  // from the header; 0 when the header gives none
    int32_t Height = 0;
    int64_t Pixels() const { return int64_t(Width) * int64_t(Height); }
};

struct TSourcePicture {
    std::unique_ptr<TBitmap> Picture;
    TSourceKind Kind = TSourceKind::Jpeg;
    int64_t FileBytes = 0;
    // A JPEG source's APPn and COM segments (jpeg/markers.h) but a CMYK profile, which no longer
    // fits the converted picture; for a PNG, TIFF or WebP its EXIF (or orientation) and ICC
    // profile as JPEG segments; none for a Windows bitmap.
    std::shared_ptr<const TJPEGMarkers> Markers;
    // The picture has grey levels only (a one-component JPEG, a grey PNG or TIFF): it is written
    // as a grey JPEG.
    bool Grey = false;
    // The ICC profile the picture's colours are in; empty for none (sRGB is assumed).
    TICCProfile Profile;
    // Which way up the stored pixels are shown (EXIF's numbers, 1 to 8); 0: nothing said.
    int Orientation = 0;
    // The resolution of a JPEG source (its JFIF header's, else its EXIF's); none when unknown.
    std::optional<TJPEGDensity> Density;
    // What reading changed, in words ("alpha flattened on white", ...); empty for most files.
    std::vector<std::string> Notes;
    // A JPEG source's first codec warning (truncated data, corrupt entropy data); empty for none.
    std::string Warning;
    // The quality a JPEG source's tables were scaled for (jpeg/tablequality.h), 0 when they are
    // not the scaled standard ones, for other kinds, and when the picture was decoded scaled.
    int TableQuality = 0;
};

// The largest source file taken whole (2 GiB less a byte: the JPEG class's byte count is 32-bit).
inline constexpr int64_t MaxSourceFileBytes = int64_t(INT32_MAX);

// Reads the file ("-": standard input to its end) and its header. Raises "Cannot open file %s"
// (EFOpenError) for a file that can't be opened, EReadError for one that can't be read or is
// larger than MaxSourceFileBytes, and the format's own error for a header it rejects.
TSourceFile ReadSourceFile(const std::string& FileName);
// Decodes it at full size (ScaleStep applies to JPEG sources only, as the window's Scale).
TSourcePicture DecodeSourceFile(const TSourceFile& File, uint8_t ScaleStep = 0);
// Both.
TSourcePicture LoadSourceWithMetadata(const std::string& FileName, uint8_t ScaleStep = 0);

// For the window's Open: when the file is PNG, TIFF or WebP by its content, reads it into the
// bitmap (replaced only when the read succeeds) with the notes of what reading changed, and
// returns true; false for any other file, which is left to the bitmap and JPEG readers.
// Facts, when given, receives the file's orientation, profile, markers and greyness (no Picture).
bool LoadOtherFormat(const std::string& FileName, TBitmap& Into,
                     std::vector<std::string>* Notes = nullptr, TSourcePicture* Facts = nullptr);

// Sets the colour space of the picture's image (QImage::colorSpace) to the profile its colours are
// in, where that is an RGB profile that does not show as sRGB (ShowsAsSrgb); else the image gets
// none. The analysis measures a picture through the colour space its image carries (in linear
// light, for butteraugli), and an sRGB one as it always did, with no conversion. Every source
// decoded here is so tagged; the window tags the picture it shows for a JPEG source.
void TagColours(TBitmap& Picture, const TICCProfile& Profile);

// How much of a source's metadata a new file made from it carries: everything, only what makes it
// look the same (its ICC profile and its orientation, as a minimal EXIF), or nothing.
enum class TKeepMetadata { All, Look, None };

// The segments a JPEG made from the source carries, fitted to the file: with a grey file an RGB
// profile becomes a grey one with its tone curve (or is left out), with a colour file a grey
// profile is left out; each change is said in Notes. Null when there is nothing to write.
std::shared_ptr<const TJPEGMarkers> OutputMarkers(const TSourcePicture& Source, bool GreyOutput,
                                                  TKeepMetadata Keep,
                                                  std::vector<std::string>* Notes);

// The file name patterns ("*.png") of every picture these readers open: JPEG and Windows bitmaps
// (the program's own readers, and any extension the picture registry adds) and those of PNG, TIFF
// and WebP that Qt's image readers here offer (TIFF and WebP need Qt's image-format plug-ins).
std::vector<std::string> ReadablePatterns();

// "JPEG", "Windows bitmap", "PNG", "TIFF", "WebP".
const char* SourceKindName(TSourceKind Kind);

// The window's Open and Scale and --analyse read by name only, as they always have: a name that
// IsBitmapFileName calls a bitmap through the picture's own formats, any other as JPEG data
// decoded at the scale step (0 for full size) into the picture's bitmap, in the depth given or
// else the images' default (JPEGDefaults). Returns a JPEG source's APPn and COM segments (none for
// a bitmap). Raises the reader's exception when the file cannot be read; the picture is then as
// it was.
std::shared_ptr<const TJPEGMarkers>
LoadSourcePicture(TPicture& Picture, const std::string& FileName, uint8_t ScaleStep,
                  std::optional<TJPEGPixelFormat> Depth = std::nullopt);
// The file so read at full size and 24 bits as a bitmap of its own, as the analysis takes it.
std::unique_ptr<TBitmap> LoadSourceBitmap(const std::string& FileName);
