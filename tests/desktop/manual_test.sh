#!/usr/bin/env bash
# The manual page as man shows it documents what the program's helps say, each in its place:
#   - every option of the main help has an entry in the page outside COMMANDS, and every option
#     of each command's help ("pelorant --analyse --help") an entry in that command's part of
#     COMMANDS (an entry is a line that starts with the option, as "-h, --help", not a mention);
#   - SYNOPSIS has each form of the main help's usage as a line of its own;
#   - each command's usage names every option of its help (but --help and --version);
#   - every mode's help states its exit status, and EXIT STATUS has a part for each mode;
#   - ENVIRONMENT has an entry for each variable the program reads, and FILES is there.
#   manual_test.sh PROGRAM MANUAL_PAGE SOURCE_DIR
set -euo pipefail
program="$1"
page="$2"
. "$3/desktop/helptext.sh"
[ -s "$page" ] || { echo "FAIL: no manual page at $page"; exit 1; }
command -v man >/dev/null || { echo "missing man: install man-db"; exit 1; }

# Wide enough that no entry wraps; hyphens as the ASCII ones the help has.
shown="$(MANWIDTH=1000 LC_ALL=C.UTF-8 man --no-hyphenation --no-justification -l "$page" 2>&1 |
         col -b | sed -e 's/\xe2\x80\x90/-/g' -e 's/\xe2\x88\x92/-/g')"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The lines of one top-level section (its heading is a line of capitals at the margin).
section() { printf '%s\n' "$shown" | awk -v name="$1" '/^[A-Z]/ { on = ($0 == name); next } on'; }
# The lines of a section's part named by a subsection heading ("   pelorant --analyse").
part() { section "$1" | awk -v name="$2" '/^   [^ ]/ { sub(/^   /, ""); on = ($0 == name); next } on'; }
# Everything outside COMMANDS: the main help's place.
outsideCommands="$(printf '%s\n' "$shown" | awk '/^[A-Z]/ { on = ($0 != "COMMANDS") } on')"

# {mode's name in the page, its help's arguments, where its entries are}
modes=("main||outside")
for command in $(help_commands "$program"); do modes+=("pelorant $command|$command|command"); done
for mode in "${modes[@]}"; do
  IFS='|' read -r name command where <<<"$mode"
  help="$(help_run "$program" $command --help)"
  if [ "$where" = outside ]; then text="$outsideCommands"; else text="$(part COMMANDS "$name")"; fi
  [ -n "$text" ] || { fail "the manual page has no part for $name"; continue; }
  helpOptions="$(printf '%s\n' "$help" | help_options | sort -u)"
  [ -n "$helpOptions" ] || { fail "found no option in $program $command --help"; continue; }
  missing="$(comm -23 <(printf '%s\n' "$helpOptions") <(printf '%s\n' "$text" | help_options | sort -u))"
  if [ -n "$missing" ]; then fail "$name: the manual page's part has no entry for: $(echo $missing)"
  else echo "ok   $name: an entry for each of $(echo $helpOptions)"; fi

  # A command's usage says which options it takes: every one of its help but --help and --version.
  if [ -n "$command" ]; then
    usage=" $(printf '%s\n' "$help" | sed -n 's/^Usage: //p' | tr '[]|' '   ') "
    for option in $helpOptions; do
      case "$option" in -h|--help|--version) continue ;; esac
      case "$usage" in *" $option "*) ;; *)
        # One of several spellings on its line is enough ("-q, --quiet").
        spelled="$(printf '%s\n' "$help" | help_option_terms | cut -f1 |
                   awk -F, -v o="$option" '{ for (i = 1; i <= NF; i++) if ($i == o) print }' | tr ',' ' ')"
        named=""
        for other in $spelled; do case "$usage" in *" $other "*) named=1 ;; esac; done
        [ -n "$named" ] || fail "the usage of $name does not name $option" ;;
      esac
    done
  fi
  [ -n "$(printf '%s\n' "$help" | help_exit_status)" ] || fail "$program $command --help states no exit status"
  statusPart="$(part "EXIT STATUS" "$([ "$where" = outside ] && echo "pelorant [FILE]" || echo "$name")")"
  if [ -n "$statusPart" ]; then echo "ok   EXIT STATUS has a part for $name"
  else fail "EXIT STATUS has no part for $name"; fi
done

# Each form of the usage, its words as the help gives them.
synopsis="$(section SYNOPSIS | tr -s ' \t' '  ' | sed 's/^ //')"
while read -r form; do
  form="$(tr -s ' \t' '  ' <<<"$form")"
  if grep -q -x -F -- "$form" <<<"$synopsis"; then echo "ok   SYNOPSIS: $form"
  else fail "SYNOPSIS lacks the line '$form'"; fi
done < <(help_run "$program" --help | awk 'NR == 1 && /^Usage:[ \t]*$/ { on = 1; next } on && /^[ \t]+[^ \t]/ { print; next } { on = 0 }')
[ -n "$synopsis" ] || fail "the manual page has no SYNOPSIS"

# {variable the program reads}
for variable in PELORANT_THREADS PELORANT_MAX_PIXELS PELORANT_MAX_MEMORY XDG_CACHE_HOME XDG_CONFIG_HOME; do
  if section ENVIRONMENT | grep -q -E "^ +$variable( |$)"; then echo "ok   ENVIRONMENT: $variable"
  else fail "ENVIRONMENT has no entry for $variable"; fi
done
[ -n "$(section FILES | tr -d ' \n')" ] || fail "the manual page has no FILES"

[ "$failures" -eq 0 ] && echo "PASS"
exit $((failures > 0))
