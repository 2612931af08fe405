// Bounded parallel work over the devices of a site.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace site {

// Runs `work(i)` for every index below `count`, in order of the index, on up to `parallel`
// threads (at least 1), until `stop()` holds: no index is taken after that, work under way
// ends. Returns once every thread has ended.
template <typename Work, typename Stop>
void for_each_index(std::size_t count, int parallel, Work work, Stop stop) {
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (;;) {
      if (stop()) return;
      const std::size_t i = next++;
      if (i >= count) return;
      work(i);
    }
  };
  const int threads = std::clamp(parallel, 1, static_cast<int>(std::min<std::size_t>(count, 1024)));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();
}

}  // namespace site
