// Temporary files of ours, named in a fixed table that a signal handler may
// read: on any signal whose default action ends the process (SIGINT, SIGTERM,
// SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, the real-time signals, a fault such
// as SIGSEGV or SIGABRT...) every one is unlinked and the process ends by
// that same signal, with its core dump where the signal makes one.
#pragma once

#include <string>

// Installs the handlers on the signals still at their default action: one
// ignored when we started (nohup) stays ignored, and one with a handler
// already (a sanitizer's runtime) keeps it. SIGXFSZ is ignored, so that a
// write beyond the file size limit fails with EFBIG and the output is
// cleaned up as any failed write.
void InstallTempFileCleanup();

// mkstemp(`pattern`) with the name recorded before any signal can see the
// file. Answers the descriptor, or -1 with errno set; `slot` gets the entry
// to forget once the file is renamed or removed.
int CreateTempFile(std::string& pattern, int* slot);
void ForgetTempFile(int slot);
