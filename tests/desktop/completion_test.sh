#!/usr/bin/env bash
# The bash completion, run through bash's own completion machinery (the function that
# "complete -p pelorant" names, with COMP_WORDS and COMP_CWORD as readline sets them), offers
# what the program's help lists: "--an" completes to "--analyse", "-" offers every option of the
# main help, an option's value its choices, other words the file names of the folder.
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
offers() {
  (
    cd "$work"
    # shellcheck disable=SC1090
    . "$completion"
    function="$(complete -p pelorant | sed -n 's/.*-F \([^ ]*\).*/\1/p')"
    [ -n "$function" ] || { echo "no completion function for pelorant"; exit 1; }
    read -r -a COMP_WORDS <<<"$1"
    [[ "$1" == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMP_LINE="$1"; COMP_POINT=${#1}
    COMPREPLY=()
    "$function" pelorant "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
  )
}

main="$(help_run "$program" --help)"
all="$(help_all "$program")"
commands="$(help_commands "$program")"
formatChoices="$(printf '%s\n' "$all" | help_choices --format | sort | tr '\n' ' ' | sed 's/ $//')"

failures=0
# {command line being completed, the words it must offer}
cases=(
  "pelorant --an|--analyse"
  "pelorant Sto|Storm.bmp Storm.jpg"
  "pelorant --analyse Storm.jpg Pho|Photos"
  "pelorant -- --o|--odd.jpg"
)
if [ -n "$formatChoices" ]; then
  cases+=("pelorant --analyse --format |$formatChoices")
else
  echo "the help gives no choices for --format: that case is left out"
fi
for case in "${cases[@]}"; do
  line="${case%%|*}"
  want="${case#*|}"
  got="$(offers "$line")"
  if [ "$got" = "$want" ]; then
    echo "ok   '$line' -> $got"
  else
    echo "FAIL '$line' -> '$got', expected '$want'"
    failures=$((failures + 1))
  fi
done
# "-" offers each option of the main help in one of its spellings, and each command; nothing else.
offered=" $(offers "pelorant -") "
while IFS=$'\t' read -r names _; do
  found=""
  for name in ${names//,/ }; do
    case "$offered" in *" $name "*) found=1 ;; esac
  done
  [ -n "$found" ] || { echo "FAIL 'pelorant -' offers none of $names"; failures=$((failures + 1)); }
done < <(printf '%s\n' "$main" | help_option_terms)
known=" $(printf '%s\n' "$main" | help_options | tr '\n' ' ') $(echo $commands) "
for word in $offered; do
  case "$known" in *" $word "*) ;; *) echo "FAIL 'pelorant -' offers $word, which the help has not"
                                    failures=$((failures + 1)) ;; esac
done
for command in $commands; do
  case "$offered" in *" $command "*) ;; *) echo "FAIL 'pelorant -' does not offer $command"
                                         failures=$((failures + 1)) ;; esac
done
echo "'pelorant -' ->$offered"
[ "$failures" -eq 0 ] && echo "PASS"
exit $((failures > 0))
