#!/usr/bin/env bash
# Removes the first and the middle entry with the ZIP library and with
# "zip -d", each on its own fresh copy of the same archive, rounds
# alternating, side by side in one run, from:
#   small 1,000:  a tree of 1,000 small text files (0.1 to 4 KB) packed by
#                 "zip -r -q";
#   small 20,000: the same with 20,000 files in 200 folders;
#   large:        1,000 entries of 300 KB (~300 MB: random data stored,
#                 text deflated), written by python's zipfile.
# Prints the median times and their ratios against the bar (the library at
# most 0.8x "zip -d") and fails when one passes it. Both results must list
# the same names and test clean.
# Usage: bench/zip_remove_vs_zip.sh [path/to/zip_remove]   (default: build/bench/zip_remove)
set -euo pipefail
bin="$(realpath "${1:-build/bench/zip_remove}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$bin" "$work" <<'PY'
import os, random, shutil, statistics, subprocess, sys, time, zipfile
bin, work = sys.argv[1], sys.argv[2]
line = "<Placemark><name>MMSI {:09}</name><coordinates>{:.6f},{:.6f},0</coordinates></Placemark>\n"

def make_large(path, count, size):
    rng = random.Random(count)
    with zipfile.ZipFile(path, "w") as z:
        for i in range(count):
            if i % 10 == 9:
                text = "".join(line.format(rng.randrange(10**9), rng.uniform(-180, 180), rng.uniform(-90, 90))
                               for _ in range(size // 9))
                z.writestr(f"text/{i:05}.kml", text, zipfile.ZIP_DEFLATED, 1)
            else:
                z.writestr(f"random/{i:05}.bin", rng.randbytes(size), zipfile.ZIP_STORED)

def make_small(path, count):
    rng = random.Random(count)
    tree = os.path.join(work, f"tree{count}")
    for i in range(count):
        folder = os.path.join(tree, f"d{i // 100:03}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"f{i:05}.kml"), "w") as f:
            f.write("".join(line.format(rng.randrange(10**9), rng.uniform(-180, 180), rng.uniform(-90, 90))
                            for _ in range(rng.randrange(1, 50))))
    subprocess.run(["zip", "-r", "-q", path, "."], cwd=tree, check=True)
    shutil.rmtree(tree)

def timed(cmd, source, copy):
    shutil.copyfile(source, copy)
    subprocess.run(["sync"], check=True)
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start

def names(path):
    return subprocess.run(["zipinfo", "-1", path], check=True, capture_output=True, text=True).stdout.split("\n")

worst = 0.0
for label, rounds, build in (("small 1,000", 9, lambda p: make_small(p, 1000)),
                             ("small 20,000", 7, lambda p: make_small(p, 20000)),
                             ("large", 3, lambda p: make_large(p, 1000, 300_000))):
    archive = os.path.join(work, "archive.zip")
    build(archive)
    entries = [n for n in names(archive) if n]
    count = len(entries)
    for where, name in (("first", entries[0]), ("middle", entries[count // 2])):
        lib, tool = os.path.join(work, "lib.zip"), os.path.join(work, "tool.zip")
        times = {"lib": [], "zip": []}
        for _ in range(rounds):
            times["lib"].append(timed([bin, lib, name], archive, lib))
            times["zip"].append(timed(["zip", "-dq", tool, name], archive, tool))
        for path in (lib, tool):
            subprocess.run(["unzip", "-tq", path], check=True, stdout=subprocess.DEVNULL)
        if names(lib) != names(tool) or len([n for n in names(lib) if n]) != count - 1:
            sys.exit("the two archives list different names")
        l, z = statistics.median(times["lib"]), statistics.median(times["zip"])
        worst = max(worst, l / z)
        print(f"{label}: {count} entries, {os.path.getsize(archive) / 1e6:.1f} MB, remove the {where} ({name}): "
              f"library {l * 1000:.1f} ms, zip -d {z * 1000:.1f} ms, ratio {l / z:.2f} (bar 0.80)", flush=True)
    os.remove(archive)
print(f"load average before the end: {os.getloadavg()[0]:.1f}")
sys.exit(0 if worst <= 0.8 else 1)
PY
