#!/usr/bin/env bash
# ThreadSanitizer: the filter, the stand-in host libraries and the thread
# tests built with -fsanitize=thread in a build of their own; many threads
# decode at once through one loaded library, and any race fails the stage.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci-lib.sh

dir=build/tsan
ci_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTGA_TSAN=ON -DTGA_WERROR=ON -DTGA_BUILD_BENCH=OFF -- threads_test tgaconv_deflate_test tga_read_test tgaconv_placing_test
# Many decoders through one library, the converter's bands deflated on a
# pool of threads, libtga-read's readers on threads of their own, and a
# batch's files placed and synced together from many threads (its tests
# run this build's tgaconv under -j too).
for run in threads_test tgaconv_deflate_test "tga_read_test --gtest_filter=TgaRead.ReadersOnThreads*" tgaconv_placing_test; do
  suite=${run%% *}
  log=$(ci_log_name "$dir" "$suite")
  # shellcheck disable=SC2086 # the run's words: the suite and its filter
  if ! TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1" "$dir/bin/"$run >"$log" 2>&1; then
    cat "$log"
    exit 1
  fi
  echo "$suite: $(grep -E '^\[  PASSED  \]' "$log")"
done
