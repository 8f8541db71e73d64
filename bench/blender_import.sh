#!/bin/sh
# A 1,000,000-vertex model into Blender on one core: the add-on (the varn module) beside Blender's own glTF
# importer on the GLB that `varn convert` writes of the same model. Two models: one whose normals are the ones
# Blender computes for its surface (within their packing), and one with normals of its own, which need custom
# split normals. Needs `make python` (build/python) and Debian's blender.
set -eu
BUILD=${1:-build-bench}
PYBUILD=${VARN_PYTHON_BUILD:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${VARN_BLENDER_BENCH_DIR:-/tmp/varn-blender-bench}
VARN=$PYBUILD/apps/varn
[ -x "$VARN" ] || VARN=$BUILD/apps/varn
if [ ! -d "$PYBUILD/python/varn" ] || ! command -v blender >/dev/null; then
    echo "blender_import: needs $PYBUILD/python (make python) and blender (scripts/install-deps)"
    exit 0
fi
mkdir -p "$WORK"
for kind in smooth own; do
    PYTHONPATH=$PYBUILD/python /usr/bin/python3 "$ROOT/bench/blender_model.py" "$WORK/$kind.primitives" 1000000 $kind
    "$VARN" convert --format glb -o "$WORK/$kind.glb" "$WORK/$kind.primitives" >/dev/null
    echo "normals $kind:"
    PYTHONPATH=$PYBUILD/python taskset -c 0 blender -b --factory-startup --python "$ROOT/bench/blender_import.py" -- \
        "$ROOT/blender" "$WORK/$kind.primitives" "$WORK/$kind.glb" 2>&1 | grep "blender import"
done
