#!/usr/bin/env bash
# Builds the sync folder's fuzz target with clang in its own folder and runs it for a while.
#   run_sync_fuzz.sh [BUILD_FOLDER] [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(realpath -m "${1:-$here/../../build/fuzz}")
seconds=${2:-30}

cmake -S "$here" -B "$out" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" --target sync_folder_fuzz

# Seeds: a manifest, then palette files (first byte picks the name), parts split by two zero bytes.
corpus="$out/sync-corpus"
mkdir -p "$corpus"
python3 - "$corpus" <<'PY'
import json, os, sys
manifest = json.dumps({"devices": {"OTHER": {"lastSeen": 1.0, "name": "Laptop", "platform": "mac"}},
                       "lastSyncedAt": 1.0, "schemaVersion": 2, "version": "1.0"}, indent=2, sort_keys=True)
def palette(pid, **extra):
    p = {"colors": [{"dividerBefore": False, "dividerLabel": "", "hex": "#00FF00", "id": "c1",
                     "isAutoNamed": False, "isLocked": False, "name": "Green"}],
         "contentHash": "", "createdAt": 1.0, "createdBy": "OTHER", "deleted": False, "id": pid,
         "isLocked": False, "lastModified": 2.0, "modifiedBy": "OTHER", "name": "There", "revision": 1}
    p.update(extra)
    return json.dumps(p, indent=2, sort_keys=True)
B = "BBBBBBBB-0000-4000-8000-000000000002"
A = "AAAAAAAA-0000-4000-8000-000000000001"
seeds = {
    "one": [manifest, "\x00" + palette(B)],
    "twins": [manifest, "\x00" + palette(B), "\x01" + palette(B.lower()), "\x03" + palette(B, name="Copy")],
    "tombstone": ["{}", "\x02" + palette("CCCCCCCC-0000-4000-8000-000000000003", deleted=True, deletedAt=1.0,
                                         deletedBy="OTHER")],
    "mine": [manifest, "\x07" + palette(A, name="Edited elsewhere", revision=5, lastModified=1e13)],
    "broken": ["{", "\x00{\"id\":", "\x04notes"],
}
for name, parts in seeds.items():
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(b"\x00\x00".join(p.encode("utf-8", "surrogatepass") for p in parts))
PY

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$out"
./sync_folder_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=262144 \
  -print_final_stats=1 "$corpus"
