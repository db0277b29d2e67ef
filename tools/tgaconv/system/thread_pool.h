// A fixed set of worker threads running posted tasks in the order posted;
// where no thread could be started, each task runs in post().
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ThreadPool {
public:
    explicit ThreadPool(unsigned threads);
    // Runs what is still queued, then joins the workers.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(std::function<void()> task);
    unsigned size() const { return static_cast<unsigned>(workers_.size()); }

private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// Cores this process may run on, at least 1.
unsigned OnlineCores();

// Threads for each of `jobs` tasks run at once: `asked` (0 for all), the
// jobs' threads together never more than the cores, at least one each.
unsigned ThreadsPerJob(unsigned asked, unsigned jobs, unsigned cores);
