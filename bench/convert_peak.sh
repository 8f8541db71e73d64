#!/bin/sh
# Peak memory and CPU of one model through `main` and through `varn convert` (with and without --clean-faces, on
# a model with nothing to drop), side by side in one run: the generated 1M-vertex model of model_bench. The tool
# reads through the same compact view as main, so its peak should stay within 10 MB of main's.
set -eu
BUILD=${1:-build-bench}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$BUILD/bench/model_bench" --write "$tmp"
run() {
    label=$1
    shift
    /usr/bin/time -f "$label: CPU %U s user + %S s system; peak RSS %M KB" "$@" >/dev/null </dev/null
}
# main names its material library as it was given the model, folder included: it runs in the folder.
BUILD=$(cd "$BUILD" && pwd)
(cd "$tmp" && run "main" "$BUILD/apps/main" model.primitives)
run "varn convert" "$BUILD/apps/varn" convert -o "$tmp/convert" "$tmp/model.primitives"
run "varn convert --clean-faces" "$BUILD/apps/varn" convert --clean-faces -o "$tmp/clean" "$tmp/model.primitives"
cmp "$tmp/model.obj" "$tmp/convert/model.obj" && echo "main and varn convert wrote the same OBJ"
