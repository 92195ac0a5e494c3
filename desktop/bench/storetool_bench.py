#!/usr/bin/env python3
"""Whole-process timing of `corvella-storetool get` and `set` on a store of N palettes of 20
colours, each beside its floor taken in the same alternation:

- get: the same tool on a tiny store, plus one read of the large file;
- set: the same tool's `get` on a tiny store (the process, its start and a store read), plus one
  read of the large file, plus one durable save of its bytes in the save's own order (a new file written and flushed,
  the old file flushed and linked as the backup, the rename, the folder flushed).

usage: storetool_bench.py BUILD_DIR [--runs 20] [--palettes 1000 ...] [--command get|set ...]
       [--other OTHER_TOOL]
OTHER_TOOL: another build of corvella-storetool (an earlier commit, say), timed in the same
alternation against its own tiny-store figure and the same floor work.
"""
import argparse
import json
import os
import statistics
import subprocess
import tempfile
import time
import uuid


def store_text(palettes):
    # 10,000 palettes of 20 colours would pass the store's 40 MiB limit: the largest store has 12.
    colours_each = 12 if palettes > 1000 else 20
    templates = []
    for p in range(palettes):
        colors = [{"dividerBefore": c == 10, "dividerLabel": "Accents" if c == 10 else "",
                   "hex": "#%02X%02X%02X" % ((p * 7 + c) & 255, (c * 13) & 255, (p + c * 3) & 255),
                   "id": str(uuid.uuid4()), "isAutoNamed": True, "isLocked": False, "name": "Colour %d" % c}
                  for c in range(colours_each)]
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


def durable_save(folder, data):
    """The file operations of the store's save, in its order, with no work between them."""
    target = os.path.join(folder, "floor.json")
    tmp, backup, link = target + ".tmp", target + ".bak", target + ".bak.link"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.write(fd, data)
    os.fsync(fd)
    os.close(fd)
    if os.path.exists(target):
        fd = os.open(target, os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)
        os.link(target, link)
        os.rename(link, backup)
    os.rename(tmp, target)
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(fd)
    os.close(fd)


def medians_in_turn(actions, runs):
    times = [[] for _ in actions]
    for _ in range(runs):
        for action, taken in zip(actions, times):
            start = time.perf_counter()
            action()
            taken.append((time.perf_counter() - start) * 1000)
    return [statistics.median(t) for t in times]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--palettes", type=int, nargs="+", default=[1000])
    parser.add_argument("--command", nargs="+", default=["get", "set"], choices=["get", "set"])
    parser.add_argument("--other")
    args = parser.parse_args()
    tools = [("", os.path.join(args.build, "corvella-storetool"))]
    if args.other:
        tools.append(("other build: ", args.other))
    for palettes in args.palettes:
        for command in args.command:
            with tempfile.TemporaryDirectory() as root:
                big_home, big_path = data_home(root, palettes)
                tiny_home, _ = data_home(root, 1)
                floor_dir = os.path.join(root, "floor")
                os.makedirs(floor_dir)
                with open(big_path, "rb") as f:
                    big_bytes = f.read()

                def run(tool, home, what=command):
                    env = dict(os.environ, XDG_DATA_HOME=home, HOME=root)
                    argv = ([tool, "get", "corvella_templates", "corvella_active_template"] if what == "get"
                            else [tool, "set", '{"corvella_settings":{"theme":"dark"}}'])
                    subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, check=True)

                def read_once():
                    with open(big_path, "rb") as f:
                        f.read()

                # All are taken in turn, so that a change in the machine's load touches each alike.
                actions = [read_once, lambda: durable_save(floor_dir, big_bytes)]
                for _, tool in tools:
                    actions += [lambda tool=tool: run(tool, big_home), lambda tool=tool: run(tool, tiny_home, "get")]
                medians = medians_in_turn(actions, args.runs)
                read, save = medians[0], medians[1]
                for i, (label, _) in enumerate(tools):
                    big, tiny = medians[2 + 2 * i], medians[3 + 2 * i]
                    floor = tiny + read + (save if command == "set" else 0)
                    extra = " + one durable save %.2f ms" % save if command == "set" else ""
                    print("%s%s, %d palettes (%d bytes): %.2f ms; get of a tiny store %.2f ms + one read %.2f ms%s = floor %.2f ms;"
                          " ratio %.2f" % (label, command, palettes, len(big_bytes), big, tiny, read, extra, floor,
                                           big / floor))
            with open("/proc/loadavg") as f:
                print("load average %s" % " ".join(f.read().split()[:3]))


if __name__ == "__main__":
    main()
