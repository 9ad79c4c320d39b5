# Sourced by setup.d/thirdparty.sh; part of every decoder's recipe (a change
# here rebuilds them all). Set: $arch (i686 or x86_64), $host (the triple).

# Renames the heap calls of every object in an archive to the pool's entries
# (fmThirdParty*, which fmod.dll serves from its memory pool).
redirect_heap() {
    # C names carry a leading underscore on i686, none on x86_64.
    u=$([ "$arch" = i686 ] && echo _ || true)
    $host-objcopy \
        --redefine-sym ${u}malloc=${u}fmThirdPartyMalloc \
        --redefine-sym ${u}calloc=${u}fmThirdPartyCalloc \
        --redefine-sym ${u}realloc=${u}fmThirdPartyRealloc \
        --redefine-sym ${u}free=${u}fmThirdPartyFree \
        --redefine-sym ${u}strdup=${u}fmThirdPartyStrdup \
        "$1"
    left=$($host-nm "$1" | awk '$1=="U" {print $2}' \
        | grep -x -e ${u}malloc -e ${u}calloc -e ${u}realloc -e ${u}free -e ${u}strdup || true)
    [ -z "$left" ] || { log "heap calls left in $1: $left"; return 1; }
}
