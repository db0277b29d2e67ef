#!/usr/bin/env bash
# Everything under AddressSanitizer and UndefinedBehaviorSanitizer (Debug),
# stopping at the first report.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci-lib.sh
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ci_build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DTGA_SANITIZE=ON -DTGA_WERROR=ON
ci_ctest build/sanitize
