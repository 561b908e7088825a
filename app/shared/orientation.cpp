#include "app/shared/orientation.h"

#include "platform/exceptions.h"

#include <QColorSpace>

#include <cstring>

namespace {

// Where the pixel at (x, y) of a width x height picture goes when the orientation is undone, and
// whether the turn swaps width and height.
struct TTurn {
    bool Swaps;
    void (*Map)(int x, int y, int w, int h, int& u, int& v);
};

TTurn TurnFor(int orientation)
{
    switch (orientation) {
    case 2:  // mirrored left to right
        return {false, [](int x, int y, int w, int, int& u, int& v) { u = w - 1 - x, v = y; }};
    case 3:  // turned half round
        return {false,
                [](int x, int y, int w, int h, int& u, int& v) { u = w - 1 - x, v = h - 1 - y; }};
    case 4:  // mirrored top to bottom
        return {false, [](int x, int y, int, int h, int& u, int& v) { u = x, v = h - 1 - y; }};
    case 5:  // mirrored about the diagonal from the top left
        return {true, [](int x, int y, int, int, int& u, int& v) { u = y, v = x; }};
    case 6:  // shown turned a quarter clockwise
        return {true, [](int x, int y, int, int h, int& u, int& v) { u = h - 1 - y, v = x; }};
    case 7:  // mirrored about the other diagonal
        return {true,
                [](int x, int y, int w, int h, int& u, int& v) { u = h - 1 - y, v = w - 1 - x; }};
    case 8:  // shown turned a quarter anticlockwise
        return {true, [](int x, int y, int w, int, int& u, int& v) { u = y, v = w - 1 - x; }};
    default:
        return {false, nullptr};
    }
}

QImage Turned(const QImage& from, const TTurn& turn)
{
    const int w = from.width(), h = from.height();
    QImage to(turn.Swaps ? h : w, turn.Swaps ? w : h, from.format());
    if (to.isNull())
        Errors::RaiseOutOfMemory();
    to.setColorTable(from.colorTable());
    to.setColorSpace(from.colorSpace());  // the profile the analysis measures through
    to.setDotsPerMeterX(turn.Swaps ? from.dotsPerMeterY() : from.dotsPerMeterX());
    to.setDotsPerMeterY(turn.Swaps ? from.dotsPerMeterX() : from.dotsPerMeterY());
    const int bytes = from.depth() / 8;
    for (int y = 0; y < h; ++y) {
        const uchar* row = from.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            int u = 0, v = 0;
            turn.Map(x, y, w, h, u, v);
            std::memcpy(to.scanLine(v) + size_t(u) * bytes, row + size_t(x) * bytes, size_t(bytes));
        }
    }
    return to;
}

// The turn that undoes each orientation's undoing: quarter turns swap, the rest undo themselves.
int Inverse(int orientation) { return orientation == 6 ? 8 : orientation == 8 ? 6 : orientation; }

}  // namespace

QImage Upright(const QImage& Stored, int Orientation)
{
    const TTurn turn = TurnFor(Orientation);
    // Pictures of fewer than 8 bits a pixel are never sources here; they stay as they are.
    if (!turn.Map || Stored.isNull() || Stored.depth() < 8)
        return Stored;
    return Turned(Stored, turn);
}

QImage AsStored(const QImage& Shown, int Orientation)
{
    return Upright(Shown, Inverse(Orientation));
}
