#!/usr/bin/env bash
# A plain install (no component named) under a prefix of its own: every file
# lands below the prefix; the filter and the PPD in CUPS's layout there (the
# folders cups-config names, taken relative to the prefix CUPS itself is
# installed under); the library, header, pkg-config file and CMake package
# in the GNU layout; the packages' own documents stay out.  Every program
# installed finds its libraries with no LD_LIBRARY_PATH, the project's own
# from the prefix, and the tool runs.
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

unset LD_LIBRARY_PATH
ours=$(find "$prefix" -name '*.so.*' -type f -printf '%f\n' | sed 's/\.so\..*/.so/' | sort -u)
while IFS= read -r program; do
  libs=$(ldd "$program" 2>&1)
  grep -q 'not found' <<<"$libs" && bad "${program#"$prefix"/} misses libraries: $(grep 'not found' <<<"$libs" | tr -s ' \t\n' ' ')"
  for lib in $ours; do
    loaded=$(awk -v l="$lib" 'index($1, l ".") == 1 && $3 ~ /^\// {print $3}' <<<"$libs")
    [ -z "$loaded" ] || [[ $(realpath "$loaded") == "$prefix"/* ]] \
      || bad "${program#"$prefix"/} loads $lib from $loaded, not from the prefix"
  done
done < <(find "$prefix" -type f -perm -u+x -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print)
if [ -x "$prefix/bin/tavik" ]; then
  "$prefix/bin/tavik" --help >"$work/help.txt" 2>&1 || bad "the installed tavik does not run: $(head -n 3 "$work/help.txt")"
fi

[ $fail -eq 0 ] && echo "plain install as expected"
exit $fail
