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
result=$(cupstestppd -R "$root" "$ppd" 2>&1)
rc=$?
printf '%s\n' "$result" | grep -v 'should be the Adobe standard name'
if [ "$rc" -ne 0 ] || ! grep -q ': PASS$' <<<"$result"; then
  echo "cupstestppd reported errors (exit status $rc)"
  exit 1
fi
