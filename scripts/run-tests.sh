#!/usr/bin/env bash
# The whole suite: as built for users, with AddressSanitizer and
# UndefinedBehaviorSanitizer stopping at the first report, then the stages
# that need builds of their own (other compilers and build types, fuzzers,
# ThreadSanitizer, the benchmark's smoke run).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== build as shipped"
run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTGA_WERROR=ON

echo "== build with sanitizers"
(
  export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DTGA_SANITIZE=ON -DTGA_WERROR=ON
)

for stage in builds fuzz tsan bench-smoke; do
  if [ -f "scripts/stage-$stage.sh" ]; then
    echo "== $stage"
    bash "scripts/stage-$stage.sh"
  fi
done
