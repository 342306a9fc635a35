#!/usr/bin/env bash
# Runs wine_comm_state.exe (the serial device-control block, no device needed)
# under wine (x86_64 or i686) in a private prefix.
#   wine_comm_state.sh wine_comm_state.exe Tavik.dll
set -u
source "$(dirname "${BASH_SOURCE[0]}")/wine_test_lib.sh"
wine_test_setup wine_comm_state "$1" "$2"
wine_test_run
