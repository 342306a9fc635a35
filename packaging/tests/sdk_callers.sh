#!/usr/bin/env bash
# Programs built from the SDK alone, as its README.txt says, for the SDK's
# architecture: in C and in C++, each with Microsoft's toolchain (clang in
# its MSVC mode compiles as cl does, lld-link links as link does, against
# Tavik.lib) and with mingw-w64 (gcc and g++, against libTavik.dll.a):
#   sdk_caller.c, sdk_caller.cpp   all 41 exports by the names tavik.h gives them
#   sdk_decorated.cpp              the nine exports with decorated names,
#                                  declared by the program itself
# Each program must link, and its import table must reach every export it
# calls by the export's ordinal: a plain export by its name (with the
# ordinal as hint), a decorated one by its decorated name or by ordinal.
# With "run", each program then runs under wine beside the SDK's Tavik.dll
# and must print "ALL OK" (an i686 program where this machine cannot start
# one: SKIP, status 77, after the link checks passed).
#
# Microsoft's C runtime is not at hand, so the programs use nothing but
# kernel32 and Microsoft's linker links them with /nodefaultlib, the entry
# point sdk_start and mingw-w64's kernel32 import library.
#   sdk_callers.sh link|run SDK_ZIP TESTS_DIR MINGW_CC MINGW_CXX OBJDUMP DLL_DEF
set -u
mode=$1 zip=$2 here=$3 cc=$4 cxx=$5 objdump=$6 def=$7
fail=0
bad() { printf 'FAIL: %s\n' "$*"; fail=1; }
unpacked=$(mktemp -d "${TMPDIR:-/tmp}/sdk-callers.XXXXXX") || exit 1
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$zip") || { echo "FAIL: cannot unpack $zip"; exit 1; }
sdk=$unpacked/$(basename "$zip" .zip)
out=$unpacked/programs
mkdir -p "$out"

arch=$("$cc" -dumpmachine)
arch=${arch%%-*}
clang=$(command -v clang) || { echo "FAIL: clang is needed"; exit 1; }
lld_link=$(command -v lld-link) || { echo "FAIL: lld-link is needed"; exit 1; }
kernel32=$("$cc" -print-file-name=libkernel32.a)
[ -f "$kernel32" ] || { echo "FAIL: no libkernel32.a for $arch"; exit 1; }
msvc_target=(--target="$arch-pc-windows-msvc")
msvc_link=(/nologo /subsystem:console /entry:sdk_start /nodefaultlib)
[ "$arch" = i686 ] && msvc_link+=(/safeseh:no)
warnings=(-Wall -Wextra -Werror)

# "ordinal name" of each export, as the DLL exports it.
awk '$1 !~ /^;/ && $NF ~ /^@[0-9]+$/ {print substr($NF, 2), $1}' "$def" | sort -n >"$unpacked/exports"
[ "$(wc -l <"$unpacked/exports")" -eq 41 ] || { echo "FAIL: $(wc -l <"$unpacked/exports") exports in $def"; exit 1; }

# build NAME LANGUAGE TOOLCHAIN SOURCE: the program $out/NAME.exe.
build() {
  local name=$1 language=$2 toolchain=$3 source=$4 log=$out/$1.log
  case $toolchain-$language in
    msvc-c)
      "$clang" "${msvc_target[@]}" -x c -std=c11 -O1 "${warnings[@]}" -I"$sdk/include" -I"$here" \
        -c -o "$out/$name.obj" "$source" >"$log" 2>&1 &&
      "$lld_link" "${msvc_link[@]}" /out:"$out/$name.exe" "$out/$name.obj" "$sdk/lib/Tavik.lib" "$kernel32" \
        >>"$log" 2>&1 ;;
    msvc-c++)
      # No C++ runtime either: no exceptions to unwind.
      "$clang" "${msvc_target[@]}" -x c++ -std=c++17 -fno-exceptions -O1 "${warnings[@]}" -I"$sdk/include" \
        -I"$here" -c -o "$out/$name.obj" "$source" >"$log" 2>&1 &&
      "$lld_link" "${msvc_link[@]}" /out:"$out/$name.exe" "$out/$name.obj" "$sdk/lib/Tavik.lib" "$kernel32" \
        >>"$log" 2>&1 ;;
    mingw-c)
      "$cc" -std=c11 -O1 "${warnings[@]}" -I"$sdk/include" -I"$here" -o "$out/$name.exe" "$source" \
        -L"$sdk/lib" -lTavik >"$log" 2>&1 ;;
    mingw-c++)
      # Static, so that no libstdc++ DLL is needed beside the program.
      "$cxx" -std=c++17 -O1 "${warnings[@]}" "${extra[@]}" -I"$sdk/include" -I"$here" -o "$out/$name.exe" \
        "$source" -L"$sdk/lib" -lTavik -static >"$log" 2>&1 ;;
  esac
}

