#!/usr/bin/env bash
# Installs the library (its install component) into a temporary prefix and builds a C caller against it
# with pkg-config alone: library in <prefix>/lib, header in <prefix>/include.
#   check_install.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --component tavik --prefix "$work/prefix" >"$work/install.log" 2>&1 \
  || { cat "$work/install.log"; exit 1; }
for f in lib/libtavik.so include/tavik.h lib/pkgconfig/tavik.pc; do
  [ -e "$work/prefix/$f" ] || { echo "missing $f"; exit 1; }
done

cat >"$work/caller.c" <<'CODE'
#include <stdio.h>
#include <tavik.h>
int main(void) {
    static const tavik_wchar name[] = {'/', 'n', 'o', 'n', 'e', 0};
    /* No such device; an empty serial table. */
    if (OpenComW(name, 9600, 0, 8, 1, 0) != -1) return 1;
    if (CloseCom(0) != 0 || PORT_COM != 2) return 2;
    puts("ok");
    return 0;
}
CODE
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -o "$work/caller" "$work/caller.c" \
  $(pkg-config --cflags --libs tavik) -Wl,-rpath,"$work/prefix/lib"
# A sanitizer build's library needs its runtime loaded first.
if ldd "$work/prefix/lib/libtavik.so" | grep -q libasan; then export LD_PRELOAD=$(cc -print-file-name=libasan.so); fi
"$work/caller"
