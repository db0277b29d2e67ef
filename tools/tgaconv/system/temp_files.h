// Temporary files of ours, named in a fixed table that a signal handler may
// read: on SIGINT, SIGTERM, SIGHUP or SIGPIPE every one is unlinked and the
// process ends by that same signal.
#pragma once

#include <string>

// Installs the handlers; a signal ignored when we started stays ignored.
void InstallTempFileCleanup();

// mkstemp(`pattern`) with the name recorded before any signal can see the
// file. Answers the descriptor, or -1 with errno set; `slot` gets the entry
// to forget once the file is renamed or removed.
int CreateTempFile(std::string& pattern, int* slot);
void ForgetTempFile(int slot);
