#!/bin/sh
# The installed SDK as a game studio uses it: its layout, its stripped DLLs,
# the example game built by a CMake project that names nothing but the SDK's
# toolchain file, and run with the SDK's run script; for the target of the
# build folder (x86 or x64).
# usage: sdk_tests.sh <build-dir> <source-dir>
# Like the GoogleTest programs, writes a report where GTEST_OUTPUT says.
b=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sdk="$tmp/sdk"
arch=$(cat "$b/target")
if [ "$arch" = x64 ]; then
    host=x86_64-w64-mingw32 toolchain=toolchain-x86_64-mingw.cmake other=toolchain-i686-mingw.cmake
else
    host=i686-w64-mingw32 toolchain=toolchain-i686-mingw.cmake other=toolchain-x86_64-mingw.cmake
fi

cases=0 failed=0 report=""
# check <name> <command...>: one test case; its output is shown when it fails.
check() {
    case_name=$1; shift
    cases=$((cases + 1))
    if "$@" >"$tmp/out" 2>&1; then
        echo "[       OK ] $case_name"
        report="$report<testcase name=\"$case_name\" status=\"run\" result=\"completed\"/>"
    else
        failed=$((failed + 1))
        echo "[  FAILED  ] $case_name"
        sed 's/^/    /' "$tmp/out" | tail -n 40
        report="$report<testcase name=\"$case_name\" status=\"run\" result=\"completed\"><failure message=\"failed\"/></testcase>"
    fi
}

configure() {  # <source> <binary> [cmake args...]
    s=$1 o=$2; shift 2
    cmake -S "$s" -B "$o" -DCMAKE_TOOLCHAIN_FILE="$sdk/tools/$toolchain" "$@" &&
        cmake --build "$o"
}

install_sdk() { cmake --install "$b" --prefix "$sdk"; }

