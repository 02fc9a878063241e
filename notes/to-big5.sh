#!/bin/bash
# Makes a viewer note from its UTF-8 original: Big5 (code page 950) with CRLF
# line ends. Fails, leaving no output, unless converting back gives the
# original exactly: a character that code page 950 lacks or maps only one
# way must not slip into a note.
set -euo pipefail
in="$1"; out="$2"
tmp="$out.tmp"
trap 'rm -f "$tmp"' EXIT

if grep -q $'\r' "$in"; then
    echo "$in: keep LF line ends in the original; the build makes them CRLF" >&2; exit 1
fi
if [ -s "$in" ] && [ "$(tail -c1 "$in" | od -An -c | tr -d ' ')" != '\n' ]; then
    echo "$in: the last line has no line end" >&2; exit 1
fi
sed 's/$/\r/' "$in" | iconv -f UTF-8 -t CP950 >"$tmp"
if ! iconv -f CP950 -t UTF-8 "$tmp" | tr -d '\r' | cmp -s - "$in"; then
    echo "$in: does not convert to Big5 and back unchanged" >&2; exit 1
fi
mv "$tmp" "$out"
