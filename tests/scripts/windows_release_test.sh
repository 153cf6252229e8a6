#!/usr/bin/env bash
# scripts/windows_release.sh on the folders it is given: one holding anything but an earlier
# release of its own is refused untouched, before anything is built; a new, an empty and an
# earlier release's folder get the release, and of an earlier release only its own files go.
# The release is built once into WORK/build (later runs find it built).
#   bash tests/scripts/windows_release_test.sh WORK
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$1
export WINDOWS_RELEASE_BUILD_DIR=$work/build
folders=$work/folders
rm -rf "$folders"
mkdir -p "$folders"
failed=0

fail() {
    echo "FAIL: $*" >&2
    sed 's/^/    /' "$work/err" >&2
    failed=1
}
release() { bash "$root/scripts/windows_release.sh" "$1" >"$work/out" 2>"$work/err"; }
# Names, sizes and times of everything under a path.
snapshot() { find "$1" -printf '%P %y %s %T@\n' | sort; }

# Refused: files of the user's, a marker that is not the script's, a file instead of a folder.
mkdir -p "$folders/desktop/photos"
echo "notes" >"$folders/desktop/notes.txt"
echo "picture" >"$folders/desktop/photos/a.png"
mkdir "$folders/lookalike"
echo "brenvik.exe" >"$folders/lookalike/.brenvik-release"
echo "mine" >"$folders/lookalike/brenvik.exe"
echo "text" >"$folders/plain-file"
for target in "$folders/desktop" "$folders/lookalike" "$folders/plain-file"; do
    before=$(snapshot "$target")
    if release "$target"; then
        fail "$target was taken as a release folder"
        continue
    fi
    grep -qF "$target" "$work/err" || fail "the refusal does not name $target"
    # One line: no build or package step ran.
    (($(wc -l <"$work/err") == 1)) || fail "more than the refusal was done for $target"
    [[ $(snapshot "$target") == "$before" ]] || fail "$target was changed"
done

check_release() {
    local folder=$1
    for file in brenvik.exe avcodec-59.dll avformat-59.dll avutil-57.dll licenses/FFmpeg.txt \
        .brenvik-release; do
        [[ -f $folder/$file ]] || fail "$folder has no $file"
    done
    # Every file the marker lists is there.
    while read -r entry; do
        [[ $entry == "#"* ]] && continue
        [[ -f $folder/$entry ]] || fail "$folder/.brenvik-release lists $entry, which is missing"
    done <"$folder/.brenvik-release"
    # The application manifest: resource 1 of type RT_MANIFEST (24), with its DPI awareness.
    local resources
    resources=$(x86_64-w64-mingw32-objdump -p "$folder/brenvik.exe" |
        sed -n '/^The .rsrc Resource Directory section:/,$p')
    grep -A2 "Entry: ID: 0x000018," <<<"$resources" | grep -q "Entry: ID: 0x000001," ||
        fail "$folder/brenvik.exe has no manifest resource"
    grep -qa ">PerMonitorV2</dpiAwareness>" "$folder/brenvik.exe" ||
        fail "$folder/brenvik.exe's manifest does not make it per-monitor aware"
}

# A new folder (with a new parent), then an empty one.
for target in "$folders/new/release" "$folders/empty"; do
    mkdir -p "$folders/empty"
    release "$target" || fail "no release in $target"
    check_release "$target"
done

# An earlier release with files of the user's added, and one the earlier release had put there
# that this one does not make; an entry leading out of the folder is never followed.
target=$folders/empty
echo "mine" >"$target/mine.txt"
echo "mine" >"$target/licenses/mine.txt"
echo "old" >"$target/old-58.dll"
echo "outside" >"$folders/outside.txt"
printf '%s\n' old-58.dll ../outside.txt >>"$target/.brenvik-release"
release "$target" || fail "the earlier release in $target was not replaced"
check_release "$target"
[[ ! -e $target/old-58.dll ]] || fail "the earlier release's old-58.dll stayed"
for kept in "$target/mine.txt" "$target/licenses/mine.txt" "$folders/outside.txt"; do
    [[ -f $kept ]] || fail "$kept, not the release's, was removed"
done
! grep -qx "mine.txt\|old-58.dll" "$target/.brenvik-release" ||
    fail "the new release lists files it did not write"

exit "$failed"
