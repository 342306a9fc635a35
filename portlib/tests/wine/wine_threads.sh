#!/usr/bin/env bash
# Runs wine_threads.exe against a Tavik.dll (x86_64 or i686) under wine, in a
# private prefix; the program opens its own loopback listeners.
#   wine_threads.sh wine_threads.exe Tavik.dll
set -u
source "$(dirname "${BASH_SOURCE[0]}")/wine_test_lib.sh"
wine_test_setup wine_threads "$1" "$2"
wine_test_run
