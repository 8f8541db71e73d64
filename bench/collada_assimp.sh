#!/bin/sh
# The 1,000,000-vertex model written as COLLADA by varn and, from the same mesh as OBJ, by `assimp export`,
# in the same run; both documents are then checked against the COLLADA 1.4.1 schema.
# Usage: sh bench/collada_assimp.sh [BUILD_DIR]   (a build with -DVARN_BENCH=ON)
set -eu
BUILD=${1:-build-bench}
HERE=$(cd "$(dirname "$0")/.." && pwd)
BENCH="$BUILD/bench/collada_bench"
[ -x "$BENCH" ] || { echo "collada_assimp: $BENCH not built (configure with -DVARN_BENCH=ON)"; exit 1; }
command -v assimp >/dev/null || { echo "collada_assimp: assimp not installed (assimp-utils)"; exit 0; }

DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT

/usr/bin/time -f "varn process (model, OBJ input and COLLADA): %e s wall, %U s user, %S s sys, %M KB peak" \
    "$BENCH" --write-model "$DIR"
/usr/bin/time -f "assimp export model.obj -> .dae: %e s wall, %U s user, %S s sys, %M KB peak" \
    assimp export "$DIR/model.obj" "$DIR/assimp.dae" >/dev/null
ls -l "$DIR/model.dae" "$DIR/assimp.dae" | awk '{print $5, $9}'

SCHEMA=/usr/lib/opencollada/collada_schema_1_4_1.xsd
if command -v xmllint >/dev/null && [ -f "$SCHEMA" ]; then
    for f in model.dae assimp.dae; do
        if XML_CATALOG_FILES="$HERE/tests/data/collada/catalog.xml" xmllint --huge --noout --nonet --schema "$SCHEMA" \
            "$DIR/$f" 2>"$DIR/schema.log"; then
            echo "$f: valid COLLADA 1.4.1"
        else
            echo "$f: fails the schema ($(grep -c 'validity error' "$DIR/schema.log") errors), first:"
            grep -m1 'error' "$DIR/schema.log" | cut -c1-200
        fi
    done
fi
