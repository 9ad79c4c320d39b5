// Bank-7 memory of the sound objects, shared by the classes' new and delete.
#include "MemoryMgr.h"
#include "SoundBase_internal.h"

void* SoundBase::alloc(unsigned int size) { return g_MemoryPtr ? g_MemoryPtr->alloc(SND_MEMORY_BANK, size) : nullptr; }

void SoundBase::free(void* pointer) {
    if (pointer && g_MemoryPtr) g_MemoryPtr->free(SND_MEMORY_BANK, pointer);
}

unsigned int SoundBase::hashName(const char* name) {
    unsigned int hash = 2166136261u;
    for (; *name; ++name) hash = (hash ^ (unsigned char)*name) * 16777619u;
    return hash;
}

void SoundBase::copyText(char* dst, unsigned int size, const char* src) {
    if (!size) return;
    unsigned int i = 0;
    if (src)
        for (; i + 1 < size && src[i]; ++i) dst[i] = src[i];
    dst[i] = '\0';
}
