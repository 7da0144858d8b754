#!/usr/bin/env bash
# Installs what is missing, builds, and runs tarvonel-mcp with the given arguments.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${BUILD_PACKAGES[@]}"
if [ ! -f "$ROOT/build/build.ninja" ]; then
    cmake -S "$ROOT" -B "$ROOT/build" -G Ninja >&2
fi
ninja -C "$ROOT/build" tarvonel-mcp >&2
exec "$ROOT/build/tarvonel-mcp" "$@"
