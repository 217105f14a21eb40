# Sourced by scripts/test.sh and scripts/with-servers.sh, with $build set to a
# build folder: starts the headless servers the labelled tests need for as
# long as the sourcing shell runs (an X server for gui, a sound server with a
# null sink for audio, JACK with the dummy driver for midi) and exports what
# the tests read to find them. The midi tests alone take $jack_server as
# JACK_DEFAULT_SERVER.
runtime="$build/runtime"
rm -rf "$runtime"
mkdir -p "$runtime/xdg" "$runtime/mesa" "$runtime/home"
chmod 700 "$runtime/xdg"
export XDG_RUNTIME_DIR="$runtime/xdg"
export MESA_SHADER_CACHE_DIR="$runtime/mesa"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

wait_for() { # wait_for <seconds> <command...>
  local limit=$1; shift
  local i
  for ((i = 0; i < limit * 10; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Display for the gui tests: :99, or the next free number when another run
# holds it.
display=99
while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
export DISPLAY=":$display"
Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >"$runtime/xvfb.log" 2>&1 &
pids+=($!)
if ! wait_for 20 xdpyinfo; then
  echo "test-servers: the X server (Xvfb $DISPLAY) did not start; gui tests will fail" >&2
fi

# Sound server with a null sink as the default output for the audio tests.
# Shared memory stays off: with it, the server of Debian 12 aborts on an
# assertion about its imported blocks when many streams come and go.
cat >"$runtime/ci.pa" <<'PA'
load-module module-native-protocol-unix
load-module module-null-sink sink_name=ci rate=48000 format=float32le norewinds=1 sink_properties=device.description=CI
set-default-sink ci
set-default-source ci.monitor
PA
HOME="$runtime/home" pulseaudio -n -F "$runtime/ci.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit --disable-shm=yes \
  >"$runtime/pulseaudio.log" 2>&1 &
pids+=($!)
if ! wait_for 20 pactl info; then
  echo "test-servers: the sound server did not start; audio tests will fail" >&2
fi

# JACK with the dummy driver, for the MIDI tests, under a server name of this
# run's own (which keeps parallel runs apart). Only the midi tests are told the
# name: the others must find the sound server's null sink as the default
# output, not this server.
jack_server="tambrelo-$$"
JACK_DEFAULT_SERVER="$jack_server" HOME="$runtime/home" jackd --no-realtime -d dummy -r 48000 -p 256 \
  >"$runtime/jackd.log" 2>&1 &
pids+=($!)
if ! JACK_DEFAULT_SERVER="$jack_server" HOME="$runtime/home" jack_wait -w -t 10 >/dev/null 2>&1; then
  echo "test-servers: the JACK server did not start; midi tests will fail" >&2
fi

# The audio tests that play a JACK output beside the sound server's sinks find
# this run's JACK server under this name (they never take it as the default).
export TAMBRELO_JACK_SERVER="$jack_server"

