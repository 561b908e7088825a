#!/usr/bin/env bash
# Makes the bash completion of pelorant from the program's own --help, so that it offers exactly
# the options the program has: the main help's options and its commands (the options with a help
# of their own, "--analyse", in every spelling the help gives: "--analyse, --analyze"); after a
# command, that command's options. An option's value completes by what the help says of it: its
# choices where the help spells them ("--format table|csv|json" in a usage, or a value named
# "<table|csv|json>"), folders for a value named as a folder ("--output-dir DIR"), file names for
# one named as a file, nothing for any other (a number). Other words complete file names, and so
# does everything after "--". A value completes after a space or after "=" ("--format=c"), which
# bash hands over as the words "--format", "=", "c" (or as one word where COMP_WORDBREAKS lacks
# "=").
#   make-completion.sh PROGRAM OUT
set -euo pipefail
program="$1"
out="$2"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/helptext.sh"

# Every spelling of every option of a help on standard input, each once.
offered() { help_options; }
# The case arms that complete the values of a help's options: "OPTION|OPTION) ACTION ;;". A
# choice is looked up in the help itself first, then in every help (a usage of the main help).
values() {
  local text="$1" all="$2" names placeholder words option action
  while IFS=$'\t' read -r names placeholder; do
    [ -n "$placeholder" ] || continue
    words=""
    for option in ${names//,/ }; do
      [ -n "$words" ] || words="$(printf '%s\n' "$text" | help_choices "$option" | tr '\n' ' ')"
      [ -n "$words" ] || words="$(printf '%s\n' "$all" | help_choices "$option" | tr '\n' ' ')"
    done
    [ -n "$words" ] || words="$(printf '%s\n' "$placeholder" | sed -E 's/^<(.*)>$/\1/' |
                                 grep -E '^[A-Za-z0-9_.-]+(\|[A-Za-z0-9_.-]+)+$' | tr '|' ' ' || true)"
    if [ -n "$words" ]; then action="_pelorant_reply \$(compgen -W \"$words\" -- \"\$cur\")"
    elif [[ "${placeholder,,}" =~ dir|folder ]]; then action="_pelorant_reply_names -d"
    elif [[ "${placeholder,,}" =~ file|path|out ]]; then action="_pelorant_reply_names -f"
    else action="COMPREPLY=()"
    fi
    echo "        ${names//,/|}) $action; return 0 ;;"
  done < <(printf '%s\n' "$text" | help_option_terms)
}
# Every spelling the main help gives a command's switch on its line ("--analyse, --analyze").
spellings() {
  printf '%s\n' "$main" | help_option_terms | cut -f1 | tr ',' ' ' |
    awk -v command="$1" '{ for (i = 1; i <= NF; i++) if ($i == command) { print; exit } }'
}

main="$(help_run "$program" --help)"
all="$(help_all "$program")"
commands=($(help_commands "$program"))
mainWords="$( { printf '%s\n' "$main" | offered; for c in "${commands[@]}"; do spellings "$c" | tr ' ' '\n'; done; } |
              awk 'NF && !seen[$0]++' | tr '\n' ' ')"
[ -n "${mainWords// /}" ] || { echo "no options found in $program --help" >&2; exit 1; }

{
  echo "# bash completion for pelorant; made from \"pelorant --help\" by make-completion.sh."
  echo "# The replies, with the part before \"=\" of a \"--option=value\" word given as one word."
  echo '_pelorant_reply() { local w; COMPREPLY=(); for w in "$@"; do COMPREPLY+=("$prefix$w"); done; }'
  echo '_pelorant_reply_names() {'
  echo '  local IFS=$'"'"'\n'"'"' w; compopt -o filenames 2>/dev/null; COMPREPLY=()'
  echo '  for w in $(compgen "$1" -- "$cur"); do COMPREPLY+=("$prefix$w"); done'
  echo '}'
  echo "_pelorant() {"
  echo '  local cur="${COMP_WORDS[COMP_CWORD]}" prev="" command="" words="" prefix="" i'
  echo '  [ "$COMP_CWORD" -gt 0 ] && prev="${COMP_WORDS[COMP_CWORD-1]}"'
  echo '  # "--option=value": the value is completed as after "--option".'
  echo '  if [ "$cur" = "=" ] && [[ "$prev" == -* ]]; then cur=""'
  echo '  elif [ "$prev" = "=" ] && [ "$COMP_CWORD" -gt 1 ]; then prev="${COMP_WORDS[COMP_CWORD-2]}"'
  echo '  elif [[ "$cur" == --*=* ]]; then prev="${cur%%=*}"; prefix="$prev="; cur="${cur#*=}"'
  echo '  fi'
  echo '  for ((i = 1; i < COMP_CWORD; i++)); do'
  echo '    case "${COMP_WORDS[i]}" in'
  echo '      --) _pelorant_reply_names -f; return 0 ;;'
  for command in "${commands[@]}"; do
    names="$(spellings "$command")"
    echo "      ${names// /|}) command=$command ;;"
  done
  echo '    esac'
  echo '  done'
  echo '  case "$command" in'
  for command in "${commands[@]}"; do
    echo "    $command)"
    echo '      case "$prev" in'
    values "$(help_run "$program" "$command" --help)" "$all"
    echo '      esac ;;'
  done
  echo '    *)'
  echo '      case "$prev" in'
  values "$main" "$all"
  echo '      esac ;;'
  echo '  esac'
  echo '  if [[ "$cur" == -* ]]; then'
  echo '    case "$command" in'
  for command in "${commands[@]}"; do
    words="$(help_run "$program" "$command" --help | offered | tr '\n' ' ')"
    echo "      $command) words=\"$words\" ;;"
  done
  echo "      *) words=\"$mainWords\" ;;"
  echo '    esac'
  echo '    COMPREPLY=($(compgen -W "$words" -- "$cur"))'
  echo '    return 0'
  echo '  fi'
  echo '  _pelorant_reply_names -f'
  echo "}"
  echo "complete -F _pelorant pelorant"
} >"$out.tmp"
bash -n "$out.tmp"
mv "$out.tmp" "$out"
