#!/usr/bin/env bash
# Makes the Debian packages of a build into a fresh folder with cpack, as a
# user would, and checks that one package came out per expected name.
#   build_debs.sh CPACK BUILD_DIR OUT_DIR PACKAGE...
set -u
cpack=$1 build=$2 out=$3
shift 3
rm -rf "$out"
mkdir -p "$out"
if ! (cd "$build" && "$cpack" -G DEB -B "$out") >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  echo "FAIL: cpack could not make the packages"
  exit 1
fi
status=0
for p in "$@"; do
  n=$(find "$out" -maxdepth 1 -name "${p}_*.deb" | wc -l)
  [ "$n" -eq 1 ] || { echo "FAIL: $n packages named ${p}_*.deb"; status=1; }
done
ls "$out"/*.deb
exit $status
