#!/usr/bin/env bash
# Builds brenvik.exe for 64-bit Windows and puts it into one folder with the FFmpeg DLLs it loads
# and the licence texts of what it carries, ready to be copied to a Windows machine:
#   bash scripts/windows_release.sh [folder]      (default: dist/brenvik-windows)
# The build goes into build-windows-release/ (WINDOWS_RELEASE_BUILD_DIR overrides it). The folder
# is made anew on every run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${WINDOWS_RELEASE_BUILD_DIR:-$root/build-windows-release}
out=${1:-$root/dist/brenvik-windows}
triple=x86_64-w64-mingw32
# Wine's own DLLs stand for the ones every Windows installation has.
system_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

log() { echo "windows_release: $*" >&2; }

"$root/scripts/setup.sh" --packages-only
deps=$("$root/scripts/windows_deps.sh")
# The optimisation of the tested build (its debug information is stripped below).
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DBRENVIK_WINDOWS_DEPS="$deps" \
    -DBUILD_TESTING=OFF >&2
nice cmake --build "$build_dir" --target brenvik -- -l "$(nproc)" >&2

rm -rf "$out"
mkdir -p "$out/licenses"
"$triple-strip" -o "$out/brenvik.exe" "$build_dir/brenvik.exe"

imports() { "$triple-objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p'; }

# Every DLL the program loads, also through another DLL, is either FFmpeg's from the cache (and
# copied) or part of Windows.
pending=("$out/brenvik.exe")
while ((${#pending[@]})); do
    file=${pending[0]}
    pending=("${pending[@]:1}")
    while read -r dll; do
        lower=${dll,,}
        [[ -e $out/$lower ]] && continue
        if [[ -f $deps/bin/$lower ]]; then
            cp "$deps/bin/$lower" "$out/$lower"
            pending+=("$out/$lower")
        elif [[ ! -f $system_dlls/$lower && $lower != api-ms-win-* ]]; then
            log "$(basename "$file") needs $dll, which is neither FFmpeg's nor a system DLL"
            exit 1
        fi
    done < <(imports "$file")
done

# The program carries libstdc++, libgcc and winpthreads, fmt and toml++; the DLLs are FFmpeg's
# (LGPL 2.1 or later), built from Debian's source package.
copy_licence() { cp "/usr/share/doc/$1/copyright" "$out/licenses/$2.txt"; }
copy_licence libavcodec-dev FFmpeg
cp /usr/share/common-licenses/LGPL-2.1 "$out/licenses/LGPL-2.1.txt"
copy_licence gcc-mingw-w64-x86-64-posix-runtime gcc-runtime
copy_licence mingw-w64-x86-64-dev mingw-w64
copy_licence libfmt-dev fmt
copy_licence libtomlplusplus-dev tomlplusplus
echo "FFmpeg $(dpkg-query -W -f='${source:Version}' libavcodec-dev): apt-get source ffmpeg" \
    >"$out/licenses/FFmpeg-source.txt"

log "$(cd "$out" && ls -1 *.exe *.dll | tr '\n' ' ')-> $out"
echo "$out"
