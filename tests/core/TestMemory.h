// The memory manager that core's tests run with: banks 0 to 8 like a game's
// (0 and 7 heap banks, 8 large enough for the sound engine's pool), created
// once for the whole test program by a GoogleTest environment.
//
// A test that needs a manager of its own constructs one (which takes over
// g_MemoryPtr) and restores the shared one with TestMemory::restore().
#pragma once

#include "MemoryMgr.h"

class TestMemoryMgr : public MemoryMgr {
public:
    int outOfMemoryCalls = 0;
    int lastOutOfMemoryCode = -1;
    void outOfMemory(int code) override {
        ++outOfMemoryCalls;
        lastOutOfMemoryCode = code;
    }
};

namespace TestMemory {
/// The shared manager of the test program.
TestMemoryMgr* shared();
/// Publishes the shared manager in g_MemoryPtr again.
void restore();
}  // namespace TestMemory
