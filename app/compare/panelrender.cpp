#include "app/compare/panelrender.h"

#include "app/shared/heatmap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

// Picture columns (or rows) under each panel column: one list per sample of the footprint,
// -1 outside the picture.
std::vector<std::vector<int>> SampleIndices(int panelLength, int pictureLength, int offset,
                                            double scale, int samples)
{
    std::vector<std::vector<int>> lists(size_t(samples),
                                        std::vector<int>(size_t(std::max(panelLength, 0))));
    for (int s = 0; s < samples; ++s)
        for (int p = 0; p < panelLength; ++p) {
            const double at = (offset + p + (s + 0.5) / samples) / scale;
            const int i = int(std::floor(at));
            lists[size_t(s)][size_t(p)] = i >= 0 && i < pictureLength ? i : -1;
        }
    return lists;
}

// Samples per axis: one at and above 100 %, up to three below it.
int SamplesFor(double scale) { return scale >= 1.0 ? 1 : std::min(3, int(std::ceil(1.0 / scale))); }

// Reads one pixel of a row, for the formats the bitmaps hold, and any other by Qt's own lookup.
class TRowReader {
public:
    explicit TRowReader(const QImage& image)
        : image_(image), format_(image.format()), table_(image.colorTable())
    {}
    QRgb At(const uchar* row, int y, int x) const
    {
        switch (format_) {
        case QImage::Format_BGR888: {
            const uchar* p = row + 3 * x;
            return qRgb(p[2], p[1], p[0]);
        }
        case QImage::Format_RGB888: {
            const uchar* p = row + 3 * x;
            return qRgb(p[0], p[1], p[2]);
        }
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
            return reinterpret_cast<const QRgb*>(row)[x] | 0xff000000u;
        case QImage::Format_Grayscale8:
            return qRgb(row[x], row[x], row[x]);
        case QImage::Format_Indexed8:
            return row[x] < table_.size() ? table_[row[x]] | 0xff000000u : 0xff000000u;
        default:
            return image_.pixel(x, y) | 0xff000000u;
        }
    }

private:
    const QImage& image_;
    QImage::Format format_;
    QList<QRgb> table_;
};

// Reads count pixels of row y from column x on, as TRowReader reads each of them, with the
// format looked at once per row instead of once per pixel.
void ReadRow(const QImage& image, const QList<QRgb>& table, int y, int x, int count, QRgb* out)
{
    const uchar* row = image.constScanLine(y);
    switch (image.format()) {
    case QImage::Format_BGR888:
        for (const uchar* p = row + 3 * x; count-- > 0; p += 3)
            *out++ = qRgb(p[2], p[1], p[0]);
        return;
    case QImage::Format_RGB888:
        for (const uchar* p = row + 3 * x; count-- > 0; p += 3)
            *out++ = qRgb(p[0], p[1], p[2]);
        return;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        for (const QRgb* p = reinterpret_cast<const QRgb*>(row) + x; count-- > 0;)
            *out++ = *p++ | 0xff000000u;
        return;
    case QImage::Format_Grayscale8:
        for (const uchar* p = row + x; count-- > 0; ++p)
            *out++ = qRgb(*p, *p, *p);
        return;
    case QImage::Format_Indexed8:
        for (const uchar* p = row + x; count-- > 0; ++p)
            *out++ = *p < table.size() ? table[*p] | 0xff000000u : 0xff000000u;
        return;
    default:
        for (int i = 0; i < count; ++i)
            *out++ = image.pixel(x + i, y) | 0xff000000u;
    }
}

// Runs rows(top, bottom) over the rows of part, cut into bands on threads of their own when the
// work (in samples) is large: the window thread waits for the bands, so a panel of two megapixels
// at fit costs a few milliseconds instead of tens. rows must touch only its own rows.
template <class Rows>
void InBands(QRect part, int64_t work, int64_t workPerBand, Rows rows)
{
    const int bands = int(std::clamp<int64_t>(
        work / workPerBand, 1, std::max(1u, std::min(8u, std::thread::hardware_concurrency()))));
    if (bands == 1)
        return rows(part.top(), part.bottom() + 1);
    std::vector<std::thread> threads;
    const int height = part.height();
    for (int i = 1; i < bands; ++i)
        threads.emplace_back(rows, part.top() + height * i / bands,
                             part.top() + height * (i + 1) / bands);
    rows(part.top(), part.top() + height / bands);
    for (std::thread& t : threads)
        t.join();
}

