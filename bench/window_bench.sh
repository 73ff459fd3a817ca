# Sourced by the benches that measure the launcher's window; $build names
# the build folder.

# The processor time a process has used so far, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# Starts a demo release service that fails and the launcher against it,
# with nothing installed, so the window shows its error screen: nothing on
# it animates. Waits until the window is up and has drawn its first frames.
# Sets work, launcher_pid and window; both processes and the work folder go
# when the shell exits.
start_error_screen() {
  work=$(mktemp -d)
  service_pid= launcher_pid= window=
  trap 'kill $launcher_pid $service_pid 2>/dev/null || true; rm -rf "$work"' EXIT
  mkdir -p "$work/served" "$work/data/OstrelLauncher"
  "$build"/ostrel-demo-service --folder "$work/served" --settings "$work/data/OstrelLauncher/settings.json" \
    --url-file "$work/url" --publish installed --fail-answer 503 >/dev/null &
  service_pid=$!
  for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.1; done

  XDG_DATA_HOME=$work/data TMPDIR=$work "$build"/ostrel-launcher &
  launcher_pid=$!
  for _ in $(seq 100); do
    window=$(xdotool search --pid "$launcher_pid" --name "Ostrel Launcher" 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "the launcher's window did not appear" >&2; exit 1; }
  sleep 1  # the error screen is up and its first frames are drawn
}
