#!/bin/sh
# The 1,000,000-vertex model written as GLB by varn and, from the same mesh, by `assimp export` to .glb (once from
# varn's GLB, once from the OBJ of the same mesh), in the same run; the GLB files are then checked by the glTF
# validator when scripts/install-deps has installed it.
# Usage: sh bench/gltf_assimp.sh [BUILD_DIR]   (a build with -DVARN_BENCH=ON)
set -eu
BUILD=${1:-build-bench}
HERE=$(cd "$(dirname "$0")/.." && pwd)
BENCH="$BUILD/bench/gltf_bench"
[ -x "$BENCH" ] || { echo "gltf_assimp: $BENCH not built (configure with -DVARN_BENCH=ON)"; exit 1; }
command -v assimp >/dev/null || { echo "gltf_assimp: assimp not installed (assimp-utils)"; exit 0; }

DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT

/usr/bin/time -f "varn process (model, OBJ and GLB): %e s wall, %U s user, %S s sys, %M KB peak" \
    "$BENCH" --write-model "$DIR"
/usr/bin/time -f "assimp export model.glb -> .glb: %e s wall, %U s user, %S s sys, %M KB peak" \
    assimp export "$DIR/model.glb" "$DIR/assimp.glb" >/dev/null
/usr/bin/time -f "assimp export model.obj -> .glb: %e s wall, %U s user, %S s sys, %M KB peak" \
    assimp export "$DIR/model.obj" "$DIR/assimp_obj.glb" >/dev/null
ls -l "$DIR/model.glb" "$DIR/assimp.glb" "$DIR/assimp_obj.glb" | awk '{print $5, $9}'

if command -v node >/dev/null && [ -d "$HERE/.tools/node_modules/gltf-validator" ]; then
    for f in model.glb assimp.glb; do
        node "$HERE/tests/gltf/validate.mjs" "$DIR/$f" |
            node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{const m=JSON.parse(s);
                const n=k=>m.filter(i=>i.severity===k).length;
                console.log(`'"$f"': ${n(0)} errors, ${n(1)} warnings, ${n(2)} infos`)})'
    done
fi
