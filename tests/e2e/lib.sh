# Helpers shared by the end-to-end scripts (native and under wine64): how a
# failure is counted, what the game's tree holds, the installer's logs and
# what a log gained. Sourced, never run; a script that counts failures in its
# own words defines `fail` again after sourcing this.
#
# Every script keeps `case` (what is being checked) and `failures`.

fail() { echo "FAIL [${case:-}]: $*"; failures=$((failures + 1)); }
# `output` holds <text>, line by line (grep -F).
has() { grep -qF -- "$1" <<<"$output" || fail "missing: $1 (output: $output)"; }
hasnt() { ! grep -qF -- "$1" <<<"$output" || fail "unexpected: $1"; }
same() { cmp -s "$1" "$2" || fail "$3"; }

crlf() { sed 's/$/\r/'; }  # the installer writes CR LF line ends
# Shift-JIS (or any) bytes of <text> as hexadecimal.
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }

# The game's tree: its directories, links, and files with their checksums.
tree_state() {
  (cd "$1" && { find . -mindepth 1 -type d -printf 'd %p\n'; find . -type l -printf 'l %p %l\n'; find . -type f -exec md5sum {} +; } | sort)
}
# Nothing of a transaction left in <dir>: no staged or kept file, no journal.
no_leftovers() {
  local left
  left=$(find "$1" -name '~vmp*' -o -name '~vermore-patch.journal*')
  [ -z "$left" ] || fail "left behind: $left"
}

# An installer's log: <file> <directory path (backslashes)> [<nested dir> ...]
# The directory element lists one file of the installer, each nested
# directory element one of its own.
installer_log() {
  local file=$1 path=$2
  shift 2
  {
    echo '<?xml version="1.0" encoding="utf-8"?>'
    echo '<setup>'
    printf '\t<directory path="%s">\n' "$path"
    printf '\t\t<file path="game.exe"/>\n'
    for nested in "$@"; do
      printf '\t\t<directory path="%s">\n\t\t\t<file path="installed.bin"/>\n\t\t</directory>\n' "$nested"
    done
    printf '\t</directory>\n'
    echo '</setup>'
  } | crlf > "$file"
}
# An element's lines joined: the writer moves an attribute that would reach
# column 80 onto a continuation line (indent, one blank, the attribute's blank).
joined() { tr -d '\r' <"$1" | awk 'NR > 1 && /^\t*  [^ ]/ { sub(/^\t* /, ""); line = line $0; next }
                                    NR > 1 { print line } { line = $0 } END { if (NR) print line }'; }
# Lines of <new> that <old> does not have, in order.
gained() { diff <(joined "$1") <(joined "$2") | sed -n 's/^> //p'; }

# The program without the archive it carries: <program> <out>. An appended
# archive ends in its trailer, whose offset says where the program ends; a
# manifest block in front of it ends in a trailer of its own.
bare_program() {
  local offset
  cp "$1" "$2"
  for magic in KRTATTA1 KRTMANI1; do
    [ "$(tail -c 24 "$2" | head -c 8 | tr -d '\0')" = "$magic" ] || continue
    offset=$(tail -c 16 "$2" | head -c 8 | od -An -t u8 | tr -d ' ')
    truncate -s "$offset" "$2"
  done
}
