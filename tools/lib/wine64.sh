# Sourced by the runners and by the SDK's run-game.sh.

# The distribution's `wine`, `wineboot` and `winepath` start the 32-bit
# loader whenever it is installed, which a kernel without 32-bit support
# refuses. For the 64-bit target they start the 64-bit loader instead:
# commands of the same names in <dir>, put first on PATH.
wine64_commands() {
    loader=""
    for l in /usr/lib/wine/wine64 /usr/lib/x86_64-linux-gnu/wine/wine64 "$(command -v wine64 2>/dev/null)"; do
        [ -n "$l" ] && [ -x "$l" ] && { loader=$l; break; }
    done
    if [ -z "$loader" ]; then
        echo "wine64 is missing: the 64-bit programs need it (apt-get install wine64)" >&2
        exit 1
    fi
    export WINELOADER="$loader"
    if [ "$(cat "$1/.loader" 2>/dev/null)" != "$loader" ]; then
        mkdir -p "$1"
        printf '#!/bin/sh\nexec "%s" "$@"\n' "$loader" >"$1/wine"
        printf '#!/bin/sh\nexec "%s" wineboot.exe "$@"\n' "$loader" >"$1/wineboot"
        printf '#!/bin/sh\nexec "%s" winepath.exe "$@"\n' "$loader" >"$1/winepath"
        chmod +x "$1/wine" "$1/wineboot" "$1/winepath"
        echo "$loader" >"$1/.loader"
    fi
    case ":$PATH:" in *":$1:"*) ;; *) export PATH="$1:$PATH" ;; esac
}

