#!/bin/sh
# Whole processes on the generated 18.8 MB packed document: `varn xml packed -o out.xml` (decode + text) and
# `varn xml --pack text.xml -o out.packed` (its 30.5 MB text packed again) against pugixml loading the same text
# and saving it again (bench/pugixml_copy.cpp), in the same run, best of five.
# Usage: sh bench/xml_process.sh [BUILD_DIR]   (a build with -DVARN_BENCH=ON)
set -eu
BUILD=${1:-build-bench}
VARN="$BUILD/apps/varn"
[ -x "$BUILD/bench/xml_bench" ] && [ -x "$BUILD/bench/pugixml_copy" ] && [ -x "$VARN" ] ||
    { echo "xml_process: build xml_bench, pugixml_copy and varn_tool first (-DVARN_BENCH=ON)"; exit 1; }

DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
"$BUILD/bench/xml_bench" --write "$DIR/packed.xml"
"$VARN" xml "$DIR/packed.xml" -o "$DIR/text.xml"
ls -l "$DIR/packed.xml" "$DIR/text.xml" | awk '{print $5, $9}'

# Prints "user+sys seconds, peak KB" of the best of five runs by CPU time.
best() {
    for i in 1 2 3 4 5; do
        /usr/bin/time -f "%U %S %M" "$@" 2>&1 >/dev/null | tail -n 1
    done | awk '{ cpu = $1 + $2; if (n == 0 || cpu < min) { min = cpu; peak = $3 } n++ }
               END { printf "%.3f s CPU (user + sys), %d KB peak\n", min, peak }'
}
printf 'varn xml packed -o out.xml:   '; best "$VARN" xml "$DIR/packed.xml" -o "$DIR/out.xml"
printf 'varn xml --pack text.xml:     '; best "$VARN" xml --pack "$DIR/text.xml" -o "$DIR/out.packed"
printf 'pugixml load + save of text: '; best "$BUILD/bench/pugixml_copy" "$DIR/text.xml" "$DIR/copy.xml"
cmp -s "$DIR/out.xml" "$DIR/text.xml" && echo "varn's output is the same text on every run"
