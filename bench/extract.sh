#!/usr/bin/env bash
# Compares the launcher's archive extraction with the command-line tools on
# a mixed tree of about 500 MB (text, random bytes, many small files):
#   - a zip archive (deflate, as `zip -r` writes it) against `unzip -q`;
#   - a tar.gz archive against `tar -xzf`;
# and prints each ratio of median times (ours / theirs; below 1.0 is faster),
# then the peak memory of our extraction for a 50 MB and a 500 MB archive,
# which should stay flat.
# BUILD_DIR picks the build folder (default build), MEGABYTES the size.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
[ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target ostrel-extract-bench >/dev/null
tool=$(find "$build" -name ostrel-extract-bench -type f -perm -u+x | head -n 1)
megabytes=${MEGABYTES:-500}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_archives() {  # folder megabytes
    python3 bench/extract_data.py "$1/tree" "$2"
    (cd "$1" && zip -qr archive.zip tree && tar -czf archive.tar.gz tree && rm -rf tree)
}
make_archives "$work/big" "$megabytes"
make_archives "$work/small" $((megabytes / 10))
du -sh "$work/big/archive.zip" "$work/big/archive.tar.gz" >&2

out=$work/out
hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$work/zip.json" --prepare "rm -rf $out" \
  -n ostrel "$tool $work/big/archive.zip $out" \
  -n unzip "unzip -q $work/big/archive.zip -d $out" >&2
hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$work/tgz.json" --prepare "rm -rf $out; mkdir -p $out" \
  -n ostrel "$tool $work/big/archive.tar.gz $out" \
  -n tar "tar -xzf $work/big/archive.tar.gz -C $out" >&2

peak() {  # archive -> peak resident memory in KiB
    rm -rf "$out"
    /usr/bin/time -f %M "$tool" "$1" "$out" 2>&1 >/dev/null | tail -n 1
}
zip_small=$(peak "$work/small/archive.zip"); zip_big=$(peak "$work/big/archive.zip")
tgz_small=$(peak "$work/small/archive.tar.gz"); tgz_big=$(peak "$work/big/archive.tar.gz")

python3 - "$work" "$zip_small" "$zip_big" "$tgz_small" "$tgz_big" "$megabytes" <<'PY'
import json, sys
work, zs, zb, ts, tb, mb = sys.argv[1], *map(int, sys.argv[2:6]), int(sys.argv[6])
def median(name):
    return {r["command"]: r["median"] for r in json.load(open(f"{work}/{name}.json"))["results"]}
z, t = median("zip"), median("tgz")
print(f"zip extraction time relative to unzip -q: {z['ostrel'] / z['unzip']:.2f}")
print(f"tar.gz extraction time relative to tar -xzf: {t['ostrel'] / t['tar']:.2f}")
print(f"zip peak memory, {mb} MB relative to {mb // 10} MB archive: {zb / zs:.2f} ({zs} KiB, {zb} KiB)")
print(f"tar.gz peak memory, {mb} MB relative to {mb // 10} MB archive: {tb / ts:.2f} ({ts} KiB, {tb} KiB)")
PY
