// Pictures in the formats that photographers' raw developers and editors write besides JPEG:
// PNG (read by Qt Gui itself), TIFF and WebP (Qt's image-format plug-ins), all through Qt's
// QImageReader. What comes out is always a 24-bit picture, since that is what compression reads:
// 16 bits per channel are reduced to 8 with rounding, and an alpha channel is flattened on
// white; both are reported, so that a caller can say so. What makes the picture look right
// elsewhere comes with it: its ICC profile, its orientation and its EXIF, and whether it is grey.
#pragma once

#include <QByteArray>
#include <QImage>

#include <string>

class QIODevice;

enum class TOtherFormat { None, Png, Tiff, Webp };

// The format of the bytes on the device, recognised by content, not by name; None for anything
// else (a JPEG file, a Windows bitmap, a GIF). The device's position does not move.
TOtherFormat RecognisedOtherFormat(QIODevice& Device);
// "PNG", "TIFF" or "WebP".
const char* OtherFormatName(TOtherFormat Format);

struct TOtherPicture {
    QImage Picture;               // Format_BGR888
    bool AlphaFlattened = false;  // some pixel was not opaque; all are now on white
    bool ReducedFrom16Bits = false;
    bool Grey = false;   // the file holds grey levels only
    QByteArray Profile;  // the file's ICC profile; empty for none
    // A TIFF's orientation tag: which way up the stored pixels are shown, as EXIF numbers it (1
    // to 8); 0 when the file says nothing. A PNG or WebP says it in its EXIF.
    int Orientation = 0;
    QByteArray Exif;  // a PNG's eXIf or a WebP's EXIF chunk, a TIFF structure; empty for none
};

// Reads the picture of the given format from the device. The size in the file's header is
// checked against the picture budget (MaxPicturePixels) before anything is decoded. A file the
// reader rejects, or one too large, raises EInvalidGraphic "<format> image is not valid: ..."
// with the reader's own reason.
TOtherPicture ReadOtherPicture(QIODevice& Device, TOtherFormat Format);

// The conversion alone, for any picture Qt holds: 8-bit pictures without alpha as they are,
// others through 16 bits a channel, each colour c with alpha a (both 0..65535) becoming
// round((c * a + 65535 * (65535 - a)) * 255 / 65535^2): the colour over white, rounded once.
TOtherPicture ToPicture24(const QImage& Image);
