#!/usr/bin/env bash
# The fuzzers: built with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in a build of their own, then all run at once
# from their seed corpora, each on a core of its own for a minute (set
# TGA_FUZZ_SECONDS for longer). Any report fails the stage and leaves the
# input under build/fuzz-ci/artifacts/: fix the fault, then put the input in
# tests/crashers/.
#   scripts/stage-fuzz.sh          build and run
#   scripts/stage-fuzz.sh --seed   also rewrite the writer's seeds in fuzz/corpus/host_sequence/
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci-lib.sh

dir=build/fuzz
work=build/fuzz-ci
seconds=${TGA_FUZZ_SECONDS:-60}
# Inputs of up to 16 of the reader's blocks, so that files span many refills.
max_len=65536

ci_build "$dir" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTGA_BUILD_FUZZ=ON -DTGA_BUILD_TESTS=OFF -DTGA_BUILD_BENCH=OFF -DTGA_WERROR=ON
if [ "${1:-}" = "--seed" ]; then
  "$dir/bin/make_seed_corpus" fuzz/corpus/host_sequence
fi

fuzzers=("$dir"/bin/*_fuzzer)
rm -rf "$work"
mkdir -p "$work/artifacts"
pids=()
for fuzzer in "${fuzzers[@]}"; do
  target=$(basename "$fuzzer" _fuzzer)
  # Every fuzzer takes the host sequence's inputs; some have seeds of their own.
  corpus="$work/$target"
  mkdir -p "$corpus"
  cp fuzz/corpus/host_sequence/* "$corpus/"
  if [ -d "fuzz/corpus/$target" ]; then cp "fuzz/corpus/$target"/* "$corpus/"; fi
  # The samples, behind plain steering (host version 30, nothing refused).
  for sample in samples/*.tga; do
    [ -f "$sample" ] || continue
    { printf '\000\007\000\000\000\000\000\000'; cat "$sample"; } >"$corpus/sample-$(basename "$sample")"
  done
  # The converter holds at most a 16 MB budget and 65536 pixels: an
  # allocation of 64 MB would be sized from a hostile field, and is a report.
  malloc_limit=2048
  if [ "$target" = convert ]; then malloc_limit=64; fi
  echo "-- $target: ${seconds}s from $(ls "$corpus" | wc -l) seeds"
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb="$malloc_limit" -max_len="$max_len" \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/$target-" "$corpus" >"$work/$target.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!fuzzers[@]}"; do
  target=$(basename "${fuzzers[$i]}" _fuzzer)
  if ! wait "${pids[$i]}"; then
    tail -n 40 "$work/$target.log"
    echo "$target: a report; the input is in $work/artifacts/" >&2
    status=1
    continue
  fi
  echo "$target: $(grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$work/$target.log" |
    sed -E 's/^stat::([a-z_]+): +/\1 /' | paste -sd, -)"
done
echo "fuzz stage: ${SECONDS}s"
exit $status
