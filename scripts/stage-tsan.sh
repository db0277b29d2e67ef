#!/usr/bin/env bash
# ThreadSanitizer: the filter, the stand-in host libraries and the thread
# tests built with -fsanitize=thread in a build of their own; many threads
# decode at once through one loaded library, and any race fails the stage.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build/tsan
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTGA_TSAN=ON -DTGA_WERROR=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target threads_test tgaconv_deflate_test
TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1" "$dir/bin/threads_test"
# The converter's bands, deflated on a pool of threads.
TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1" "$dir/bin/tgaconv_deflate_test"
echo "tsan stage: ${SECONDS}s"
