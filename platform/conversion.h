// Pixel format conversion on the calling thread only. Qt converts a large picture in segments on
// its global thread pool and waits on a semaphore for them; when a thread cannot be started (a
// process at its memory limit) the segment never runs and the wait never ends. Converting a band
// of rows small enough that Qt does it in one segment, on the calling thread, keeps every
// conversion of ours independent of starting threads, and bounded in the memory it takes
// beside the result (one band).
#pragma once

#include <QImage>

// Image in Format, as QImage::convertToFormat gives it (colour table, colour space, density and
// text kept), or a null image when memory is exhausted. A conversion to an indexed or
// one-bit format, which chooses colours over the whole picture and never runs on other threads,
// is Qt's own.
QImage ConvertedOnThisThread(const QImage& Image, QImage::Format Format,
                             Qt::ImageConversionFlags Flags = Qt::AutoColor);
