#!/usr/bin/env bash
# Records a moving picture on a private 1920x1080 display (video_bench_animate: detail that
# scrolls and jumps every frame, a frame counter in the corner) with brenvik --record and with
# `ffmpeg -f x11grab`, both started together on the same display for the same time. ffmpeg gets
# the record mode's encoder settings as the program itself gives them (video_bench_options: the
# encoder's option rows and thread options, rates, keyframe interval, B-frames, pixel format and
# colours). Prints side by side, as min / median / max over the runs, with their ratios: CPU
# seconds per recorded second, peak resident memory, frames delivered, skipped ticks (brenvik) and
# duplicated frames (ffmpeg), and the steps between consecutive recorded frames in source frames,
# read back from the counter of each output (video_bench_steps), with the load average before and
# after every run. Then, once each: capture and conversion alone (both sides started together,
# with FFmpeg's raw video encoder, ffmpeg into the null muxer), and how far before the save
# instant a clip's last frame lies (video_bench_tail, ffmpeg with the same options).
#
# Usage: tools/bench/video_bench/run.sh [encoder]   (default libx264; build first with
# scripts/test.sh or cmake, BUILD_DIR as there)
# Environment: SECONDS_TO_RECORD (30), RUNS (3), PICTURE_RATES (picture rates in Hz, "60 120").
# To keep other work off the measurement, pin it: taskset -c <cores> tools/bench/video_bench/run.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
bench_dir=$build_dir/tools/bench/video_bench
encoder=${1:-libx264}
seconds=${SECONDS_TO_RECORD:-30}
runs=${RUNS:-3}
picture_rates=${PICTURE_RATES:-60 120}
width=1920 height=1080

if ! command -v ffmpeg >/dev/null; then
    echo "video_bench: installing Debian's ffmpeg for the comparison" >&2
    apt-get install -y -qq --no-install-recommends ffmpeg >&2
fi
cmake --build "$build_dir" --target brenvik video_bench_animate video_bench_capture \
    video_bench_tail video_bench_options video_bench_steps >&2

source "$root/scripts/services.sh"
start_test_services
work=$(mktemp -d /tmp/brenvik-video-bench.XXXXXX)
animation=
stop_animation() {
    if [[ -n $animation ]]; then
        kill "$animation" 2>/dev/null || true
        wait "$animation" 2>/dev/null || true
        animation=
    fi
}
trap 'stop_animation; stop_test_services; rm -rf "$work"' EXIT

