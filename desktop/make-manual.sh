#!/usr/bin/env bash
# Makes the manual page pelorant(1) from the program's own --help and --version with help2man,
# so that it cannot drift from them: the main help gives the page's synopsis, description and
# options, and each command that has a help of its own ("pelorant --analyse --help") becomes a
# part of COMMANDS, converted by help2man in the same way. pelorant.h2m adds what no help says.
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
# report), and passes the option help2man asks for, which may be "--analyse --help".
cat >"$work/pelorant" <<WRAPPER
#!/usr/bin/env bash
. "$here/helptext.sh"
help_run "$program" "\$@"
WRAPPER
chmod +x "$work/pelorant"

if command -v dpkg-parsechangelog >/dev/null; then
  SOURCE_DATE_EPOCH="$(dpkg-parsechangelog -l "$changelog" -S Timestamp)"
  export SOURCE_DATE_EPOCH
fi

manual() { help2man --no-info --section=1 --name="see what JPEG compression does to a picture" "$@"; }

# Each command's page but its NAME, as one subsection of COMMANDS, its sections as paragraphs.
{
  cat "$here/pelorant.h2m"
  first=1
  for command in $(help_commands "$program"); do
    if [ -n "$first" ]; then echo "[COMMANDS]"; first=""; fi
    echo ".SS \"pelorant ${command//-/\\-}\""
    manual --help-option="$command --help" "$work/pelorant" |
      awk '/^\.SH / { body = ($2 != "NAME"); if (body) print ".PP"; next } body'
  done
} >"$work/pelorant.h2m"

manual --include="$work/pelorant.h2m" --output="$work/pelorant.1" "$work/pelorant"
grep -q '^\.SH' "$work/pelorant.1" || { echo "help2man made no page from $program --help" >&2; exit 1; }
gzip -9n <"$work/pelorant.1" >"$out.tmp"
mv "$out.tmp" "$out"
