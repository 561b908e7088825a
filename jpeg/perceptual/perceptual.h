// The program's own encoder mode: the quantised coefficients of a picture, decided per block by
// how much the picture around each block hides error. The pixels go through the codec's colour
// conversion and chroma sampling, a forward DCT in floating point, then quantisation tables chosen
// for the picture and a rate-distortion choice of every block's values. Writing the coefficients
// into a file (entropy coding, markers, scans) is the codec's, in jpeg/ (WritePerceptualJPEG):
// this module never touches the codec and never writes a byte of a file.
//
// The result depends only on the pixels and the settings: every block is decided from the
// picture alone, in a fixed order of passes, so any number of threads gives the same values.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// Pixels as the program holds them: rows of blue, green, red bytes (a 24-bit bitmap's), or one
// grey byte per pixel. Row y starts at Data + y * Stride.
struct TPerceptualPixels {
    const uint8_t* Data = nullptr;
    int32_t Width = 0;
    int32_t Height = 0;
    std::ptrdiff_t Stride = 0;
    int Channels = 3;  // 3: blue, green, red; 1: grey
};

struct TPerceptualSettings {
    int Quality = 75;  // 1..100, as the codec's quality scales its tables
    // Colour components sampled against the luma: 2 x 2 (4:2:0), 2 x 1 (4:2:2) or 1 x 1 (4:4:4),
    // given as the luma's factors across and down.
    int LumaAcross = 2;
    int LumaDown = 2;
    bool Grayscale = false;  // one grey component, whatever the pixels' channels
    int Threads = 1;         // blocks decided on this many threads; the values do not depend on it
};

// Room for `bytes`, not zeroed, in huge pages where the system has them and the block is large;
// freed with FreeLarge. The encoder's planes, coefficients and values are tens of megabytes
// written once, and on ordinary pages the kernel's fault for each 4 KB page costs as much as the
// work that writes it.
void* AllocateLarge(size_t bytes);
void FreeLarge(void* p) noexcept;

// An allocator whose new elements are left unset, its blocks from AllocateLarge: the values are
// written once each by the encoder's threads, so zeroing them first on one thread would only
// cost time and touch every page there.
template <class T>
struct TUnsetAllocator {
    using value_type = T;
    TUnsetAllocator() = default;
    template <class U>
    TUnsetAllocator(const TUnsetAllocator<U>&) noexcept
    {}
    T* allocate(size_t n)
    {
        if (n > size_t(-1) / sizeof(T) / 2)
            throw std::bad_alloc();
        return static_cast<T*>(AllocateLarge(n * sizeof(T)));
    }
    void deallocate(T* p, size_t) noexcept { FreeLarge(p); }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const TUnsetAllocator<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const TUnsetAllocator<U>&) const noexcept
    {
        return false;
    }
};

// One component's quantised blocks, 64 values each in natural (row by row) order, blocks row by
// row; WidthInBlocks x HeightInBlocks cover the component's own samples as the codec counts them.
struct TQuantisedComponent {
    int Across = 1;  // sampling factors
    int Down = 1;
    int TableIndex = 0;
    int32_t WidthInBlocks = 0;
    int32_t HeightInBlocks = 0;
    std::vector<int16_t, TUnsetAllocator<int16_t>> Values;
    int16_t* Block(int32_t row, int32_t column)
    {
        return Values.data() + (size_t(row) * size_t(WidthInBlocks) + size_t(column)) * 64;
    }
    const int16_t* Block(int32_t row, int32_t column) const
    {
        return Values.data() + (size_t(row) * size_t(WidthInBlocks) + size_t(column)) * 64;
    }
};

struct TQuantisedPicture {
    int32_t Width = 0;
    int32_t Height = 0;
    // The luma's table and the colour components' table, natural order, each value 1..255.
    std::array<std::array<uint16_t, 64>, 2> Tables{};
    int TableCount = 1;
    std::vector<TQuantisedComponent> Components;  // Y, Cb, Cr; or Y alone
};

// The picture's quantised coefficients at the settings. Cancel (not owned), when given and set,
// stops the work at its next band of blocks; the result is then incomplete and the function
// returns false.
bool QuantisePerceptually(const TPerceptualPixels& pixels, const TPerceptualSettings& settings,
                          TQuantisedPicture& out, const std::atomic<bool>* cancel = nullptr);

// How often each Huffman symbol occurs when the picture is written as a baseline JPEG's one scan
// (all components interleaved; a grey picture's one component alone), counted exactly as the
// codec's own statistics pass counts them: each component's DC differences along the scan's
// order of blocks, by size (0..11), and the AC terms' run and size symbols with the sixteen-zeros
// and end-of-block codes, per table (0: luma, 1: colour). The blocks the codec adds to fill the
// last MCUs of a row or column are counted as it codes them: its DC repeats the block before it,
// and its AC terms are all zero.
struct TSymbolCounts {
    std::array<std::array<uint64_t, 17>, 2> Dc{};
    std::array<std::array<uint64_t, 256>, 2> Ac{};  // run << 4 | size; 0x00 end, 0xF0 zeros
};
TSymbolCounts CountBaselineSymbols(const TQuantisedPicture& picture, int threads = 1);
