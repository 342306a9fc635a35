#!/usr/bin/env bash
# Runs lintian over the packages: every tag is shown, an error fails.
#   lintian.sh DEBS_DIR
set -u
shopt -s nullglob
debs=("$1"/*.deb)
[ ${#debs[@]} -gt 0 ] || { echo "FAIL: no packages in $1"; exit 1; }
lintian --fail-on error --display-info "${debs[@]}" 2>&1
rc=$?
[ "$rc" -eq 0 ] || echo "FAIL: lintian found errors (exit status $rc)"
exit "$rc"
