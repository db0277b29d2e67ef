#!/usr/bin/env bash
# The fuzzers: built with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in a build of their own, then each run from the
# seed corpus for its share of the time (about two minutes in all; set
# TGA_FUZZ_SECONDS for longer). Any report fails the stage and leaves the
# input under build/fuzz-ci/artifacts/: fix the fault, then put the input in
# tests/crashers/.
#   scripts/stage-fuzz.sh          build and run
#   scripts/stage-fuzz.sh --seed   also rewrite the writer's seeds in fuzz/corpus/host_sequence/
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build/fuzz
work=build/fuzz-ci
total=${TGA_FUZZ_SECONDS:-120}

cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTGA_FUZZ=ON -DTGA_BUILD_TESTS=OFF -DTGA_WERROR=ON >/dev/null
cmake --build "$dir" -j "$(nproc)"
if [ "${1:-}" = "--seed" ]; then
  "$dir/bin/make_seed_corpus" fuzz/corpus/host_sequence
fi

fuzzers=("$dir"/bin/*_fuzzer)
share=$(( total / ${#fuzzers[@]} ))
rm -rf "$work"
mkdir -p "$work/artifacts"
status=0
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
  echo "-- $target: ${share}s from $(ls "$corpus" | wc -l) seeds"
  if ! "$fuzzer" -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 -max_len=12000 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/$target-" "$corpus" >"$work/$target.log" 2>&1; then
    tail -n 40 "$work/$target.log"
    echo "$target: a report; the input is in $work/artifacts/" >&2
    status=1
    continue
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec)' "$work/$target.log"
done
echo "fuzz stage: ${SECONDS}s"
exit $status
