#!/usr/bin/env bash
# Static check of an i686 program that links the engine's Win32 system: it is
# a 32-bit PE and imports ordinal 202 of winspool.drv.
#   check_imports.sh OBJDUMP PROGRAM.exe
set -u
objdump=$1 exe=$2
dump=$("$objdump" -p "$exe") || { echo "objdump failed"; exit 1; }
grep -q 'file format pei-i386' <<<"$dump" || { echo "not a 32-bit PE: $exe"; exit 1; }
# The import table lists each DLL's entries under "DLL Name:"; by-ordinal
# entries have no member name.
if ! awk '/DLL Name:/ { dll = tolower($3) }
          dll == "winspool.drv" && $2 == "202" && $3 == "<none>" { found = 1 }
          END { exit !found }' <<<"$dump"; then
  echo "no import of winspool.drv ordinal 202"
  sed -n '/DLL Name: winspool/,/^$/p' <<<"$dump"
  exit 1
fi
echo "imports winspool.drv ordinal 202"
