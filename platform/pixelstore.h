// Pixel storage for bitmaps. A big picture in fresh memory costs more than decoding into it: the
// system faults in and clears every 4 KB page on first touch. So large storage is mapped on
// 2 MB boundaries with huge pages allowed, and the storage of a picture that nobody holds any
// more is kept for the next picture of the same size (a small pool, emptied when idle).
//
// Storage enters the pool only from the cleanup of the last QImage that shares it, so a pooled
// block belongs to nobody: a picture still held by a pane, an image or a copy is never handed out
// again. The pool never adds to a peak: storage is taken from it whole, and before any fresh
// mapping is made the blocks that do not fit are freed.
#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>

enum class TPixelFill {
    Zeroed,       // every byte of the picture reads as 0
    Overwritten,  // the caller writes every pixel of every row before anything reads them; the
                  // pixels start as whatever the storage held, the bytes after a row's pixels are 0
};

// A width x height picture of the given format over pooled storage (rows 4-byte aligned), or a
// null image when memory is exhausted. Sizes are the caller's to check.
QImage NewPixelImage(int32_t width, int32_t height, QImage::Format format, TPixelFill fill);

namespace PixelStore {

// Storage at least this large is mapped and pooled; smaller pictures come from the heap.
inline constexpr size_t PooledMinimumBytes = size_t(1) << 20;
// The pool holds at most this many blocks and this many bytes.
inline constexpr int MaxPooledBlocks = 2;
inline constexpr size_t MaxPooledBytes = size_t(512) << 20;
// A pool left untouched this long is emptied (by a timer of the Qt application, when one exists).
inline constexpr int IdleReleaseMs = 2000;

// What the pool holds now.
size_t PooledBytes();
int PooledBlocks();
// Frees every pooled block.
void ReleasePooled();

}  // namespace PixelStore
