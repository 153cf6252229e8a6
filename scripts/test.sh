#!/usr/bin/env bash
# Installs what is missing, builds, starts the private test services and runs every test: the Linux
# build's, its sound tests again under PipeWire, the Windows build's under Wine on the same private
# display, then the format check, the unit and backend tests built with the address and undefined
# behaviour sanitizers, the unit tests built with the thread sanitizer, and 30 seconds of the
# configuration fuzzer from its corpus. Every stage runs even when an earlier one fails; the
# run ends with a line per stage, the names of the tests that failed or passed only when run again,
# and the last line "N passed, N failed, N skipped" over all of them, and exits non-zero when any
# stage failed.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
export BUILD_DIR=$build_dir
# The developer tools are built too, so that a change which breaks them shows here.
export CMAKE_EXTRA_ARGS="-DBRENVIK_TOOLS=ON ${CMAKE_EXTRA_ARGS:-}"
# Each stage's test report, read for the summary.
reports=$build_dir-reports
jobs=$(nproc)

# Stage results, one line each: "NAME PASSED FAILED SKIPPED NOTE". A stage that could not run or
# failed before its tests ran counts as one skipped or one failed.
results=()
record() {  # record NAME PASSED FAILED SKIPPED [NOTE]
    results+=("$1 $2 $3 $4 ${5:-}")
}
# The names of the tests that failed, a line per stage ("NAME TEST..."), so that the end of the
# output says which ones.
failed_tests=()

# Tests that failed and then passed when run again, a line per stage ("NAME TEST...").
second_runs=()

# Runs ctest with the remaining arguments as stage NAME and records its counts from the JUnit
# report; without a report (the build failed, say) the stage counts as one failure. ctest's output
# is kept beside the report.
ctest_stage() {  # ctest_stage NAME COMMAND...
    local name=$1 report=$reports/$1.xml output=$reports/$1.log
    shift
    rm -f "$report"
    "$@" --output-junit "$report" | tee "$output"
    local status=${PIPESTATUS[0]}
    if [[ ! -s $report ]]; then
        record "$name" 0 1 0 "(no test report; exit status $status)"
        return
    fi
    # <testsuite name="..." tests="N" failures="N" disabled="N" skipped="N" ...>, over several lines
    local suite tests failures disabled skipped
    suite=$(sed -n '/<testsuite/,/>/p' "$report" | tr '\n\t' '  ' | grep -m1 -o '<testsuite [^>]*>')
    tests=$(sed -n 's/.* tests="\([0-9]*\)".*/\1/p' <<<"$suite")
    failures=$(sed -n 's/.* failures="\([0-9]*\)".*/\1/p' <<<"$suite")
    disabled=$(sed -n 's/.* disabled="\([0-9]*\)".*/\1/p' <<<"$suite")
    skipped=$(sed -n 's/.* skipped="\([0-9]*\)".*/\1/p' <<<"$suite")
    skipped=$((skipped + disabled))
    local passed=$((tests - failures - skipped))
    local names
    names=$(grep -o '<testcase name="[^"]*"[^>]*status="fail"' "$report" |
        sed 's/<testcase name="\([^"]*\)".*/\1/' | tr '\n' ' ')
    [[ -z $names ]] || failed_tests+=("$name $names")
    # A test's failed run stays in the output; the report holds its last run.
    local test again=
    for test in $(sed -n 's/.*Test *#[0-9]*: \([^ ]*\) .*\*\*\*\(Failed\|Exception\|Timeout\).*/\1/p' \
        "$output" | sort -u); do
        grep -q "<testcase name=\"$test\"[^>]*status=\"run\"" "$report" && again+="$test "
    done
    [[ -z $again ]] || second_runs+=("$name $again")
    # A failure outside the tests (a build step, a test that could not be listed) still fails.
    if ((status != 0 && failures == 0)); then
        record "$name" "$passed" 1 "$skipped" "(exit status $status)"
    else
        record "$name" "$passed" "$failures" "$skipped"
    fi
}

# Runs a command as stage NAME that passes or fails as a whole.
command_stage() {  # command_stage NAME COMMAND...
    local name=$1
    shift
    if "$@"; then record "$name" 1 0 0; else record "$name" 0 1 0 "(exit status $?)"; fi
}

# The format check counts files.
format_stage() {
    local total differ
    total=$("$root/scripts/format.sh" --files | wc -l)
    if differ=$("$root/scripts/format.sh" --check); then
        record clang-format "$total" 0 0 "(files)"
    elif [[ -n $differ ]]; then
        local count
        count=$(wc -l <<<"$differ")
        record clang-format $((total - count)) "$count" 0 "(files)"
    else
        record clang-format 0 1 0 "(clang-format did not run)"
    fi
}

# A build of only the given targets in a folder of its own with the sanitizers named.
sanitizer_build() {  # sanitizer_build DIR SANITIZERS TARGET...
    local dir=$1 sanitizers=$2
    shift 2
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
        -DBRENVIK_SANITIZE="$sanitizers" >&2 &&
        cmake --build "$dir" --target "$@" -- -l "$jobs" >&2
}

