#!/usr/bin/env bash
# Checks the export table of a Tavik.dll against the list of ordinals and
# names it must carry, and that it needs no runtime DLL beside the system's.
#   check_dll_exports.sh OBJDUMP Tavik.dll expected-list
set -eu
objdump=$1 dll=$2 expected=$3
dump=$("$objdump" -p "$dll")

base=$(awk '/^Ordinal Base/ {print $3; exit}' <<<"$dump")
[ "$base" = 1 ] || { echo "ordinal base is '$base', not 1"; exit 1; }

# "[  37] ?OpenCOM@@YGHHHH@Z" in the name table: index + base = ordinal.
actual=$(awk -v base="$base" '
  /^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
  on && /^[[:space:]]*$/ {exit}
  on { gsub(/[][]/, " "); print $1 + base, $2 }' <<<"$dump" | sort -n)
want=$(grep -v '^#' "$expected" | sort -n)
if [ "$actual" != "$want" ]; then
  echo "export table differs from $expected:"
  diff <(echo "$want") <(echo "$actual") || true
  exit 1
fi

# As many addresses as names: no export by ordinal only.
count=$(awk '/Export Address Table[[:space:]]+[0-9a-fA-F]+$/ {print $4; exit}' <<<"$dump")
count=$((16#$count))
names=$(wc -l <<<"$want")
[ "$count" = "$names" ] || { echo "$count addresses for $names names"; exit 1; }

# Only system DLLs are imported.
bad=$(awk '/DLL Name:/ {print $3}' <<<"$dump" | grep -viE '^(kernel32|msvcrt|wsock32|ws2_32|setupapi|advapi32|user32)\.dll$' || true)
[ -z "$bad" ] || { echo "needs DLLs that do not ship with Windows: $bad"; exit 1; }
echo "$names exports as listed"
