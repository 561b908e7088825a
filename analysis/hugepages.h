// Asking for huge pages over a buffer: header-only, so that the butteraugli worker, which links
// nothing of ours, shares it with the analysis library.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

// Asks for huge pages over the whole 2 MB stretches of [data, data + bytes), for the pages touched
// from now on; only a hint, nothing where the system gives none.
inline void AdviseHugePages(void* data, size_t bytes)
{
    constexpr uintptr_t huge = uintptr_t(2) << 20;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(huge - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}
