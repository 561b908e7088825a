#!/usr/bin/env bash
# The manual page as man shows it documents every option that the program's help lists: the main
# help's and each command's ("pelorant --analyse --help"). An option counts as documented when the
# page has an entry for it (a line that starts with it, as "-h, --help"), not a mere mention.
#   manual_test.sh PROGRAM MANUAL_PAGE SOURCE_DIR
set -euo pipefail
program="$1"
page="$2"
. "$3/desktop/helptext.sh"
[ -s "$page" ] || { echo "FAIL: no manual page at $page"; exit 1; }
command -v man >/dev/null || { echo "missing man: install man-db"; exit 1; }

# Wide enough that no entry wraps; hyphens as the ASCII ones the help has.
shown="$(MANWIDTH=250 LC_ALL=C.UTF-8 man --no-hyphenation --no-justification -l "$page" 2>&1 |
         col -b | sed -e 's/\xe2\x80\x90/-/g' -e 's/\xe2\x88\x92/-/g')"
help="$(help_all "$program")"
helpOptions="$(printf '%s\n' "$help" | help_options | sort -u)"
manualOptions="$(printf '%s\n' "$shown" | help_options | sort -u)"
[ -n "$helpOptions" ] || { echo "FAIL: found no option in $program --help"; exit 1; }

echo "options in --help:       $(echo $helpOptions)"
echo "entries in the manual:   $(echo $manualOptions)"
missing="$(comm -23 <(printf '%s\n' "$helpOptions") <(printf '%s\n' "$manualOptions"))"
[ -z "$missing" ] || { echo "FAIL: the manual page has no entry for: $(echo $missing)"; exit 1; }

# Each command's help is a part of the page, under the command's name.
for command in $(help_commands "$program"); do
  printf '%s\n' "$shown" | grep -q -E "^ +pelorant $command\$" ||
    { echo "FAIL: the manual page has no part for pelorant $command"; exit 1; }
done
echo "PASS"