const std::array<QRgb, 1025>& DamageColours()
{
    static const auto table = [] {
        std::array<QRgb, 1025> t{};
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = THeatMapPainter::ColourOf(double(i) * THeatMapPainter::ScaleTop / 1024).rgb();
        return t;
    }();
    return table;
}

QRgb DamageColour(float d)
{
    // NaN and negatives count as no damage; the engine never makes them, a bad map might.
    const double clamped =
        std::isnan(d) ? 0.0 : std::clamp(double(d), 0.0, THeatMapPainter::ScaleTop);
    return DamageColours()[size_t(std::lround(clamped * 1024 / THeatMapPainter::ScaleTop))];
}

// Calls put(x, y, colour) for every panel pixel of part inside the picture, colour being the mean
// of the footprint's samples that fetch(px, py) gives. fetch and put touch only their own row and
// pixel, so the bands never share anything they write.
template <class Fetch, class Put>
void Sample(const TCompareViewport& v, QSize pictureSize, QRect part, Fetch fetch, Put put)
{
    const QSize panel = v.PanelSize();
    part &= QRect(QPoint(0, 0), panel);
    if (part.isEmpty())
        return;
    const double scale = v.Scale();
    const int n = SamplesFor(scale);
    const auto xs = SampleIndices(panel.width(), pictureSize.width(), v.Offset().x(), scale, n);
    const auto ys = SampleIndices(panel.height(), pictureSize.height(), v.Offset().y(), scale, n);
    const auto rows = [&](int top, int bottom) {
        for (int y = top; y < bottom; ++y) {
            if (n == 1) {
                const int py = ys[0][size_t(y)];
                if (py < 0)
                    continue;
                for (int x = part.left(); x <= part.right(); ++x) {
                    const int px = xs[0][size_t(x)];
                    if (px >= 0)
                        put(x, y, fetch(px, py));
                }
                continue;
            }
            for (int x = part.left(); x <= part.right(); ++x) {
                int r = 0, g = 0, b = 0, count = 0;
                for (int sy = 0; sy < n; ++sy) {
                    const int py = ys[size_t(sy)][size_t(y)];
                    if (py < 0)
                        continue;
                    for (int sx = 0; sx < n; ++sx) {
                        const int px = xs[size_t(sx)][size_t(x)];
                        if (px < 0)
                            continue;
                        const QRgb c = fetch(px, py);
                        r += qRed(c), g += qGreen(c), b += qBlue(c), ++count;
                    }
                }
                if (count)
                    put(x, y, qRgb(r / count, g / count, b / count));
            }
        }
    };
    InBands(part, int64_t(part.width()) * part.height() * n * n, 200000, rows);
}

