#!/bin/bash
# One case of a Windows program on the virtual board, under Wine:
#   windows_case.sh STATUS CHECK [PATTERN...] -- LAUNCHER [OPTIONS] -- PROGRAM [ARGS...]
# Runs the launcher in a fresh scratch folder and passes when it ends with
# exit status STATUS, its standard output and error together match every
# extended regular expression PATTERN, and the files it left pass CHECK:
#   none     nothing is checked
#   nofiles  the folder is empty
#   frames3  three PNG files frame-000.png .. frame-002.png that ffmpeg
#            decodes, all different
#   bars     frame-000.raw holds one 640x480 RGB24 frame of the colour bars,
#            each component within 2 of full or none
set -u
here=$(cd "$(dirname "$0")" && pwd)
run="$here/../wine/run.sh"

expected_status=$1
check=$2
shift 2
patterns=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    patterns+=("$1")
    shift
done
shift

scratch=$(mktemp -d /tmp/ztv-windows-case.XXXXXX) || exit 1
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
output=$(timeout 300 bash "$run" "$@" 2>&1)
status=$?
echo "$output"
fail=0
if [ "$status" != "$expected_status" ]; then
    echo "windows_case: exit status $status, expected $expected_status" >&2
    fail=1
fi
for pattern in "${patterns[@]}"; do
    if ! grep -Ezq -- "$pattern" <<<"$output"; then
        echo "windows_case: output does not match: $pattern" >&2
        fail=1
    fi
done

files=$(ls -A)
case "$check" in
none) ;;
nofiles)
    if [ -n "$files" ]; then
        echo "windows_case: files left behind: $files" >&2
        fail=1
    fi
    ;;
frames3)
    if [ "$files" != "$(printf 'frame-000.png\nframe-001.png\nframe-002.png')" ]; then
        echo "windows_case: expected three frames, found: $files" >&2
        fail=1
    fi
    sums=()
    for f in frame-000.png frame-001.png frame-002.png; do
        if ! sum=$(ffmpeg -v error -i "$f" -f rawvideo -pix_fmt rgb24 - | md5sum) ||
            [ "$(ffmpeg -v error -i "$f" -f rawvideo -pix_fmt rgb24 - | wc -c)" != 921600 ]; then
            echo "windows_case: $f does not decode to 640x480 RGB" >&2
            fail=1
        fi
        sums+=("$sum")
    done
    if [ "$(printf '%s\n' "${sums[@]}" | sort -u | wc -l)" != 3 ]; then
        echo "windows_case: the frames are not all different" >&2
        fail=1
    fi
    ;;
bars)
    python3 - frame-000.raw <<'PYTHON' || fail=1
import sys
data = open(sys.argv[1], "rb").read()
if len(data) != 640 * 480 * 3:
    sys.exit("windows_case: %d bytes, expected one 640x480 RGB24 frame" % len(data))
# White, yellow, cyan, green, magenta, red, blue, black as B, G, R.
bars = [(255, 255, 255), (0, 255, 255), (255, 255, 0), (0, 255, 0),
        (255, 0, 255), (0, 0, 255), (255, 0, 0), (0, 0, 0)]
for y in (0, 240, 479):
    for i, bar in enumerate(bars):
        at = (y * 640 + 80 * i + 40) * 3
        # The bars pass through YUV: a component may land one or two off.
        if any(abs(data[at + c] - bar[c]) > 2 for c in range(3)):
            sys.exit("windows_case: bar %d on line %d is %s, expected %s"
                     % (i, y, tuple(data[at:at + 3]), bar))
PYTHON
    ;;
*)
    echo "windows_case: unknown check $check" >&2
    fail=1
    ;;
esac
exit $fail
