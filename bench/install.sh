#!/usr/bin/env bash
# Compares a first install of a ~500 MB snapshot (download, SHA-256 check,
# extraction, swap) with the same work done by the command-line tools one
# after the other: `curl -o`, `sha256sum` and `unzip -q`, both against one
# local HTTP server. Prints ours / theirs (below 1.0 is faster).
# BUILD_DIR picks the build folder (default build), MEGABYTES the size.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target ostrel-install-bench >/dev/null
tool=$build/bench/ostrel-install-bench
megabytes=${MEGABYTES:-500}

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid"; rm -rf "$work"' EXIT
mkdir -p "$work/served" "$work/tmp"
python3 bench/extract_data.py "$work/tree" "$megabytes"
(cd "$work" && zip -qr served/snapshot-Win64.zip tree && rm -rf tree)
sha256sum "$work/served/snapshot-Win64.zip" | cut -d' ' -f1 > "$work/served/snapshot-Win64.zip.sha256"
du -sh "$work/served/snapshot-Win64.zip" >&2

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/served" >/dev/null 2>&1 &
server_pid=$!
url=http://127.0.0.1:$port/snapshot-Win64.zip
for _ in $(seq 50); do curl -sf -o /dev/null "$url.sha256" && break; sleep 0.1; done

theirs="curl -s -o $work/tmp/a.zip $url && sha256sum $work/tmp/a.zip >/dev/null && unzip -q $work/tmp/a.zip -d $work/unzipped && rm $work/tmp/a.zip"
ours="env XDG_DATA_HOME=$work/data TMPDIR=$work/tmp $tool $url $url.sha256"
hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$work/result.json" \
  --prepare "rm -rf $work/data $work/unzipped $work/tmp/*" \
  -n ostrel "$ours" -n tools "$theirs" >&2

python3 - "$work/result.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"first install time relative to curl + sha256sum + unzip: {r['ostrel'] / r['tools']:.2f}")
PY
