#!/usr/bin/env bash
# Installs the packages into a throwaway root with dpkg --root, checks that
# every file they list is there and that dpkg counts them installed, then
# purges them and checks that the root is as it was before, to the byte.
# The root's dpkg database knows the system packages they depend on as
# installed (their records copied from this system's), so that dpkg checks
# the dependencies as on a real system; none of their files are there.
#   dpkg_root.sh DEBS_DIR VERSION PACKAGE...
set -u
debs=$1 version=$2
shift 2
arch=$(dpkg --print-architecture)
fail=0
bad() { printf 'FAIL: %s\n' "$*"; fail=1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/dpkg-root.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir "$root"

# dpkg needs root, or fakeroot to pretend it.
dpkg=(dpkg)
if [ "$(id -u)" -ne 0 ]; then
  command -v fakeroot >/dev/null || { echo "SKIP: neither root nor fakeroot"; exit 77; }
  dpkg=(fakeroot dpkg --force-not-root)
fi
# Maintainer scripts run outside the root with DPKG_ROOT naming it (an empty
# root has no shell to chroot into); lumbrel-app's postinst makes its user
# there with systemd-sysusers --root.
dpkg+=(--root="$root" --log="$work/dpkg.log" --force-script-chrootless)

admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
: >"$admin/status"
: >"$admin/available"

files=() names=()
for p in "$@"; do
  files+=("$debs/${p}_${version}_${arch}.deb")
  names+=("$p")
done
# The system packages named in Depends, as this system has them.
for dep in $(for f in "${files[@]}"; do dpkg-deb -f "$f" Depends; done |
             tr ',|' '\n\n' | sed 's/^ *//; s/[ (:].*//' | sort -u); do
  printf '%s\n' "${names[@]}" | grep -qxF "$dep" && continue
  # (a package installed for a second architecture as well, as libc6 with
  # i386 beside amd64, is named with the packages' own architecture)
  for name in "$dep" "$dep:$arch" ""; do
    [ -n "$name" ] && record=$(dpkg-query -s "$name" 2>/dev/null) && break
  done
  [ -n "$name" ] || { bad "this system lacks $dep"; continue; }
  printf '%s\n\n' "$record" >>"$admin/status"
  : >"$admin/info/$(dpkg-query -W -f='${binary:Package}' "$name").list"
done
snapshot() {
  (cd "$root" && find . -path ./var/lib/dpkg -prune -o -print | sort
   # (info/format is dpkg's own mark of its database's layout)
   find var/lib/dpkg/info -type f ! -name format | sort
   sort var/lib/dpkg/status)
}
before=$(snapshot)

echo "== dpkg --root -i"
if ! "${dpkg[@]}" -i "${files[@]}" >"$work/install.out" 2>&1; then
  cat "$work/install.out"
  bad "dpkg could not install the packages"
fi
for p in "${names[@]}"; do
  state=$(dpkg-query --admindir="$admin" -W -f='${Status} ${Version}' "$p" 2>&1)
  [ "$state" = "install ok installed $version" ] || bad "$p: '$state'"
  n=0
  while IFS= read -r f; do
    [ -e "$root$f" ] || [ -L "$root$f" ] || bad "$p: $f is not in the root"
    n=$((n + 1))
  done < <(dpkg-query --admindir="$admin" -L "$p")
  echo "$p: installed, $n paths"
done
audit=$("${dpkg[@]}" --audit "${names[@]}" 2>&1)
[ -z "$audit" ] || { bad "dpkg --audit complains"; printf '%s\n' "$audit"; }

echo "== dpkg --root --purge"
if ! "${dpkg[@]}" --purge "${names[@]}" >"$work/purge.out" 2>&1; then
  cat "$work/purge.out"
  bad "dpkg could not purge the packages"
fi
# What the packages leave on purge by design: the system user and groups
# that lumbrel-app's postinst made (Debian keeps system users).
if [ -f "$root/etc/passwd" ]; then
  grep -q '^lumbrel-app:x:[0-9]*:[0-9]*:.*:/var/lib/lumbrel-app:' "$root/etc/passwd" ||
    bad "lumbrel-app's postinst made no user lumbrel-app"
  for g in lp dialout lpadmin; do
    grep -q "^$g:x:[0-9]*:.*lumbrel-app" "$root/etc/group" || [ $g = lpadmin ] ||
      bad "the user lumbrel-app is not in the group $g"
  done
  grep -q '^lpadmin:' "$root/etc/group" || bad "lumbrel-app's postinst made no group lpadmin"
  rm -f "$root"/etc/{passwd,group,shadow,gshadow,.pwd.lock}
  rmdir "$root/etc" 2>/dev/null
fi
after=$(snapshot)
if [ "$before" != "$after" ]; then
  bad "the root differs from before the installation"
  diff <(echo "$before") <(echo "$after") | head -n 40
fi

[ $fail -eq 0 ] && echo "installed and purged cleanly"
exit $fail
