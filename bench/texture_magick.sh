#!/bin/sh
# The 4096x4096 BC1 and BC3 files of texture_bench turned into PNG by `varn texture` and by ImageMagick's
# `convert x.dds x.png`, each in a process of its own, with the PNG sizes.
set -eu
BUILD=${1:-build-bench}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$BUILD/bench/texture_bench" --write "$tmp"
for f in bc1 bc3; do
    /usr/bin/time -f "varn texture $f.dds: %e s wall, %U s user, peak RSS %M KB" \
        "$BUILD/apps/varn" texture "$tmp/$f.dds" -o "$tmp/$f.varn.png"
    echo "  PNG: $(stat -c %s "$tmp/$f.varn.png") bytes"
    if command -v convert >/dev/null 2>&1; then
        /usr/bin/time -f "convert $f.dds $f.png: %e s wall, %U s user, peak RSS %M KB" \
            convert "$tmp/$f.dds" "$tmp/$f.magick.png"
        echo "  PNG: $(stat -c %s "$tmp/$f.magick.png") bytes"
    else
        echo "convert: not installed (package imagemagick)"
    fi
done
