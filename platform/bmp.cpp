#include "platform/bmp.h"

#include "platform/exceptions.h"

#include <QBuffer>
#include <QImageReader>
#include <vector>

// Provisional: reads through Qt's reader. To be replaced by a reader of our own.
QImage ReadBmp(TStream& stream)
{
    const int64_t size = stream.Size() - stream.Position();
    if (size <= 0)
        Errors::RaiseInvalidBitmap();
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    stream.ReadBuffer(bytes.data(), size);
    QImage image;
    if (!image.loadFromData(bytes, "BMP"))
        Errors::RaiseInvalidBitmap();
    if (image.format() != QImage::Format_Indexed8 && image.depth() == 24)
        image = image.convertToFormat(QImage::Format_BGR888);
    return image;
}

void WriteBmp(TStream& stream, const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    stream.WriteBuffer(bytes.constData(), bytes.size());
}
