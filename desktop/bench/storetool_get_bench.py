#!/usr/bin/env python3
"""Whole-process timing of `corvella-storetool get` on a store of 1,000 palettes of 20 colours,
beside the same tool on a tiny store plus one read of the large file (the floor).

usage: storetool_get_bench.py BUILD_DIR [RUNS] [OTHER_TOOL]
OTHER_TOOL: another build of corvella-storetool (an earlier commit, say), timed in the same
alternation against its own tiny-store figure and the same read.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import uuid


def store_text(palettes):
    templates = []
    for p in range(palettes):
        colors = [{"dividerBefore": c == 10, "dividerLabel": "Accents" if c == 10 else "",
                   "hex": "#%02X%02X%02X" % ((p * 7 + c) & 255, (c * 13) & 255, (p + c * 3) & 255),
                   "id": str(uuid.uuid4()), "isAutoNamed": True, "isLocked": False, "name": "Colour %d" % c}
                  for c in range(20)]
        templates.append({"colors": colors, "createdAt": 1734567890123.0 + p, "id": str(uuid.uuid4()),
                          "isLocked": False, "lastModified": 1734567890123.0 + p, "name": "Palette %d" % p})
    store = {"corvella_templates": templates, "corvella_active_template": templates[0]["id"] if templates else "",
             "corvella_settings": {"theme": "system"}}
    # The stored layout: two-space indent, keys in order, no ASCII escapes.
    return json.dumps(store, indent=2, sort_keys=True, ensure_ascii=False)


def data_home(root, palettes):
    home = os.path.join(root, "p%d" % palettes)
    folder = os.path.join(home, "io.corvella.desktop")
    os.makedirs(folder)
    path = os.path.join(folder, "storage.json")
    with open(path, "w", encoding="utf-8") as f:
        f.write(store_text(palettes))
    return home, path


def medians_in_turn(actions, runs):
    times = [[] for _ in actions]
    for _ in range(runs):
        for action, taken in zip(actions, times):
            start = time.perf_counter()
            action()
            taken.append((time.perf_counter() - start) * 1000)
    return [statistics.median(t) for t in times]


def main():
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    tools = [("", os.path.join(build, "corvella-storetool"))]
    if len(sys.argv) > 3:
        tools.append(("other build: ", sys.argv[3]))
    with tempfile.TemporaryDirectory() as root:
        big_home, big_path = data_home(root, 1000)
        tiny_home, _ = data_home(root, 1)

        def get(tool, home):
            env = dict(os.environ, XDG_DATA_HOME=home, HOME=root)
            subprocess.run([tool, "get", "corvella_templates", "corvella_active_template"], env=env,
                           stdout=subprocess.DEVNULL, check=True)

        def read_once():
            with open(big_path, "rb") as f:
                f.read()

        # All are taken in turn, so that a change in the machine's load touches each alike.
        actions = [read_once]
        for _, tool in tools:
            actions += [lambda tool=tool: get(tool, big_home), lambda tool=tool: get(tool, tiny_home)]
        medians = medians_in_turn(actions, runs)
        read = medians[0]
        size = os.path.getsize(big_path)
        for i, (label, _) in enumerate(tools):
            big, tiny = medians[1 + 2 * i], medians[2 + 2 * i]
            floor = tiny + read
            print("%sstore %d bytes: get %.2f ms; tiny store %.2f ms + one read %.2f ms = floor %.2f ms; ratio %.2f"
                  % (label, size, big, tiny, read, floor, big / floor))
        with open("/proc/loadavg") as f:
            print("load average %s" % " ".join(f.read().split()[:3]))


if __name__ == "__main__":
    main()
