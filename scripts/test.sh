#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests twice (a normal build and one
# under AddressSanitizer and UndefinedBehaviorSanitizer), and runs every test in both.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
ensure_node_modules "$ROOT/tests/mcp_sdk"

configure_and_build "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DTARVONEL_SANITIZE=ON \
    -DTARVONEL_BENCH=OFF
configure_and_build "$ROOT/build"

jobs=$(nproc 2>/dev/null || echo 2)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$ROOT/scripts/lsan-suppressions.txt}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "== Tests under AddressSanitizer and UndefinedBehaviorSanitizer" >&2
(cd "$ROOT/build-asan" && ctest --output-on-failure -j "$jobs")
echo "== Tests" >&2
# The normal build's summary is the last line of the run.
cd "$ROOT/build" && ctest --output-on-failure -j "$jobs"
