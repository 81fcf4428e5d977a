#!/bin/bash
# Runs every gst-launch-1.0 command of the guide's sh blocks as written, on
# the virtual board in stepped time, except those that open a window, and
# checks what they wrote.
set -u
launcher=$1 guide=$2 work=$3 tests=$4
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
mapfile -t commands < <(awk '/^```sh$/ { block = 1; next } /^```/ { block = 0 }
  block && /^gst-launch-1.0 / && !/autovideosink/' "$guide")
if [ "${#commands[@]}" -lt 3 ]; then echo "expected at least three pipelines in $guide"; exit 1; fi
fail=0
for command in "${commands[@]}"; do
  echo "== $command"
  if ! timeout 60 "$launcher" --time stepped -- bash -c "$command" >run.log 2>&1; then
    echo "failed:"; cat run.log; fail=1
  elif grep -q -E 'WARNING|ERROR|CRITICAL' run.log; then
    echo "warnings:"; cat run.log; fail=1
  fi
done
# The OpenCV pipeline, read through its appsink as VideoCapture reads it.
opencv=$(sed -n 's/^ *"\(ztvsrc .* ! appsink[^"]*\)",$/\1/p' "$guide")
echo "== VideoCapture: $opencv"
if [ -z "$opencv" ] || ! ZTVSRC_PIPELINE=$opencv timeout 120 "$launcher" --time stepped -- \
    "$tests" --gtest_filter=Documented.* >run.log 2>&1; then
  echo "failed:"; cat run.log; fail=1
fi
# What the pipelines wrote: ten PNG pictures of 640 x 480, a WebM file of 300 frames.
for i in $(seq -f %04g 0 9); do
  if ! file "frame-$i.png" | grep -q 'PNG image data, 640 x 480'; then
    echo "frame-$i.png: $(file "frame-$i.png")"; fail=1
  fi
done
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
  -of csv=p=0 capture.webm 2>&1)
if [ "$frames" != 300 ]; then echo "capture.webm: $frames frames, expected 300"; fail=1; fi
[ "$fail" = 0 ] && echo "documented pipelines: all ran"
exit $fail
