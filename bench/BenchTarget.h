// The first line of every benchmark: which target it measures, and whether
// its figures are speeds at all.
#pragma once

#include <cstdio>
#include <cstdlib>

/// Prints "<name>: target x64 (64-bit Windows), natively under Wine" or the
/// like. In the emulated machine (tools/vm-run.sh) every instruction is
/// emulated, so the line says that no figure below is a speed.
inline void printBenchTarget(const char* name) {
    const char* target = sizeof(void*) == 8 ? "x64 (64-bit Windows)" : "x86 (32-bit Windows)";
    if (std::getenv("TEST_VM"))
        std::printf(
            "%s: target %s, in the emulated machine: no figure below is a speed, ratios of emulated code only\n", name,
            target);
    else
        std::printf("%s: target %s, natively under Wine\n", name, target);
    std::fflush(stdout);
}

/// One goal of a benchmark and whether this run met it: "  goal: <what>:
/// met" (or "missed"). In the emulated machine a goal of speed is not
/// judged, since no figure there is one.
inline void printBenchGoal(const char* what, bool met) {
    if (std::getenv("TEST_VM"))
        std::printf("  goal: %s: not judged in the emulated machine\n", what);
    else
        std::printf("  goal: %s: %s\n", what, met ? "met" : "missed");
}
