#!/bin/sh
# Peak memory of decoding a generated packed XML document, in a process of its own.
set -eu
BUILD=${1:-build-bench}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$BUILD/bench/xml_bench" --write "$tmp/doc.xml"
"$BUILD/bench/xml_bench" --peak "$tmp/doc.xml"
