#!/usr/bin/env bash
# The installed tavik runs on the installed libtavik.so wherever it is
# installed, with no LD_LIBRARY_PATH:
#   - installed into a private prefix, it finds the library there through a
#     run path relative to its own folder (nothing points into the build);
#   - the prefix moved elsewhere, it still runs on the moved library;
#   - installed with the prefix /usr (as the Debian packages are made, below
#     a DESTDIR), it carries no run path at all.
#   check_install.sh BUILD_DIR
set -u
build=$1
fail=0
bad() { printf 'FAIL: %s\n' "$*"; fail=1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-cli-install.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH LD_PRELOAD

# install PREFIX [VAR=VALUE...]: the run-time library's component and the tool's.
install_tool() {
  local prefix=$1 component
  shift
  for component in libtavik1 tavik-tools; do
    env "$@" cmake --install "$build" --component "$component" --prefix "$prefix" >>"$work/install.log" 2>&1 \
      || { cat "$work/install.log"; echo "FAIL: cmake --install --component $component"; exit 1; }
  done
}

run_path() { readelf -d "$1" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\1 \2/p'; }

# runs_from PREFIX: the tool there runs and loads the library of that prefix.
runs_from() {
  local prefix=$1 tool=$1/bin/tavik library loaded
  library=$(find "$prefix" -name 'libtavik.so.*' -type f | head -n1)
  [ -n "$library" ] || { bad "no libtavik.so below $prefix"; return; }
  loaded=$(ldd "$tool" | awk '/libtavik\.so/ {print $3}')
  if [ -z "$loaded" ] || [ "$(realpath "$loaded")" != "$(realpath "$library")" ]; then
    bad "$tool does not load the library of its prefix:"
    ldd "$tool"
    return
  fi
  if "$tool" --help >"$work/help.txt" 2>&1 && grep -q '^exit status:' "$work/help.txt"; then
    echo "ok: $tool runs on $(realpath --relative-to="$work" "$library")"
  else
    bad "$tool does not run:"
    cat "$work/help.txt"
  fi
}

echo "== a private prefix"
install_tool "$work/first/prefix"
tool=$work/first/prefix/bin/tavik
[ -x "$tool" ] || { echo "FAIL: no bin/tavik installed"; exit 1; }
path=$(run_path "$tool")
echo "run path: $path"
[[ $path == RUNPATH\ \$ORIGIN/* ]] || bad "the run path is not relative to the program's folder: '$path'"
[[ $path != *"$build"* && $path != *"$work"* ]] || bad "the run path names a folder of this machine: '$path'"
runs_from "$work/first/prefix"

echo "== the prefix moved"
mv "$work/first/prefix" "$work/moved"
runs_from "$work/moved"

echo "== prefix /usr below a DESTDIR"
install_tool /usr DESTDIR="$work/root"
tool=$work/root/usr/bin/tavik
if [ ! -x "$tool" ]; then
  bad "no usr/bin/tavik below the DESTDIR"
else
  path=$(run_path "$tool")
  [ -z "$path" ] && echo "ok: no run path" || bad "installed for /usr with a run path: '$path'"
fi

exit $fail
