#!/usr/bin/env bash
# Checks what tavik.exe takes from Tavik.dll against the DLL's export list:
# each function by its exported name at its ordinal, or, for the exports that
# carry decorated names (ordinals 33 to 41), by ordinal; and that it needs no
# DLL beside Tavik.dll and the system's.  (32-bit code cannot run here.)
#   check_exe_imports.sh OBJDUMP tavik.exe expected-list
set -eu
objdump=$1 exe=$2 expected=$3
dump=$("$objdump" -p "$exe")

# "	55b42	    9  OpenComW" or "	80000021	   33  <none>" after "DLL Name: Tavik.dll".
imports=$(awk '
  /DLL Name:/ {on = ($3 == "Tavik.dll"); next}
  on && /^[[:space:]]*$/ {on = 0}
  on && $2 ~ /^[0-9]+$/ {print $2, $3}' <<<"$dump")
[ -n "$imports" ] || { echo "no imports from Tavik.dll"; exit 1; }
bad=0
while read -r ordinal name; do
  if [ "$name" = "<none>" ]; then
    if [ "$ordinal" -lt 33 ] || [ "$ordinal" -gt 41 ]; then
      echo "imports ordinal $ordinal without a name"; bad=1
    fi
  elif ! grep -qx "$ordinal $name" "$expected"; then
    echo "imports $name (hint $ordinal), which Tavik.dll does not export there"; bad=1
  fi
done <<<"$imports"

dlls=$(awk '/DLL Name:/ {print $3}' <<<"$dump" | sort -u | tr '\n' ' ')
for dll in $dlls; do
  case "${dll,,}" in
    tavik.dll|kernel32.dll|msvcrt.dll|setupapi.dll|shell32.dll|ws2_32.dll) ;;
    *) echo "imports $dll"; bad=1 ;;
  esac
done
[ "$bad" -eq 0 ] && echo "tavik.exe binds to Tavik.dll: $(wc -l <<<"$imports") functions"
exit "$bad"
