#!/bin/bash
# gst-inspect-1.0 finds and describes ztvsrc: exit 0, nothing on standard
# error, and the element's properties, formats and interface in its text.
set -u
launcher=$1
err=$(mktemp)
trap 'rm -f "$err"' EXIT
out=$("$launcher" -- gst-inspect-1.0 ztvsrc 2>"$err")
status=$?
fail=0
if [ "$status" != 0 ]; then echo "gst-inspect-1.0 exited with $status"; fail=1; fi
if [ -s "$err" ]; then echo "gst-inspect-1.0 wrote to standard error:"; cat "$err"; fail=1; fi
for want in "Source/Video/Hardware" "GstColorBalance" "board" "camera" "norm" "fields" \
  "buffers" "timeout" "latest" "brightness" "contrast" "hue" "saturation" \
  "GRAY8" "RGB16" "RGB15" "BGR" "BGRx" "YUY2" "Y42B"; do
  if ! grep -qw -- "$want" <<<"$out"; then echo "missing from the description: $want"; fail=1; fi
done
[ "$fail" = 0 ] && echo "gst-inspect-1.0 ztvsrc: clean"
exit $fail
