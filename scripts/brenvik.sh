#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program with the given arguments.
# For --clip on a machine without a display or a sound server, a private virtual display with a
# moving test picture and a private sound server playing a test tone are started for the run, so
# there is something to record.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
export BUILD_DIR=$build_dir

"$root/scripts/setup.sh"
if [[ ${1:-} != --clip ]]; then
    exec "$build_dir/brenvik" "$@"
fi

source "$root/scripts/services.sh"
trap stop_test_services EXIT
if [[ -z ${DISPLAY:-} ]]; then
    start_xvfb
    "$build_dir/tools/test_scene/test_scene" &
    service_pids+=($!)
    echo "brenvik.sh: no display: recording the test picture on the private display $DISPLAY" >&2
fi
if ! pactl info >/dev/null 2>&1; then
    start_pulseaudio
    # A quiet 440 Hz tone on the private sound server's speakers, which the system sound records.
    sox -q -n -r 48000 -c 2 -b 16 -t wav - synth 3600 sine 440 vol 0.25 2>/dev/null | paplay &
    service_pids+=($!)
    echo "brenvik.sh: no sound server: recording a test tone on a private one" >&2
fi
"$build_dir/brenvik" "$@"
