#!/bin/sh
# The converter command `main` as a whole process on a generated model of 1,000,000 vertices (2,000,000
# triangles), beside `assimp export` of the same mesh (the OBJ that main wrote, read and written again as OBJ) and
# beside the physical floor: a `dd bs=1M` copy of the OBJ into the same folder. Wall time, CPU time (user + system)
# and peak resident memory of each, from /usr/bin/time.
set -eu
BUILD=${1:-build-bench}
WORK="$BUILD/main_assimp"
rm -rf "$WORK"
mkdir -p "$WORK"
"$BUILD/examples/make_sample" --large 1000000 "$WORK" >/dev/null

measure() {
    label=$1
    shift
    /usr/bin/time -f "%e %M %U %S" -o "$WORK/time" "$@" >"$WORK/out" 2>&1 <&- || { tail -20 "$WORK/out"; exit 1; }
    read -r secs kb user sys <"$WORK/time"
    echo "$label: wall ${secs} s, CPU ${user} s user + ${sys} s system, peak $((kb / 1024)) MB"
}

input_mb=$(( ($(stat -c %s "$WORK/large.primitives_processed") + $(stat -c %s "$WORK/large.visual_processed")) / 1048576 ))
echo "input: 1000000 vertices, 2000000 triangles, ${input_mb} MB"
measure "varn main (primitives + visual -> OBJ + MTL)" "$BUILD/apps/main" "$WORK/large.primitives_processed"
echo "output: $(( $(stat -c %s "$WORK/large.obj") / 1048576 )) MB of OBJ"
measure "dd bs=1M copy of the OBJ (the floor)" dd if="$WORK/large.obj" of="$WORK/copy.obj" bs=1M
if command -v assimp >/dev/null 2>&1; then
    measure "assimp export (the same mesh, OBJ -> OBJ)" assimp export "$WORK/large.obj" "$WORK/assimp.obj"
else
    echo "assimp export: not installed (scripts/install-deps installs assimp-utils)"
fi
rm -rf "$WORK"
