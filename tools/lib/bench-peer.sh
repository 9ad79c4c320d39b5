# Sourced by the set-up steps of the benchmarks' peers (setup-bench.d/): the
# step's messages, and the status file that tells a benchmark's build why
# its peer is missing (removed by the step once the library is there).
# peer_init <peer> <benchmark>: before the functions below; $deps is the
# clone's build-deps folder.

peer_init() {
    peer_name=$1
    peer_bench=$2
}

log() { echo "$peer_name: $*" >&2; }

# Notes for both targets why the peer is missing.
status() {
    for p in i686 x86_64; do
        mkdir -p "$deps/$p"
        echo "$*" >"$deps/$p/$peer_name.status"
    done
}

# Gives up on the peer without failing the set-up: no test needs it.
skip() {
    log "$* - $peer_bench runs without the comparison"
    status "$*"
    exit 0
}

# need_tools <command:package>...: installs the packages of the commands the
# machine lacks.
need_tools() {
    need=""
    for t in "$@"; do
        command -v "${t%%:*}" >/dev/null 2>&1 || need="$need ${t#*:}"
    done
    [ -n "$need" ] || return 0
    log "installing$need"
    $SUDO apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need >/dev/null
}
