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

measure() {
  work=$(mktemp -d)
  service_pid= launcher_pid=
  trap 'kill $launcher_pid $service_pid 2>/dev/null || true; rm -rf "$work"' EXIT
  mkdir -p "$work/served" "$work/data/OstrelLauncher"
  "$build"/ostrel-demo-service --folder "$work/served" --settings "$work/data/OstrelLauncher/settings.json" \
    --url-file "$work/url" --publish installed --fail-answer 503 >/dev/null &
  service_pid=$!
  for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.1; done

  XDG_DATA_HOME=$work/data TMPDIR=$work "$build"/ostrel-launcher &
  launcher_pid=$!
  for _ in $(seq 100); do xdotool search --pid "$launcher_pid" --name "Ostrel Launcher" >/dev/null 2>&1 && break; sleep 0.1; done
  sleep 1  # the error screen is up and its first frames are drawn

  ticks() { awk '{ print $14 + $15 }' "/proc/$launcher_pid/stat"; }
  before=$(ticks)
  sleep "$seconds"
  after=$(ticks)
  hz=$(getconf CLK_TCK)
  python3 -c "print(f'idle error screen: {($after - $before) / $hz / $seconds * 100:.2f} % of one core over $seconds s')"
}
export -f measure
export build seconds
scripts/with-display bash -c measure
