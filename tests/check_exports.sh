#!/usr/bin/env bash
# Checks what a built library exports, and for a DLL what it imports:
#   check_exports.sh elf  libztv2_nt.so  expected-names
#   check_exports.sh pe   ztv2_nt.dll    expected-names [allowed-imports]
# The allowed imports are the DLL names, sorted and separated by spaces; by
# default the system DLLs the library itself uses.
set -euo pipefail
kind=$1 library=$2 expected=$3
allowed=${4:-KERNEL32.dll USER32.dll msvcrt.dll}
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
case "$kind" in
  elf)
    nm -D --defined-only "$library" | awk '$2 != "A" {sub(/@.*/, "", $3); print $3}' | sort >"$actual"
    want=$(sort "$expected")
    ;;
  pe)
    dump=$(i686-w64-mingw32-objdump -p "$library")
    # Export names: the rows of the name-pointer table.
    printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && NF==0 {on=0} on {print $NF}' | sort >"$actual"
    # The Windows form names the pixel-format operation by its decorated name.
    want=$(sed 's/^ZTSetPixelFormat$/_ZTSetPixelFormat@8/' "$expected" | sort)
    imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ {print $3}' | sort -u | tr '\n' ' ')
    if [ "$imports" != "$allowed " ]; then
      echo "imports other than $allowed: $imports"
      exit 1
    fi
    ;;
esac
if ! diff <(printf '%s\n' "$want") "$actual"; then
  echo "exports differ from the expected list (< expected, > actual)"
  exit 1
fi
echo "$(wc -l <"$actual") exports as expected"
