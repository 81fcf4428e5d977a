#!/usr/bin/env bash
# Makes the stream DLL's import library. The DLL exports undecorated names
# (--kill-at); a program compiled against the header calls the stdcall-
# decorated ones (ZtvStreamNext@8), so the import library maps each decorated
# name onto its export. The names come from the definitions the linker wrote
# (NAME = NAME@BYTES @ORDINAL).
#   make_import_library.sh LINKER-DEF DLLTOOL DLL-NAME OUTPUT
set -euo pipefail
def=$1 dlltool=$2 dll=$3 output=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  echo "LIBRARY $dll"
  echo "EXPORTS"
  sed -n -E 's/^ +[A-Za-z_][A-Za-z0-9_]* = ([A-Za-z_][A-Za-z0-9_]*@[0-9]+) @[0-9]+$/    \1/p' "$def"
} >"$work/import.def"
"$dlltool" -d "$work/import.def" -l "$output" -D "$dll" -k
