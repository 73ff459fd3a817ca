#!/usr/bin/env bash
# Download throughput and memory: the launcher's download routine against
# `curl -s -o`, both fetching the same generated body from the tests' HTTP
# server on 127.0.0.1, timed side by side by hyperfine in one run.
#
#   bench/download.sh [BUILD_DIR]      (default: build)
#
# Prints the throughput ratio (ours / curl's; the target is at least 0.9)
# and the download routine's peak resident set size for a 64 MiB and a
# 1 GiB body (it must not grow with the file's size).
# Env: OSTREL_BENCH_RUNS (default 20, half in each order), OSTREL_BENCH_SIZE (bytes, default 1 GiB).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
server_exe=$build/tests/support/ostrel-test-http-server
tool=$build/tests/download/ostrel-download-bench
for exe in "$server_exe" "$tool"; do
  [ -x "$exe" ] || { echo "missing $exe: build the targets ostrel-test-http-server and ostrel-download-bench first" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (scripts/install-deps)" >&2; exit 1; }

runs=${OSTREL_BENCH_RUNS:-20}
size=${OSTREL_BENCH_SIZE:-1073741824}
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-download-bench-XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$server_exe" >"$work/port" &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -n1 "$work/port")
[ -n "$port" ] || { echo "the test server did not start" >&2; exit 1; }
url="http://127.0.0.1:$port/bytes/$size"

# Same bytes both ways first: a fast wrong download proves nothing.
"$tool" "$url" "$work/ours.bin" 2>/dev/null
curl -s -o "$work/curl.bin" "$url"
cmp -s "$work/ours.bin" "$work/curl.bin" || { echo "the two downloads differ" >&2; exit 1; }
rm -f "$work/ours.bin" "$work/curl.bin"

# Each run starts with no output file and no dirty pages of the run before,
# so neither side pays for the other's write-back. The two commands are
# timed twice, in both orders, so that a drift in the machine's load does
# not favour the one that runs first.
half=$(( (runs + 1) / 2 ))
ours_cmd="$tool '$url' '$work/ours.bin'"
curl_cmd="curl -s -o '$work/curl.bin' '$url'"
for order in 1 2; do
  if [ "$order" = 1 ]; then first=(ours "$ours_cmd"); second=(curl "$curl_cmd")
  else first=(curl "$curl_cmd"); second=(ours "$ours_cmd"); fi
  hyperfine --style basic --warmup 1 --runs "$half" --export-json "$work/times$order.json" \
    --prepare "rm -f '$work/ours.bin' '$work/curl.bin'; sync" \
    --command-name "${first[0]}" "${first[1]}" --command-name "${second[0]}" "${second[1]}"
done

peak_rss() {  # bytes -> peak RSS in KiB of one download of that size
  "$tool" "http://127.0.0.1:$port/bytes/$1" "$work/rss.bin" 2>&1 >/dev/null | sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p'
  rm -f "$work/rss.bin"
}
rss_small=$(peak_rss $((64 * 1024 * 1024)))
rss_large=$(peak_rss 1073741824)

python3 - "$size" "$rss_small" "$rss_large" "$work/times1.json" "$work/times2.json" <<'EOF'
import json, statistics, sys
size, rss_small, rss_large = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
times = {"ours": [], "curl": []}
for path in sys.argv[4:]:
    for result in json.load(open(path))["results"]:
        times[result["command"]] += result["times"]
ours, curl = statistics.median(times["ours"]), statistics.median(times["curl"])
mib = 1024 * 1024
print()
print(f"body: {size / mib:.0f} MiB from 127.0.0.1, {len(times['ours'])} runs each; medians: ours {ours:.3f} s, curl {curl:.3f} s")
print(f"throughput: ours {size / mib / ours:.0f} MiB/s, curl {size / mib / curl:.0f} MiB/s")
ratio = curl / ours
print(f"throughput ratio ours/curl: {ratio:.2f} (target >= 0.90: {'met' if ratio >= 0.9 else 'NOT met'})")
print(f"peak RSS: 64 MiB body {rss_small} KiB, 1 GiB body {rss_large} KiB, ratio {rss_large / rss_small:.2f}")
EOF
