#!/bin/sh
# The viewer's memory under hostile requests: eight different model bombs at once (about a gigabyte each once
# decoded, from 100 KB in a package), a texture of 16384 x 16384 texels, and four requests for one ordinary model,
# all in flight together against one `varn view`. Prints each answer's status and the server's peak resident memory
# as JSON. LIMIT (default 1536M) is the server's --memory-limit.
# Usage: bench/view_memory.sh [BUILD]   (BUILD: a folder built with -DVARN_BENCH=ON, default build-bench)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build-bench"}
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
"$build/bench/view_bench" --bombs "$work/game"
"$build/apps/varn" view --game "$work/game" --cache "$work/cache" --memory-limit "${LIMIT:-1536M}" >"$work/out" 2>&1 &
server=$!
for _ in $(seq 100); do
    url=$(sed -n 's|^\(http://.*/\)$|\1|p' "$work/out")
    [ -n "$url" ] && break
    sleep 0.1
done
[ -n "$url" ] || { cat "$work/out"; exit 1; }
ask() {  # name, address
    curl -s -o "$work/$1.body" -w '%{http_code}' --max-time 120 "$url$2" >"$work/$1.code" || echo 000 >"$work/$1.code"
}
start=$(date +%s%N)
asking=
for k in 0 1 2 3 4 5 6 7; do
    ask "bomb$k" "api/model.glb?path=bombs/bomb$k.primitives_processed" &
    asking="$asking $!"
done
ask texture "texture/bombs/huge.dds.png" &
asking="$asking $!"
for k in 1 2 3 4; do
    ask "model$k" "api/model.glb?path=content/big/big.primitives_processed" &
    asking="$asking $!"
done
for p in $asking; do wait "$p"; done
end=$(date +%s%N)
peak=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$server/status")
printf '{"limit": "%s", "peak_mib": %d, "seconds": %s, "answers": {' "${LIMIT:-1536M}" $((peak / 1024)) \
    "$(echo "scale=2; ($end - $start) / 1000000000" | bc)"
sep=
for name in bomb0 bomb1 bomb2 bomb3 bomb4 bomb5 bomb6 bomb7 texture model1 model2 model3 model4; do
    printf '%s"%s": %s' "$sep" "$name" "$(cat "$work/$name.code")"
    sep=', '
done
printf '}}\n'
