#!/usr/bin/env bash
# Builds the host's fuzz target with clang in its own folder and runs it for a while.
#   run_fuzz.sh [BUILD_FOLDER] [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(realpath -m "${1:-$here/../../build/fuzz}")
seconds=${2:-60}

cmake -S "$here" -B "$out" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" --target host_fuzz

# Seeds: one framed message of each request type.
corpus="$out/corpus"
mkdir -p "$corpus"
python3 - "$corpus" <<'PY'
import json, struct, sys, os
seeds = {
    "ping": [{"type": "ping"}],
    "status": [{"type": "getStatus"}],
    "set": [{"type": "setColors", "activeTemplateId": "a", "lastModified": 5,
             "templates": [{"id": "a", "name": "Sea", "isLocked": True,
                            "colors": [{"id": "c", "hex": "#abc", "name": "x", "dividerBefore": True}]},
                           {"id": "n", "name": "New", "colors": []}]}],
    "sync": [{"type": "syncRequest", "lastModified": 200, "templates": [{"id": "a", "name": "S"}]},
             {"type": "syncRequest", "lastModified": 1}],
    "odd": [[1, 2], "x", {"type": 1}],
}
for name, messages in seeds.items():
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        for m in messages:
            body = json.dumps(m).encode()
            f.write(struct.pack("<I", len(body)) + body)
PY

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$out"
./host_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 "$corpus"
