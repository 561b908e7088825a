#!/usr/bin/env bash
# Makes the bash completion of pelorant from the program's own --help, so that it offers exactly
# the options the program has: the main help's options and its commands (the options with a help
# of their own, "--analyse"); after a command, that command's options. An option whose value the
# help spells as choices ("--format table|csv|json") completes them; a value named as a file or
# folder completes file names; any other value (a number) gets no offer. Other words complete
# file names, and so does everything after "--". Values are completed after a space, the way
# the help spells them ("--format csv"). An option spelled two ways on one line
# ("--analyse, --analyze") is offered in its first spelling only, so that "--an" completes.
#   make-completion.sh PROGRAM OUT
set -euo pipefail
program="$1"
out="$2"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/helptext.sh"

# The words to offer for one help on standard input: every spelling but a second spelling of
# the same word, which a line gives as "--analyse, --analyze" (the two share their first four
# letters); options described together ("--progressive, --grayscale") are all offered.
offered() {
  help_option_terms | cut -f1 | awk -F, '{
    kept = ""
    for (i = 1; i <= NF; i++) {
      if ($i ~ /^--/ && index(kept, " " substr($i, 1, 6))) continue
      print $i
      if ($i ~ /^--/) kept = kept " " substr($i, 1, 6)
    }
  }'
}
# "OPTION KIND WORDS" for every option of a help that takes a value.
values() {
  local text="$1" all="$2" names placeholder kind words option
  while IFS=$'\t' read -r names placeholder; do
    [ -n "$placeholder" ] || continue
    words=""
    for option in ${names//,/ }; do
      [ -n "$words" ] || words="$(printf '%s\n' "$all" | help_choices "$option" | tr '\n' ' ')"
    done
    if [ -n "$words" ]; then kind=choices
    elif [[ "${placeholder,,}" =~ file|folder|dir|path|out ]]; then kind=files
    else kind=none
    fi
    echo "${names//,/|} $kind $words"
  done < <(printf '%s\n' "$text" | help_option_terms)
}

main="$(help_run "$program" --help)"
all="$(help_all "$program")"
commands=($(help_commands "$program"))
mainWords="$( { printf '%s\n' "$main" | offered; printf '%s\n' "${commands[@]}"; } | awk 'NF && !seen[$0]++' | tr '\n' ' ')"
[ -n "${mainWords// /}" ] || { echo "no options found in $program --help" >&2; exit 1; }

{
  echo "# bash completion for pelorant; made from \"pelorant --help\" by make-completion.sh."
  echo "_pelorant() {"
  echo '  local cur="${COMP_WORDS[COMP_CWORD]}" prev="" command="" words="" i'
  echo '  [ "$COMP_CWORD" -gt 0 ] && prev="${COMP_WORDS[COMP_CWORD-1]}"'
  echo '  for ((i = 1; i < COMP_CWORD; i++)); do'
  echo '    case "${COMP_WORDS[i]}" in'
  echo '      --) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")); return 0 ;;'
  for command in "${commands[@]}"; do
    echo "      $command) command=$command ;;"
  done
  echo '    esac'
  echo '  done'
  echo '  case "$prev" in'
  values "$all" "$all" | while read -r names kind words; do
    case "$kind" in
      choices) action="COMPREPLY=(\$(compgen -W \"$words\" -- \"\$cur\"))" ;;
      files) action="compopt -o filenames 2>/dev/null; COMPREPLY=(\$(compgen -f -- \"\$cur\"))" ;;
      none) action="COMPREPLY=()" ;;
    esac
    echo "    $names) $action; return 0 ;;"
  done
  echo '  esac'
  echo '  if [[ "$cur" == -* ]]; then'
  echo '    case "$command" in'
  for command in "${commands[@]}"; do
    words="$(help_run "$program" "$command" --help | offered | awk 'NF && !seen[$0]++' | tr '\n' ' ')"
    echo "      $command) words=\"$words\" ;;"
  done
  echo "      *) words=\"$mainWords\" ;;"
  echo '    esac'
  echo '    COMPREPLY=($(compgen -W "$words" -- "$cur"))'
  echo '    return 0'
  echo '  fi'
  echo '  compopt -o filenames 2>/dev/null'
  echo '  COMPREPLY=($(compgen -f -- "$cur"))'
  echo "}"
  echo "complete -F _pelorant pelorant"
} >"$out.tmp"
bash -n "$out.tmp"
mv "$out.tmp" "$out"
