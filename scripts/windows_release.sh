#!/usr/bin/env bash
# Builds brenvik.exe for 64-bit Windows and puts it into one folder with the FFmpeg DLLs it loads
# and the licence texts of what it carries, ready to be copied to a Windows machine:
#   bash scripts/windows_release.sh [folder]      (default: dist/brenvik-windows)
# The build goes into build-windows-release/ (WINDOWS_RELEASE_BUILD_DIR overrides it). The folder
# must not exist, be empty or hold an earlier release of this script, which lists its files in
# the folder's .brenvik-release: only those are replaced, anything else in the folder stays. Any
# other folder is left untouched and the script fails before building.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${WINDOWS_RELEASE_BUILD_DIR:-$root/build-windows-release}
out=${1:-$root/dist/brenvik-windows}
triple=x86_64-w64-mingw32
# Wine's own DLLs stand for the ones every Windows installation has.
system_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
marker_name=.brenvik-release
marker_title="# Written by brenvik's scripts/windows_release.sh: the files of its release in this folder."

log() { echo "windows_release: $*" >&2; }

# Only a name in the folder or in its licenses/ is ever removed, whatever the marker holds.
is_release_entry() { [[ $1 =~ ^(licenses/)?[A-Za-z0-9_+-][A-Za-z0-9._+-]*$ ]]; }

if [[ -e $out || -L $out ]]; then
    if [[ ! -d $out || -L $out ]]; then
        log "$out is not a folder; nothing was written"
        exit 1
    fi
    if [[ -n $(ls -A "$out") && $(head -n1 "$out/$marker_name" 2>/dev/null) != "$marker_title" ]]; then
        log "$out holds files of its own and no earlier release; nothing was written" \
            "(give an empty or new folder)"
        exit 1
    fi
fi

"$root/scripts/setup.sh" --packages-only
deps=$("$root/scripts/windows_deps.sh")
# The optimisation of the tested build (its debug information is stripped below).
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DBRENVIK_WINDOWS_DEPS="$deps" \
    -DBUILD_TESTING=OFF >&2
nice cmake --build "$build_dir" --target brenvik -- -l "$(nproc)" >&2

# What the earlier release put here goes; the user's own files stay.
if [[ -f $out/$marker_name ]]; then
    while read -r entry; do
        [[ $entry == "#"* || -z $entry ]] && continue
        is_release_entry "$entry" && rm -f "$out/$entry"
    done <"$out/$marker_name"
    rm -f "$out/$marker_name"
    rmdir "$out/licenses" 2>/dev/null || true
fi
mkdir -p "$out/licenses"
# Listed as they are written, so that a run that fails half-way still leaves a release folder.
echo "$marker_title" >"$out/$marker_name"
written() { echo "$1" >>"$out/$marker_name"; }
"$triple-strip" -o "$out/brenvik.exe" "$build_dir/brenvik.exe"
written brenvik.exe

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
            written "$lower"
            pending+=("$out/$lower")
        elif [[ ! -f $system_dlls/$lower && $lower != api-ms-win-* ]]; then
            log "$(basename "$file") needs $dll, which is neither FFmpeg's nor a system DLL"
            exit 1
        fi
    done < <(imports "$file")
done

# The program carries libstdc++, libgcc and winpthreads, fmt and toml++; the DLLs are FFmpeg's
# (LGPL 2.1 or later), built from Debian's source package.
copy_licence() {
    cp "$1" "$out/licenses/$2.txt"
    written "licenses/$2.txt"
}
copy_licence /usr/share/doc/libavcodec-dev/copyright FFmpeg
copy_licence /usr/share/common-licenses/LGPL-2.1 LGPL-2.1
copy_licence /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright gcc-runtime
copy_licence /usr/share/doc/mingw-w64-x86-64-dev/copyright mingw-w64
copy_licence /usr/share/doc/libfmt-dev/copyright fmt
copy_licence /usr/share/doc/libtomlplusplus-dev/copyright tomlplusplus
echo "FFmpeg $(dpkg-query -W -f='${source:Version}' libavcodec-dev): apt-get source ffmpeg" \
    >"$out/licenses/FFmpeg-source.txt"
written licenses/FFmpeg-source.txt

log "$(cd "$out" && ls -1 *.exe *.dll | tr '\n' ' ')-> $out"
echo "$out"
