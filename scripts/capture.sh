#!/usr/bin/env bash
# From a fresh clone: installs what is missing for the 64-bit Linux form and
# the capture tool, builds them, and captures frames from the virtual board
# into captures/. Only the files this script writes there are replaced;
# anything else in captures/ is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh capture

log=$root/build/linux64-build.log
mkdir -p build
echo "Building the 64-bit Linux form (log: $log)..."
if ! { cmake --preset linux64 &&
  cmake --build --preset linux64 --target ztvgrab ztv-virtual ztv_virtual; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "capture: the build failed; the whole log is $log" >&2
  exit 1
fi

bin=$root/build/linux64/bin
out=$root/captures
mkdir -p "$out"
# Stepped time: the board moves a field ahead at each wait, so the capture runs
# as fast as the machine allows instead of at the camera's 30 frames a second.
run() { "$bin/ztv-virtual" --time stepped -- "$bin/ztvgrab" "$@"; }
run --camera 0 --frames 1 --output "$out/colour-bars.png"
run --camera 1 --frames 10 --output "$out/moving-%03d.png" --sheet "$out/moving-sheet.png"
run --camera 2 --format gray8 --frames 1 --output "$out/ramp.png"
echo
echo "Frames are in $out:"
(cd "$out" && ls colour-bars.png moving-*.png ramp.png)
