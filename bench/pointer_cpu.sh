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

source bench/window_bench.sh

measure() {
  start_error_screen
  xdotool windowfocus "$window" 2>/dev/null || true

  # One xdotool run with all the moves, a zigzag over the card, 25 ms apart.
  moves=()
  for i in $(seq 0 $((seconds * 40 - 1))); do
    moves+=(mousemove --window "$window" $((40 + (i * 37) % 440)) $((60 + (i * 23) % 300)) sleep 0.025)
  done
  before=$(cpu_ticks "$launcher_pid")
  start=$(date +%s.%N)
  xdotool "${moves[@]}"
  end=$(date +%s.%N)
  after=$(cpu_ticks "$launcher_pid") || { echo "the launcher ended before the measurement did" >&2; exit 1; }
  hz=$(getconf CLK_TCK)
  python3 -c "
elapsed = $end - $start
print(f'pointer moving over the error screen ({$seconds * 40 / elapsed:.0f} moves/s): '
      f'{($after - $before) / $hz / elapsed * 100:.2f} % of one core over {elapsed:.1f} s')"
}
export -f measure start_error_screen cpu_ticks
export build seconds
scripts/with-display bash -c measure
