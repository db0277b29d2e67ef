#!/usr/bin/env bash
# The build as shipped (RelWithDebInfo), warnings as errors, and its suite.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci-lib.sh
ci_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTGA_WERROR=ON
ci_ctest build/release
