#!/usr/bin/env bash
# Makes the manual page pelorant(1) from the program's own --help and --version with help2man,
# so that it cannot drift from them: the main help gives the page's SYNOPSIS (one line for each
# form of the command), DESCRIPTION, OPTIONS, ENVIRONMENT and FILES; each command that has a help
# of its own ("pelorant --analyse --help") becomes a part of COMMANDS, converted by help2man in the
# same way; the "Exit status:" paragraph of every help becomes that mode's part of EXIT STATUS.
# pelorant.h2m adds what no help says.
#   make-manual.sh PROGRAM CHANGELOG OUT.1.gz
# The page's date is the changelog's latest entry, so that the same sources make the same page.
set -euo pipefail
program="$1"
changelog="$2"
out="$3"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/helptext.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/pelorant-manual-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# help2man runs the program itself; this wrapper runs it as help_run does (no display, no leak
# report), passes the option help2man asks for, which may be "--analyse --help", and hands it the
# help in the shape help2man reads: a usage block of several forms as "Usage: FORM" followed by
# "  or:  FORM" lines (help2man's SYNOPSIS, a line each), without the exit status (which goes to
# a section of its own).
cat >"$work/pelorant" <<WRAPPER
#!/usr/bin/env bash
. "$here/helptext.sh"
help_run "$program" "\$@" | help_for_help2man
WRAPPER
chmod +x "$work/pelorant"

if command -v dpkg-parsechangelog >/dev/null; then
  SOURCE_DATE_EPOCH="$(dpkg-parsechangelog -l "$changelog" -S Timestamp)"
  export SOURCE_DATE_EPOCH
fi

manual() { help2man --no-info --section=1 --name="see what JPEG compression does to a picture" "$@"; }
# Text as roff reads it: backslashes and hyphens escaped, no line taken for a request.
roff() { sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^[.']/\\\\\\&&/"; }

{
  cat "$here/pelorant.h2m"
  # Each command's page but its NAME, as one subsection of COMMANDS, its sections as paragraphs.
  first=1
  for command in $(help_commands "$program"); do
    if [ -n "$first" ]; then echo "[COMMANDS]"; first=""; fi
    echo ".SS \"pelorant ${command//-/\\-}\""
    manual --help-option="$command --help" "$work/pelorant" |
      awk '/^\.SH / { body = ($2 != "NAME"); if (body) print ".PP"; next } body'
  done
  # One part for each mode whose help states its exit status, named by its first usage form.
  first=1
  for command in "" $(help_commands "$program"); do
    text="$(help_run "$program" $command --help)"
    status="$(printf '%s\n' "$text" | help_exit_status)"
    [ -n "$status" ] || continue
    if [ -n "$first" ]; then echo "[EXIT STATUS]"; first=""; fi
    if [ -z "$command" ]; then echo ".SS \"pelorant [FILE]\""; else echo ".SS \"pelorant ${command//-/\\-}\""; fi
    printf '%s\n' "$status" | roff
  done
} >"$work/pelorant.h2m"

manual --include="$work/pelorant.h2m" --output="$work/pelorant.1" "$work/pelorant"
grep -q '^\.SH' "$work/pelorant.1" || { echo "help2man made no page from $program --help" >&2; exit 1; }
gzip -9n <"$work/pelorant.1" >"$out.tmp"
mv "$out.tmp" "$out"
