#include "tools/tgaconv/system/temp_files.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// One output and one spool of standard input or a pipe for each of the most jobs.
constexpr int kSlots = 2 * 1024 + 2;
// Every signal whose default action ends the process, but those no handler
// can catch (SIGKILL) and SIGXFSZ, which is ignored; the real-time signals,
// numbered at run time, are taken too. The faults are among them: a crash
// of ours still takes its temporaries with it, and still dumps its core.
constexpr int kEndingSignals[] = {
    SIGHUP, SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS, SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,
    SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

enum SlotState : int { kFree, kClaimed, kLive };

struct Slot {
    std::atomic<int> state{kFree};
    char name[PATH_MAX] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the table without locks");

// The one table of the process: a signal handler has nothing else to reach.
// Zero from the start, as the loader gives it: megabytes that a constructor
// would touch page by page at every start.
constinit Slot gSlots[kSlots];
// Files being made on other threads, their names not yet in the table; once
// a signal has come, no more are begun.
std::atomic<int> gMaking{0};
std::atomic<bool> gDying{false};

extern "C" void UnlinkTempFilesAndDie(int signal) {
    const int saved = errno;
    gDying.store(true);
    // Another thread making a file has every signal held: it finishes
    // in a few steps and names it, without waiting for us.
    while (gMaking.load() != 0) {}
    for (Slot& s : gSlots) {
        if (s.state.load(std::memory_order_acquire) == kLive) unlink(s.name);
    }
    errno = saved;
    // The handler was reset to the default on entry; the signal, held while
    // we run, ends the process as soon as we return (a fault by running its
    // instruction again).
    raise(signal);
}

// Our handler, on a signal still at its default action.
void TakeOver(int signal) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) != 0) return;
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = UnlinkTempFilesAndDie;
    action.sa_flags = SA_RESETHAND;
    sigfillset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallTempFileCleanup() {
    for (const int s : kEndingSignals) TakeOver(s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) TakeOver(s);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, nullptr);
}

int CreateTempFile(std::string& pattern, int* slot) {
    *slot = -1;
    if (pattern.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int free = -1;
    for (int i = 0; i < kSlots && free < 0; ++i) {
        int expected = kFree;
        if (gSlots[i].state.compare_exchange_strong(expected, kClaimed)) free = i;
    }
    if (free < 0) {
        errno = EMFILE;
        return -1;
    }
    // No signal between the file's making and its name in the table.
    sigset_t every;
    sigfillset(&every);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &every, &before);
    gMaking.fetch_add(1);
    int fd = -1;
    int error = EINTR;
    if (!gDying.load()) {
        fd = mkstemp(pattern.data());
        error = errno;
    }
    if (fd >= 0) {
        memcpy(gSlots[free].name, pattern.c_str(), pattern.size() + 1);
        gSlots[free].state.store(kLive, std::memory_order_release);
        *slot = free;
    } else {
        gSlots[free].state.store(kFree, std::memory_order_release);
    }
    gMaking.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return fd;
}

void ForgetTempFile(int slot) {
    if (slot >= 0 && slot < kSlots) gSlots[slot].state.store(kFree, std::memory_order_release);
}
