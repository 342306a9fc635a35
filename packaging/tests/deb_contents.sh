#!/usr/bin/env bash
# What each Debian package holds and declares:
#   - its files (dpkg-deb -c) are exactly the expected ones, owned by root,
#     the filter and the PPD in the folders CUPS names (cups-config now, not
#     what the build was told), with their copyright and changelog;
#   - name, version and architecture of the package and of its file name;
#   - no maintainer scripts but the printer application's postinst (its
#     system user); the library's ldconfig trigger and shlibs file;
#   - the printer application's service runs its program, its manual page
#     reads without warnings;
#   - every shared library a packaged program or library needs is either in
#     one of these packages or in a system package named in Depends; no
#     program or library carries a run path (the library is in /usr/lib).
#   deb_contents.sh DEBS_DIR VERSION PACKAGE...
set -u
debs=$1 version=$2
shift 2
arch=$(dpkg --print-architecture)
serverbin=$(cups-config --serverbin) datadir=$(cups-config --datadir)
fail=0
bad() { printf 'FAIL: %s\n' "$*"; fail=1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/deb-contents.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

# expected_files PACKAGE: "mode path" of every file and link (no folders).
expected_files() {
  local doc=usr/share/doc/$1
  case $1 in
    lumbrel)
      echo "-rwxr-xr-x .$serverbin/filter/lumbrel"
      echo "-rw-r--r-- .$datadir/model/lumbrel.ppd" ;;
    libtavik1)
      echo "lrwxrwxrwx ./usr/lib/libtavik.so.1 -> libtavik.so.1.0.0"
      echo "-rw-r--r-- ./usr/lib/libtavik.so.1.0.0" ;;
    libtavik-dev)
      echo "-rw-r--r-- ./usr/include/tavik.h"
      echo "lrwxrwxrwx ./usr/lib/libtavik.so -> libtavik.so.1"
      echo "-rw-r--r-- ./usr/lib/pkgconfig/tavik.pc"
      for f in TavikConfig.cmake TavikConfigVersion.cmake TavikTargets.cmake TavikTargets-*.cmake; do
        echo "-rw-r--r-- ./usr/lib/cmake/Tavik/$f"
      done ;;
    tavik-tools)
      echo "-rwxr-xr-x ./usr/bin/tavik"
      echo "-rw-r--r-- ./usr/share/man/man1/tavik.1.gz" ;;
    lumbrel-app)
      echo "-rwxr-xr-x ./usr/bin/lumbrel-app"
      echo "-rw-r--r-- ./lib/systemd/system/lumbrel-app.service"
      echo "-rw-r--r-- ./usr/lib/sysusers.d/lumbrel-app.conf"
      echo "-rw-r--r-- ./lib/udev/rules.d/60-lumbrel-app.rules"
      echo "-rw-r--r-- ./etc/pam.d/lumbrel-app"
      echo "-rw-r--r-- ./usr/share/man/man1/lumbrel-app.1.gz" ;;
  esac
  echo "-rw-r--r-- ./$doc/changelog.Debian.gz"
  echo "-rw-r--r-- ./$doc/copyright"
}

# Library files that these packages provide: their names, for the dependency check.
provided=()
for p in "$@"; do
  deb=$debs/${p}_${version}_${arch}.deb
  [ -f "$deb" ] || { bad "no $deb"; continue; }
  dpkg-deb -x "$deb" "$work/$p"
  while IFS= read -r f; do provided+=("${f##*/}"); done < <(find "$work/$p" -name '*.so*')
done

