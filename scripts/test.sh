#!/usr/bin/env bash
# Installs what is missing, builds, starts the private test services and runs every test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
export BUILD_DIR=$build_dir

"$root/scripts/setup.sh"
source "$root/scripts/services.sh"
start_test_services
# Used only by builds with the thread sanitizer.
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$root/tests/support/third_party.tsan.supp"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
# The whole-chain audio tests again with the test devices served by PipeWire, in a shell of their
# own whose services end with it. Left out are those that time the sound against a player's own
# latency figure: under PipeWire with a 2048-frame graph step the capture's times and the
# players' figures still differ by 40 to 90 ms.
(
    export BRENVIK_SOUND_SERVER=pipewire
    source "$root/scripts/services.sh"
    start_test_services
    ctest --test-dir "$build_dir" --output-on-failure -R \
        '^(AudioEndpoints\.MicrophonesAreSourcesThatAreNotMonitors|AudioCapture\.ANewDefaultOutputEndsTheCapture|AudioGraph\.MixedTrackAddsTheMicrophoneWithItsGain|ClipSync\.SoundFromTheFirstSecondWithoutGaps)$'
)
