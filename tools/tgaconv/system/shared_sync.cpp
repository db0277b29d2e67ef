#include "tools/tgaconv/system/shared_sync.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace {

// ext2, 3 and 4 share one magic number. Their sync writes out every dirty
// file, commits the journal and flushes the disk's cache: what an fsync of
// each file would do, once. Elsewhere (a network or FUSE filesystem, whose
// sync may not reach the server as each fsync does) files go by fsync.
bool GroupedFilesystem(int fd, dev_t* device) {
    struct statfs fs {};
    struct stat st {};
    if (fstatfs(fd, &fs) != 0 || fstat(fd, &st) != 0) return false;
    *device = st.st_dev;
    return fs.f_type == EXT4_SUPER_MAGIC;
}

// Writes the file's dirty pages and waits for them: this reports the
// file's own write errors, which a sync of the filesystem through another
// file's descriptor may not.
int WriteOut(int fd) {
    return sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
}

}  // namespace

SharedSync::Calls SharedSync::SystemCalls() { return Calls{GroupedFilesystem, WriteOut, syncfs, fsync}; }

SharedSync::Filesystem* SharedSync::filesystemOf(dev_t device) {
    for (Filesystem& f : filesystems_) {
        if (f.used && f.device == device) return &f;
    }
    for (Filesystem& f : filesystems_) {
        if (!f.used) {
            f.used = true;
            f.device = device;
            return &f;
        }
    }
    return nullptr;
}

bool SharedSync::sync(int fd) noexcept {
    dev_t device = 0;
    if (!calls_.grouped(fd, &device)) return calls_.syncOne(fd) == 0;
    if (calls_.writeOut(fd) != 0) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    Filesystem* f = filesystemOf(device);
    if (f == nullptr) {
        lock.unlock();
        return calls_.syncOne(fd) == 0;
    }
    // A sync begun before this turn may have missed the file: only one
    // begun after it covers it. One sync at a time, for all that asked
    // before it began.
    const uint64_t turn = ++f->asked;
    // A sync gathering files hears of this one.
    asked_.notify_all();
    while (f->synced < turn && f->failed < turn) {
        if (f->syncing) {
            ended_.wait(lock);
            continue;
        }
        f->syncing = true;
        const uint64_t before = std::max(f->synced, f->failed);
        asked_.wait_for(lock, window_, [&] { return f->asked - before >= gather_; });
        const uint64_t covers = f->asked;
        lock.unlock();
        const bool ok = calls_.syncAll(fd) == 0;
        lock.lock();
        f->syncing = false;
        (ok ? f->synced : f->failed) = covers;
        ended_.notify_all();
    }
    if (f->synced >= turn) return true;
    // The shared sync failed: each file's own fsync tells whether it is on
    // the disk, and why not.
    lock.unlock();
    return calls_.syncOne(fd) == 0;
}
