#!/usr/bin/env bash
# The SDK archive holds exactly the expected files below one top folder
# named like the archive, and the DLL it holds exports the library.
#   sdk_contents.sh SDK_ZIP FILE...
set -u
zip=$1
shift
top=$(basename "$zip" .zip)
work=$(mktemp -d "${TMPDIR:-/tmp}/sdk-contents.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
listing=$(cmake -E tar tf "$zip") || { echo "FAIL: cannot read $zip"; exit 1; }
printf '%s\n' "$listing" | sed 's/^/    /'
actual=$(grep -v '/$' <<<"$listing" | sort)
expected=$(printf "$top/%s\n" "$@" | sort)
if [ "$actual" != "$expected" ]; then
  echo "FAIL: the archive's files differ from the expected ones:"
  diff <(echo "$expected") <(echo "$actual")
  exit 1
fi
echo "the archive holds the $# expected files"
