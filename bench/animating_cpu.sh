#!/usr/bin/env bash
# How much of one processor core the launcher's window uses while it
# animates: the mock-up's first screen (Checking) shows the spinner, which
# repaints continuously. Under Xvfb there is no vertical sync to slow the
# loop down, so this shows whether the window paces its frames itself.
# Prints the share of one core over SECONDS (10) of animation.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
seconds=${SECONDS_ANIMATING:-10}
cmake --build "$build" --target ostrel-launcher >/dev/null

source bench/window_bench.sh

measure() {
  work=$(mktemp -d)
  launcher_pid=
  trap 'kill $launcher_pid 2>/dev/null || true; rm -rf "$work"' EXIT
  mkdir -p "$work/data"
  XDG_DATA_HOME=$work/data HOME=$work TMPDIR=$work "$build"/ostrel-launcher --mockup &
  launcher_pid=$!
  for _ in $(seq 100); do xdotool search --pid "$launcher_pid" --name "Ostrel Launcher" >/dev/null 2>&1 && break; sleep 0.1; done
  sleep 1  # past the start and the first frames
  kill -0 "$launcher_pid" 2>/dev/null || { echo "the launcher did not start" >&2; exit 1; }

  before=$(cpu_ticks "$launcher_pid")
  sleep "$seconds"
  after=$(cpu_ticks "$launcher_pid") || { echo "the launcher ended before the measurement did" >&2; exit 1; }
  hz=$(getconf CLK_TCK)
  python3 -c "print(f'animating Checking screen: {($after - $before) / $hz / $seconds * 100:.2f} % of one core over $seconds s')"
}
export -f measure cpu_ticks
export build seconds
scripts/with-display bash -c measure
