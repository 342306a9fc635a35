#!/usr/bin/env bash
# The manual page tavik(1) as installed (compressed) renders without a
# warning from man and groff, and documents what `tavik --help` offers:
# every command in its COMMANDS section, every option and every port form,
# and every exit status in its EXIT STATUS section.
#   check_manual.sh tavik.1.gz TAVIK_PROGRAM
set -u
page=$1 tool=$2
fail=0
bad() { printf 'FAIL: %s\n' "$*"; fail=1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-manual.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

# As lintian checks manual pages: warnings of man and groff on standard error.
LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" >/dev/null 2>"$work/warnings"
[ -s "$work/warnings" ] && bad "man and groff warn: $(head -n 5 "$work/warnings")"
# The text as a reader sees it, without hyphenation and in one long line per
# paragraph, so that words are found whole.
LC_ALL=C.UTF-8 MANWIDTH=1000 man -E UTF-8 -l "$page" 2>/dev/null | sed "s/.\x08//g" | sed 's/\xe2\x80\x90/-/g' >"$work/page.txt"
grep -q '^NAME' "$work/page.txt" || { echo "FAIL: the page does not render"; exit 1; }
# section TITLE: the lines of that section.
section() { awk -v s="$1" '/^[A-Z]/ {on = ($0 == s); next} on' "$work/page.txt"; }

"$tool" --help >"$work/help.txt" || { echo "FAIL: tavik --help"; exit 1; }
commands=$(awk '/^commands:/ {on = 1; next} /^$/ {on = 0} on && /^  [a-z]/ {print $1}' "$work/help.txt")
options=$(grep -o -- '--[a-z][a-z-]*' "$work/help.txt" | sort -u)
ports=$(awk '/^PORT:/ {on = 1; next} /^$/ {on = 0} on && /^  [a-z]/ {print $1}' "$work/help.txt")
statuses=$(awk '/^exit status:/ {on = 1; next} on && $1 ~ /^[0-9]+$/ {print $1}' "$work/help.txt")
[ -n "$commands" ] && [ -n "$options" ] && [ -n "$ports" ] && [ -n "$statuses" ] \
  || { echo "FAIL: tavik --help has no commands, options, ports or exit statuses"; exit 1; }

for c in $commands; do
  section COMMANDS | grep -Eq "^ +$c( |$)" || bad "command $c is not in COMMANDS"
done
for o in $options; do
  grep -qwF -- "$o" "$work/page.txt" || bad "option $o is not documented"
done
for p in $ports; do
  section PORTS | grep -Eq "^ +$(sed 's/[][]/\\&/g' <<<"$p")( |$)" || bad "port $p is not in PORTS"
done
for s in $statuses; do
  section 'EXIT STATUS' | grep -Eq "^ +$s( |$)" || bad "exit status $s is not in EXIT STATUS"
done
[ $fail -eq 0 ] && echo "ok: $(wc -w <<<"$commands") commands, $(wc -w <<<"$options") options," \
  "$(wc -w <<<"$ports") ports and $(wc -w <<<"$statuses") exit statuses documented"
exit $fail
