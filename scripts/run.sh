#!/usr/bin/env bash
# Installs what is missing, builds, and runs tarvonel-mcp with the given arguments. It builds
# in a directory of its own without the tests and benchmarks, so it needs none of their
# packages.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${BUILD_PACKAGES[@]}"
if [ ! -f "$ROOT/build-run/build.ninja" ]; then
    cmake -S "$ROOT" -B "$ROOT/build-run" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTARVONEL_TESTS=OFF -DTARVONEL_BENCH=OFF >&2
fi
ninja -C "$ROOT/build-run" tarvonel-mcp >&2
exec "$ROOT/build-run/tarvonel-mcp" "$@"
