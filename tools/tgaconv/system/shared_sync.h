// Outputs made durable together. Each fsync on a journalled filesystem
// commits the journal and flushes the disk's cache for one file: a batch of
// a thousand small pictures waited longer for that than it spent
// converting them. Here each file's data is written out and checked on its
// own, and one sync of the whole filesystem then covers every file whose
// owner waits for it at the time; a sync waits a moment for more to come
// first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class SharedSync {
public:
    // The system calls, which a test may stand in for.
    struct Calls {
        // Whether `fd`'s filesystem is one whose sync stands for an fsync of
        // each of its files; its device in `*device` where it is.
        bool (*grouped)(int fd, dev_t* device);
        // `fd`'s data written out and waited for, its write errors told:
        // 0, or -1 with errno set.
        int (*writeOut)(int fd);
        int (*syncAll)(int fd);  // as syncfs
        int (*syncOne)(int fd);  // as fsync
    };
    static Calls SystemCalls();

    // A sync begins once `gather` files wait for it, or `window` after the
    // first of them asked.
    static constexpr std::chrono::milliseconds kGatherWindow{10};
    explicit SharedSync(unsigned gather, std::chrono::milliseconds window = kGatherWindow, Calls calls = SystemCalls())
        : gather_(gather), window_(window), calls_(calls) {}
    SharedSync(const SharedSync&) = delete;
    SharedSync& operator=(const SharedSync&) = delete;

    // True once everything written through `fd` is on the disk, as fsync
    // would have it; false with errno set when that failed. Any thread.
    bool sync(int fd) noexcept;

private:
    // The filesystems synced together; a file on another goes by fsync.
    static constexpr unsigned kMostFilesystems = 8;
    struct Filesystem {
        dev_t device = 0;
        bool used = false;
        bool syncing = false;
        uint64_t asked = 0;   // callers so far, each its turn
        uint64_t synced = 0;  // the turns a sync begun after them has covered
        uint64_t failed = 0;  // the turns whose shared sync failed: each syncs alone
    };
    Filesystem* filesystemOf(dev_t device);

    const unsigned gather_;
    const std::chrono::milliseconds window_;
    const Calls calls_;
    std::mutex mutex_;
    std::condition_variable asked_;  // a file asked: for the syncs gathering files
    std::condition_variable ended_;  // a sync ended: for the files waiting on it
    Filesystem filesystems_[kMostFilesystems];
};
