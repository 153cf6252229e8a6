#!/usr/bin/env bash
# Builds what the Windows build links against into a cache folder outside the build tree, from
# Debian's own sources, and prints that folder:
#   bin/, lib/, include/   FFmpeg as DLLs from Debian's ffmpeg source package (the version of the
#                          installed libavcodec-dev), with import libraries and .pc files
#   lib/cmake/GTest        GoogleTest from /usr/src/googletest
#   sysinc/                symlinks to the header-only fmt and toml++ of the -dev packages, so that
#                          /usr/include itself never reaches the cross compiler
# The folder's name holds the source versions, a hash of the AMF headers and a hash of the part of
# this script that builds the cache, so it is rebuilt only when one of them changes.
# BRENVIK_CACHE_DIR overrides the cache root; BRENVIK_AMF_INCLUDE the folder of AMD's AMF headers.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
script=$root/scripts/windows_deps.sh
triple=x86_64-w64-mingw32
cache_root=${BRENVIK_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/brenvik}
# AMD's AMF headers are a build input only: the encoders load AMD's runtime from the driver.
amf_include=${BRENVIK_AMF_INCLUDE:-$root/../shared/third_party/amf/include}

log() { echo "windows_deps: $*" >&2; }

version_of() { dpkg-query -W -f='${source:Version}' "$1"; }

if [[ ! -f $amf_include/AMF/core/Version.h ]]; then
    log "AMD's AMF headers are missing: $amf_include/AMF/core/Version.h does not exist"
    log "set BRENVIK_AMF_INCLUDE to the folder amf/public/include of AMD's AMF SDK, version 1.5.2" \
        "(the one the build was made with; MIT licence, https://github.com/GPUOpen-LibrariesAndSDKs/AMF)"
    exit 1
fi

sudo=()
((EUID == 0)) || sudo=(sudo)
# apt-get source needs deb-src entries; they mirror the binary ones.
has_deb_src() {
    grep -Eqs '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
        /etc/apt/sources.list.d/*.sources
}
add_deb_src() {
    local file
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
        file=/etc/apt/sources.list.d/brenvik-deb-src.sources
        log "apt-get source needs deb-src entries: writing $file"
        sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
            "${sudo[@]}" tee "$file" >/dev/null
    else
        file=/etc/apt/sources.list.d/brenvik-deb-src.list
        log "apt-get source needs deb-src entries: writing $file"
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | "${sudo[@]}" tee "$file" >/dev/null
    fi
}
fetch_source() {
    (cd "$work" && apt-get source -qq "ffmpeg=$ffmpeg_version") >"$work/apt-source.log" 2>&1
}

# The cache key covers the script from here on: the lines above only check and fetch.
build_part() { sed -n '/^# The cache key covers the script from here on/,$p' "$script"; }
ffmpeg_version=$(version_of libavcodec-dev)
key=$(
    {
        echo "ffmpeg $ffmpeg_version"
        echo "mingw $(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev)"
        echo "ffnvcodec $(version_of libffmpeg-nvenc-dev)"
        echo "googletest $(version_of googletest)"
        echo "fmt $(version_of libfmt-dev) toml++ $(version_of libtomlplusplus-dev)"
        (cd "$amf_include" && find . -type f -print0 | sort -z | xargs -0 sha256sum)
        build_part | sha256sum
    } | sha256sum | cut -c1-12
)
upstream_version=${ffmpeg_version#*:}
prefix=$cache_root/windows-ffmpeg-${upstream_version//[^A-Za-z0-9.+-]/_}-$key

if [[ -f $prefix/.complete ]]; then
    echo "$prefix"
    exit 0
fi

mkdir -p "$cache_root"
# Two test runs at once build it once.
exec 9>"$cache_root/windows.lock"
flock 9
if [[ -f $prefix/.complete ]]; then
    echo "$prefix"
    exit 0
fi

jobs=$(nproc)
work=$(mktemp -d "$cache_root/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix"/{include,lib/pkgconfig,sysinc}
start=$SECONDS

has_deb_src || add_deb_src
log "fetching Debian's ffmpeg $ffmpeg_version source"
if ! fetch_source; then
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq >&2
    fetch_source || { cat "$work/apt-source.log" >&2; exit 1; }
fi
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'ffmpeg-*' | head -n1)

# Debian's NVENC interface headers, seen through the prefix (their .pc points at /usr/include).
ln -s /usr/include/ffnvcodec "$prefix/include/ffnvcodec"
sed "s|^prefix=.*|prefix=$prefix|" /usr/share/pkgconfig/ffnvcodec.pc >"$prefix/lib/pkgconfig/ffnvcodec.pc"

log "configuring FFmpeg"
mkdir "$work/ffmpeg-build"
(
    cd "$work/ffmpeg-build"
    # Only system DLLs are imported: winpthread (clock_gettime, nanosleep) is linked in.
    PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig nice "$src/configure" --prefix="$prefix" \
        --target-os=mingw32 --arch=x86_64 --cross-prefix=$triple- --enable-cross-compile \
        --pkg-config=pkg-config --enable-shared --disable-static --disable-programs --disable-doc \
        --disable-autodetect --enable-w32threads \
        --disable-avdevice --disable-avfilter --disable-swresample --disable-postproc \
        --disable-network \
        --enable-d3d11va --enable-ffnvcodec --enable-nvenc --enable-amf \
        --extra-cflags="-I$amf_include" \
        --disable-everything \
        --enable-encoder=aac,mpeg4,h264_nvenc,hevc_nvenc,h264_amf,hevc_amf \
        --enable-decoder=aac,h264,hevc,mpeg4 --enable-parser=aac,h264,hevc,mpeg4video \
        --enable-muxer=mp4,mov --enable-demuxer=mov --enable-protocol=file \
        --enable-bsf=aac_adtstoasc,h264_mp4toannexb,hevc_mp4toannexb,extract_extradata \
        --extra-libs=-l:libwinpthread.a
) >"$work/ffmpeg-configure.log" 2>&1 || { tail -n 40 "$work/ffmpeg-configure.log" >&2; exit 1; }
for feature in d3d11va nvenc amf; do
    grep -q "^#define CONFIG_${feature^^} 1" "$work/ffmpeg-build/config.h" ||
        { log "FFmpeg configured without $feature"; exit 1; }
done
log "building FFmpeg"
nice make -C "$work/ffmpeg-build" -j"$jobs" install >"$work/ffmpeg-make.log" 2>&1 ||
    { tail -n 40 "$work/ffmpeg-make.log" >&2; exit 1; }

log "building GoogleTest"
nice cmake -S /usr/src/googletest -B "$work/gtest-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    >"$work/gtest.log" 2>&1 || { tail -n 40 "$work/gtest.log" >&2; exit 1; }
nice cmake --build "$work/gtest-build" --target install -j "$jobs" >>"$work/gtest.log" 2>&1 ||
    { tail -n 40 "$work/gtest.log" >&2; exit 1; }

ln -s /usr/include/fmt "$prefix/sysinc/fmt"
ln -s /usr/include/toml++ "$prefix/sysinc/toml++"

touch "$prefix/.complete"
log "built $prefix in $((SECONDS - start)) s"
echo "$prefix"
