# Reads the program's own --help: the one source of its options for the manual page, the bash
# completion and the tests that hold both to it. Sourced by make-manual.sh, make-completion.sh
# and tests/desktop; bash only.
#
# The help is read as people write it, with no layout of our own assumed:
#   - a usage line is one that starts with the program's name, after an optional "Usage:";
#     its first option names a command when that option has a help of its own
#     ("pelorant --analyse --help" prints something other than "pelorant --help");
#   - an option line is an indented line that starts with "-"; its term runs up to the first gap
#     of two spaces (or the end of the line) and holds the option's spellings ("-h, --help",
#     "--analyse, --analyze") and perhaps a value ("--target D", "--format <F>", "--size=N");
#     a lone "--" (the end of the options) is no option.

# Runs the program with the given arguments as a build or a test runs it: no display needed, no
# leak report from a sanitized build, the C locale so that the texts are the program's own.
help_run() {
  local program="$1"; shift
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 \
      ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$program" "$@"
}

# The commands that have a help of their own, one a line ("--analyse"), in the order of the main
# help's usage lines.
help_commands() {
  local program="$1" main name command seen=" "
  main="$(help_run "$program" --help)"
  name="$(basename "$program")"
  while read -r command; do
    case "$command" in --help|--version|'') continue ;; esac
    case "$seen" in *" $command "*) continue ;; esac
    seen="$seen$command "
    local text
    text="$(help_run "$program" "$command" --help 2>/dev/null)" || continue
    [ -n "$text" ] && [ "$text" != "$main" ] && echo "$command"
  done < <(printf '%s\n' "$main" |
           sed -n -E "s/^[[:space:]]*(Usage:[[:space:]]*)?$name[[:space:]]+(\\[?)(--[A-Za-z0-9][-A-Za-z0-9]*).*/\\3/p")
}

# The main help, then each command's help, separated by blank lines: everything the program
# says about its options.
help_all() {
  local program="$1" command
  help_run "$program" --help
  for command in $(help_commands "$program"); do
    echo
    help_run "$program" "$command" --help
  done
}

# The option lines of a help on standard input, each as: spellings (comma-separated, in the
# help's order), a tab, and the value's placeholder (empty when the option takes none).
help_option_terms() {
  awk '
    /^[ \t]+-/ {
      term = $0
      sub(/^[ \t]+/, "", term)
      gap = match(term, /(  |\t)/)
      if (gap) term = substr(term, 1, gap - 1)
      gsub(/,/, " ", term)
      gsub(/=/, " ", term)
      n = split(term, word, / +/)
      names = ""; value = ""
      for (i = 1; i <= n; i++) {
        if (word[i] ~ /^--?[A-Za-z0-9][-A-Za-z0-9]*$/) names = names (names == "" ? "" : ",") word[i]
        else if (word[i] != "" && word[i] != "--" && value == "") value = word[i]
      }
      if (names != "") print names "\t" value
    }'
}

# Every spelling of every option of a help on standard input, one a line, each once.
help_options() {
  help_option_terms | cut -f1 | tr ',' '\n' | awk 'NF && !seen[$0]++'
}

# The choices a help on standard input gives for an option's value, one a line: written as
# "OPTION a|b|c", "OPTION=a|b|c" or with angle brackets ("OPTION <a|b|c>") anywhere in it.
help_choices() {
  local option="$1"
  { grep -o -E -- "$option[ =]<?[A-Za-z0-9_.-]+(\\|[A-Za-z0-9_.-]+)+>?" || true; } |
    head -n 1 | sed -E "s/^$option[ =]<?//; s/>$//" | tr '|' '\n'
}

# The exit status a help on standard input states: the paragraph that starts with "Exit status:",
# without those words, up to the next blank line; nothing when it states none.
help_exit_status() {
  awk '/^Exit status:/ { on = 1; sub(/^Exit status:[ \t]*/, "") } on && /^[ \t]*$/ { exit } on'
}

# A help on standard input in the shape help2man reads: a "Usage:" line of its own followed by
# indented forms becomes "Usage: FORM" and "  or:  FORM" lines, and the exit status paragraph
# is left out (the manual page gives it a section of its own).
help_for_help2man() {
  awk '
    /^Usage:[ \t]*$/ && NR == 1 { forms = 1; n = 0; next }
    forms && /^[ \t]+[^ \t]/ { sub(/^[ \t]+/, ""); print (n++ ? "  or:  " : "Usage: ") $0; next }
    { forms = 0 }
    /^Exit status:/ { skip = 1 }
    skip && /^[ \t]*$/ { skip = 0; next }
    !skip'
}
