#!/usr/bin/env bash
# The SDK's import libraries, checked without running anything (so for i686
# too): a C program compiled against the SDK's tavik.h that refers to all 41
# exports (the plain ones through the header's declarations, the nine
# decorated ones by their decorated names) links against each import
# library, and the program's import table then names every export of the
# DLL's module-definition file with its ordinal as hint, from Tavik.dll.
#   sdk_import_libs.sh SDK_ZIP DLL_DEF CC OBJDUMP
set -u
zip=$1 def=$2 cc=$3 objdump=$4
fail=0
bad() { printf 'FAIL: %s\n' "$*"; fail=1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/sdk-libs.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip") || { echo "FAIL: cannot unpack $zip"; exit 1; }
sdk=$work/$(basename "$zip" .zip)

# "ordinal name" of every export, as the DLL is linked.
awk '$1 !~ /^;/ && $NF ~ /^@[0-9]+$/ {print substr($NF, 2), $1}' "$def" | sort -n >"$work/expected"
[ "$(wc -l <"$work/expected")" -eq 41 ] || bad "$(wc -l <"$work/expected") exports in $def"

# The program: the address of every export, as a caller's code takes it.
{
  echo '#include <tavik.h>'
  awk '$2 ~ /^\?/ {printf "extern char imp%d __asm__(\"\\\"__imp_%s\\\"\");\n", $1, $2}' "$work/expected"
  echo 'const void *const used[] = {'
  awk '$2 !~ /^\?/ {printf "  (const void *)&%s,\n", $2} $2 ~ /^\?/ {printf "  &imp%d,\n", $1}' "$work/expected"
  echo '};'
  echo 'int main(void) { return used[0] == 0; }'
} >"$work/all_exports.c"

for lib in Tavik.lib libTavik.dll.a; do
  echo "== $lib"
  if ! "$cc" -std=c11 -Wall -Wextra -Werror -I"$sdk/include" -o "$work/all_exports.exe" \
       "$work/all_exports.c" "$sdk/lib/$lib" >"$work/link.log" 2>&1; then
    cat "$work/link.log"
    bad "a program using all exports does not link with $lib"
    continue
  fi
  # Import table: "DLL Name: Tavik.dll", a header line, then "vma hint name".
  "$objdump" -p "$work/all_exports.exe" |
    awk '/DLL Name:/ {on = ($3 == "Tavik.dll"); next}
         on && /Hint\/Ord/ {next}
         on && NF == 0 {on = 0}
         on {print $2, $3}' | sort -n >"$work/imported"
  if cmp -s "$work/expected" "$work/imported"; then
    echo "41 exports imported by name with their ordinals"
  else
    bad "$lib: the imports differ from $def (< expected, > imported)"
    diff "$work/expected" "$work/imported" | head -n 20
  fi
done
exit $fail