mapfile -t peer < <("$bench_dir/video_bench_options" "$encoder" $width $height)
fps=
for ((k = 0; k + 1 < ${#peer[@]}; ++k)); do
    [[ ${peer[k]} == -r ]] && fps=${peer[k + 1]}
done
[[ -n $fps ]] || { echo "video_bench: no frame rate from video_bench_options" >&2; exit 1; }
grab=(-nostdin -loglevel error -stats -f x11grab -framerate "$fps" -draw_mouse 1
    -video_size ${width}x$height -i "$DISPLAY" -t "$seconds")
expected=$((seconds * fps))

start_animation() {
    "$bench_dir/video_bench_animate" "$1" &
    animation=$!
    sleep 1
}

# User + system CPU seconds and peak resident KB of a command run under GNU time: "cpu rss".
timed() { /usr/bin/time -f '%U %S %M' -o "$1" "${@:2}"; }
time_of() { awk '{printf "%.3f %d\n", $1 + $2, $3}' "$1"; }
# ffmpeg's last -stats counter of the given name (dup, drop).
ffmpeg_stat() {
    local v
    v=$(tr '\r' '\n' <"$1" | grep -o "$2=[0-9]*" | tail -n 1 | cut -d= -f2) || true
    echo "${v:-0}"
}
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

# One run of both recorders at the current picture: a line of
# "b_cpu b_rss b_frames b_skipped f_cpu f_rss f_frames f_dup b_steps(7) f_steps(7) b_unreadable
# f_unreadable".
one_run() {
    local d=$1 b f
    mkdir -p "$d"
    timed "$d/brenvik.time" "$build_dir/brenvik" --record "$encoder" "$seconds" \
        "$d/brenvik.mp4" >"$d/brenvik.txt" 2>"$d/brenvik.err" &
    b=$!
    timed "$d/ffmpeg.time" ffmpeg "${grab[@]}" "${peer[@]}" -fps_mode cfr -y "$d/ffmpeg.mp4" \
        >"$d/ffmpeg.txt" 2>"$d/ffmpeg.err" &
    f=$!
    wait "$b" || { cat "$d/brenvik.err" >&2; return 1; }
    wait "$f" || { cat "$d/ffmpeg.err" >&2; return 1; }
    "$bench_dir/video_bench_steps" "$d/brenvik.mp4" >"$d/brenvik.steps"
    "$bench_dir/video_bench_steps" "$d/ffmpeg.mp4" >"$d/ffmpeg.steps"
    local b_skipped
    b_skipped=$(tail -n 1 "$d/brenvik.txt" | sed -E 's/.* ([0-9]+) skipped.*/\1/')
    echo "$(time_of "$d/brenvik.time") $(awk '/^frames/{print $2}' "$d/brenvik.steps")" \
        "$b_skipped" \
        "$(time_of "$d/ffmpeg.time") $(awk '/^frames/{print $2}' "$d/ffmpeg.steps")" \
        "$(ffmpeg_stat "$d/ffmpeg.err" dup)" \
        "$(awk '/^steps/{$1=""; print}' "$d/brenvik.steps")" \
        "$(awk '/^steps/{$1=""; print}' "$d/ffmpeg.steps")" \
        "$(awk '/^unreadable/{print $2}' "$d/brenvik.steps")" \
        "$(awk '/^unreadable/{print $2}' "$d/ffmpeg.steps")"
}

# The table of one picture rate from the lines of its runs.
summarise() {
    awk -v seconds="$seconds" -v expected="$expected" '
    function sort(a, n,    i, j, t) {
        for (i = 2; i <= n; ++i)
            for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    }
    # "min median max" of column values v[1..n].
    function stats(v, n, fmt,    a, i, med) {
        for (i = 1; i <= n; ++i) a[i] = v[i]
        sort(a, n)
        med = n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        return sprintf(fmt " " fmt " " fmt, a[1], med, a[n])
    }
    function share4(row, first,    i, all, big) {
        for (i = 0; i < 7; ++i) { all += $(first + i); if (i >= 4) big += $(first + i) }
        return all ? 100 * big / all : 0
    }
    {
        n = NR
        bc[n] = $1 / seconds; br[n] = $2 / 1024; bn[n] = $3; bs[n] = $4
        fc[n] = $5 / seconds; fr[n] = $6 / 1024; fn[n] = $7; fd[n] = $8
        rc[n] = fc[n] ? bc[n] / fc[n] : 0; rr[n] = fr[n] ? br[n] / fr[n] : 0
        b4[n] = share4(n, 9); f4[n] = share4(n, 16); d4[n] = b4[n] - f4[n]
        for (i = 0; i < 7; ++i) { bh[i] += $(9 + i); fh[i] += $(16 + i) }
        bu += $23; fu += $24
        for (i = 9; i <= 22; ++i) runs[n] = runs[n] " " $i
    }
    END {
        printf "%-28s %-22s %-22s %s\n", "(min median max)", "brenvik", "ffmpeg", "brenvik/ffmpeg"
        printf "%-28s %-22s %-22s %s\n", "CPU s per recorded s", stats(bc, n, "%.3f"), stats(fc, n, "%.3f"), stats(rc, n, "%.2f")
        printf "%-28s %-22s %-22s %s\n", "peak resident MB", stats(br, n, "%.0f"), stats(fr, n, "%.0f"), stats(rr, n, "%.2f")
        printf "%-28s %-22s %-22s\n", "frames of " expected, stats(bn, n, "%d"), stats(fn, n, "%d")
        printf "%-28s %-22s %-22s\n", "skipped ticks / duplicated", stats(bs, n, "%d"), stats(fd, n, "%d")
        printf "%-28s %-22s %-22s %s\n", "steps of 4+ (% of steps)", stats(b4, n, "%.2f"), stats(f4, n, "%.2f"), stats(d4, n, "%+.2f") " points"
        printf "steps between recorded frames, all runs:\n"
        printf "%-10s %7s %7s %7s %7s %7s %7s %7s\n", "", "0", "1", "2", "3", "4", "5", ">=6"
        printf "%-10s", "brenvik"; for (i = 0; i < 7; ++i) printf " %7d", bh[i]; printf "\n"
        printf "%-10s", "ffmpeg"; for (i = 0; i < 7; ++i) printf " %7d", fh[i]; printf "\n"
        printf "frames with an unreadable counter (steps into and out of them not counted): brenvik %d, ffmpeg %d\n", bu, fu
        printf "each run, brenvik then ffmpeg:\n"
        for (r = 1; r <= n; ++r) printf "  run %d:%s\n", r, runs[r]
    }'
}

echo "video_bench: ${width}x$height at $fps fps with $encoder, $runs runs of $seconds s per picture rate"
echo "ffmpeg output options: ${peer[*]}"
for rate in $picture_rates; do
    start_animation "$rate"
    : >"$work/rows"
    loads=()
    for ((run = 1; run <= runs; ++run)); do
        before=$(loadavg)
        one_run "$work/$rate-$run" >>"$work/rows"
        loads+=("run $run: $before / $(loadavg)")
    done
    stop_animation
    echo
    echo "picture at $rate Hz"
    printf 'load average (1, 5, 15 min) before / after: %s\n' "${loads[@]}"
    summarise <"$work/rows"
done

# Capture and conversion alone, both together on the last picture.
start_animation "${picture_rates##* }"
before=$(loadavg)
timed "$work/grab_b.time" "$bench_dir/video_bench_capture" "$seconds" >"$work/grab_b.txt" &
b=$!
timed "$work/grab_f.time" ffmpeg "${grab[@]}" -pix_fmt nv12 -c:v rawvideo -fps_mode cfr \
    -f null - 2>"$work/grab_f.err" &
f=$!
wait "$b" "$f"
after=$(loadavg)
stop_animation
read -r b_cpu _ < <(time_of "$work/grab_b.time")
read -r f_cpu _ < <(time_of "$work/grab_f.time")
echo
echo "capture and conversion alone (raw video), load average $before / $after"
printf '%-28s %-22s %-22s %s\n' "" brenvik ffmpeg brenvik/ffmpeg
printf '%-28s %-22s %-22s %s\n' "CPU s per s" "$(echo "scale=3; $b_cpu / $seconds" | bc)" \
    "$(echo "scale=3; $f_cpu / $seconds" | bc)" "$(echo "scale=2; $b_cpu / $f_cpu" | bc)"
printf '%-28s %-22s %-22s\n' "skipped ticks / duplicated" \
    "$(sed -E 's/.* ([0-9]+) skipped.*/\1/' "$work/grab_b.txt")" \
    "$(ffmpeg_stat "$work/grab_f.err" dup)"

case $encoder in
    libx265) codec=hevc ;;
    libsvtav1) codec=av1 ;;
    *) codec=h264 ;;
esac
echo
before=$(loadavg)
"$bench_dir/video_bench_tail" "$build_dir/brenvik" "$codec" 5 "${peer[@]}" 2>"$work/tail.err"
echo "load average $before / $(loadavg)"
