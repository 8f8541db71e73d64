#!/bin/sh
# The way back in one run: `varn import` of one large model (1,000,000 vertices, 2,000,000 triangles) from the GLB
# and from the OBJ that `varn convert` wrote of it, beside `varn convert` of the same model to GLB (the peer).
# Wall time, CPU time (user + system) and peak resident memory of each, the median of RUNS runs (default 5), from
# /usr/bin/time; the input's size beside each import, since the mark is the input plus 128 MB.
set -eu
BUILD=${1:-build-bench}
RUNS=${RUNS:-5}
WORK="$BUILD/import_peak"
rm -rf "$WORK"
mkdir -p "$WORK/glb" "$WORK/obj" "$WORK/back"
"$BUILD/examples/make_sample" --large 1000000 "$WORK" >/dev/null
"$BUILD/apps/varn" convert --format glb -o "$WORK/glb" "$WORK/large.primitives_processed" >/dev/null
"$BUILD/apps/varn" convert --format obj -o "$WORK/obj" "$WORK/large.primitives_processed" >/dev/null

median() {
    sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

measure() {
    label=$1
    input=$2
    shift 2
    : >"$WORK/runs"
    i=0
    while [ "$i" -lt "$RUNS" ]; do
        /usr/bin/time -f "%e %M %U %S" -o "$WORK/time" "$@" >"$WORK/out" 2>&1 <&- || { tail -20 "$WORK/out"; exit 1; }
        cat "$WORK/time" >>"$WORK/runs"
        i=$((i + 1))
    done
    wall=$(awk '{ print $1 }' "$WORK/runs" | median)
    cpu=$(awk '{ print $3 + $4 }' "$WORK/runs" | median)
    peak=$(awk '{ print int($2 / 1024) }' "$WORK/runs" | median)
    echo "$label: wall ${wall} s, CPU ${cpu} s, peak ${peak} MB, input $(($(stat -c %s "$input") / 1048576)) MB (median of $RUNS)"
}

measure "varn convert --format glb (the peer)" "$WORK/large.primitives_processed" \
    "$BUILD/apps/varn" convert --format glb -o "$WORK/glb" "$WORK/large.primitives_processed"
measure "varn import (GLB)" "$WORK/glb/large.glb" "$BUILD/apps/varn" import -o "$WORK/back/from_glb" "$WORK/glb/large.glb"
measure "varn import (OBJ)" "$WORK/obj/large.obj" "$BUILD/apps/varn" import -o "$WORK/back/from_obj" "$WORK/obj/large.obj"
rm -rf "$WORK"
