#!/usr/bin/env bash
# The manual pages (the arguments) render clean: groff -ww gives no warning, man -l gives none,
# and no words run together. A font macro that alternates (.BR, .IR, ...) joins its arguments
# without a blank, so ".BR x . Next words" renders "x.Nextwords": such a line is named from the
# source, and a rendered sentence end glued to the next word ("32.A") from the output. Exit 77
# (skipped) without groff or man.
set -euo pipefail
command -v groff > /dev/null || { echo "skipped: groff not installed"; exit 77; }
command -v man > /dev/null || { echo "skipped: man not installed"; exit 77; }
failed=0
for page in "$@"; do
  warnings=$(groff -ww -man -Tutf8 "$page" 2>&1 > /dev/null) || true
  if [ -n "$warnings" ]; then echo "$page: groff: $warnings"; failed=1; fi
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null) || true
  if [ -n "$warnings" ]; then echo "$page: man: $warnings"; failed=1; fi
  # The source: in an alternating font macro, an argument after a sentence's punctuation, or
  # two plain words side by side, that begins with a letter or digit.
  awk '
    function split_args(line, args,    n, i, c, cur, quoted, started) {
      n = 0; cur = ""; quoted = 0; started = 0
      for (i = 1; i <= length(line); i++) {
        c = substr(line, i, 1)
        if (quoted) {
          if (c != "\"") cur = cur c
          else if (substr(line, i + 1, 1) == "\"") { cur = cur c; i++ }
          else quoted = 0
        } else if (c == " " || c == "\t") {
          if (started) { args[++n] = cur; cur = ""; started = 0 }
        } else if (c == "\"" && !started) { quoted = 1; started = 1 }
        else { cur = cur c; started = 1 }
      }
      if (started) args[++n] = cur
      return n
    }
    /^\.(BR|RB|IR|RI|BI|IB)[ \t]/ {
      rest = $0
      sub(/^\.[A-Z][A-Z][ \t]+/, "", rest)
      n = split_args(rest, a)
      for (k = 1; k < n; k++) {
        if (a[k + 1] !~ /^[A-Za-z0-9]/) continue
        if (a[k] ~ /[.,;:!?]$/ || (a[k] ~ /^[A-Za-z]+$/ && a[k + 1] ~ /^[A-Za-z]+$/)) {
          printf "%s:%d: \"%s\" and \"%s\" run together\n", FILENAME, FNR, a[k], a[k + 1]
          bad = 1
        }
      }
    }
    END { exit bad }' "$page" || failed=1
  # The output: a sentence end glued to the next word.
  if groff -man -Tutf8 "$page" 2> /dev/null | col -b | grep -nE '[a-z0-9][.,;:!?][A-Z][a-z]' \
    | sed "s|^|$page: rendered: |"; then
    failed=1
  fi
done
[ "$failed" = 0 ] || { echo "FAIL: manual pages"; exit 1; }
echo "manual pages ok"
