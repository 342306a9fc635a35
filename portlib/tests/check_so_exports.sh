#!/usr/bin/env bash
# Checks that libtavik.so exports exactly the 41 plain names of the list.
#   check_so_exports.sh libtavik.so expected-list
set -eu
lib=$1 expected=$2
actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
want=$(grep -v '^#' "$expected" | awk '{print $2}' | sed 's/^?\([^@]*\)@@.*/\1/' | sort -u)
if [ "$actual" != "$want" ]; then
  echo "dynamic symbols of $lib differ from the export list:"
  diff <(echo "$want") <(echo "$actual") || true
  exit 1
fi
echo "$(wc -l <<<"$want") exports as listed"
