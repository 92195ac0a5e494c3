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

# Seeds: one framed message of each request type, each in both run modes (the first byte),
# and a setColors at the 4 MiB limit.
# A fresh corpus each run: the inputs it finds reach up to 4 MiB, and a corpus kept between runs
# would make each start slower than the last.
corpus="$out/corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
python3 - "$corpus" <<'PY'
import json, struct, sys, os
seeds = {
    "ping": [{"type": "ping"}],
    "status": [{"type": "getStatus"}],
    "set": [{"type": "setColors", "activeTemplateId": "a", "lastModified": 5,
             "templates": [{"id": "a", "name": "Sea", "isLocked": True,
                            "colors": [{"id": "c", "hex": "#abc", "name": "x", "dividerBefore": True}]},
                           {"id": "n", "name": "New", "colors": []},
                           {"id": "b", "name": "Twin of B"}, {"id": "N", "name": "Twin of n"}]}],
    "sync": [{"type": "syncRequest", "lastModified": 200, "templates": [{"id": "a", "name": "S"}]},
             {"type": "syncRequest", "lastModified": 1}],
    "odd": [[1, 2], "x", {"type": 1}],
}
def frames(messages):
    out = b""
    for m in messages:
        body = json.dumps(m).encode()
        out += struct.pack("<I", len(body)) + body
    return out
for name, messages in seeds.items():
    for mode in (0, 1):
        with open(os.path.join(sys.argv[1], f"{name}-{mode}"), "wb") as f:
            f.write(bytes([mode]) + frames(messages))
# 500 palettes of colours, padded to exactly 4 MiB with blanks after the value.
colors = [{"id": f"c{i}", "hex": "#A1B2C3", "name": f"Colour {i}"} for i in range(40)]
big = {"type": "setColors", "lastModified": 7,
       "templates": [{"id": f"p{i}", "name": f"Palette {i}", "colors": colors} for i in range(500)]}
body = json.dumps(big, separators=(",", ":")).encode()
body += b" " * (4194304 - len(body))
with open(os.path.join(sys.argv[1], "largest-1"), "wb") as f:
    f.write(b"\x01" + struct.pack("<I", len(body)) + body + frames([{"type": "getStatus"}]))
PY

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$out"
./host_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4194320 \
  -print_final_stats=1 "$corpus"
