// pelorant-butteraugli: the butteraugli distance of one picture from another through libjxl's API
// (jxl/butteraugli.h, libjxl 0.7), in a process of its own. A libjxl call cannot be interrupted,
// so the analysis runs each one here and kills this process when it is cancelled; nothing here
// needs to stop cleanly.
//
// It reads requests from stdin and answers each on stdout (analysis/workerprotocol.h) until stdin
// ends, then exits with status 0. Its input comes from another process, so every request is
// checked before anything is allocated: the header's magic and flags, sides of 1 to 16384 pixels
// and at most 4 megapixels, and planes of exactly the length the sides give (a stream that ends
// inside a request is refused), floats that are finite numbers. Anything else ends it with status 2
// and one line on stderr, and no answer. It links libjxl and nothing of ours (two headers only).
#include "analysis/hugepages.h"
#include "analysis/workerprotocol.h"

#include <jxl/butteraugli.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

constexpr float IntensityTarget = 80;  // nits: a common display, as butteraugli assumes
// How much more a new high-frequency artefact counts than detail blurred away: 0.8, as libjxl's
// own butteraugli_main measures, the tool people check a figure with. The API's default is 1.0
// (neutral), which on the same pixels reads 0.7-2 % higher on JPEG files and so asked for a
// quality the tool accepts one step lower. Colour conversion, linearisation and the intensity
// target are the same in both (8-bit sRGB, 80 nits). A picture in another profile comes already
// in linear light (floats, as the tool's own colour management makes of it), which the API takes
// as linear sRGB.
constexpr float HfAsymmetry = 0.8f;

[[noreturn]] void Refuse(const char* why)
{
    std::fprintf(stderr, "pelorant-butteraugli: %s\n", why);
    std::exit(2);
}

// Reads exactly size bytes; false when stdin ends before the first byte, a refusal when it ends
// after it.
bool ReadExactly(void* to, size_t size)
{
    auto* at = static_cast<unsigned char*>(to);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(STDIN_FILENO, at + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Refuse("cannot read the request");
        if (n == 0) {
            if (got == 0)
                return false;
            Refuse("the input ends inside a request");
        }
        got += size_t(n);
    }
    return true;
}

void WriteAll(const void* from, size_t size)
{
    const auto* at = static_cast<const unsigned char*>(from);
    while (size > 0) {
        const ssize_t n = write(STDOUT_FILENO, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::exit(3);  // the analysis is gone: nobody to answer
        at += n;
        size -= size_t(n);
    }
}

bool Finite(const std::vector<uint8_t>& plane, size_t samples)
{
    for (size_t i = 0; i < samples; ++i) {
        float v;
        std::memcpy(&v, plane.data() + i * sizeof v, sizeof v);
        if (!std::isfinite(v))
            return false;
    }
    return true;
}

struct ApiDeleter {
    void operator()(JxlButteraugliApi* api) const { JxlButteraugliApiDestroy(api); }
};
struct ResultDeleter {
    void operator()(JxlButteraugliResult* result) const { JxlButteraugliResultDestroy(result); }
};

// Answers one request whose planes have been read; the answer's header says whether a map follows.
void Answer(const TWorkerRequest& request, const std::vector<uint8_t>& source,
            const std::vector<uint8_t>& distorted, bool linear)
{
    TWorkerAnswer answer;
    answer.Width = request.Width;
    answer.Height = request.Height;
    std::vector<float> map;
    {
        std::unique_ptr<JxlButteraugliApi, ApiDeleter> api(JxlButteraugliApiCreate(nullptr));
        if (!api)
            Refuse("libjxl could not make its butteraugli instance");
        JxlButteraugliApiSetIntensityTarget(api.get(), IntensityTarget);
        JxlButteraugliApiSetHFAsymmetry(api.get(), HfAsymmetry);
        const JxlPixelFormat format{3, linear ? JXL_TYPE_FLOAT : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN,
                                    0};
        std::unique_ptr<JxlButteraugliResult, ResultDeleter> result(
            JxlButteraugliCompute(api.get(), request.Width, request.Height, &format, source.data(),
                                  source.size(), &format, distorted.data(), distorted.size()));
        if (!result) {
            answer.Status = WorkerNotComputed;
        } else {
            if (request.Flags & WorkerWantsNorm3)
                answer.Norm3 = JxlButteraugliResultGetDistance(result.get(), 3.0f);
            const float* rows = nullptr;
            uint32_t stride = 0;
            JxlButteraugliResultGetDistmap(result.get(), &rows, &stride);
            map.resize(size_t(request.Width) * request.Height);
            for (uint32_t y = 0; y < request.Height; ++y)
                std::memcpy(map.data() + size_t(y) * request.Width, rows + size_t(y) * stride,
                            request.Width * sizeof(float));
        }
    }
    WriteAll(&answer, sizeof answer);
    if (!map.empty())
        WriteAll(map.data(), map.size() * sizeof(float));
}

// The heartbeat (analysis/workerprotocol.h): a byte every WorkerHeartbeatMs, as long as the
// analysis reads them. A full pipe (an analysis between exchanges) skips a beat.
void Beat()
{
    const char beat = 1;
    for (;;) {
        if (write(WorkerHeartbeatFd, &beat, 1) < 0 && errno != EAGAIN && errno != EINTR)
            return;  // the analysis is gone
        std::this_thread::sleep_for(std::chrono::milliseconds(WorkerHeartbeatMs));
    }
}

}  // namespace

int main()
{
    if (fcntl(WorkerHeartbeatFd, F_GETFD) >= 0)
        std::thread(Beat).detach();  // ends with the process, which nothing here waits for
    // Keep the heap from one request to the next. By default libjxl's buffers for a tile (about
    // a megabyte each, 57 MB in all) go back to the system after every request and are faulted
    // in again for the next, which cost a worker answering tile after tile a fifth of its time.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // And that heap in huge pages where the system gives them. A first block makes it grow by
    // 16 MB and a pad of 128 MB (more than a tile needs), which nothing has touched yet, so huge
    // pages may be asked for all of it: it then comes in 2 MB at a time, and a kill frees it as
    // fast, which a cancel waits for. Only a hint.
    mallopt(M_TOP_PAD, 128 << 20);
    if (void* first = std::malloc(16 << 20)) {
        AdviseHugePages(first, size_t(static_cast<char*>(sbrk(0)) - static_cast<char*>(first)));
        std::free(first);
    }
    TWorkerRequest request;
    while (ReadExactly(&request, sizeof request)) {
        if (request.Magic != WorkerRequestMagic)
            Refuse("the request does not start with the analysis's header");
        if (request.Flags & ~(WorkerWantsNorm3 | WorkerLinearLight))
            Refuse("the request has flags this worker does not know");
        if (!WorkerTakes(request.Width, request.Height))
            Refuse(
                "the picture's sides are out of bounds (1 to 16384 pixels, 4 megapixels in all)");
        const bool linear = (request.Flags & WorkerLinearLight) != 0;
        const size_t samples = size_t(request.Width) * request.Height * 3;
        const size_t planeBytes = samples * (linear ? sizeof(float) : 1);
        std::vector<uint8_t> source(planeBytes), distorted(planeBytes);
        if (!ReadExactly(source.data(), planeBytes) || !ReadExactly(distorted.data(), planeBytes))
            Refuse("the input ends inside a request");
        if (linear && !(Finite(source, samples) && Finite(distorted, samples)))
            Refuse("the request has a sample that is no finite number");
        Answer(request, source, distorted, linear);
    }
    return 0;
}
