#!/usr/bin/env bash
# Builds, starts the private test display, sound server and bus, and runs the memory benchmark
# of the tray application for the given seconds (600 unless told).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
export BUILD_DIR=$build_dir
"$root/scripts/setup.sh"
cmake --build "$build_dir" --target app_memory >&2
source "$root/scripts/services.sh"
start_test_services
"$build_dir/tools/bench/app_memory/app_memory" "$build_dir/brenvik" "${1:-600}"
