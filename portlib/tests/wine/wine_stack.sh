#!/usr/bin/env bash
# Runs wine_stack.exe against the i686 Tavik.dll under 32-bit wine, in a
# private prefix: every export called through its declaration in tavik.h
# leaves the caller's stack pointer where it was.
#   wine_stack.sh wine_stack.exe Tavik.dll
set -u
source "$(dirname "${BASH_SOURCE[0]}")/wine_test_lib.sh"
wine_test_setup wine_stack "$1" "$2"
wine_test_run
