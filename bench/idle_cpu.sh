#!/usr/bin/env bash
# How much of one processor core the launcher's window uses while it waits
# on its error screen (the release service fails and nothing is installed):
# the window should sleep between events, so this stays near zero.
# Prints the share of one core over SECONDS (10) of idle time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
seconds=${SECONDS_IDLE:-10}
cmake --build "$build" --target ostrel-launcher ostrel-demo-service >/dev/null

source bench/window_bench.sh

measure() {
  start_error_screen
  before=$(cpu_ticks "$launcher_pid")
  sleep "$seconds"
  after=$(cpu_ticks "$launcher_pid")
  hz=$(getconf CLK_TCK)
  python3 -c "print(f'idle error screen: {($after - $before) / $hz / $seconds * 100:.2f} % of one core over $seconds s')"
}
export -f measure start_error_screen cpu_ticks
export build seconds
scripts/with-display bash -c measure
