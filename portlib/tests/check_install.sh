#!/usr/bin/env bash
# Installs the library as a developer gets it (components libtavik1 and
# libtavik-dev) into a temporary prefix, and builds the program of
# consumer/ against that tree twice, each time as another project would and
# without any path into this build: with the CMake package
# (find_package(Tavik), target Tavik::tavik) and with pkg-config.  Both
# programs run and call the library.
#   check_install.sh BUILD_DIR
set -eu
build=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

for component in libtavik1 libtavik-dev; do
  cmake --install "$build" --component "$component" --prefix "$prefix" >>"$work/install.log" 2>&1 \
    || { cat "$work/install.log"; exit 1; }
done
pc=$(find "$prefix" -name tavik.pc)
[ -n "$pc" ] || { echo "no tavik.pc installed"; exit 1; }
libdir=$(dirname "$(dirname "$pc")")
for f in "$libdir/libtavik.so" "$prefix/include/tavik.h" "$libdir/cmake/Tavik/TavikConfig.cmake"; do
  [ -e "$f" ] || { echo "missing ${f#"$prefix"/}"; exit 1; }
done

# A sanitizer build's library needs its runtime loaded first.
if ldd "$libdir/libtavik.so" | grep -q libasan; then export LD_PRELOAD=$(cc -print-file-name=libasan.so); fi

echo "== find_package(Tavik)"
# Only the prefix is named: the package is found under it as CMake searches.
cmake -S "$here/consumer" -B "$work/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" -DCMAKE_BUILD_RPATH="$libdir" >"$work/cmake.log" 2>&1 \
  || { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/with-cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; exit 1; }
"$work/with-cmake/caller"

echo "== pkg-config tavik"
export PKG_CONFIG_PATH=$(dirname "$pc")
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -o "$work/caller" "$here/consumer/caller.c" \
  $(pkg-config --cflags --libs tavik) -Wl,-rpath,"$libdir"
"$work/caller"
