#!/usr/bin/env bash
# The lumbrel package at work: unpacked with dpkg-deb -x into a temporary
# folder, whose CUPS server-bin and data folders a private cupsd then uses
# (the filter's end-to-end test in its unpacked-package mode): lpinfo -m must
# list the packaged model, the queue is made from it, and jobs print through
# the packaged filter.
#   cupsd_from_deb.sh LUMBREL_DEB E2E_SCRIPT TSPL_TOOL
set -u
deb=$1 e2e=$2 tool=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/lumbrel-deb.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
# The scheduler's filter user must reach the packaged files.
chmod 755 "$work"
dpkg-deb -x "$deb" "$work/root" || { echo "FAIL: dpkg-deb -x $deb"; exit 1; }
LUMBREL_E2E_ROOT=$work/root bash "$e2e" \
  "$work/root$(cups-config --serverbin)/filter/lumbrel" \
  "$work/root$(cups-config --datadir)/model/lumbrel.ppd" "$tool"