// At and above 100 % every panel pixel shows one picture pixel, the one Sample would fetch: the
// panel pixels of part whose picture pixel lies in the area of pixels (whose top left is origin
// in the picture, of pictureSize) are written a row at a time. Each picture row is read once and
// spread along the columns (at 100 % straight into the panel), and a panel row under the same
// picture row as the one above it is a copy of that row. A screenful at 100 % costs about a
// copy of its bytes, against a call per pixel for the general sampling, which is what a change
// of quality waits for before its part is on screen. With a background, every other pixel of
// the panel gets it, so that a new panel need not be filled first.
void SpreadRows(const TCompareViewport& v, QSize pictureSize, const QImage& pixels, QPoint origin,
                QImage& panel, QRect part, const QRgb* background = nullptr)
{
    const QSize size = v.PanelSize();
    const auto fillOutside = [&](QRect written) {
        if (!background)
            return;
        for (int y = 0; y < size.height(); ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(panel.scanLine(y));
            if (y < written.top() || y > written.bottom()) {
                std::fill_n(row, size.width(), *background);
                continue;
            }
            std::fill_n(row, written.left(), *background);
            std::fill(row + written.right() + 1, row + size.width(), *background);
        }
    };
    part &= QRect(QPoint(0, 0), size);
    const QRect area = QRect(origin, pixels.size()) & QRect(QPoint(0, 0), pictureSize);
    if (part.isEmpty() || area.isEmpty())
        return fillOutside({});
    const double scale = v.Scale();
    const std::vector<int> xs =
        SampleIndices(size.width(), pictureSize.width(), v.Offset().x(), scale, 1)[0];
    const std::vector<int> ys =
        SampleIndices(size.height(), pictureSize.height(), v.Offset().y(), scale, 1)[0];
    // The picture's columns and rows rise with the panel's (-1 only before the picture's edge and
    // after its far one), so the panel pixels that show the area are one rectangle.
    const auto run = [](const std::vector<int>& at, int from, int to, int low, int high) {
        int first = -1, last = -2;
        for (int i = from; i <= to; ++i)
            if (at[size_t(i)] >= low && at[size_t(i)] <= high) {
                first = first < 0 ? i : first;
                last = i;
            }
        return std::pair(first, last);
    };
    // Plain names, not structured bindings: the rows' lambda below captures them.
    const auto across = run(xs, part.left(), part.right(), area.left(), area.right());
    const auto down = run(ys, part.top(), part.bottom(), area.top(), area.bottom());
    const int left = across.first, right = across.second;
    const int top = down.first, bottom = down.second;
    if (left < 0 || top < 0)
        return fillOutside({});
    const QRect written(QPoint(left, top), QPoint(right, bottom));
    fillOutside(written);
    const int first = xs[size_t(left)];
    const int columns = right - left + 1;
    const int read = xs[size_t(right)] - first + 1;
    const bool direct = read == columns;  // one picture pixel to one panel pixel
    const QList<QRgb> table = pixels.colorTable();
    uchar* bits = panel.bits();
    const qsizetype stride = panel.bytesPerLine();
    const auto rows = [&](int from, int to) {
        std::vector<QRgb> line(direct ? 0 : size_t(read));
        const QRgb* above = nullptr;
        int aboveRow = -1;
        for (int y = from; y < to; ++y) {
            const int py = ys[size_t(y)];
            QRgb* out = reinterpret_cast<QRgb*>(bits + y * stride) + left;
            if (above && py == aboveRow) {
                std::memcpy(out, above, size_t(columns) * sizeof(QRgb));
            } else if (direct) {
                ReadRow(pixels, table, py - origin.y(), first - origin.x(), columns, out);
            } else {
                ReadRow(pixels, table, py - origin.y(), first - origin.x(), read, line.data());
                for (int x = left; x <= right; ++x)
                    out[x - left] = line[size_t(xs[size_t(x)] - first)];
            }
            above = out;
            aboveRow = py;
        }
    };
    // About a copy per pixel: a band's thread has to have a few hundred thousand to be worth it.
    InBands(written, int64_t(columns) * written.height(), 400000, rows);
}

// The colour a panel's background fill gives its pixels.
QRgb BackgroundPixel(QColor background)
{
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(background);
    return pixel.pixel(0, 0);
}

// A new panel of pixels (whose top left is origin in a picture of pictureSize) at and above
// 100 %, every pixel they do not cover given the background.
QImage SpreadPanel(const TCompareViewport& v, QSize pictureSize, const QImage& pixels,
                   QPoint origin, QColor background, QRect part)
{
    QImage panel(v.PanelSize(), QImage::Format_RGB32);
    const QRgb fill = BackgroundPixel(background);
    if (!panel.isNull())
        SpreadRows(v, pictureSize, pixels, origin, panel, part.isNull() ? panel.rect() : part,
                   &fill);
    return panel;
}

QImage BlankPanel(const TCompareViewport& v, QColor background)
{
    if (v.PanelSize().isEmpty())
        return {};
    QImage panel(v.PanelSize(), QImage::Format_RGB32);
    if (!panel.isNull())
        panel.fill(background);
    return panel;
}

}  // namespace

