#!/usr/bin/env bash
# Runs wine_network.exe against a Tavik.dll (x86_64 or i686) under wine, in a
# private prefix; the program opens its own loopback listeners.
#   wine_network.sh wine_network.exe Tavik.dll
set -u
source "$(dirname "${BASH_SOURCE[0]}")/wine_test_lib.sh"
wine_test_setup wine_network "$1" "$2"
wine_test_run
