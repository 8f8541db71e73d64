#!/bin/sh
# Peak memory of loading a generated space of about 200 MB and decoding every chunk, in a process of its own.
set -eu
BUILD=${1:-build-bench}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$BUILD/bench/space_bench" --write "$tmp/map.space"
"$BUILD/bench/space_bench" --peak "$tmp/map.space"
