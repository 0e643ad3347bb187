#!/usr/bin/env bash
# Runs a command against a private PulseAudio daemon with a null sink and a
# null source, in a temporary HOME and XDG_RUNTIME_DIR, then stops it.
set -euo pipefail
scratch=$(mktemp -d)
pulse_pid=""
cleanup() {
    [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
unset PULSE_SERVER DBUS_SESSION_BUS_ADDRESS
cat >"$scratch/default.pa" <<'PA'
load-module module-native-protocol-unix
load-module module-null-sink sink_name=speaker
load-module module-null-source source_name=microphone
set-default-sink speaker
set-default-source microphone
PA
# Without the display: on one, the server would start a session bus of its
# own to publish its name there, and that bus outlives the test.
env -u DISPLAY pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    -F "$scratch/default.pa" --log-target=file:"$scratch/pulse.log" &
pulse_pid=$!
# For a test that restarts the server as an update does.
export TELLVANE_PULSE_PID=$pulse_pid TELLVANE_PULSE_CONFIG="$scratch/default.pa"
for _ in $(seq 1 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
pactl info >/dev/null 2>&1 || { echo "the sound server did not start" >&2; cat "$scratch/pulse.log" >&2; exit 1; }
"$@"