for p in "$@"; do
  deb=$debs/${p}_${version}_${arch}.deb
  [ -f "$deb" ] || continue
  echo "== $p"
  listing=$(dpkg-deb -c "$deb")
  printf '%s\n' "$listing" | sed 's/^/    /'
  awk '$2 != "root/root" {print}' <<<"$listing" | grep -q . && bad "$p: files not owned by root"
  # Mode and path (and link target), folders left out; patterns in the
  # expected list match as shell globs.
  actual=$(awk '$1 !~ /^d/ {line = $1; for (i = 6; i <= NF; i++) line = line " " $i; print line}' <<<"$listing" | sort)
  expected=$(expected_files "$p" | sort)
  if [ "$(wc -l <<<"$actual")" -ne "$(wc -l <<<"$expected")" ]; then
    bad "$p holds $(wc -l <<<"$actual") files and links, expected $(wc -l <<<"$expected")"
  fi
  while IFS= read -r want; do
    found=0
    while IFS= read -r have; do
      # shellcheck disable=SC2053
      [[ $have == $want ]] && { found=1; break; }
    done <<<"$actual"
    [ $found -eq 1 ] || bad "$p lacks: $want"
  done <<<"$expected"

  for field in Package:"$p" Version:"$version" Architecture:"$arch"; do
    [ "$(dpkg-deb -f "$deb" "${field%%:*}")" = "${field#*:}" ] || bad "$p: ${field%%:*} is not ${field#*:}"
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "    Depends: $depends"

  # Control members: no maintainer scripts but lumbrel-app's postinst.
  members=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
  case $p in
    libtavik1) want_members="control md5sums shlibs triggers " ;;
    lumbrel-app) want_members="conffiles control md5sums postinst " ;;
    *) want_members="control md5sums " ;;
  esac
  [ "$members" = "$want_members" ] || bad "$p: control members '$members', expected '$want_members'"
  if [ "$p" = libtavik1 ]; then
    [ "$(dpkg-deb -I "$deb" triggers)" = "activate-noawait ldconfig" ] || bad "libtavik1: no ldconfig trigger"
    soname=$(objdump -p "$work/$p/usr/lib/libtavik.so.1.0.0" | awk '$1 == "SONAME" {print $2}')
    [ "$soname" = libtavik.so.1 ] || bad "libtavik1: SONAME '$soname'"
    grep -qx "libtavik 1 libtavik1 (>= ${version%-*})" < <(dpkg-deb -I "$deb" shlibs) || bad "libtavik1: shlibs file"
  fi
  if [ "$p" = lumbrel-app ]; then
    # The service runs the program of this package, and the manual page is
    # one man can read.
    grep -q '^ExecStart=/usr/bin/lumbrel-app server ' "$work/$p/lib/systemd/system/lumbrel-app.service" ||
      bad "lumbrel-app: the service does not run /usr/bin/lumbrel-app server"
    # Not as root, and sandboxed: systemd's own reading of the unit's
    # exposure is at most MEDIUM.
    unit=$work/$p/lib/systemd/system/lumbrel-app.service
    grep -qx 'User=lumbrel-app' "$unit" || bad "lumbrel-app: the service does not run as the user lumbrel-app"
    if systemd-analyze security --help 2>/dev/null | grep -q -- --offline; then
      exposure=$(systemd-analyze security --offline=yes "$unit" 2>&1 | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) \([A-Z]*\).*/\1 \2/p')
      echo "    systemd-analyze security: $exposure"
      case ${exposure#* } in
        OK | LOW | MEDIUM) ;;
        *) bad "lumbrel-app: the service's exposure is '$exposure', above MEDIUM" ;;
      esac
    else
      echo "    (this systemd-analyze cannot read a unit file offline: exposure not checked)"
    fi
    grep -qx 'g lpadmin -' "$work/$p/usr/lib/sysusers.d/lumbrel-app.conf" || bad "lumbrel-app: no group lpadmin in its sysusers file"
    man_out=$(man --warnings -l "$work/$p/usr/share/man/man1/lumbrel-app.1.gz" 2>&1 >/dev/null)
    [ -z "$man_out" ] || bad "lumbrel-app: the manual page has faults: $man_out"
  fi
  if [ "$p" = libtavik-dev ]; then
    grep -qF "libtavik1 (= $version)" <<<"$depends" || bad "libtavik-dev must depend on libtavik1 (= $version)"
  fi

  # Dependencies: what the ELF files need, package by package.
  while IFS= read -r elf; do
    path=$(readelf -d "$elf" | grep -E '\((RPATH|RUNPATH)\)')
    [ -z "$path" ] || bad "$p: ${elf#"$work/$p"} carries a run path: $path"
    for lib in $(objdump -p "$elf" | awk '$1 == "NEEDED" {print $2}'); do
      if printf '%s\n' "${provided[@]}" | grep -qxF "$lib"; then
        grep -q 'libtavik1' <<<"$depends" || bad "$p needs $lib but does not depend on libtavik1"
        continue
      fi
      path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64|'"$arch"'/ {print $NF; exit}')
      [ -n "$path" ] || path=$(ldconfig -p | awk -v l="$lib" '$1 == l {print $NF; exit}')
      owner=$( (dpkg -S "$path" || dpkg -S "$(readlink -f "$path")") 2>/dev/null | head -n 1 | cut -d: -f1)
      [ -n "$owner" ] || { bad "$p: no system package holds $lib"; continue; }
      tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//' | grep -qxF "$owner" || bad "$p needs $lib of $owner, which Depends does not name"
    done
  done < <(find "$work/$p" -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print)
done

[ $fail -eq 0 ] && echo "packages as expected"
exit $fail
