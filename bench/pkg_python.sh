#!/bin/sh
# The same package index built by a short Python 3 script with zipfile and json (what users script today), on the
# installation that pkg_bench generates: time to list every package and write the JSON, and to json.load it back.
set -eu
BUILD=${1:-build-bench}
ROOT=${VARN_PKG_BENCH_DIR:-/tmp/varn-pkg-bench}
if [ ! -d "$ROOT/res/packages" ]; then
    "$BUILD/bench/pkg_bench" --benchmark_filter='^$' >/dev/null
fi
python3 - "$ROOT" <<'PY'
import json, os, sys, time, zipfile

root = sys.argv[1]
folder = root + "/res/packages/"
out = root + "-python.json"

start, cpu = time.perf_counter(), time.process_time()
index = {}
for name in sorted(os.listdir(folder)):
    if ".pkg" not in name or not os.path.isfile(folder + name):
        continue
    path = folder + name
    with zipfile.ZipFile(path) as archive:
        for entry in archive.namelist():
            head, _, tail = entry.rpartition("/")
            node = index
            for part in head.rstrip("/").split("/"):
                node = node.setdefault(part.lower(), {})
            node.setdefault(tail.lower(), path)
with open(out, "w") as f:
    json.dump(index, f)
built, builtCpu = time.perf_counter() - start, time.process_time() - cpu

start, cpu = time.perf_counter(), time.process_time()
with open(out) as f:
    json.load(f)
loaded, loadedCpu = time.perf_counter() - start, time.process_time() - cpu
print("python zipfile+json: index build and write %.2f s (CPU %.2f s), json.load %.2f s (CPU %.2f s), %.1f MB"
      % (built, builtCpu, loaded, loadedCpu, os.path.getsize(out) / 1e6))
PY
