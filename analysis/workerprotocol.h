// What the analysis and its butteraugli worker (analysis/worker, the program pelorant-butteraugli)
// say to each other over the worker's stdin and stdout. Both ends are built together and run on
// one machine, so the fields are in its own byte order. Internal to analysis/; includes nothing of
// ours, as the worker links nothing of ours.
//
// Request: a TWorkerRequest, then the source and then the distorted picture, each Width x Height
// pixels of red, green, blue bytes (sRGB), or with WorkerLinearLight of red, green, blue floats
// (linear light with sRGB's primaries, 1.0 the white, and beyond 0 to 1 for colours outside
// sRGB's gamut), rows top to bottom. Answer: a TWorkerAnswer, then, when its
// Status is WorkerAnswered, Width x Height floats of the distance map, row-major. The worker
// answers requests until its stdin ends; a request it cannot take ends it with no answer.
#pragma once

#include <cstdint>

inline constexpr uint32_t WorkerRequestMagic = 0x32524250;  // "PBR2"
inline constexpr uint32_t WorkerAnswerMagic = 0x31414250;   // "PBA1"

// Besides its answers, a worker writes one byte on descriptor 3 (WorkerHeartbeatFd) every
// WorkerHeartbeatMs from a thread of its own, whatever its computation does, so that the analysis
// sees a worker that no longer runs at all (stopped, frozen) within a few beats instead of only
// at the generous deadline of an exchange. A worker with no descriptor 3 sends none.
inline constexpr int WorkerHeartbeatFd = 3;
inline constexpr int WorkerHeartbeatMs = 500;

// Flags of a request: the answer carries the 3-norm libjxl reports for the whole map; the planes
// are floats in linear light (a picture in another profile, converted by the analysis).
inline constexpr uint32_t WorkerWantsNorm3 = 1;
inline constexpr uint32_t WorkerLinearLight = 2;

// The largest picture one request may carry: sides up to 16384 pixels, 4 megapixels in all
// (about 1 GiB inside libjxl). The analysis sends tiles of under 500 x 500 pixels.
inline constexpr uint32_t WorkerMaxSide = 16384;
inline constexpr uint64_t WorkerMaxPixels = uint64_t(1) << 22;

struct TWorkerRequest {
    uint32_t Magic = WorkerRequestMagic;
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t Flags = 0;
};

enum : uint32_t {
    WorkerAnswered = 0,     // the map follows
    WorkerNotComputed = 1,  // libjxl gave no result for this picture; nothing follows
};

struct TWorkerAnswer {
    uint32_t Magic = WorkerAnswerMagic;
    uint32_t Status = WorkerAnswered;
    uint32_t Width = 0;
    uint32_t Height = 0;
    double Norm3 = 0;  // when asked for (WorkerWantsNorm3), else 0
};

static_assert(sizeof(TWorkerRequest) == 16 && sizeof(TWorkerAnswer) == 24,
              "no padding on the wire");

// Whether a picture of these sides may be sent in one request.
constexpr bool WorkerTakes(uint64_t width, uint64_t height)
{
    return width >= 1 && height >= 1 && width <= WorkerMaxSide && height <= WorkerMaxSide &&
           width * height <= WorkerMaxPixels;
}
