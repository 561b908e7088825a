#include "platform/conversion.h"

#include <QColorSpace>

#include <algorithm>
#include <cstring>

namespace {

// Qt 6 cuts a conversion into one segment per 65,536 pixels, and converts a picture of one
// segment on the calling thread; a band of at most this many pixels is one segment.
constexpr qsizetype OneSegmentPixels = qsizetype(1) << 16;

bool ChoosesColours(QImage::Format format)
{
    return format == QImage::Format_Indexed8 || format == QImage::Format_Mono ||
           format == QImage::Format_MonoLSB;
}

}  // namespace

QImage ConvertedOnThisThread(const QImage& Image, QImage::Format Format,
                             Qt::ImageConversionFlags Flags)
{
    if (Image.isNull() || Image.format() == Format)
        return Image;
    const int width = Image.width(), height = Image.height();
    if (ChoosesColours(Format) || qsizetype(width) * height <= OneSegmentPixels)
        return Image.convertToFormat(Format, Flags);

    QImage out(width, height, Format);
    if (out.isNull())
        return out;
    out.setColorSpace(Image.colorSpace());
    out.setDotsPerMeterX(Image.dotsPerMeterX());
    out.setDotsPerMeterY(Image.dotsPerMeterY());
    out.setOffset(Image.offset());
    out.setDevicePixelRatio(Image.devicePixelRatio());
    for (const QString& key : Image.textKeys())
        out.setText(key, Image.text(key));

    // A band is a view of the source's own rows (no copy); a picture wider than a segment is
    // still one segment a row, as Qt never cuts a segment smaller than a row.
    const int rows = int(std::max<qsizetype>(1, OneSegmentPixels / width));
    const QList<QRgb> table = Image.colorTable();
    const size_t rowBytes =
        std::min<size_t>(size_t(out.bytesPerLine()), (size_t(width) * size_t(out.depth()) + 7) / 8);
    for (int top = 0; top < height; top += rows) {
        const int n = std::min(rows, height - top);
        QImage band(Image.constScanLine(top), width, n, Image.bytesPerLine(), Image.format());
        if (!table.isEmpty())
            band.setColorTable(table);
        const QImage converted = band.convertToFormat(Format, Flags);
        if (converted.isNull())
            return QImage();
        for (int y = 0; y < n; ++y)
            std::memcpy(out.scanLine(top + y), converted.constScanLine(y), rowBytes);
    }
    return out;
}
