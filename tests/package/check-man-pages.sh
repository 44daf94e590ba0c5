#!/usr/bin/env bash
# Checks manual pages: each must format without a warning and have a NAME line that
# apropos can index. With --options-of PROGRAM PAGE (which may be given more than
# once), every option that PROGRAM's --help lists must also be described in PAGE, so
# that a new option is not forgotten.
# Usage: check-man-pages.sh [--options-of PROGRAM PAGE]... PAGE...   (pages may be .gz)
set -euo pipefail

fail() { echo "check-man-pages: $*" >&2; exit 1; }

option_checks=() # PROGRAM PAGE pairs
while [ "${1:-}" = "--options-of" ]; do
    [ "$#" -ge 3 ] || fail "--options-of needs a program and a page"
    option_checks+=("$2" "$3")
    shift 3
done
[ "$#" -gt 0 ] || fail "no manual page given"

for page in "$@"; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page: $warnings"
    lexgrog "$page" >/dev/null || fail "$page: no NAME section that apropos can read"
done

for ((i = 0; i < ${#option_checks[@]}; i += 2)); do
    program=${option_checks[i]} page=${option_checks[i + 1]}
    # The options are the words that start an indented line of the help text.
    text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l "$page" 2>/dev/null)
    options=$("$program" --help | sed -n 's/^ \{1,\}\(-[-a-zA-Z0-9]*\).*/\1/p')
    [ -n "$options" ] || fail "$program --help lists no options"
    for option in $options; do
        grep -qE -- "(^|[ ,])$option([ ,]|\$)" <<<"$text" ||
            fail "$page does not describe $option of $program"
    done
done
echo "check-man-pages: $# pages well-formed"
