#!/usr/bin/env bash
# With -DBUILD_TESTING=OFF the project configures without GoogleTest's
# packages being looked for, has no test and builds no test program.
#   build_testing_off.sh SOURCE_DIR GENERATOR [CMAKE_ARG...]
set -u
src=$1 generator=$2
shift 2
# (A folder name without "test" in it: the check below reads target paths.)
work=$(mktemp -d "${TMPDIR:-/tmp}/without-testing.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
if ! cmake -S "$src" -B "$work" -G "$generator" -DBUILD_TESTING=OFF "$@" \
     -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/configure.log" 2>&1; then
  cat "$work/configure.log"
  echo "FAIL: the project does not configure without its tests"
  exit 1
fi
fail=0
tests=$(cd "$work" && ctest -N 2>&1 | sed -n 's/^Total Tests: //p')
[ "${tests:-0}" -eq 0 ] || { echo "FAIL: $tests tests registered"; fail=1; }
programs=$(cmake --build "$work" --target help 2>/dev/null | grep -iE '(^|[ _.:-])tests?([ _.:-]|$)|_test|gtest|probe' || true)
[ -z "$programs" ] || { echo "FAIL: test programs are still targets:"; echo "$programs"; fail=1; }
[ $fail -eq 0 ] && echo "no tests, no test programs"
exit $fail
