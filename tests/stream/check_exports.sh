#!/usr/bin/env bash
# Checks the stream library's exports (undecorated names on Windows too), and
# that the DLL imports only system DLLs and the library:
#   check_exports.sh elf|pe LIBRARY EXPECTED-NAMES
set -euo pipefail
kind=$1 library=$2 expected=$3
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
case "$kind" in
  elf)
    nm -D --defined-only "$library" | awk '$2 != "A" {sub(/@.*/, "", $3); print $3}' | sort >"$actual"
    ;;
  pe)
    dump=$(i686-w64-mingw32-objdump -p "$library")
    printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && NF==0 {on=0} on {print $NF}' | sort >"$actual"
    imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ {print $3}' | sort -u | tr '\n' ' ')
    if [ "$imports" != "KERNEL32.dll msvcrt.dll ztv2_nt.dll " ]; then
      echo "imports other than system DLLs and the library: $imports"
      exit 1
    fi
    ;;
esac
if ! diff <(sort "$expected") "$actual"; then
  echo "exports differ from the expected list (< expected, > actual)"
  exit 1
fi
echo "$(wc -l <"$actual") exports as expected"
