#!/bin/sh
# Checks the section index of every long source file: a file of more than
# 300 lines lists its sections at its top under "// Sections:" (one
# "//   <name>" line each, a note after the name allowed, further lines of
# the note indented deeper) and starts each section with a line
# "// @section <name>"; the index and the markers must name the same
# sections in the same order.
# usage: check-sections.sh [file...]   (no file: every C++ file under code/)
limit=300
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -eq 0 ]; then
    set -- $(cd "$root" && find code -name '*.cpp' -o -name '*.h' | sort)
    cd "$root"
fi
bad=0
for f in "$@"; do
    [ "$(wc -l <"$f")" -gt $limit ] || continue
    index=$(awk '/^\/\/ Sections:$/ {on = 1; next}
        on && /^\/\/   [^ ]/ {sub(/^\/\/   /, ""); print; next}
        on && /^\/\/    / {next}
        on {exit}' "$f")
    marks=$(sed -n 's|^ *// @section ||p' "$f")
    if [ -z "$index" ]; then
        echo "check-sections: $f: over $limit lines without a \"// Sections:\" index" >&2
        bad=1
        continue
    fi
    # Entry by entry: an index entry is its section's title, or the title
    # followed by a note (after a space).
    if ! printf '%s\n' "$index" | awk -v marks="$marks" '
        BEGIN { n = split(marks, m, "\n") }
        { i++; if (i > n || ($0 != m[i] && index($0, m[i] " ") != 1)) bad = 1 }
        END { exit (bad || i != n) }'; then
        echo "check-sections: $f: the index and the \"// @section\" markers differ:" >&2
        printf '  index:   %s\n' "$index" | sed '2,$s/^/           /' >&2
        printf '  markers: %s\n' "$marks" | sed '2,$s/^/           /' >&2
        bad=1
    fi
done
[ $bad = 0 ] && echo "check-sections: every long file's index matches its sections"
exit $bad
