#!/bin/sh
# What `make bench` needs beyond tools/setup.sh: the benchmarks' peers, each
# built by a step of setup-bench.d/ into the machine's cache of third-party
# builds (lib/cache.sh). No test needs them, so `make test` never runs this.
# usage: setup-bench.sh
set -e
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 0 ] || { echo "usage: $0" >&2; exit 2; }
for step in "$here"/setup-bench.d/*.sh; do
    [ -f "$step" ] || continue
    sh "$step"
done
