# Sourced: the machine's cache of third-party builds, shared by every clone.
#
# Builds of other projects' sources (the decoders for both Windows targets,
# the benchmarks' peers), downloaded sources and the 32-bit Wine prefix take
# minutes to make and depend on nothing in a clone but their recipe. They are
# made once per machine, under
#     $GAMERUNTIME_CACHE                    when set, else
#     $XDG_CACHE_HOME/game-runtime          when set, else
#     $HOME/.cache/game-runtime
# and each entry is named by a key: the checksum of its recipe (the script
# and patches that make it, the compiler) and of its source. A changed recipe
# or source gives a new key and so a new build; entries of older keys stay
# until removed by hand (rm -rf the folder: the next set-up makes what it
# needs again). A clone's build-deps/ holds links to, or copies of, the
# entries it uses.
#
# The same default is spelt out in vm-run.sh, which the SDK ships alone.

cache_root() {
    if [ -n "$GAMERUNTIME_CACHE" ]; then
        echo "$GAMERUNTIME_CACHE"
    elif [ -n "$XDG_CACHE_HOME" ]; then
        echo "$XDG_CACHE_HOME/game-runtime"
    else
        echo "${HOME:-/tmp}/.cache/game-runtime"
    fi
}

# cache_key <text> [file...]: a short checksum of a text (versions, options)
# and the contents of files (recipes, patches).
cache_key() {
    text=$1
    shift
    { printf '%s\n' "$text"; for f in "$@"; do printf '== %s\n' "$(basename "$f")"; cat "$f"; done; } |
        sha256sum | cut -c1-16
}

# cache_locked <name> <command...>: runs a command (a shell function too) in
# a subshell holding the cache's lock of that name, so that two clones
# setting up at once make an entry once: the second waits, then finds it
# made. Without flock (util-linux) it runs unlocked.
cache_locked() {
    lock="$(cache_root)/locks/$1"
    shift
    mkdir -p "$(dirname "$lock")"
    (
        if command -v flock >/dev/null 2>&1; then flock 9; fi
        "$@"
    ) 9>"$lock"
}

# cache_link <target> <link>: points a link in the clone at a cache entry
# (replacing whatever was there, a folder of an older layout included).
cache_link() {
    [ "$(readlink "$2" 2>/dev/null)" = "$1" ] && return 0
    rm -rf "$2"
    mkdir -p "$(dirname "$2")"
    ln -s "$1" "$2"
}

# cache_copy <file> <dest>: copies a file unless the same content is there,
# so that builds depending on it see no change.
cache_copy() {
    cmp -s "$1" "$2" && return 0
    cp "$1" "$2.new" && mv "$2.new" "$2"
}
