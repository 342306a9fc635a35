#!/usr/bin/env bash
# A program built as a Windows developer builds it, from the SDK alone
# (sdk_caller.c, compiled by mingw-w64 against the SDK's tavik.h and linked
# with each of its import libraries in turn), runs under wine64 with the
# SDK's Tavik.dll beside it and calls the library by plain and decorated
# names.
#   sdk_wine.sh SDK_ZIP sdk_caller.c CC
set -u
zip=$1 caller=$2 cc=$3
source "$(dirname "${BASH_SOURCE[0]}")/../../portlib/tests/wine/wine_test_lib.sh"
unpacked=$(mktemp -d "${TMPDIR:-/tmp}/sdk-wine.XXXXXX") || exit 1
trap 'rm -rf "$unpacked"; wine_test_cleanup' EXIT
(cd "$unpacked" && cmake -E tar xf "$zip") || { echo "FAIL: cannot unpack $zip"; exit 1; }
sdk=$unpacked/$(basename "$zip" .zip)

status=0
for lib in Tavik.lib libTavik.dll.a; do
  echo "== linked with $lib"
  exe=$unpacked/caller-${lib%%.*}.exe
  # -mcmodel=small: the decorated names are reached through asm labels,
  # which the stubs that gcc otherwise puts before outside data cannot carry.
  if ! "$cc" -std=c11 -Wall -Wextra -Werror -mcmodel=small -I"$sdk/include" -o "$exe" "$caller" \
       "$sdk/lib/$lib"; then
    echo "FAIL: the program does not build against the SDK with $lib"
    status=1
    continue
  fi
  # One prefix for both runs; each run gets the program and the SDK's DLL.
  if [ -z "$work" ]; then
    wine_test_setup sdk_caller "$exe" "$sdk/bin/Tavik.dll"
    trap 'rm -rf "$unpacked"; wine_test_cleanup' EXIT
  else
    cp "$exe" "$work/sdk_caller.exe"
  fi
  wine_test_run || status=1
done
exit $status
