// Work split over the machine's cores for the few jobs that are large and independent per item (a night
// step's save of every club). Below a threshold it stays on the calling thread: starting threads, and
// asking how many cores there are (a file read), would cost more than the work.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace bw {

// Calls `each(i)` for every `i` below `count` and returns when all calls are done: on the calling
// thread alone when `count` is below `from`, else over up to 8 threads, one per core, each taking
// every n-th index. `each` must be safe to call from several threads at once for different indexes.
template <class F>
void for_each_index(std::size_t count, std::size_t from, F&& each) {
    const std::size_t workers =
        count < from ? 1 : std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
    auto part = [&](std::size_t first) {
        for (std::size_t i = first; i < count; i += workers)
            each(i);
    };
    std::vector<std::thread> helpers;
    for (std::size_t w = 1; w < workers; ++w)
        helpers.emplace_back(part, w);
    part(0);
    for (auto& t : helpers)
        t.join();
}

}  // namespace bw
