#!/usr/bin/env bash
# Records 1920x1080 at 60 fps for $SECONDS_TO_RECORD (30) seconds of an animated private display,
# once with brenvik --record and once with `ffmpeg -f x11grab` with the same encoder and settings,
# and prints CPU seconds per recorded second and frames missed for each, side by side, as a ratio.
#
# Usage: tools/bench/video_bench/run.sh [encoder]   (default libx264; build first with
# scripts/test.sh or cmake, BUILD_DIR as there)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
encoder=${1:-libx264}
seconds=${SECONDS_TO_RECORD:-30}
fps=60

if ! command -v ffmpeg >/dev/null; then
    echo "video_bench: installing Debian's ffmpeg for the comparison" >&2
    apt-get install -y -qq --no-install-recommends ffmpeg >&2
fi
cmake --build "$build_dir" --target brenvik video_bench_animate >&2

source "$root/scripts/services.sh"
trap stop_test_services EXIT
start_xvfb
"$build_dir/tools/bench/video_bench/video_bench_animate" "$fps" &
service_pids+=($!)
work=$(mktemp -d /tmp/brenvik-video-bench.XXXXXX)
trap 'stop_test_services; rm -rf "$work"' EXIT

# CPU seconds (user + system) of one command, its output into a file, from the kernel's accounting
# of the children this shell has reaped.
cpu_of() {
    local out=$1 me=$BASHPID before after
    shift
    before=$(awk '{print $16 + $17}' "/proc/$me/stat")
    "$@" >"$out" 2>"$out.err"
    after=$(awk '{print $16 + $17}' "/proc/$me/stat")
    echo "scale=3; ($after - $before) / $(getconf CLK_TCK)" | bc
}

frames_in() {
    ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
        -of csv=p=0 "$1"
}

# The peer gets the settings the record mode uses: 30 Mbit/s as target, peak and buffer, a
# keyframe every two seconds, no B-frames, NV12 in BT.709 limited range, the pointer drawn, and
# the option rows of brenvik's encoder table for this encoder.
case $encoder in
    libx264) peer_opts=(-preset veryfast) ;;
    libx265) peer_opts=(-preset ultrafast) ;;
    libsvtav1) peer_opts=(-preset 12 -svtav1-params mbr=0) ;;
    *) peer_opts=() ;;
esac

brenvik_out=$work/brenvik.mp4
ffmpeg_out=$work/ffmpeg.mp4
brenvik_cpu=$(cpu_of "$work/brenvik.txt" "$build_dir/brenvik" --record "$encoder" "$seconds" \
    "$brenvik_out")
ffmpeg_cpu=$(cpu_of "$work/ffmpeg.txt" ffmpeg -nostdin -loglevel error -stats -f x11grab -framerate $fps -draw_mouse 1 \
    -video_size 1920x1080 -i "$DISPLAY" -t "$seconds" -c:v "$encoder" "${peer_opts[@]}" \
    -b:v 30M -maxrate 30M -bufsize 30M -g $((2 * fps)) -bf 0 -pix_fmt nv12 \
    -color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range tv \
    -fps_mode cfr -y "$ffmpeg_out")

line=$(tail -n 1 "$work/brenvik.txt")
brenvik_skipped=$(sed -E 's/.* ([0-9]+) skipped.*/\1/' <<<"$line")
brenvik_frames=$(frames_in "$brenvik_out")
ffmpeg_frames=$(frames_in "$ffmpeg_out")
# ffmpeg fills a late grab with a copy of the previous frame; those copies are its skipped ticks.
ffmpeg_dup=$(tr '\r' '\n' <"$work/ffmpeg.txt.err" | grep -o 'dup=[0-9]*' | tail -n 1 | cut -d= -f2)
expected=$((seconds * fps))
per_second() { echo "scale=3; $1 / $seconds" | bc; }

echo "recording 1920x1080 at $fps fps for $seconds s with $encoder"
printf '%-8s %16s %10s   %s\n' "" "CPU s per s" "frames" "missed of $expected"
printf '%-8s %16s %10s   %s\n' brenvik "$(per_second "$brenvik_cpu")" "$brenvik_frames" \
    "$((expected - brenvik_frames)) ($brenvik_skipped skipped ticks)"
printf '%-8s %16s %10s   %s\n' ffmpeg "$(per_second "$ffmpeg_cpu")" "$ffmpeg_frames" \
    "$((expected - ffmpeg_frames)) (${ffmpeg_dup:-0} duplicated)"
echo "CPU ratio brenvik / ffmpeg: $(echo "scale=2; $brenvik_cpu / $ffmpeg_cpu" | bc)"
