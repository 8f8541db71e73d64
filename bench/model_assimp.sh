#!/bin/sh
# A generated model (1M vertices, 2M triangles, xyznuvtb) read and written as OBJ + MTL by varn, beside
# `assimp export` turning the OBJ that varn wrote into a new OBJ. Each in a process of its own.
set -eu
BUILD=${1:-build-bench}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$BUILD/bench/model_bench" --write "$tmp"
"$BUILD/bench/model_bench" --convert "$tmp"
if ! command -v assimp >/dev/null 2>&1; then
    echo "assimp: not installed (package assimp-utils)"
    exit 0
fi
start=$(date +%s.%N)
/usr/bin/time -f "assimp: peak RSS %M KB" assimp export "$tmp/model.obj" "$tmp/assimp.obj" >/dev/null
end=$(date +%s.%N)
echo "$start $end $(stat -c %s "$tmp/assimp.obj")" |
    awk '{ printf "assimp export: %.3f s (%.0f MB of OBJ written)\n", $2 - $1, $3 / 1e6 }'
