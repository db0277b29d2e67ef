#!/usr/bin/env bash
# The whole suite: as built for users, with AddressSanitizer and
# UndefinedBehaviorSanitizer stopping at the first report, then the stages
# that need builds of their own (other compilers and build types, the
# library alone and inside another project, the installed files and the
# Debian package, ThreadSanitizer, the benchmark's smoke run). The fuzzers
# run in the background meanwhile. Each stage prints little unless it fails;
# the run ends with a verdict per stage and one for all.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh || exit 1
mkdir -p build/ci-logs
verdicts=()
passed=0
failed=0

record() {  # NAME STATUS SECONDS [NOTE]
  local word=PASS
  if [ "$2" -eq 0 ]; then passed=$((passed + 1)); else word=FAIL; failed=$((failed + 1)); fi
  verdicts+=("$(printf '%s  %-12s %4d s%s' "$word" "$1" "$3" "${4:+  $4}")")
}

# The tests a stage's suites ran, from ctest's closing lines in its output.
tests_in() { grep -oE 'tests failed out of [0-9]+' "$1" | awk '{n += $NF} END {if (n) print n (n == 1 ? " test" : " tests")}'; }

run_stage() {  # NAME: scripts/stage-NAME.sh in the foreground
  local start=$SECONDS status=0 log=build/ci-logs/stage-$1.log
  echo "== $1"
  bash "scripts/stage-$1.sh" 2>&1 | tee "$log" || status=$?
  record "$1" "$status" $((SECONDS - start)) "$(tests_in "$log")"
}

# The fuzzers run for a fixed time on a core each: they start first and
# overlap the other stages.
fuzz_log=build/ci-logs/stage-fuzz.log
fuzz_result=build/ci-logs/stage-fuzz.result
rm -f "$fuzz_result"
(
  start=$SECONDS
  status=0
  bash scripts/stage-fuzz.sh >"$fuzz_log" 2>&1 || status=$?
  echo "$status $((SECONDS - start))" >"$fuzz_result"
) &
fuzz_pid=$!

for stage in shipped sanitize builds lean package tsan bench-smoke; do
  run_stage "$stage"
done

echo "== fuzz (in the background since the start)"
wait "$fuzz_pid"
cat "$fuzz_log"
read -r fuzz_status fuzz_seconds <"$fuzz_result" || { fuzz_status=1; fuzz_seconds=0; }
record fuzz "$fuzz_status" "$fuzz_seconds" "beside the others"

echo "== verdict"
printf '%s\n' "${verdicts[@]}"
if [ "$failed" -eq 0 ]; then word=PASS; else word=FAIL; fi
printf '%s  %-12s %4d s\n' "$word" overall "$SECONDS"
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
