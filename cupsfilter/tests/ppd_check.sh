#!/usr/bin/env bash
# The queue's PPD passes cupstestppd without errors.  cupstestppd also checks
# that the filter the PPD names exists and is safe to run, so the built filter
# is staged where an installation puts it, under a root of the test's own.
#   ppd_check.sh FILTER PPD
set -u
filter=$1 ppd=$2
root=$(mktemp -d "${TMPDIR:-/tmp}/lumbrel-ppd.XXXXXX") || exit 1
trap 'rm -rf "$root"' EXIT
chmod 755 "$root"
mkdir -p "$root/usr/lib/cups/filter"
install -m 0755 "$filter" "$root/usr/lib/cups/filter/lumbrel"
check() {
  result=$(cupstestppd -R "$root" "$ppd" 2>&1)
  rc=$?
  printf '%s\n' "$result" | grep -a -v 'should be the Adobe standard name'
  [ "$rc" -eq 0 ] && grep -a -q ': PASS$' <<<"$result"
}
# cupstestppd has been seen, rarely, to print a garbled FAIL for this same
# file; the file is unchanged between runs, so a second run tells a real
# error (which fails twice) from that.
if ! check; then
  echo "cupstestppd reported errors (exit status $rc); checking once more"
  if ! check; then
    echo "cupstestppd reported errors again (exit status $rc)"
    exit 1
  fi
fi
