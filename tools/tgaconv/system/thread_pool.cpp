#include "tools/tgaconv/system/thread_pool.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <system_error>

ThreadPool::ThreadPool(unsigned threads) {
    workers_.reserve(threads);
    // Short of memory or of threads (ulimit), the pool makes do with the
    // workers it could start; with none, tasks run as they are posted.
    try {
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void ThreadPool::post(std::function<void()> task) {
    if (workers_.empty()) {
        task();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void ThreadPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

unsigned OnlineCores() {
    // The affinity mask is what a container or taskset leaves us; the count
    // of online processors is the fallback.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

unsigned ThreadsPerJob(unsigned asked, unsigned jobs, unsigned cores) {
    const unsigned share = std::max(1u, cores / std::max(1u, jobs));
    return asked == 0 ? share : std::min(asked, share);
}