wine_log=${WINDOWS_BUILD_DIR:-$root/build-windows}/Testing/Temporary/LastTest.log
print_wine_skips() {
    [[ -f $wine_log ]] || return 0
    # gtest writes "FILE:LINE: Skipped" and the reason on the next line; under Wine lines end in CR.
    local reasons
    reasons=$(awk '{ sub(/\r$/, "") }
                   reason { print ($0 == "" ? "(no reason given)" : $0); reason = 0 }
                   /: Skipped$/ { reason = 1 }' "$wine_log" | sort | uniq -c | sort -k1,1nr -k2)
    [[ -n $reasons ]] || return 0
    echo "Wine: skipped tests by reason:"
    echo "$reasons"
}

summary() {
    local line name passed failed skipped note
    local all_passed=0 all_failed=0 all_skipped=0
    echo
    print_wine_skips
    for line in "${results[@]}"; do
        read -r name passed failed skipped note <<<"$line"
        echo "$name: $passed passed, $failed failed, $skipped skipped${note:+ $note}"
        all_passed=$((all_passed + passed))
        all_failed=$((all_failed + failed))
        all_skipped=$((all_skipped + skipped))
    done
    for line in "${failed_tests[@]}"; do
        read -r name names <<<"$line"
        echo "$name: failed: $names"
    done
    for line in "${second_runs[@]}"; do
        read -r name names <<<"$line"
        echo "$name: failed, then passed when run again: $names"
    done
    echo "$all_passed passed, $all_failed failed, $all_skipped skipped"
    ((all_failed == 0))
}

"$root/scripts/setup.sh" --packages-only || exit 1
mkdir -p "$reports"
source "$root/scripts/services.sh"
# Without the services no stage means anything: a service that does not start ends the run.
set -e
start_test_services
set +e
# Read only by binaries built with the sanitizers.
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$root/tests/support/third_party.tsan.supp"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1"

if "$root/scripts/setup.sh"; then
    ctest_stage Linux ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
    # The whole-chain audio tests again with the test devices served by PipeWire, in a shell of
    # their own whose services end with it.
    ctest_stage PipeWire bash -c '
        export BRENVIK_SOUND_SERVER=pipewire
        set -e
        source "$1/scripts/services.sh"
        start_test_services
        set +e
        shift
        ctest "$@"' pipewire "$root" --test-dir "$build_dir" --output-on-failure -R \
        '^(AudioEndpoints\.(MicrophonesAreSourcesThatAreNotMonitors|MonitorPacketsCarryTheirCaptureTime)|AudioCapture\.(TonesArriveOnTheirOwnSourceAtTheirTime|ANewDefaultOutputEndsTheCapture)|AudioGraph\.(SeparateTracksCarrySystemSoundThenMicrophoneAtTheirTimes|MixedTrackAddsTheMicrophoneWithItsGain)|ClipSync\..*)$'
else
    record Linux 0 1 0 "(the build failed)"
    record PipeWire 0 0 1 "(no Linux build)"
fi

# The core's tests built for Windows, under Wine on the private display. The log is ctest's own,
# rewritten by each run; removed first so that a failed build shows no reasons of an earlier run.
rm -f "$wine_log"
# Now and then a test program under Wine fails in no measurable time, also one whose test cannot
# fail otherwise, and passes when started again. A failed test is
# therefore run once more: it fails the stage only when it fails twice, and the summary names
# every test that needed the second run.
ctest_stage Wine "$root/scripts/windows_tests.sh" --repeat until-pass:2

format_stage

# The unit binary and the Linux backend's tests, not the whole-program ones: those test the
# program binary of the main build.
asan_dir=$build_dir-asan
if sanitizer_build "$asan_dir" address,undefined brenvik_tests brenvik_linux_tests; then
    ctest_stage ASan+UBSan ctest --test-dir "$asan_dir" --output-on-failure -j "$jobs" \
        -E '_NOT_BUILT$'
else
    record ASan+UBSan 0 1 0 "(the build failed)"
fi

# The whole unit binary: besides the threaded tests (channels, the thread and failure slots, the
# backlog threads, the audio graph, the video loop and thread, the encoder's queue, the pipeline)
# the others cost seconds, and a new threaded test is in without a list to keep.
tsan_dir=$build_dir-tsan
if sanitizer_build "$tsan_dir" thread brenvik_tests; then
    ctest_stage TSan ctest --test-dir "$tsan_dir" --output-on-failure -j "$jobs" -E '_NOT_BUILT$'
else
    record TSan 0 1 0 "(the build failed)"
fi

# The configuration fuzzer needs clang, so it has a build of its own. New inputs go to a scratch
# folder, the first one named, so the corpus in the tree stays as it is.
fuzz_dir=$build_dir-fuzz
fuzz() {
    CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$fuzz_dir" -G Ninja -DBRENVIK_FUZZ=ON \
        -DBUILD_TESTING=OFF >&2 &&
        cmake --build "$fuzz_dir" --target brenvik_config_fuzz -- -l "$jobs" >&2 || return 1
    local scratch
    scratch=$(mktemp -d "$fuzz_dir/corpus.XXXXXX")
    # clang 16's runtime takes the symbolizer only by its full path. -timeout only ends an input
    # that hangs.
    local symbolizer
    symbolizer=$(readlink -f "$(command -v llvm-symbolizer)") || symbolizer=
    ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$symbolizer} \
        "$fuzz_dir/tools/fuzz/brenvik_config_fuzz" -max_total_time=30 -timeout=60 -print_funcs=0 \
        -print_final_stats=1 -artifact_prefix="$fuzz_dir/" "$scratch" "$root/tools/fuzz/corpus" >&2
    local status=$?
    rm -rf "$scratch"
    return "$status"
}
command_stage fuzz fuzz

summary || exit 1
