// The batch scheduler's threads: one per item running at once, the calling thread one of them.
#include "analysis/batch.h"

#include "analysis/jobs.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

void RunBatch(size_t count, unsigned threads, const std::function<void(size_t)>& run)
{
    // The cores are shared out: as many items at once as there are threads (fewer when there
    // are fewer items), each item's own engine calls on its share, which grows as the items
    // left run out and their threads end.
    threads = std::max(1u, threads);
    const size_t together = std::min<size_t>(threads, count);
    TSharedThreads shared(threads);
    std::atomic<size_t> next{0};
    auto worker = [&] {
        const TSharedThreads::TMember member(shared);
        for (size_t i = next++; i < count; i = next++)
            run(i);
    };
    std::vector<std::thread> pool;
    try {
        pool.reserve(together);
        for (size_t t = 1; t < together; ++t)
            pool.emplace_back(worker);
    } catch (...) {
        // Fewer threads than asked for (a process at its limits): those started and this one
        // take every item.
    }
    worker();
    for (std::thread& t : pool)
        t.join();
}