QImage RenderPicturePanel(const QImage& picture, const TCompareViewport& v, QColor background,
                          QRect part)
{
    if (!picture.isNull() && SamplesFor(v.Scale()) == 1 && !v.PanelSize().isEmpty())
        return SpreadPanel(v, picture.size(), picture, QPoint(0, 0), background, part);
    QImage panel = BlankPanel(v, background);
    if (panel.isNull() || picture.isNull())
        return panel;

    const TRowReader reader(picture);
    const uchar* bits = picture.constBits();
    const qsizetype stride = picture.bytesPerLine();
    uchar* out = panel.bits();
    const qsizetype outStride = panel.bytesPerLine();
    Sample(
        v, picture.size(), part.isNull() ? panel.rect() : part,
        [&](int x, int y) { return reader.At(bits + y * stride, y, x); },
        [&](int x, int y, QRgb c) { reinterpret_cast<QRgb*>(out + y * outStride)[x] = c; });
    return panel;
}

QImage RenderDamagePanel(const TDistanceView& map, const TCompareViewport& v, QColor background)
{
    QImage panel = BlankPanel(v, background);
    if (panel.isNull() || map.Empty())
        return panel;
    uchar* out = panel.bits();
    const qsizetype outStride = panel.bytesPerLine();
    Sample(
        v, QSize(map.Width, map.Height), panel.rect(),
        [&](int x, int y) {
            return DamageColour(map.Values[size_t(y) * size_t(map.Width) + size_t(x)]);
        },
        [&](int x, int y, QRgb c) { reinterpret_cast<QRgb*>(out + y * outStride)[x] = c; });
    return panel;
}

void OverlayDamage(QImage& panel, const TDistanceView& map, const TCompareViewport& v,
                   double opacity, QRect part)
{
    if (panel.isNull() || map.Empty() || panel.format() != QImage::Format_RGB32 ||
        panel.size() != v.PanelSize())
        return;
    const int a = std::clamp(int(std::lround(opacity * 256)), 0, 256);
    uchar* out = panel.bits();
    const qsizetype outStride = panel.bytesPerLine();
    Sample(
        v, QSize(map.Width, map.Height), part.isNull() ? panel.rect() : part,
        [&](int x, int y) {
            return DamageColour(map.Values[size_t(y) * size_t(map.Width) + size_t(x)]);
        },
        [&](int x, int y, QRgb c) {
            QRgb& p = reinterpret_cast<QRgb*>(out + y * outStride)[x];
            const auto mix = [a](int under, int over) {
                return (under * (256 - a) + over * a) >> 8;
            };
            p = qRgb(mix(qRed(p), qRed(c)), mix(qGreen(p), qGreen(c)), mix(qBlue(p), qBlue(c)));
        });
}

void OverlayPatch(QImage& panel, const QImage& patch, QPoint origin, const TCompareViewport& v,
                  QRect part)
{
    if (panel.isNull() || patch.isNull() || v.Scale() < 1.0 || panel.size() != v.PanelSize() ||
        panel.format() != QImage::Format_RGB32)
        return;
    SpreadRows(v, v.PictureSize(), patch, origin, panel, part.isNull() ? panel.rect() : part);
}

QImage RenderPatchPanel(const QImage& patch, QPoint origin, const TCompareViewport& v,
                        QColor background, QRect part)
{
    if (patch.isNull() || v.Scale() < 1.0 || v.PanelSize().isEmpty())
        return RenderPicturePanel(QImage(), v, background, part);
    return SpreadPanel(v, v.PictureSize(), patch, origin, background, part);
}

QImage RenderThumbnail(const QImage& picture, QSize box)
{
    if (picture.isNull() || box.isEmpty())
        return {};
    TCompareViewport v;
    v.SetPictureSize(picture.size());
    const double scale =
        std::min(double(box.width()) / picture.width(), double(box.height()) / picture.height());
    v.SetPanelSize(QSize(std::max(1, int(picture.width() * scale)),
                         std::max(1, int(picture.height() * scale))));
    return RenderPicturePanel(picture, v, Qt::black);
}
