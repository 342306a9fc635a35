#!/usr/bin/env bash
# Runs lintian over the packages: every tag is shown; an error or a warning
# fails (a program without a manual page, a run path, a manual page that
# does not render cleanly among them), except the two warnings below, which
# these packages cannot avoid:
#   initial-upload-closes-no-bugs   the changelog's first entry closes no bug
#                                   of Debian's tracker: the packages are not
#                                   uploaded to Debian
#   pkg-config-unavailable-for-cross-compilation
#                                   tavik.pc lies in /usr/lib/pkgconfig, beside
#                                   the library in /usr/lib (no multiarch folders)
#   lintian.sh DEBS_DIR
set -u
shopt -s nullglob
debs=("$1"/*.deb)
[ ${#debs[@]} -gt 0 ] || { echo "FAIL: no packages in $1"; exit 1; }
lintian --fail-on error,warning --display-info \
  --suppress-tags initial-upload-closes-no-bugs,pkg-config-unavailable-for-cross-compilation \
  "${debs[@]}" 2>&1
rc=$?
[ "$rc" -eq 0 ] || echo "FAIL: lintian found errors or warnings (exit status $rc)"
exit "$rc"
