#!/bin/sh
# The first model shows within a second of the click: a 100,000-vertex model (150,000 triangles, four textured
# groups) in a generated installation, opened from the tree of `varn view` in headless Chromium, five times, each
# with a fresh server (nothing cached), then once more from the server's cache. Prints the times in milliseconds.
# Usage: bench/view_first_model.sh [BUILD]   (BUILD: a folder built with -DVARN_BENCH=ON, default build-bench)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build-bench"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/view_bench" --installation "$work/game" >/dev/null
node "$here/bench/view_first_model.mjs" "$build/apps/varn" "$work/game" "$here/.tools" 5
