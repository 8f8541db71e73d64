#!/bin/sh
# One large model (1,000,000 vertices, 2,000,000 triangles) to GLB: `varn convert --format glb` beside gltfpack
# (Debian's) reading the OBJ that varn's `main` wrote, and `varn convert --format glb --optimize` beside
# `gltfpack -cc`; with `main` to OBJ beside a `dd bs=1M` copy of its output (the floor). gltfpack keeps texture
# coordinates only for a material with a texture it can name, and it knows no DDS: it reads the OBJ beside a copy
# of the MTL whose maps are named .png, so both outputs keep positions, normals and texture coordinates. Wall time,
# CPU time (user + system), peak resident memory and output size of each, from /usr/bin/time. On a machine shared
# with other work the CPU time is the figure to read.
set -eu
BUILD=${1:-build-bench}
WORK="$BUILD/gltf_gltfpack"
rm -rf "$WORK"
mkdir -p "$WORK/varn" "$WORK/opt"
"$BUILD/examples/make_sample" --large 1000000 "$WORK" >/dev/null

measure() {
    label=$1
    output=$2
    shift 2
    /usr/bin/time -f "%e %M %U %S" -o "$WORK/time" "$@" >"$WORK/out" 2>&1 <&- || { tail -20 "$WORK/out"; exit 1; }
    read -r secs kb user sys <"$WORK/time"
    cpu=$(echo "$user + $sys" | bc)
    echo "$label: wall ${secs} s, CPU ${cpu} s (${user} user + ${sys} system), peak $((kb / 1024)) MB, output $(($(stat -c %s "$output") / 1024)) KB"
}

input_mb=$(( ($(stat -c %s "$WORK/large.primitives_processed") + $(stat -c %s "$WORK/large.visual_processed")) / 1048576 ))
echo "input: 1000000 vertices, 2000000 triangles, ${input_mb} MB"
# main runs in the work folder, so the OBJ names its MTL without a folder and gltfpack finds it beside the copy.
measure "varn main (-> OBJ + MTL)" "$WORK/large.obj" env -C "$WORK" "$(cd "$BUILD" && pwd)/apps/main" large.primitives_processed
measure "dd bs=1M copy of the OBJ (the floor)" "$WORK/copy.obj" dd if="$WORK/large.obj" of="$WORK/copy.obj" bs=1M
# The MTL with .png maps, for gltfpack (the images need not exist: only the coordinates matter here).
mkdir -p "$WORK/png"
sed 's/\.dds$/.png/' "$WORK/large.mtl" >"$WORK/png/large.mtl"
ln -s ../large.obj "$WORK/png/large.obj"
measure "varn convert --format obj" "$WORK/varn/large.obj" "$BUILD/apps/varn" convert --format obj -o "$WORK/varn" "$WORK/large.primitives_processed"
measure "varn convert --format glb" "$WORK/varn/large.glb" "$BUILD/apps/varn" convert --format glb -o "$WORK/varn" "$WORK/large.primitives_processed"
measure "gltfpack (varn's OBJ -> GLB)" "$WORK/gltfpack.glb" gltfpack -noq -i "$WORK/png/large.obj" -o "$WORK/gltfpack.glb"
measure "varn convert --format glb --optimize" "$WORK/opt/large.glb" "$BUILD/apps/varn" convert --format glb --optimize -o "$WORK/opt" "$WORK/large.primitives_processed"
measure "gltfpack -cc (varn's OBJ -> GLB)" "$WORK/gltfpack_cc.glb" gltfpack -cc -i "$WORK/png/large.obj" -o "$WORK/gltfpack_cc.glb"
rm -rf "$WORK"
