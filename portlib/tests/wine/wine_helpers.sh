#!/usr/bin/env bash
# Runs wine_helpers.exe against a Tavik.dll (x86_64 or i686) under wine, in a
# private prefix; the program listens as its own loopback printer.
#   wine_helpers.sh wine_helpers.exe Tavik.dll
set -u
source "$(dirname "${BASH_SOURCE[0]}")/wine_test_lib.sh"
wine_test_setup wine_helpers "$1" "$2"
wine_test_run
