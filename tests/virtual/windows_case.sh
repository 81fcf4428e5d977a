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
#   y4m      v.y4m is a YUV4MPEG2 stream of three 640x480 frames that ffmpeg
#            decodes, and the summary names it by its full Windows path
#   subpng   a folder sub, made before the run, holds x.png, one 640x480 PNG,
#            and the summary names it by its full Windows path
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
[ "$check" = subpng ] && mkdir sub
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

# The summary line names NAME, a path under the scratch folder, the way the
# program sees it: on drive Z:, with backslashes (its lines may end in CR LF).
names() {
    local want="Z:$scratch/$1"
    want=${want//\//\\}
    if [[ "$output"$'\n' != *"fps, $want"[$'\r\n',]* ]]; then
        echo "windows_case: the summary does not name $want" >&2
        fail=1
    fi
}

# Whether FILE decodes to COUNT 640x480 frames.
decodes() {
    local size
    size=$(ffmpeg -v error -i "$1" -f rawvideo -pix_fmt rgb24 - | wc -c)
    if [ "$size" != $(($2 * 921600)) ]; then
        echo "windows_case: $1 decodes to $size bytes, not $2 640x480 frames" >&2
        fail=1
    fi
}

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
y4m)
    if [ "$files" != v.y4m ]; then
        echo "windows_case: expected v.y4m, found: $files" >&2
        fail=1
    fi
    if [ "$(head -c 19 v.y4m)" != "YUV4MPEG2 W640 H480" ]; then
        echo "windows_case: v.y4m does not start with a 640x480 YUV4MPEG2 header" >&2
        fail=1
    fi
    counted=$(ffprobe -v error -count_frames -select_streams v:0 \
        -show_entries stream=nb_read_frames -of csv=p=0 v.y4m)
    if [ "$counted" != 3 ]; then
        echo "windows_case: ffprobe counts ${counted:-no} frames in v.y4m, expected 3" >&2
        fail=1
    fi
    decodes v.y4m 3
    names v.y4m
    ;;
subpng)
    if [ "$files" != sub ] || [ "$(ls -A sub)" != x.png ]; then
        echo "windows_case: expected sub/x.png alone, found: $files $(ls -A sub 2>/dev/null)" >&2
        fail=1
    fi
    decodes sub/x.png 1
    names sub/x.png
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
