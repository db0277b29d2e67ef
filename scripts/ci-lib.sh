# Shared by the stage scripts (sourced): builds and suites that print little
# when they pass and everything that matters when they fail.
#   ci_build DIR CMAKE-ARGS... [-- TARGETS...]   configure and build
#   ci_ctest DIR CTEST-ARGS...                    run a build's suite
# Logs stay under build/ci-logs/ either way.
CI_JOBS=${JOBS:-$(nproc)}
CI_LOGS=build/ci-logs
mkdir -p "$CI_LOGS"

ci_log_name() { echo "$CI_LOGS/$(echo "${1#/}" | tr '/' '-')-$2.log"; }

ci_build() {
  local dir=$1; shift
  local args=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  for t in "$@"; do targets+=(--target "$t"); done
  local configured log
  configured=$(ci_log_name "$dir" configure)
  log=$(ci_log_name "$dir" build)
  if ! cmake -S "${CI_SOURCE:-.}" -B "$dir" -G Ninja "${args[@]}" >"$configured" 2>&1; then
    cat "$configured"
    echo "configuring $dir failed (log: $configured)" >&2
    return 1
  fi
  # Ninja's progress lines say nothing once it fails: the failing command and
  # the compiler's messages are the rest of the log.
  if ! cmake --build "$dir" -j "$CI_JOBS" "${targets[@]}" >"$log" 2>&1; then
    grep -v -E '^\[[0-9]+/[0-9]+\] ' "$log"
    echo "building $dir failed (log: $log)" >&2
    return 1
  fi
  echo "built $dir"
}

ci_ctest() {
  local dir=$1; shift
  local log; log=$(ci_log_name "$dir" ctest)
  # A suite that finds no test fails: ctest alone answers 0 for it.
  if ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$CI_JOBS" "$@" >"$log" 2>&1; then
    grep -E '^[0-9]+% tests passed' "$log" | sed "s|^|$dir: |"
    return 0
  fi
  # Every failing test with its whole output; the passing ones left out.
  grep -v -E '^ *Start +[0-9]+: |Passed +[0-9.]+ sec$' "$log"
  echo "suite of $dir failed (log: $log)" >&2
  return 1
}
