#!/bin/sh
# Seconds and peak memory of a space as a glTF scene (plain and optimized) beside its JSON dump, each in a process
# of its own, over spaces of 10,000, 100,000 and 1,000,000 placements: memory should grow as the input does.
set -eu
BUILD=${1:-build-bench}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for n in 10000 100000 1000000; do
    "$BUILD/bench/map_bench" --write "$tmp/map.space" "$n"
    echo "$n placements:"
    for what in map optimize json; do
        "$BUILD/bench/map_bench" --peak "$tmp/map.space" "$what"
    done
done
