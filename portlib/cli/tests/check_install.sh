#!/usr/bin/env bash
# Installs the library's and the tool's components into a temporary prefix
# and runs the installed tavik from there: it must find the installed
# libtavik.so by itself.
#   check_install.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-cli-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The run-time library's component (tavik, or libtavik1 where the
# development files have a component of their own) and the tool's.
for component in tavik libtavik1 tavik-tools; do
  cmake --install "$build" --component "$component" --prefix "$work/prefix" >>"$work/install.log" 2>&1 \
    || { cat "$work/install.log"; exit 1; }
done
tool=$(find "$work/prefix" -name tavik -type f)
[ "$tool" = "$work/prefix/bin/tavik" ] || { echo "tavik installed as '$tool'"; exit 1; }
loaded=$(ldd "$tool" | awk '/libtavik\.so/ {print $3}')
library=$(find "$work/prefix" -name 'libtavik.so.*' -type f | head -n1)
[ -n "$loaded" ] && [ -n "$library" ] && [ "$(realpath "$loaded")" = "$(realpath "$library")" ] \
  || { echo "tavik does not load the installed library:"; ldd "$tool"; exit 1; }
"$tool" --help | grep -q '^exit status:' || { echo "the installed tavik does not run"; exit 1; }
echo ok
