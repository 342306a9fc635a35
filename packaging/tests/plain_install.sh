#!/usr/bin/env bash
# A plain install (no component named) under a prefix of its own: every file
# lands below the prefix; the filter and the PPD in CUPS's layout there (the
# folders cups-config names, taken relative to the prefix CUPS itself is
# installed under); the library, header, pkg-config file and CMake package
# in the GNU layout; the packages' own documents stay out.
#   plain_install.sh BUILD_DIR [lumbrel] [tavik]
set -u
build=$1
shift
fail=0
bad() { printf 'FAIL: %s\n' "$*"; fail=1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/plain-install.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
prefix=$work/some/prefix

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi
sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$work/install.log" >"$work/paths"
[ -s "$work/paths" ] || bad "nothing was installed"
while IFS= read -r p; do
  case $p in "$prefix"/*) ;; *) bad "installed outside the prefix: $p" ;; esac
done <"$work/paths"
sed "s|^$prefix/||" "$work/paths" | sort | sed 's/^/    /'

for part in "$@"; do
  case $part in
    lumbrel)
      serverbin=$(cups-config --serverbin) datadir=$(cups-config --datadir)
      # CUPS's prefix: the deepest folder that holds both.
      cups_prefix=$serverbin
      while [ "$cups_prefix" != / ] && [[ $datadir != "$cups_prefix"/* ]]; do
        cups_prefix=$(dirname "$cups_prefix")
      done
      cups_prefix=${cups_prefix%/}
      filter=$prefix${serverbin#"$cups_prefix"}/filter/lumbrel
      ppd=$prefix${datadir#"$cups_prefix"}/model/lumbrel.ppd
      [ -x "$filter" ] && [ -f "$filter" ] || bad "no filter at ${filter#"$prefix"/}"
      [ -f "$ppd" ] || bad "no PPD at ${ppd#"$prefix"/}" ;;
    tavik)
      for f in include/tavik.h lib/libtavik.so lib/libtavik.so.1 lib/pkgconfig/tavik.pc \
               lib/cmake/Tavik/TavikConfig.cmake; do
        [ -e "$prefix/$f" ] || bad "no $f"
      done ;;
  esac
done
[ ! -e "$prefix/share/doc" ] || bad "a plain install holds the packages' documents"

[ $fail -eq 0 ] && echo "plain install as expected"
exit $fail
