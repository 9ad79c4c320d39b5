// Bank-7 memory of the plug-in's objects (driver, subsystem, managers,
// handles, playlist entries): taken and given back by the plug-in itself.
#pragma once

#include "MemoryMgr.h"
#include "sndTypes.h"

/// A block of bank 7; null when there is no memory manager or no room.
inline void* sndAllocObject(unsigned int size) {
    return g_MemoryPtr ? g_MemoryPtr->alloc(SND_MEMORY_BANK, size) : nullptr;
}

inline void sndFreeObject(void* pointer) {
    if (pointer && g_MemoryPtr) g_MemoryPtr->free(SND_MEMORY_BANK, pointer);
}
