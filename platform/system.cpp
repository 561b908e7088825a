/*
 * Each reading asks its replaceable source first and falls back to Qt or the steady clock while
 * that source is empty.
 */
#include "platform/system.h"

#include <QGuiApplication>
#include <QScreen>
#include <chrono>

namespace {
std::function<int()>& DepthSource()
{
    static std::function<int()> source;
    return source;
}
std::function<uint32_t()>& TickSource()
{
    static std::function<uint32_t()> source;
    return source;
}
}  // namespace

int DisplayBitsPerPixel()
{
    if (DepthSource())
        return DepthSource()();
    if (qGuiApp) {
        if (QScreen* screen = QGuiApplication::primaryScreen())
            return screen->depth();
    }
    return 24;
}

uint32_t GetTickCount()
{
    if (TickSource())
        return TickSource()();
    using namespace std::chrono;
    // The cast keeps the low 32 bits, so 4294967296 ms reads as 0; unsigned subtraction still
    // gives short intervals across the wrap.
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SetDisplayDepthSource(std::function<int()> source) { DepthSource() = std::move(source); }

// No lock guards the source, so set it while no other thread reads ticks.
void SetTickCountSource(std::function<uint32_t()> source) { TickSource() = std::move(source); }
