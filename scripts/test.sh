#!/usr/bin/env bash
# Installs what is missing, builds, starts the private test services and runs every test: the Linux
# build's, then the Windows build's under Wine on the same private display.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
export BUILD_DIR=$build_dir
# The developer tools are built too, so that a change which breaks them shows here.
export CMAKE_EXTRA_ARGS="-DBRENVIK_TOOLS=ON ${CMAKE_EXTRA_ARGS:-}"

"$root/scripts/setup.sh"
# The configuration fuzzer needs clang, so it has a build of its own; it is built, not run.
CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$build_dir-fuzz" -G Ninja -DBRENVIK_FUZZ=ON \
    -DBUILD_TESTING=OFF >&2
cmake --build "$build_dir-fuzz" --target brenvik_config_fuzz -- -l "$(nproc)" >&2
source "$root/scripts/services.sh"
start_test_services
# Used only by builds with the thread sanitizer.
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$root/tests/support/third_party.tsan.supp"
status=0
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" || status=$?
# The whole-chain audio tests again with the test devices served by PipeWire, in a shell of their
# own whose services end with it.
(
    export BRENVIK_SOUND_SERVER=pipewire
    source "$root/scripts/services.sh"
    start_test_services
    ctest --test-dir "$build_dir" --output-on-failure -R \
        '^(AudioEndpoints\.(MicrophonesAreSourcesThatAreNotMonitors|MonitorPacketsCarryTheirCaptureTime)|AudioCapture\.(TonesArriveOnTheirOwnSourceAtTheirTime|ANewDefaultOutputEndsTheCapture)|AudioGraph\.(SeparateTracksCarrySystemSoundThenMicrophoneAtTheirTimes|MixedTrackAddsTheMicrophoneWithItsGain)|ClipSync\..*)$'
) || status=$?
# The core's tests built for Windows, under Wine on the private display.
"$root/scripts/windows_tests.sh" || status=$?
exit "$status"
