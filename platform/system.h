// The two system services the picture code reads: the display's colour depth and a millisecond
// tick counter. Both go through replaceable sources so tests can pose as an 8-bit display or
// let "600 ms" pass without sleeping.
#pragma once

#include <cstdint>
#include <functional>

// Bits per pixel times colour planes of the primary screen; 24 without a Qt application.
int DisplayBitsPerPixel();
// Milliseconds since an arbitrary start, 32 bits, wrapping.
uint32_t GetTickCount();

// Replace a source; an empty function restores the real one.
void SetDisplayDepthSource(std::function<int()> source);
void SetTickCountSource(std::function<uint32_t()> source);
