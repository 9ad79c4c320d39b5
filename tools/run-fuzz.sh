#!/bin/sh
# Runs every fuzz target of the host build for a set time each and keeps the
# inputs that reach new coverage in its corpus (host/corpus/<target>), merged
# so that the corpus stays small. A crash stops that target: its input is
# written to <build-dir>/fuzz/<target>/crash-..., and the run fails.
# usage: run-fuzz.sh <build-dir> [seconds per target, default 60] [target...]
# FUZZ_JOBS=<n> runs n targets at a time (default 1); FUZZ_CORPUS_KB=<n>
# bounds each corpus (default 300); JOBS=<n> the build's parallel jobs
# (default 2).
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
b=$1
[ -n "$b" ] || { echo "usage: $0 <build-dir> [seconds] [target...]" >&2; exit 2; }
seconds=${2:-60}
[ $# -ge 2 ] && shift 2 || shift $#
mkdir -p "$b"
b=$(cd "$b" && pwd)
parallel=${FUZZ_JOBS:-1}
# Each corpus is kept within this size (KB), so that the repository stays
# small and make test replays it quickly.
corpus_kb=${FUZZ_CORPUS_KB:-300}

. "$here/lib/host-build.sh"
host_sanitizer_env "$root"
host_build "$root" "$b" "${JOBS:-2}" fuzz || exit 1
targets=${*:-$(cat "$b/fuzz-targets.txt" | tr ';' ' ')}

# fuzz_one <target>: fuzzes into a scratch folder, then rebuilds the corpus
# as its named files (seeds and the inputs of faults found, always kept) and
# the fewest others that reach all the coverage, old and new (libFuzzer's
# merge; those are named by their hash).
fuzz_one() {
    name=$1
    out="$b/fuzz/$name"
    corpus="$root/host/corpus/$name"
    rm -rf "$out/new" "$out/min"
    mkdir -p "$out/new" "$out/min" "$corpus"
    "$b/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 -max_len=16384 \
        -artifact_prefix="$out/" "$out/new" "$corpus" >"$out/fuzz.log" 2>&1
    # Not rc: the caller adds every target's result up in that one.
    status=$?
    for f in "$corpus"/*; do
        [ -f "$f" ] || continue
        basename "$f" | grep -Eqx '[0-9a-f]{40}' || cp -p "$f" "$out/min/"
    done
    if "$b/fuzz_$name" -merge=1 -max_len=16384 "$out/min" "$corpus" "$out/new" >"$out/merge.log" 2>&1; then
        # Within its size: the largest of the hash-named files go first.
        ls -S "$out/min" | grep -Ex '[0-9a-f]{40}' | while read -r f; do
            [ "$(cat "$out/min"/* | wc -c)" -gt $((corpus_kb * 1024)) ] || break
            rm -f "$out/min/$f"
        done
        rm -f "$corpus"/*
        cp -p "$out/min"/* "$corpus/"
    else
        echo "fuzz: $name: the merge failed, the corpus is as it was (see $out/merge.log)"
    fi
    # The last status line: coverage, features, executions per second.
    stats=$(grep -E "^#[0-9]+" "$out/fuzz.log" | tail -1)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/fuzz.log")
    eps=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/fuzz.log")
    cov=$(echo "$stats" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
    ft=$(echo "$stats" | sed -n 's/.*ft: \([0-9]*\).*/\1/p')
    files=$(ls "$corpus" | wc -l)
    kb=$(($(cat "$corpus"/* | wc -c) / 1024))
    if [ "$status" -eq 0 ]; then
        echo "fuzz: $name: ${seconds} s, ${runs:-?} runs, ${eps:-?} exec/s, cov ${cov:-?}, ft ${ft:-?}, corpus $files files ($kb KB)"
    else
        echo "fuzz: $name: FAILED after ${runs:-?} runs; see $out/fuzz.log"
        grep -E "ERROR|runtime error|SUMMARY|Test unit written" "$out/fuzz.log" | head -8
    fi
    return $status
}

mkdir -p "$b/fuzz"
rc=0
running=0
for name in $targets; do
    if [ "$parallel" -le 1 ]; then
        fuzz_one "$name" || rc=1
    else
        (fuzz_one "$name" >"$b/fuzz/$name.result" 2>&1; echo $? >>"$b/fuzz/$name.result") &
        running=$((running + 1))
        if [ "$running" -ge "$parallel" ]; then wait; running=0; fi
    fi
done
wait
if [ "$parallel" -gt 1 ]; then
    for name in $targets; do
        [ -f "$b/fuzz/$name.result" ] || continue
        sed '$d' "$b/fuzz/$name.result"
        [ "$(tail -1 "$b/fuzz/$name.result")" = 0 ] || rc=1
        rm -f "$b/fuzz/$name.result"
    done
fi
[ "$rc" -eq 0 ] && echo "fuzz: every target ran ${seconds} s without a finding" || echo "fuzz: a target failed (see above)"
exit $rc
