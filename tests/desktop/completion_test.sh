#!/usr/bin/env bash
# The bash completion, run through bash's own completion machinery (the function that
# "complete -p pelorant" names, with COMP_WORDS and COMP_CWORD as readline sets them: a word
# "--format=c" split at "=" as bash's default COMP_WORDBREAKS splits it, or whole where "=" is
# not a break), offers what the program's helps list:
#   - the cases of the table below: commands in both spellings, files, folders, "--";
#   - "-" after each command (in each of its spellings), or alone, offers every option of that
#     mode's help in one of its spellings and nothing the help lacks;
#   - every option of every help whose value the help spells as choices offers exactly those
#     choices, after a space and after "=";
#   - every option whose value the help names as a folder offers folders only.
#   completion_test.sh PROGRAM COMPLETION_FILE SOURCE_DIR
set -uo pipefail
program="$1"
completion="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
. "$3/desktop/helptext.sh"
[ -s "$completion" ] || { echo "FAIL: no completion file at $completion"; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/pelorant-completion-XXXXXX")"
trap 'rm -rf "$work"' EXIT
touch "$work/Storm.jpg" "$work/Storm.bmp" "$work/notes.txt" "$work/--odd.jpg"
mkdir "$work/Photos"

# The words offered for a command line whose last word is being completed, sorted, one line.
# With split=1 an "=" is a word of its own, as bash's default COMP_WORDBREAKS makes it.
offers() {
  local line="$1" split="${2:-1}"
  (
    cd "$work"
    # shellcheck disable=SC1090
    . "$completion"
    function="$(complete -p pelorant | sed -n 's/.*-F \([^ ]*\).*/\1/p')"
    [ -n "$function" ] || { echo "no completion function for pelorant"; exit 1; }
    words="$line"
    [ "$split" = 1 ] && words="${words//=/ = }"
    read -r -a COMP_WORDS <<<"$words"
    [[ "$line" == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMP_LINE="$line"; COMP_POINT=${#line}
    COMPREPLY=()
    "$function" pelorant "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
  )
}

failures=0
expect() {
  local line="$1" split="$2" want="$3" got
  got="$(offers "$line" "$split")"
  if [ "$got" = "$want" ]; then echo "ok   '$line'$([ "$split" = 0 ] && echo ' (one word)') -> $got"
  else echo "FAIL '$line'$([ "$split" = 0 ] && echo ' (one word)') -> '$got', expected '$want'"
       failures=$((failures + 1)); fi
}

main="$(help_run "$program" --help)"
all="$(help_all "$program")"
commands="$(help_commands "$program")"
sorted() { sort | tr '\n' ' ' | sed 's/ $//'; }

# {command line being completed, whether "=" is split off, the words it must offer}
cases=(
  "pelorant --an|1|--analyse --analyze"
  "pelorant Sto|1|Storm.bmp Storm.jpg"
  "pelorant --analyse Storm.jpg Pho|1|Photos"
  "pelorant -- --o|1|--odd.jpg"
  "pelorant --analyze --format=|1|$(printf '%s\n' "$all" | help_choices --format | sorted)"
  "pelorant --compress --format=c|1|csv"
  "pelorant --compress --format=c|0|--format=csv"
  "pelorant --compress -o Sto|1|Storm.bmp Storm.jpg"
  "pelorant --compress --output-dir=|1|Photos"
  "pelorant --compress --output-dir=P|0|--output-dir=Photos"
)
for case in "${cases[@]}"; do
  IFS='|' read -r line split want <<<"$case"
  expect "$line" "$split" "$want"
done

# Each mode in each spelling of its switch: "-" offers every option of its help and no other.
modes=("|$main")
for command in $commands; do
  help="$(help_run "$program" "$command" --help)"
  for spelling in $(printf '%s\n' "$main" | help_option_terms | cut -f1 |
                    awk -F, -v c="$command" '{ for (i = 1; i <= NF; i++) if ($i == c) { gsub(/,/, " "); print; exit } }'); do
    modes+=("$spelling|$help")
  done
done
for mode in "${modes[@]}"; do
  command="${mode%%|*}"
  help="${mode#*|}"
  line="pelorant${command:+ $command} -"
  offered=" $(offers "$line") "
  while IFS=$'\t' read -r names _; do
    found=""
    for name in ${names//,/ }; do case "$offered" in *" $name "*) found=1 ;; esac; done
    [ -n "$found" ] || { echo "FAIL '$line' offers none of $names"; failures=$((failures + 1)); }
  done < <(printf '%s\n' "$help" | help_option_terms)
  known=" $(printf '%s\n' "$help" | help_options | tr '\n' ' ') "
  for word in $offered; do
    case "$known" in *" $word "*) ;; *) echo "FAIL '$line' offers $word, which the help has not"
                                      failures=$((failures + 1)) ;; esac
  done
  echo "ok   '$line' ->$offered"

  # Each option's value, after a space and after "=".
  while IFS=$'\t' read -r names placeholder; do
    [ -n "$placeholder" ] || continue
    option="${names%%,*}"
    choices="$(printf '%s\n' "$help" | help_choices "$option" | sorted)"
    [ -n "$choices" ] || choices="$(printf '%s\n' "$all" | help_choices "$option" | sorted)"
    if [ -n "$choices" ]; then want="$choices"
    elif [[ "${placeholder,,}" =~ dir|folder ]]; then want="Photos"
    else continue
    fi
    [[ "$option" == --* ]] && expect "pelorant${command:+ $command} $option=" 1 "$want"
    expect "pelorant${command:+ $command} $option " 1 "$want"
  done < <(printf '%s\n' "$help" | help_option_terms)
done
[ "$failures" -eq 0 ] && echo "PASS"
exit $((failures > 0))