# imports NAME: "hint name" of every import from Tavik.dll by name, and
# "ordinal #ordinal" of every import by ordinal: "<none>" for its name, the
# ordinal in the low 16 bits of its import entry (the first column, in
# hexadecimal, with the import-by-ordinal flag as its top bit).
imports() {
  "$objdump" -p "$out/$1.exe" |
    awk 'function hex(text,   i, n) {
           n = 0
           for (i = 1; i <= length(text); i++) n = n * 16 + index("0123456789abcdef", tolower(substr(text, i, 1))) - 1
           return n
         }
         /DLL Name:/ {on = ($3 == "Tavik.dll"); next}
         on && /Hint\/Ord/ {next}
         on && NF == 0 {on = 0}
         on && $3 == "<none>" {n = hex(substr($1, length($1) - 3)); print n, "#" n; next}
         on {print $2, $3}' | sort -n
}

# check_imports NAME WANT: WANT is "header" (the 32 plain exports by name,
# the nine decorated ones by ordinal) or "decorated" (the nine by name).
check_imports() {
  local name=$1 want=$2
  case $want in
    header) awk '$2 ~ /^\?/ {print $1, "#" $1; next} {print}' "$unpacked/exports" ;;
    decorated) awk '$2 ~ /^\?/' "$unpacked/exports" ;;
  esac >"$out/$name.want"
  imports "$name" >"$out/$name.imports"
  if cmp -s "$out/$name.want" "$out/$name.imports"; then
    echo "ok $name: $(wc -l <"$out/$name.imports") imports from Tavik.dll, each export by its ordinal"
  else
    bad "$name: its imports from Tavik.dll differ (< wanted, > imported)"
    diff "$out/$name.want" "$out/$name.imports" | head -n 20
  fi
}

programs=()
for toolchain in msvc mingw; do
  for program in "c caller sdk_caller.c header" "c++ caller_cxx sdk_caller.cpp header" \
                 "c++ decorated sdk_decorated.cpp decorated"; do
    read -r language stem source want <<<"$program"
    name=$toolchain-$stem
    # gcc reaches the import slots that sdk_decorated.cpp names only
    # without its stubs for outside data.
    extra=()
    [ "$stem" = decorated ] && [ "$arch" = x86_64 ] && extra=(-mcmodel=small)
    if build "$name" "$language" "$toolchain" "$here/$source"; then
      echo "ok $name: linked ($language, $( [ "$toolchain" = msvc ] && echo "clang MSVC mode, lld-link, Tavik.lib" || echo "mingw-w64, libTavik.dll.a"), $arch)"
      check_imports "$name" "$want"
      programs+=("$name")
    else
      bad "$name does not build against the SDK:"
      cat "$out/$name.log"
    fi
  done
done

if [ "$mode" != run ] || [ $fail -ne 0 ]; then
  [ $fail -eq 0 ] && echo "all programs link"
  exit $fail
fi

source "$here/../../scripts/wine-env.sh"
run_dir=$unpacked/run
mkdir -p "$run_dir"
cp "$sdk/bin/Tavik.dll" "$run_dir/"
wine_require "$out/${programs[0]}.exe"
wine_prefix_create "$unpacked/prefix"
trap 'wine_stop; rm -rf "$unpacked"' EXIT
wine_start
for name in "${programs[@]}"; do
  cp "$out/$name.exe" "$run_dir/"
  (cd "$run_dir" && timeout 120 "$WINE" "$run_dir/$name.exe" >"$out/$name.out" 2>"$out/$name.err" </dev/null)
  rc=$?
  tr -d '\r' <"$out/$name.out" >"$out/$name.txt"
  if [ $rc -eq 0 ] && grep -qx 'ALL OK' "$out/$name.txt"; then
    echo "ok $name runs: $(grep -c '^ok ' "$out/$name.txt") checks"
  else
    bad "$name under wine (exit status $rc):"
    grep -v '^ok ' "$out/$name.txt"
    head -n 20 "$out/$name.err"
  fi
done
exit $fail