layout() {
    for f in include/gameruntime/core.h include/gameruntime/udLogger.h include/gameruntime/version.h \
             include/gameruntime/sndSubsystem.h testing/include/gameruntime/fmod_testctl.h \
             lib/cmake/GameRuntime/GameRuntimeConfig.cmake lib/cmake/GameRuntime/GameRuntimeConfigVersion.cmake \
             lib/$arch/libcore.dll.a bin/$arch/core.dll bin/$arch/logger.dll tools/$toolchain tools/$other \
             tools/run-game.sh lib/cmake/GameRuntime/GameRuntimeTargets-$arch.cmake; do
        [ -f "$sdk/$f" ] || { echo "missing $f"; return 1; }
    done
    [ -x "$sdk/tools/run-game.sh" ] || { echo "run-game.sh is not executable"; return 1; }
    # Nothing but the SDK's own folder directly in include/, and no test-only
    # header anywhere a game looks.
    extra=$(ls "$sdk/include" | grep -vx gameruntime)
    [ -z "$extra" ] || { echo "loose in include/: $extra"; return 1; }
    testing=$(find "$sdk/include" -name '*_testctl.h')
    [ -z "$testing" ] || { echo "test-only header in include/: $testing"; return 1; }
    grep -q '#include <gameruntime/fmod.h>' "$sdk/testing/include/gameruntime/fmod_testctl.h" ||
        { echo "fmod_testctl.h does not include the SDK's fmod.h"; return 1; }
    # Every DLL of the SDK has its imported target.
    for dll in "$sdk"/bin/$arch/*.dll; do
        target="GameRuntime::$(basename "$dll" .dll)"
        grep -q "add_library($target SHARED IMPORTED)" "$sdk"/lib/cmake/GameRuntime/GameRuntimeTargets-$arch.cmake ||
            { echo "no imported target $target"; return 1; }
    done
}

stripped() {
    for dll in "$sdk"/bin/$arch/*.dll; do
        name=$(basename "$dll")
        if $host-objdump -h "$dll" | grep -q ' \.debug_'; then echo "$name has debug sections"; return 1; fi
        if $host-nm "$dll" 2>/dev/null | grep -q .; then echo "$name has a symbol table"; return 1; fi
        $host-objdump -h "$dll" | grep -q ' \.gnu_debuglink' || { echo "$name names no symbol file"; return 1; }
        [ -s "$sdk/debug/$arch/$name.debug" ] || { echo "no debug/$arch/$name.debug"; return 1; }
    done
}

# The program imports only system DLLs and the SDK's own.
imports_only_sdk_and_system() {
    $host-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' >"$tmp/imports"
    cat "$tmp/imports"
    ! grep -Eiq 'libstdc|libgcc|libwinpthread' "$tmp/imports"
}

run_minimal() {
    rm -f "$tmp/minimal.log.txt"
    UD_LOG_PATH="$tmp/minimal" "$sdk/tools/run-game.sh" "$tmp/minimal-build/minimal.exe" -seconds 1 || return 1
    cat "$tmp/minimal.log.txt"
    grep -q 'CreateWindow(): Success!' "$tmp/minimal.log.txt" && grep -q 'Minimal game ended' "$tmp/minimal.log.txt"
}

# The example with sound: the plug-in found in the SDK, an effect and a
# folder playlist heard in the engine's capture of its output.
run_minimal_with_sound() {
    mkdir -p "$tmp/music"
    python3 - "$tmp/music/tone.wav" "$tmp/blip.wav" <<'PY' || return 1
import math, struct, sys
for path, seconds in ((sys.argv[1], 4.0), (sys.argv[2], 0.2)):
    frames = int(22050 * seconds)
    data = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 22050))) for i in range(frames))
    head = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, 22050, 44100, 2, 16)
    open(path, "wb").write(head + b"data" + struct.pack("<I", len(data)) + data)
PY
    rm -f "$tmp/minimal.log.txt" "$tmp/capture.wav"
    # Wine's drive Z: is the root folder.
    z() { printf 'Z:%s' "$1" | tr / '\\'; }
    FSOUND_CAPTURE=$(z "$tmp/capture.wav") UD_LOG_PATH="$tmp/minimal" \
        "$sdk/tools/run-game.sh" "$tmp/minimal-build/minimal.exe" -seconds 2 \
        -music "$(z "$tmp/music")" -sound "$(z "$tmp/blip.wav")" || return 1
    cat "$tmp/minimal.log.txt"
    grep -q 'FSound Initialized!' "$tmp/minimal.log.txt" && grep -q 'FSound Terminated!' "$tmp/minimal.log.txt" ||
        { echo "the sound did not start and stop"; return 1; }
    python3 - "$tmp/capture.wav" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()[44:]
pcm = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2])
peak = max((abs(v) for v in pcm), default=0)
print("capture: %.2f s, peak %d" % (len(pcm) / 2 / 44100, peak))
sys.exit(0 if len(pcm) / 2 / 44100 > 1.0 and peak > 2000 else 1)
PY
}

# A test program reaches the test-only headers through GameRuntime::testing;
# a game's own Random.h stands beside the SDK's; a target without the
# testing folder cannot include a test-only header.
probe_project() {
    p="$tmp/probe"
    mkdir -p "$p/own"
    printf '#pragma once\ninline int ownRandom() { return 4; }\n' >"$p/own/Random.h"
    cat >"$p/probe.cpp" <<'CPP'
#include "Random.h"
#include <gameruntime/core.h>
#include <gameruntime/fmod_testctl.h>
#include <gameruntime/version.h>
#include <cstdio>
int main() {
    fmTest_Reset();
    mt_srand(1);
    std::printf("version %s, own %d\n", GAMERUNTIME_VERSION, ownRandom());
    return ownRandom() == 4 && FSOUND_GetVersion() > 0.0f ? 0 : 1;
}
CPP
    cat >"$p/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(probe CXX)
find_package(GameRuntime 1.0 REQUIRED)
add_executable(probe probe.cpp)
target_include_directories(probe PRIVATE own)
target_link_libraries(probe PRIVATE GameRuntime::core GameRuntime::fmod GameRuntime::testing)
gameruntime_copy_dlls(probe)
CMAKE
    configure "$p" "$p/build" || return 1
    [ -f "$p/build/core.dll" ] || { echo "gameruntime_copy_dlls copied nothing"; return 1; }
    "$sdk/tools/run-game.sh" "$p/build/probe.exe" || return 1
    printf '#include <gameruntime/fmod_testctl.h>\n' >"$p/game.cpp"
    if $host-g++-posix -fsyntax-only -I"$sdk/include" "$p/game.cpp"; then
        echo "a game reached fmod_testctl.h"; return 1
    fi
}

# A project configured without the toolchain learns how to configure.
wrong_toolchain() {
    w="$tmp/wrong"
    mkdir -p "$w"
    printf 'cmake_minimum_required(VERSION 3.20)\nproject(w NONE)\nfind_package(GameRuntime REQUIRED)\n' \
        >"$w/CMakeLists.txt"
    if cmake -S "$w" -B "$w/build" -DCMAKE_PREFIX_PATH="$sdk" >"$w/out" 2>&1; then
        echo "configured without the toolchain"; return 1
    fi
    cat "$w/out"
    grep -q "$toolchain" "$w/out"
}

# Both targets installed into one SDK (when the other target's build folder
# is here too): a project configured with either toolchain gets the
# libraries of its own target, and the program is of that target.
both_targets() {
    if [ "$arch" = x64 ]; then sibling=x86 machine=014c; else sibling=x64 machine=8664; fi
    ob="$b/../$sibling"
    if [ ! -f "$ob/target" ] || [ ! -f "$ob/bin/core.dll" ]; then
        echo "no $sibling build beside $b: nothing to check"
        return 0
    fi
    cmake --install "$ob" --prefix "$sdk" >/dev/null || return 1
    [ -f "$sdk/bin/$sibling/core.dll" ] && [ -f "$sdk/bin/$arch/core.dll" ] || { echo "one SDK lacks a target"; return 1; }
    cmake -S "$src/examples/minimal" -B "$tmp/minimal-$sibling" -DCMAKE_TOOLCHAIN_FILE="$sdk/tools/$other" &&
        cmake --build "$tmp/minimal-$sibling" || return 1
    . "$src/tools/lib/vm.sh"
    got=$(pe_machine "$tmp/minimal-$sibling/minimal.exe")
    [ "$got" = "$machine" ] || { echo "the $sibling example is for machine $got"; return 1; }
    grep -q "/bin/$sibling/core.dll" "$sdk/lib/cmake/GameRuntime/GameRuntimeTargets-$sibling-release.cmake" ||
        { echo "the $sibling package does not name bin/$sibling"; return 1; }
    # The own target still builds against the same SDK.
    configure "$src/examples/minimal" "$tmp/minimal-again"
}

check install install_sdk
check layout layout
check dlls_stripped stripped
check minimal_builds configure "$src/examples/minimal" "$tmp/minimal-build"
check minimal_imports imports_only_sdk_and_system "$tmp/minimal-build/minimal.exe"
check minimal_runs run_minimal
check minimal_plays_sound run_minimal_with_sound
check testing_headers probe_project
check without_toolchain wrong_toolchain
check both_targets_in_one_sdk both_targets

echo "sdk_tests: $cases cases, $failed failed"
out=${GTEST_OUTPUT#xml:}
case $out in [A-Za-z]:*) out=$(printf '%s' "${out#??}" | tr '\\' /) ;; esac  # Wine's Z: is /
if [ -n "$GTEST_OUTPUT" ] && [ -n "$out" ]; then
    case $out in */) out="${out}sdk_tests.xml" ;; esac
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuites tests="%d" failures="%d" disabled="0" errors="0" name="AllTests"><testsuite name="Sdk" tests="%d" failures="%d">%s</testsuite></testsuites>\n' \
        "$cases" "$failed" "$cases" "$failed" "$report" >"$out"
fi
[ "$failed" -eq 0 ]
