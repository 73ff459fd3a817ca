#!/usr/bin/env bash
# Compares the launcher's digest check with `openssl dgst -sha256` on one
# 1 GiB file and prints how fast ours runs relative to openssl's (higher is
# better; 1.0 means equal speed).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake --build "$build" --target ostrel-sha256-bench >/dev/null
tool=$build/bench/ostrel-sha256-bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/one-gib.bin
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$file"
digest=$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)

hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$work/result.json" \
  -n ostrel "$tool $file $digest" \
  -n openssl "openssl dgst -sha256 $file" >&2

python3 - "$work/result.json" <<'PY'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print(f"sha256 speed relative to openssl dgst: {results['openssl'] / results['ostrel']:.2f}")
PY
