#!/usr/bin/env bash
# Records 1920x1080 at 60 fps for $SECONDS_TO_RECORD (30) seconds of an animated private display,
# once with brenvik --record and once with `ffmpeg -f x11grab` with the same encoder and settings,
# and prints side by side, with their ratios: CPU seconds per recorded second, frames missed, peak
# resident memory, the CPU of capture and conversion alone (both sides with FFmpeg's raw video
# encoder, ffmpeg into the null muxer), and how far before the save instant a clip's last frame
# lies (video_bench_tail: the tray application's save hotkey against ffmpeg's stop by SIGINT).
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
cmake --build "$build_dir" --target brenvik video_bench_animate video_bench_capture \
    video_bench_tail >&2

source "$root/scripts/services.sh"
start_test_services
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

# Peak resident memory in MB of a command run under GNU time, from its report file.
peak_mb() { echo "scale=1; $(tail -n 1 "$1") / 1024" | bc; }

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
timed() { /usr/bin/time -f %M -o "$1" "${@:2}"; }
grab=(-nostdin -loglevel error -stats -f x11grab -framerate $fps -draw_mouse 1
    -video_size 1920x1080 -i "$DISPLAY" -t "$seconds")
bt709=(-pix_fmt nv12 -color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range tv)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
brenvik_cpu=$(cpu_of "$work/brenvik.txt" timed "$work/brenvik.rss" "$build_dir/brenvik" --record \
    "$encoder" "$seconds" "$brenvik_out")
ffmpeg_cpu=$(cpu_of "$work/ffmpeg.txt" timed "$work/ffmpeg.rss" ffmpeg "${grab[@]}" \
    -c:v "$encoder" "${peer_opts[@]}" -b:v 30M -maxrate 30M -bufsize 30M -g $((2 * fps)) -bf 0 \
    "${bt709[@]}" -fps_mode cfr -y "$ffmpeg_out")
brenvik_grab_cpu=$(cpu_of "$work/brenvik_grab.txt" "$build_dir/tools/bench/video_bench/video_bench_capture" \
    "$seconds")
ffmpeg_grab_cpu=$(cpu_of "$work/ffmpeg_grab.txt" ffmpeg "${grab[@]}" "${bt709[@]}" -c:v rawvideo \
    -fps_mode cfr -f null -)
case $encoder in
    libx265) codec=hevc ;;
    libsvtav1) codec=av1 ;;
    *) codec=h264 ;;
esac
"$build_dir/tools/bench/video_bench/video_bench_tail" "$build_dir/brenvik" "$codec" 5 \
    >"$work/tail.txt" 2>"$work/tail.txt.err"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

line=$(tail -n 1 "$work/brenvik.txt")
brenvik_skipped=$(sed -E 's/.* ([0-9]+) skipped.*/\1/' <<<"$line")
brenvik_frames=$(frames_in "$brenvik_out")
ffmpeg_frames=$(frames_in "$ffmpeg_out")
# ffmpeg fills a late grab with a copy of the previous frame; those copies are its skipped ticks.
ffmpeg_dup=$(tr '\r' '\n' <"$work/ffmpeg.txt.err" | grep -o 'dup=[0-9]*' | tail -n 1 | cut -d= -f2)
expected=$((seconds * fps))
per_second() { echo "scale=3; $1 / $seconds" | bc; }

ratio() { echo "scale=2; $1 / $2" | bc; }
brenvik_rss=$(peak_mb "$work/brenvik.rss")
ffmpeg_rss=$(peak_mb "$work/ffmpeg.rss")
brenvik_grab_skipped=$(sed -E 's/.* ([0-9]+) skipped.*/\1/' "$work/brenvik_grab.txt")
ffmpeg_grab_dup=$(tr '\r' '\n' <"$work/ffmpeg_grab.txt.err" | grep -o 'dup=[0-9]*' | tail -n 1 | cut -d= -f2)

echo "recording 1920x1080 at $fps fps for $seconds s with $encoder; load average $load_before before, $load_after after"
printf '%-30s %14s %14s %8s\n' "" brenvik ffmpeg ratio
printf '%-30s %14s %14s %8s\n' "CPU s per recorded s" "$(per_second "$brenvik_cpu")" \
    "$(per_second "$ffmpeg_cpu")" "$(ratio "$brenvik_cpu" "$ffmpeg_cpu")"
printf '%-30s %14s %14s\n' "frames of $expected" "$brenvik_frames" "$ffmpeg_frames"
printf '%-30s %14s %14s\n' "skipped ticks / duplicated" "$brenvik_skipped" "${ffmpeg_dup:-0}"
printf '%-30s %14s %14s %8s\n' "peak resident MB" "$brenvik_rss" "$ffmpeg_rss" \
    "$(ratio "$brenvik_rss" "$ffmpeg_rss")"
printf '%-30s %14s %14s %8s\n' "capture+conversion CPU s per s" "$(per_second "$brenvik_grab_cpu")" \
    "$(per_second "$ffmpeg_grab_cpu")" "$(ratio "$brenvik_grab_cpu" "$ffmpeg_grab_cpu")"
printf '%-30s %14s %14s\n' "  skipped ticks / duplicated" "$brenvik_grab_skipped" "${ffmpeg_grab_dup:-0}"
cat "$work/tail.txt"
