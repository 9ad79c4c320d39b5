# Sourced by run-host-tests.sh and run-fuzz.sh: the sanitizers' settings of
# every host run, and the host build itself.

# Stop at the first report; leak reports for blocks that tests leave on
# purpose are suppressed.
host_sanitizer_env() {
    export ASAN_OPTIONS="abort_on_error=0:detect_leaks=1:${ASAN_OPTIONS:-}"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
    export LSAN_OPTIONS="suppressions=$1/host/lsan_suppressions.txt:${LSAN_OPTIONS:-}"
}

# host_build <source-root> <build-dir> <jobs> <name>: configures with clang
# and builds quietly into <build-dir>/build.log; on failure shows its errors.
host_build() {
    # The machine's compiler cache, as for the Windows targets (build.sh).
    if command -v ccache >/dev/null 2>&1 && [ -z "$CMAKE_CXX_COMPILER_LAUNCHER" ]; then
        export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
        export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$1}" CCACHE_NOHASHDIR=1
    fi
    if ! { cmake -S "$1/host" -B "$2" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 &&
           cmake --build "$2" -j "$3"; } >"$2/build.log" 2>&1; then
        grep -E "error|Error|FAILED" "$2/build.log" | head -20 >&2
        echo "$4: the build failed, see $2/build.log" >&2
        return 1
    fi
}
