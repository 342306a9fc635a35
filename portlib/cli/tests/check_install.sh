#!/usr/bin/env bash
# Installs the library's and the tool's components into a temporary prefix
# and runs the installed tavik there on the installed libtavik.so (found
# through the library search path, as the installed tool carries none).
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
if readelf -d "$tool" | grep -Eq 'RPATH|RUNPATH'; then echo "the installed tavik carries a run path"; exit 1; fi
library=$(find "$work/prefix" -name 'libtavik.so.*' -type f | head -n1)
[ -n "$library" ] || { echo "no libtavik.so installed"; exit 1; }
export LD_LIBRARY_PATH="$(dirname "$library")"
loaded=$(ldd "$tool" | awk '/libtavik\.so/ {print $3}')
[ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$library")" ] \
  || { echo "tavik does not load the installed library:"; ldd "$tool"; exit 1; }
"$tool" --help | grep -q '^exit status:' || { echo "the installed tavik does not run"; exit 1; }
echo ok
