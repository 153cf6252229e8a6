#!/usr/bin/env bash
# Cross-compiles the Windows build into build-windows/ (WINDOWS_BUILD_DIR overrides it) and runs its
# tests under Wine, on the display of the caller (scripts/test.sh starts a private one). Wine gets a
# prefix and home of its own for the run, and nothing of it is left running afterwards. Arguments
# go to ctest (for example -R WindowsApp).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${WINDOWS_BUILD_DIR:-$root/build-windows}
wine=/usr/lib/wine/wine64

deps=$("$root/scripts/windows_deps.sh")
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DBRENVIK_WINDOWS_DEPS="$deps" >&2
nice cmake --build "$build_dir" -- -l "$(nproc)" >&2

# A folder of this run's own, so that two runs never share a Wine session.
wine_dir=$(mktemp -d "$build_dir/wine.XXXXXX")
mkdir -p "$wine_dir/home" "$wine_dir/prefix"
# The prefix links the user's Videos and Documents folders to HOME, so HOME is the run's own.
export HOME=$wine_dir/home WINEPREFIX=$wine_dir/prefix WINEDEBUG=-all
# No Mono or Gecko: their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH="Z:${deps//\//\\}\\bin"

stop_wine() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -rf "$wine_dir"
}
trap stop_wine EXIT

# Wine's own services inherit the output of whatever starts the session; started here with their
# output on /dev/null, they never hold ctest's pipes open. The persistent server keeps every test
# from starting a session of its own.
wineserver -p </dev/null >/dev/null 2>&1
"$wine" wineboot -i </dev/null >/dev/null 2>&1
# A crash prints a backtrace and ends the process instead of waiting in a dialog.
"$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    </dev/null >/dev/null 2>&1

ctest --test-dir "$build_dir" --output-on-failure -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" "$@"
