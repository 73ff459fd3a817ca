#!/usr/bin/env bash
# How much of one processor core the launcher's window uses while the
# pointer moves over it: xdotool moves it about 40 times a second across
# the error screen (the release service fails and nothing is installed),
# which has nothing animated, so every frame is one that answers input.
# Frames keep the frame interval (1/60 s) between their starts, so this
# should cost no more than an animation (bench/animating_cpu.sh).
# Prints the share of one core over SECONDS (10) of pointer movement.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
seconds=${SECONDS_MOVING:-10}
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
  window=
  for _ in $(seq 100); do
    window=$(xdotool search --pid "$launcher_pid" --name "Ostrel Launcher" 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "the launcher's window did not appear" >&2; exit 1; }
  xdotool windowfocus "$window" 2>/dev/null || true
  sleep 1  # the error screen is up and its first frames are drawn

  # One xdotool run with all the moves, a zigzag over the card, 25 ms apart.
  moves=()
  for i in $(seq 0 $((seconds * 40 - 1))); do
    moves+=(mousemove --window "$window" $((40 + (i * 37) % 440)) $((60 + (i * 23) % 300)) sleep 0.025)
  done
  ticks() { awk '{ print $14 + $15 }' "/proc/$launcher_pid/stat"; }
  before=$(ticks)
  start=$(date +%s.%N)
  xdotool "${moves[@]}"
  end=$(date +%s.%N)
  after=$(ticks) || { echo "the launcher ended before the measurement did" >&2; exit 1; }
  hz=$(getconf CLK_TCK)
  python3 -c "
elapsed = $end - $start
print(f'pointer moving over the error screen ({$seconds * 40 / elapsed:.0f} moves/s): '
      f'{($after - $before) / $hz / elapsed * 100:.2f} % of one core over {elapsed:.1f} s')"
}
export -f measure
export build seconds
scripts/with-display bash -c measure
