#!/usr/bin/env bash
# Derives the Microsoft-decorated names of exports 33 to 41 from the
# prototypes in tavik.h, for i686 and x86_64, and checks that the
# module-definition files export exactly those names with their ordinals.
# Catches a prototype changed in the header without its .def line.
#   check_decorated_names.sh SOURCE_DIR (the portlib folder)
set -eu
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-decorated.XXXXXX")
trap 'rm -rf "$work"' EXIT
clang=$(command -v clang) || { echo "clang is needed"; exit 1; }
nm=$(command -v llvm-nm || ls /usr/bin/llvm-nm-* 2>/dev/null | sort -V | tail -1)
[ -n "$nm" ] || { echo "llvm-nm is needed"; exit 1; }

decorated=(CompareData Creat_host_verified_confirmation_data_packet Creat_set_password_data_packet
           Creat_validation_data_packet Get_printer_verified OpenCOM OpenUsbTO Set_printer_verified
           printer_verified_initial)

# The header with its C linkage taken away, so that the compiler decorates
# the declarations; a table of their addresses makes them appear as symbols.
mkdir -p "$work/include"
: >"$work/include/stddef.h"
sed -e '/^extern "C" {$/d' -e '/^}$/d' "$src/include/tavik.h" >"$work/include/tavik_cxx.h"
{
  echo '#include "tavik_cxx.h"'
  echo 'void *kAddresses[] = {'
  for f in "${decorated[@]}"; do echo "  (void *)&$f,"; done
  echo '};'
} >"$work/refs.cpp"

fail=0
for arch in i686 x86_64; do
  "$clang" -target "$arch-pc-windows-msvc" -nostdinc -DTAVIK_BUILDING -I"$work/include" -c "$work/refs.cpp" \
    -o "$work/refs-$arch.obj"
  "$nm" "$work/refs-$arch.obj" | awk '$1 == "U" && $2 ~ /^\?/ {print $2}' | sort >"$work/derived-$arch"
  # The .def lines of ordinals 33 to 41: "?Name@@... = internal @N".
  awk '$1 ~ /^\?/ && $NF ~ /^@(3[3-9]|4[01])$/ {print $1}' "$src/exports/tavik-$arch.def" | sort \
    >"$work/def-$arch"
  if ! cmp -s "$work/derived-$arch" "$work/def-$arch"; then
    echo "FAIL $arch: names derived from tavik.h differ from tavik-$arch.def"
    diff "$work/derived-$arch" "$work/def-$arch" || true
    fail=1
  else
    echo "ok $arch: $(wc -l <"$work/derived-$arch") decorated names match"
  fi
done
# The i686 list that the DLL's export-table test checks agrees as well.
grep -E '^(3[3-9]|4[01]) ' "$src/exports/exports-i686.txt" | awk '{print $2}' | sort >"$work/list-i686"
cmp -s "$work/derived-i686" "$work/list-i686" || { echo "FAIL exports-i686.txt differs"; fail=1; }
exit $fail
