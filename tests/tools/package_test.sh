#!/usr/bin/env bash
# Installs a build into a scratch prefix, builds a user's program against the
# installed package once with pkg-config and once with CMake's find_package,
# and runs both, and the installed capture tool, on the installed virtual
# board (without it, a program must still start and report no device).
# Usage: package_test.sh BUILD CONSUMER_SOURCE CMAKE CC "CFLAGS" "LDFLAGS"
set -euo pipefail
build=$1 source=$2 cmake=$3 cc=$4 cflags=$5 ldflags=$6
scratch=$(mktemp -d /tmp/ztv-package-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/usr

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for f in include/ztv2_nt.h lib/libztv2_nt.so lib/pkgconfig/ztv2_nt.pc \
    lib/cmake/ztv2_nt/ztv2_nt-config.cmake lib/cmake/ztv2_nt/ztv2_nt-config-version.cmake \
    bin/ztvgrab; do
  [ -e "$prefix/$f" ] || { echo "package: $f was not installed" >&2; exit 1; }
done

# shellcheck disable=SC2086 # the flags are lists of words
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs ztv2_nt)
# shellcheck disable=SC2086
"$cc" $cflags "$source/consumer.c" $flags $ldflags -Wl,-rpath,"$prefix/lib" \
  -o "$scratch/consumer-pkg-config"

"$cmake" -S "$source" -B "$scratch/consumer-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  >/dev/null
"$cmake" --build "$scratch/consumer-cmake" >/dev/null

expect() { # expect PATTERN COMMAND...: runs the command, checks its output
  local pattern=$1 output
  shift
  output=$("$@" 2>&1) || true
  if ! grep -Eq "$pattern" <<<"$output"; then
    echo "package: '$*' printed:" >&2
    echo "$output" >&2
    echo "package: expected /$pattern/" >&2
    exit 1
  fi
  echo "$output"
}

for program in "$scratch/consumer-pkg-config" "$scratch/consumer-cmake/consumer"; do
  if [ -x "$prefix/bin/ztv-virtual" ]; then
    expect '^consumer: grabbed 640x480, first pixel 255 255 255$' \
      "$prefix/bin/ztv-virtual" --time stepped -- "$program"
  else
    expect '^consumer: no usable device$' "$program"
  fi
done

if [ -x "$prefix/bin/ztv-virtual" ]; then
  mkdir "$scratch/frames"
  expect '^ztvgrab: 2 frames 640x480 rgb24' "$prefix/bin/ztv-virtual" --time stepped -- \
    "$prefix/bin/ztvgrab" --frames 2 --output "$scratch/frames/f-%d.png"
  [ -s "$scratch/frames/f-0.png" ] && [ -s "$scratch/frames/f-1.png" ]
fi
echo "package: installed package builds and runs"
