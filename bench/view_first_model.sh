#!/bin/sh
# The first model drawn within a second: a 100,000-vertex model (a sphere: 197,208 triangles, four textured groups)
# in a generated installation, shown by `varn view` in headless Chromium, each run on a fresh server (nothing cached):
# from the start of `varn view` to the model drawn (the page opened at the model's address), and from the click in
# the tree to the model drawn. Prints the times in milliseconds as JSON. Each step has a deadline (STEP_MS, default
# 60000) and the whole run one of its own (TOTAL_S, default 900), so a loaded machine gives late figures or a line
# saying which step missed its deadline, never a hang.
# Usage: bench/view_first_model.sh [BUILD] [RUNS]   (BUILD: a folder built with -DVARN_BENCH=ON, default build-bench)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build-bench"}
runs=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/view_bench" --installation "$work/game" >/dev/null
timeout --kill-after=10 "${TOTAL_S:-900}" node "$here/bench/view_first_model.mjs" "$build/apps/varn" "$work/game" "$here/.tools" "$runs"
