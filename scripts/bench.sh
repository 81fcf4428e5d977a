#!/usr/bin/env bash
# Builds the benchmarks of the linux64 preset, runs them and prints a summary:
#   - library / direct for GetWidth, Grab with NoWait and SetBrightness with
#     NoWait, both ending in the same real system call (goal <= 1.05);
#   - allocations per call of every operation (0 except AllocateFG and
#     AllocateBuffer);
#   - transfers per field while WaitFinished waits, in stepped time (exactly 2);
#   - rendering of the virtual board against memcpy of the same bytes, 640x480,
#     every pixel format, unity and changed controls (goal <= 5);
#   - ztvgrab --raw in stepped time against the rendering rate alone;
#   - the frame stream and ztvgrab against a bare loop of grabs, stepped time,
#     640x480 RGB24 and GRAY8 (goal >= 0.8).
# Not part of the tests. The build folder is build/linux64 unless
# ZTV_BENCH_BUILD_DIR names another.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh
build=${ZTV_BENCH_BUILD_DIR:-build/linux64}
cmake --preset linux64 -B "$build" >/dev/null
cmake --build "$build" -j2 --target ztv_command_bench ztv_wait_bench ztv_render_bench \
  ztv_virtual ztv-virtual ztvgrab ztv_stream_bench >/dev/null
bin=$root/$build/bin
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Each program prints its own checks after Google Benchmark's table.
echo "=== command overhead and allocations"
"$bin/ztv_command_bench" --benchmark_min_time=1 --benchmark_out="$out/command.json" \
  --benchmark_out_format=json >"$out/command.txt" 2>&1 || status_command=$?
grep -E '^Overhead/' "$out/command.txt"
sed -n '/^library \/ direct/,$p' "$out/command.txt"

echo "=== wait pacing (stepped time)"
"$bin/ztv-virtual" --time stepped -- "$bin/ztv_wait_bench" >"$out/wait.txt" 2>&1 || status_wait=$?
sed -n '/^transfers per field/,$p' "$out/wait.txt"

echo "=== rendering against memcpy, 640x480 (goal <= 5)"
"$bin/ztv_render_bench" --benchmark_min_time=0.2 --benchmark_out="$out/render.json" \
  --benchmark_out_format=json >/dev/null 2>&1
# One line per benchmark of the JSON report: label, ratio, fps.
awk -F': ' '
  /"fps"/   { gsub(/,/, "", $2); fps = $2 }
  /"ratio"/ { gsub(/,/, "", $2); ratio = $2 }
  /"label"/ { gsub(/[",]/, "", $2); printf "%s|%s|%s\n", $2, ratio, fps }
' "$out/render.json" >"$out/render.txt"
printf '  %-8s %-8s %12s %12s %12s\n' format controls "worst ratio" "bars fps" "worst fps"
awk -F'|' '
  { split($1, w, " "); key = w[1] " " w[3]
    if (!(key in worst) || $2 > worst[key]) worst[key] = $2
    if (!(key in slow) || $3 < slow[key]) slow[key] = $3
    if (w[2] == "bars") bars[key] = $3
    if (!(key in seen)) { seen[key] = 1; order[n++] = key } }
  END { for (i = 0; i < n; i++) { k = order[i]; split(k, w, " ")
          printf "  %-8s %-8s %12.2f %12.0f %12.0f\n", w[1], w[2], worst[k], bars[k], slow[k] } }
' "$out/render.txt"
awk -F'|' '$2 > max { max = $2 } END { printf "  worst ratio of all: %.2f (%s)\n", max, max <= 5 ? "ok" : "above goal" }' \
  "$out/render.txt"

echo "=== ztvgrab --raw, stepped time, 640x480 RGB24 colour bars"
frames=200
start=$(date +%s.%N)
"$bin/ztv-virtual" --time stepped -- "$bin/ztvgrab" --raw --frames "$frames" \
  --output "$out/frame-%04d.raw" >"$out/grab.txt" 2>&1
end=$(date +%s.%N)
cat "$out/grab.txt"
grab_fps=$(sed -n 's/.*, \([0-9.]*\) fps,.*/\1/p' "$out/grab.txt")
render_fps=$(awk -F'|' '$1 == "RGB24 bars unity" { print $3 }' "$out/render.txt")
awk -v g="$grab_fps" -v r="$render_fps" -v s="$start" -v e="$end" -v n="$frames" 'BEGIN {
  printf "  ztvgrab %.1f fps (%.1f fps with start-up, wall clock); rendering alone %.1f fps; ztvgrab / render %.3f\n",
    g, n / (e - s), r, g / r }'

echo "=== frame stream and ztvgrab against a bare loop of grabs (goal >= 0.8)"
"$bin/ztv-virtual" --time stepped -- "$bin/ztv_stream_bench" || status_stream=$?

status=0
if [ "${status_stream:-0}" != 0 ]; then echo "stream benchmark: FAIL"; status=1; fi
if [ "${status_command:-0}" != 0 ]; then echo "command benchmark: FAIL"; status=1; fi
if [ "${status_wait:-0}" != 0 ]; then echo "wait benchmark: FAIL"; status=1; fi
exit $status
