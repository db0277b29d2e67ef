// The process heap made to run dry, for a child process that tests what the
// filter does when malloc answers null, and the heap's own count of the bytes
// it has handed out.
//
// The child limits its data segment (RLIMIT_DATA, which covers brk and every
// private writable mapping) to what it uses now plus some headroom, so that
// one large request fails, or, after a HeapHog has taken every block it can
// get, every request does. The child must be a fresh program (a gtest death
// test in the "threadsafe" style) started with HeapChildEnvironment():
// AddressSanitizer reads its options only at start-up.
#pragma once

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// glibc's per-thread cache keeps freed blocks counted as in use.
constexpr char kNoThreadCache[] = "glibc.malloc.tcache_count=0";

// Bytes handed out and not given back, where the heap can say so exactly:
// always under AddressSanitizer; with glibc only when the program was
// started with its per-thread cache off.
inline std::optional<size_t> HeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const char* tunables = getenv("GLIBC_TUNABLES");
    if (tunables == nullptr || strstr(tunables, kNoThreadCache) == nullptr) return std::nullopt;
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// An environment variable set for the life of the object, then put back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

inline std::string Appended(const char* name, const char* more, char separator) {
    const char* old = getenv(name);
    return old == nullptr || *old == '\0' ? std::string(more) : std::string(old) + separator + more;
}

// What a heap child needs from the start: AddressSanitizer answering null
// like glibc instead of stopping the program, and keeping no quarantine, so
// a free under the limit needs no memory of its own; glibc without its
// per-thread cache, so that HeapBytesInUse() can count.
struct HeapChildEnvironment {
    ScopedEnvironment asan{"ASAN_OPTIONS",
                           Appended("ASAN_OPTIONS", "allocator_may_return_null=1:quarantine_size_mb=0", ':')};
    ScopedEnvironment glibc{"GLIBC_TUNABLES", Appended("GLIBC_TUNABLES", kNoThreadCache, ':')};
};

// The process's data size now, from /proc/self/status.
inline std::optional<size_t> DataSegmentBytes() {
    FILE* status = fopen("/proc/self/status", "r");
    if (status == nullptr) return std::nullopt;
    std::optional<size_t> bytes;
    char line[256];
    while (fgets(line, sizeof(line), status) != nullptr) {
        unsigned long long kb = 0;
        if (sscanf(line, "VmData: %llu kB", &kb) == 1) bytes = static_cast<size_t>(kb) * 1024;
    }
    fclose(status);
    return bytes;
}

// The data segment limited to its present size plus `headroom` until Lift().
class DataLimit {
public:
    explicit DataLimit(size_t headroom) {
        const std::optional<size_t> now = DataSegmentBytes();
        if (!now || getrlimit(RLIMIT_DATA, &saved_) != 0) return;
        rlimit limit = saved_;
        limit.rlim_cur = *now + headroom;
        if (saved_.rlim_max != RLIM_INFINITY && limit.rlim_cur > saved_.rlim_max) return;
        active_ = setrlimit(RLIMIT_DATA, &limit) == 0;
    }
    DataLimit(const DataLimit&) = delete;
    DataLimit& operator=(const DataLimit&) = delete;
    ~DataLimit() { Lift(); }

    bool active() const { return active_; }
    void Lift() {
        if (active_) setrlimit(RLIMIT_DATA, &saved_);
        active_ = false;
    }

private:
    rlimit saved_{};
    bool active_ = false;
};

// Takes every block the heap will give, largest first, until not even one
// byte is left; the blocks themselves hold the list. GiveBack() only after
// the limit is lifted: a sanitizer's free may want memory of its own.
class HeapHog {
public:
    HeapHog() = default;
    HeapHog(const HeapHog&) = delete;
    HeapHog& operator=(const HeapHog&) = delete;
    ~HeapHog() { GiveBack(); }

    // False when the heap still gave after `cap` bytes: the limit did not hold.
    bool TakeEverything(size_t cap) {
        // 48 is the local record's own size: its size class must run dry too.
        for (const size_t size : {size_t{1} << 20, size_t{1} << 16, size_t{1} << 12, size_t{1} << 8,
                                  size_t{48}, size_t{16}, sizeof(Block)}) {
            while (taken_ < cap) {
                auto* block = static_cast<Block*>(malloc(size));
                if (block == nullptr) break;
                block->next = head_;
                head_ = block;
                taken_ += size;
            }
        }
        return taken_ < cap;
    }

    void GiveBack() {
        while (head_ != nullptr) {
            Block* next = head_->next;
            free(head_);
            head_ = next;
        }
        taken_ = 0;
    }

private:
    struct Block {
        Block* next;
    };
    Block* head_ = nullptr;
    size_t taken_ = 0;
};
